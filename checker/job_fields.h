// Looking up the elements of a job file and of its port_forward rules, which
// the checker takes from vmharbor's job reader (job/job_fields.h).
#pragma once

#include <string>
#include <vector>

#include "job/job_fields.h"

// A job element or a port_forward element by name; null when unknown.
const JOB_FIELD* find_job_field(const std::string& name);
const JOB_FIELD* find_rule_field(const std::string& name);
// A known job element that holds one value (everything but port_forward).
bool is_value_element(const std::string& name);
std::vector<std::string> job_field_names();
std::vector<std::string> rule_field_names();
// What a value of this kind looks like, for messages ("a number").
const char* kind_words(FIELD_KIND kind);

// The candidate closest to name by edit distance, or "" when none is close
// enough to be a slip of the keyboard.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates);
