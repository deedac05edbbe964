// The elements of a job file and of its port_forward rules: one table that
// the job reader walks and the authors' checker reads, so the two never
// disagree about a name or the kind of value an element holds.
#pragma once

#include <vector>

struct XML_READER;
struct VBOX_JOB;
struct VBOX_PORT_FORWARD;

enum class FIELD_KIND {
    TEXT,     // any text (a string, a file name)
    NUMBER,   // a decimal number
    INTEGER,  // a whole number
    FLAG,     // <name/>, or a number: non-zero is on
    RULE,     // port_forward, which holds the elements of a rule
};

struct JOB_FIELD {
    const char* name;
    FIELD_KIND kind;
};

// The elements of <vbox_job> and of <port_forward>, always in the same
// order (of two names equally close to a misspelt one, the checker suggests
// the earlier).
const std::vector<JOB_FIELD>& job_fields();
const std::vector<JOB_FIELD>& rule_fields();

// Offers the current tag to the readers of the job's elements; true when
// one of them took it (a port_forward element is read whole and its rule
// added).
bool read_job_field(XML_READER& xp, VBOX_JOB& job);
// The same for the elements inside one port_forward element.
bool read_rule_field(XML_READER& xp, VBOX_PORT_FORWARD& rule);
