// What a whole document names, read page by page: the names the rules find (a title, a form's
// label, a known given name) and those the person tagger finds in running text, the latter
// once every page has been read, so that each word knows how the rest of the document took it.
#pragma once

#include <string_view>

#include "names/PersonTagger.h"
#include "text/PersonNames.h"

namespace umbraveil::names {

class DocumentNames {
public:
    // One page's text, or what OCR read of its pictures.
    void read(std::string_view text);
    // Every name the document holds, in all the forms it may be written in.
    KnownNames known() &&;

private:
    KnownNames known_;
    DocumentPersons persons_;
};

} // namespace umbraveil::names
