// The last word before an output gets its name: the saved file, opened again as a new document,
// must hold no redacted text anywhere, however it was redacted.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copies/RedactedFinder.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/Sha256.h"

namespace umbraveil {

// A page's text as the check reads it, taken from a reading the run made anyway (the page read
// back after applying its redactions), with a digest of everything that reading depended on.
// The check uses the text only where the saved page has the same digest, and reads every other
// page itself.
//
// The text is held deflated: a run keeps one for every page it redacted until the file is saved,
// which on a long document is more than the pages' other records together.
class PackedText {
public:
    PackedText() = default;
    explicit PackedText(std::string_view text);
    std::string unpacked() const;

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_ = 0;
};
struct KnownPageText {
    Sha256Digest page;
    PackedText text;
};
struct KnownPageTexts {
    std::map<int, KnownPageText> pages; // by page index
};

// The text of a structured-text page as the check searches it: in reading order, lines joined.
std::string checked_page_text(const fz_stext_page* page);

// What the page's text can depend on, as a digest: the page's entries (those inherited from the
// page tree included) and every object they lead to, streams by their stored bytes, with the
// document's optional-content settings. Objects are compared by value, so a saved file that
// renumbered or merged equal objects gives the same digest. None when the page has annotations
// (whose drawing depends on the form and on MuPDF's own appearances), when its objects refer
// back to themselves, when they hold more stream data than is worth hashing, or when anything
// cannot be read: such a page is read again.
std::optional<Sha256Digest> page_digest(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// Keeps what `page` (read with the flags the check reads with, or none that change its text)
// says for the check, when the document's page `index` can be shown to be unchanged later.
void keep_known_text(KnownPageTexts& known, fz_context* ctx, pdf_document* doc, int index, pdf_obj* page_obj,
                     const fz_stext_page* page);

// The same for a page the run leaves as it was: `text` is what the run read of it for matching
// (read without flags, as the check reads), so the check need not read the page again when it is
// saved unchanged.
void keep_unchanged_page_text(KnownPageTexts& known, mupdf::Page& page, const mupdf::TextPage& text);

// The same in two steps, for a page read in another opening of the document: what the check
// would search of `page` (none when it must read the page itself), taken wherever the page was
// read; then kept against the digest of the run's own page.
std::optional<PackedText> known_page_text(const fz_stext_page* page);
void keep_unchanged_page_text(KnownPageTexts& known, mupdf::Page& page, PackedText text);

// Searches the PDF at `path` for every text the finder knows: the text of every page with its
// annotations and widgets, every string and name in the file, the strings inside drawing
// instructions (property lists included), and the decoded data of every other stream apart from
// pictures, font programs, colour profiles, functions and shadings, whose bytes are no text; of
// a JPEG picture, its comments and metadata segments; of a character map, what it maps to.
// A page found in `known` with the same digest is searched in the text kept there instead of
// being read again. Throws std::runtime_error naming the first place where one is found.
void check_saved_file(const std::string& path, const RedactedFinder& finder, const KnownPageTexts* known = nullptr);

} // namespace umbraveil
