// What a run looked for, as the JSON object a plan file and a report both write:
// {"categories": ["SSN", "Email"], "custom_words": 2, "case_sensitive": false}
#pragma once

#include <string>

#include "umbraveil/RedactionPlan.h"

namespace umbraveil {

void append_run_settings_json(std::string& out, const RunSettings& settings);

} // namespace umbraveil
