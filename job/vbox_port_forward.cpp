// One port_forward element of the job description.
#include "job/vbox_job.h"

#include "job/job_fields.h"
#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "xml/xml_reader.h"

VBOX_PORT_FORWARD::VBOX_PORT_FORWARD() { clear(); }

void VBOX_PORT_FORWARD::clear() {
    host_port = 0;
    guest_port = 0;
    is_remote = false;
    nports = 0;
}

int VBOX_PORT_FORWARD::parse(XML_READER& xp) {
    while (!xp.next_tag()) {
        if (xp.tag_is("/port_forward")) {
            if (!host_port) {
                wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified host port");
                return E_XML_SYNTAX;
            }
            if (!guest_port) {
                wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified guest port");
                return E_XML_SYNTAX;
            }
            return 0;
        }
        if (read_rule_field(xp, *this)) continue;
        wrapper_log("VBOX_PORT_FORWARD::parse(): unexpected text %s", xp.current_tag);
    }
    return E_XML_SYNTAX;
}
