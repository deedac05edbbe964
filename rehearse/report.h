// The rehearsal's table, as text for a person or JSON for a script.
#pragma once

#include <string>
#include <vector>

#include "rehearse/rehearsal.h"

std::string text_report(const std::vector<REHEARSAL_RESULT>& results);
std::string json_report(const std::vector<REHEARSAL_RESULT>& results);
