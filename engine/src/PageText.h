// Reading structured text pages: the plain text in reading order and the words on a page.
#pragma once

#include <functional>
#include <string>

#include "MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// Blocks top to bottom, then left to right; a line feed after each line and after each block.
std::string plain_text(const mupdf::TextPage& page);

int word_count(const mupdf::TextPage& page);

// The decision whether a page is a scan; `words` is asked only when the rule needs the count
// and may throw, in which case the text's white-space pieces are counted instead.
bool scanned_page_rule(const ImagePresence& presence, const std::string& native_text,
                       const std::function<int()>& words);

} // namespace umbraveil
