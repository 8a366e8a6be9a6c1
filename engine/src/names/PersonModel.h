// The person tagger's weights, as the training script wrote them, built into the library so
// that a run needs no file beside the program and finds them installed or not.
#pragma once

#include <string>

namespace umbraveil::names {

// The model file's text, made anew for each call: it is read once, into the tagger's table.
std::string person_model();

} // namespace umbraveil::names
