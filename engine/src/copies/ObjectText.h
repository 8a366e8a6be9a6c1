// The text that PDF objects hold: in their strings and names, and in the data of their streams.
// What the engine searches for redacted texts outside the pages' own text.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mupdf/MuPdf.h"

namespace umbraveil {

// The texts an object holds itself: its strings (as PDF text strings, and as UTF-8 when they
// carry bytes that PDF text would read otherwise) and its names apart from the standard ones;
// for a dictionary or an array, those of the direct objects inside it, but not of the objects it
// refers to, and not of the entry `skip` (null: none).
std::vector<std::string> direct_texts(fz_context* ctx, pdf_obj* obj, pdf_obj* skip = nullptr);

// The one object written in `text` (a property list, an inline image's dictionary), parsed as
// MuPDF parses objects in content streams. Throws PdfError when it is malformed.
mupdf::ObjPtr parse_object(fz_context* ctx, pdf_document* doc, std::string_view text);

// `obj` written out as PDF syntax, without white space that is not needed.
std::string print_object(fz_context* ctx, pdf_obj* obj);

enum class StreamKind {
    Content, // drawing instructions: a page's contents, a form, a tiling pattern
    Binary,  // pixels, font programs, colour profiles, functions, shadings: no text to search
    Data,    // anything else: metadata, scripts, form data, embedded files, ...
};

// The object numbers of the pages' content streams.
std::set<int> page_content_numbers(fz_context* ctx, pdf_document* doc);

// What the stream is, by its dictionary. A page's contents cannot be told by their dictionary:
// callers know them from the pages. A stream with no sign of its kind counts as data, so it is
// searched rather than passed over.
StreamKind stream_kind(fz_context* ctx, pdf_obj* stream);

// The decoded data of a data stream as the texts it may be: as UTF-8, and as UTF-16 when it
// looks like that; a character map as cmap_texts reads it. Empty when the stream cannot be decoded.
std::vector<std::string> stream_texts(fz_context* ctx, pdf_obj* stream);

// The texts a character map (a font's /ToUnicode, an embedded CMap) holds: what its hex strings
// map to, read as UTF-16BE, and everything written around them. The hex digits themselves are
// codes, not text, and are never searched: a code range can spell any number by chance.
std::vector<std::string> cmap_texts(std::string_view data);

// The strings in the drawing instructions of a content stream, with those inside property lists
// (BDC, DP), as texts. Empty when the stream cannot be decoded.
std::vector<std::string> content_texts(fz_context* ctx, pdf_document* doc, pdf_obj* stream);

// The same for drawing instructions already decoded into `content`, for a caller that reads
// them for more than their strings and decodes them once.
std::vector<std::string> content_texts(fz_context* ctx, pdf_document* doc, fz_buffer* content);

} // namespace umbraveil
