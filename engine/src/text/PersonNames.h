// Names of people in page text, and the names a document is known to hold. A name is taken where
// a reader would take it for one: two or three capitalised words that begin with a known given
// name, or what follows a title (Mr, Dr...), a form's label (Name:, Patient:...) or "Dear". Once
// found on any page, a name is looked for on every page, whole or as its surname alone, as a
// person redacting by hand would.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "umbraveil/Pattern.h"

namespace umbraveil {

// Whether a capitalised word ends a name or shows that words are no name: a place, an
// organisation, a form's next label, a heading word ("Hospital", "Society", "Subject").
bool ends_a_name(std::string_view word);

// The names the rules find in `page_text`, each once, in the order found.
std::vector<std::string> find_person_names(std::string_view page_text);

class KnownNames {
public:
    // Learns the names the rules find in a page's text.
    void learn(std::string_view page_text);
    // Learns one name as found: "Jane Doe", "DOE, JANE", "Doe, Jane A."
    void add(std::string_view name);
    // Learns a name the person tagger found in running text, where it has a name's shape: its
    // first and last words capitalised, none of them a word that ends a name.
    void add_tagged(std::string_view name);

    // Every text a known name may be written as: whole, "Last, First", the surname alone.
    const std::set<std::string>& forms() const { return forms_; }
    // Patterns for all forms, each matched whole and with its letter case; longer forms come
    // first, so that a whole name is found before its surname alone. Several patterns rather
    // than one, as a single pattern of thousands of names would pass the regular-expression
    // engine's size limit. None while no name is known; made again after learning.
    const std::vector<Pattern>& patterns() const;

private:
    std::set<std::string> forms_;
    mutable std::vector<Pattern> patterns_;
    mutable bool stale_ = false;
};

} // namespace umbraveil
