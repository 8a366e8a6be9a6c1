#include "names/DocumentNames.h"

namespace umbraveil::names {

void DocumentNames::read(std::string_view text)
{
    known_.learn(text);
    persons_.add_text(text);
}

KnownNames DocumentNames::known() &&
{
    for (const std::string& name : persons_.persons())
        known_.add_tagged(name);
    return std::move(known_);
}

} // namespace umbraveil::names
