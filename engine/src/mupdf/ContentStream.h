// Reading PDF content streams (the drawing instructions of pages, forms and appearances) as
// MuPDF's interpreter reads them: one tokeniser that finds the operators the engine cares about
// and steps over inline image data, whose bytes are not instructions.
//
// Everything here runs inside a guarded MuPDF call and is written in C style.
#pragma once

#include "mupdf/MuPdf.h"

namespace umbraveil::content {

// What a walk reports, in stream order. Offsets count bytes of the decoded stream. Every
// callback may be null; a callback stops the walk by setting `stop`.
struct Visitor {
    void* user;
    // `/name Do`: `name_start` is where the name operand begins, `end` just after `Do`.
    void (*on_do)(fz_context* ctx, Visitor* v, const char* name, int64_t name_start, int64_t end);
    // A string operand, also one inside an array (TJ), as its decoded bytes.
    void (*on_string)(fz_context* ctx, Visitor* v, const char* bytes, size_t len);
    // A dictionary operand (the property list of BDC or DP) from `start` to `end`.
    void (*on_dict)(fz_context* ctx, Visitor* v, pdf_obj* dict, int64_t start, int64_t end);
    int stop;
    // Set when part of the stream could not be tokenised; the walk reads on past it, as MuPDF's
    // interpreter does, so a caller that rewrites the stream should leave it as it was.
    int damaged;
    // An inline image: the entries of its dictionary lie from `dict_start` (after `BI`) to
    // `dict_end` (before `ID`), its data from `data_start` (after the white space that follows
    // `ID`) to `data_end` (before the white space that precedes `EI`).
    void (*on_inline_image)(fz_context* ctx, Visitor* v, int64_t dict_start, int64_t dict_end, int64_t data_start,
                            int64_t data_end);
};

// Walks the instructions of `stm` from its current position to its end (or a stop).
void walk(fz_context* ctx, pdf_document* doc, fz_stream* stm, Visitor* visitor);

// Walks the content in `buffer`, or in the stream object `stream`.
void walk_buffer(fz_context* ctx, pdf_document* doc, fz_buffer* buffer, Visitor* visitor);
void walk_stream(fz_context* ctx, pdf_document* doc, pdf_obj* stream, Visitor* visitor);

// The page's /Contents, a stream or an array of streams, opened as the one stream they form.
fz_stream* open_page_contents(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj);

} // namespace umbraveil::content
