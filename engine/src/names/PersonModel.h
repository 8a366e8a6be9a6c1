// The person tagger's weights, as the training script wrote them, built into the library so
// that a run needs no file beside the program and finds them installed or not.
#pragma once

#include <string_view>

namespace umbraveil::names {

std::string_view person_model();

} // namespace umbraveil::names
