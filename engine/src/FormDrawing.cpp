// Form XObjects that draw forms: how much drawing a page expands to, checked before MuPDF's
// redaction filter, which unlike its viewer does not stop at a form that draws itself.
#include "FormDrawing.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace umbraveil {
namespace mupdf {
namespace {

// Forms drawn by forms: MuPDF 1.21's viewer stops at a form that draws itself, but its redaction
// filter does not and recurses until memory runs out. Forms that each draw the next several
// times multiply the work of every pass over the page. The walk below counts, without drawing,
// how many form invocations a page expands to.
constexpr int64_t kMaxFormInvocations = 200000;
constexpr int kMaxFormDepth = 256;

struct KnownForm {
    int num;
    int64_t invocations;
};

struct FormWalk {
    KnownForm* known;
    int count, capacity;
    bool cycle, too_many;
};

int64_t form_invocations(fz_context* ctx, FormWalk* walk, pdf_obj* form, pdf_obj* inherited, int depth);

// The form invocations that drawing one content stream with `resources` expands to. A stream
// that cannot be read is counted as far as it was read, as a viewer draws it.
int64_t content_invocations(fz_context* ctx, FormWalk* walk, pdf_obj* stream, pdf_obj* resources, int depth)
{
    fz_stream* stm = nullptr;
    pdf_lexbuf lex;
    bool lex_ready = false;
    int64_t sum = 0;
    fz_var(stm);
    fz_var(lex_ready);
    fz_var(sum);
    fz_try(ctx)
    {
        pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
        lex_ready = true;
        stm = pdf_open_stream(ctx, stream);
        char name[128];
        bool have_name = false;
        while (sum <= kMaxFormInvocations && !walk->cycle) {
            const pdf_token tok = pdf_lex(ctx, stm, &lex);
            if (tok == PDF_TOK_EOF) break;
            // MuPDF's interpreter reads on past a syntax error, and so does this walk.
            if (tok == PDF_TOK_KEYWORD && have_name && std::strcmp(lex.scratch, "Do") == 0) {
                pdf_obj* x = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), name);
                if (pdf_is_stream(ctx, x) && pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)))
                    sum += form_invocations(ctx, walk, x, resources, depth + 1);
            }
            have_name = tok == PDF_TOK_NAME && lex.len < sizeof name;
            if (have_name) {
                std::memcpy(name, lex.scratch, lex.len);
                name[lex.len] = 0;
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stm);
        if (lex_ready) pdf_lexbuf_fin(ctx, &lex);
    }
    fz_catch(ctx) {}
    return sum;
}

int64_t form_invocations(fz_context* ctx, FormWalk* walk, pdf_obj* form, pdf_obj* inherited, int depth)
{
    const int num = pdf_to_num(ctx, form);
    for (int i = 0; i < walk->count; ++i)
        if (walk->known[i].num == num) return walk->known[i].invocations;
    if (depth > kMaxFormDepth) return 1; // MuPDF itself gives up long before this depth
    if (pdf_mark_obj(ctx, form)) {
        walk->cycle = true;
        return 0;
    }
    int64_t total = 1;
    fz_var(total);
    fz_try(ctx)
    {
        pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
        total += content_invocations(ctx, walk, form, resources ? resources : inherited, depth);
        if (num > 0 && walk->count < 1 << 20) {
            if (walk->count == walk->capacity) {
                const int capacity = walk->capacity ? walk->capacity * 2 : 32;
                walk->known = fz_realloc_array(ctx, walk->known, capacity, KnownForm);
                walk->capacity = capacity;
            }
            walk->known[walk->count++] = KnownForm{num, total};
        }
    }
    fz_always(ctx)
    {
        pdf_unmark_obj(ctx, form);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return total;
}

// Walks the forms the page draws; the flags of `walk` say what was found.
void walk_page_forms(fz_context* ctx, pdf_page* page, FormWalk* walk)
{
    fz_try(ctx)
    {
        pdf_obj* contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        pdf_obj* resources = pdf_page_resources(ctx, page);
        const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
        int64_t total = 0;
        for (int i = 0; i < n && !walk->too_many; ++i) {
            pdf_obj* part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
            if (pdf_is_stream(ctx, part)) total += content_invocations(ctx, walk, part, resources, 0);
            walk->too_many = total > kMaxFormInvocations;
        }
    }
    fz_always(ctx)
    {
        fz_free(ctx, walk->known);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

void check_form_drawing(Page& page)
{
    fz_context* c = page.ctx();
    pdf_page* p = page.pdf();
    if (!p) return;
    FormWalk walk{nullptr, 0, 0, false, false};
    call(c, [&] { walk_page_forms(c, p, &walk); });
    const std::string where = "page " + std::to_string(page.index() + 1);
    if (walk.cycle)
        throw PdfError(FZ_ERROR_GENERIC, where + " draws a form XObject that draws itself; the file is damaged or "
                                                 "built to make programs loop");
    if (walk.too_many)
        throw PdfError(FZ_ERROR_GENERIC, where + " expands to more than " + std::to_string(kMaxFormInvocations) +
                                             " drawings of form XObjects; the file is damaged or built to exhaust "
                                             "the computer");
}

} // namespace mupdf
} // namespace umbraveil
