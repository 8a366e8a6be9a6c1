#include "mupdf/ContentStream.h"

#include <cstring>

namespace umbraveil::content {
namespace {

bool is_white(int c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Steps over the data of an inline image that follows `ID`: on to just after the `EI` that
// follows white space and precedes white space or the end. False when there is none.
bool skip_inline_image(fz_context* ctx, fz_stream* stm)
{
    int a = -1, b = -1, c = -1; // the last three bytes read
    for (;;) {
        const int next = fz_read_byte(ctx, stm);
        if (next == EOF) return false;
        a = b;
        b = c;
        c = next;
        if (a >= 0 && is_white(a) && b == 'E' && c == 'I') {
            const int after = fz_peek_byte(ctx, stm);
            if (after == EOF || is_white(after)) return true;
        }
    }
}

// Parses the dictionary whose `<<` was just read. Null when it is malformed; the stream then
// stands wherever the parser left it.
pdf_obj* parse_dict(fz_context* ctx, pdf_document* doc, fz_stream* stm, pdf_lexbuf* lex)
{
    pdf_obj* dict = nullptr;
    fz_var(dict);
    fz_try(ctx)
    {
        dict = pdf_parse_dict(ctx, doc, stm, lex);
    }
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
        dict = nullptr;
    }
    return dict;
}

} // namespace

void walk(fz_context* ctx, pdf_document* doc, fz_stream* stm, Visitor* v)
{
    pdf_lexbuf lex;
    pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
    pdf_obj* dict = nullptr;
    fz_var(dict);
    fz_try(ctx)
    {
        int64_t name_start = -1;  // where the name operand before the current token begins
        int64_t image_start = -1; // just after the BI of the inline image being read
        char name[128];
        while (!v->stop) {
            const int64_t start = fz_tell(ctx, stm);
            const pdf_token tok = pdf_lex(ctx, stm, &lex);
            if (tok == PDF_TOK_EOF) break;
            if (tok == PDF_TOK_ERROR) {
                v->damaged = 1;
            } else if (tok == PDF_TOK_KEYWORD && std::strcmp(lex.scratch, "BI") == 0) {
                image_start = fz_tell(ctx, stm);
            } else if (tok == PDF_TOK_KEYWORD && std::strcmp(lex.scratch, "ID") == 0) {
                const int64_t id_end = fz_tell(ctx, stm);
                if (!skip_inline_image(ctx, stm)) {
                    v->damaged = 1;
                    break;
                }
                // One white space byte (or CR LF) separates ID from the data.
                const int64_t data_end = fz_tell(ctx, stm) - 3;
                if (v->on_inline_image && image_start >= 0 && data_end >= id_end + 1)
                    v->on_inline_image(ctx, v, image_start, start, id_end + 1, data_end);
                image_start = -1;
            } else if (tok == PDF_TOK_KEYWORD && std::strcmp(lex.scratch, "Do") == 0 && name_start >= 0) {
                if (v->on_do) v->on_do(ctx, v, name, name_start, fz_tell(ctx, stm));
            } else if (tok == PDF_TOK_STRING) {
                if (v->on_string) v->on_string(ctx, v, lex.scratch, lex.len);
            } else if (tok == PDF_TOK_OPEN_DICT) {
                dict = parse_dict(ctx, doc, stm, &lex);
                if (!dict) {
                    v->damaged = 1;
                } else if (v->on_dict) {
                    v->on_dict(ctx, v, dict, start, fz_tell(ctx, stm));
                }
                pdf_drop_obj(ctx, dict);
                dict = nullptr;
            }
            name_start = -1;
            if (tok == PDF_TOK_NAME && lex.len < sizeof name) {
                std::memcpy(name, lex.scratch, lex.len);
                name[lex.len] = 0;
                name_start = start;
            }
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, dict);
        pdf_lexbuf_fin(ctx, &lex);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

namespace {

void walk_and_drop(fz_context* ctx, pdf_document* doc, fz_stream* stm, Visitor* visitor)
{
    fz_try(ctx)
    {
        walk(ctx, doc, stm, visitor);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

void walk_buffer(fz_context* ctx, pdf_document* doc, fz_buffer* buffer, Visitor* visitor)
{
    walk_and_drop(ctx, doc, fz_open_buffer(ctx, buffer), visitor);
}

void walk_stream(fz_context* ctx, pdf_document* doc, pdf_obj* stream, Visitor* visitor)
{
    walk_and_drop(ctx, doc, pdf_open_stream(ctx, stream), visitor);
}

fz_stream* open_page_contents(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj)
{
    pdf_obj* contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
    // MuPDF joins the parts of an array with white space between them, as its interpreter does.
    return pdf_open_contents_stream(ctx, doc, contents);
}

} // namespace umbraveil::content
