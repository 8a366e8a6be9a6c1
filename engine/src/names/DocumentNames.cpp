#include "names/DocumentNames.h"

#include <algorithm>

#include "text/NameData.h"

namespace umbraveil::names {

void DocumentNames::read(std::string_view text)
{
    known_.learn(text);
    persons_.add_text(text);
}

KnownNames DocumentNames::known() &&
{
    for (const std::string& name : persons_.persons()) {
        known_.add_tagged(name);
        // The given name of a full name the document uses stands for the person too ("Elizabeth"),
        // unless the full name is an organisation's or a place's ("Georgia Pacific").
        const std::size_t space = name.find(' ');
        if (space == std::string::npos || name.find(',') != std::string::npos) continue;
        const std::string given = name.substr(0, space);
        bool person = name_data::is_given_name(given) && !name_data::is_surname(given);
        for (std::size_t at = space + 1; person && at < name.size();) {
            const std::size_t end = std::min(name.find(' ', at), name.size());
            person = !ends_a_name(std::string_view(name).substr(at, end - at));
            at = end + 1;
        }
        if (person) known_.add_tagged(given);
    }
    return std::move(known_);
}

} // namespace umbraveil::names
