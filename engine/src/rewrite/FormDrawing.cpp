// Form XObjects that draw forms: how much drawing a page expands to, checked before MuPDF's
// redaction filter, which unlike its viewer does not stop at a form that draws itself.
#include "rewrite/FormDrawing.h"

#include "mupdf/ContentStream.h"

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
// Redacting a page follows its forms only so deep: beyond it MuPDF's filter drops the deeper
// forms from the page without a word, so a page nested deeper fails instead. Real documents nest
// a few levels.
constexpr int kMaxFormDepth = 50;

struct KnownForm {
    int num;
    int64_t invocations;
};

struct FormWalk {
    KnownForm* known;
    std::size_t count, capacity;
    bool cycle, too_many, too_deep;
};

int64_t form_invocations(fz_context* ctx, FormWalk* walk, pdf_obj* form, pdf_obj* inherited, int depth);

struct Counting {
    content::Visitor visitor; // first, so the callback can find the rest
    FormWalk* walk;
    pdf_obj* resources;
    int depth;
    int64_t sum;
};

void count_do(fz_context* ctx, content::Visitor* v, const char* name, int64_t, int64_t)
{
    auto* c = reinterpret_cast<Counting*>(v);
    pdf_obj* x = pdf_dict_gets(ctx, pdf_dict_get(ctx, c->resources, PDF_NAME(XObject)), name);
    if (pdf_is_stream(ctx, x) && pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)))
        c->sum += form_invocations(ctx, c->walk, x, c->resources, c->depth + 1);
    v->stop = c->sum > kMaxFormInvocations || c->walk->cycle || c->walk->too_deep;
}

// The form invocations that drawing a form's content (or the page's, when `form` is null) with
// `resources` expands to. A stream that cannot be read is counted as far as it was read, as a
// viewer draws it.
int64_t content_invocations(fz_context* ctx, FormWalk* walk, pdf_page* page, pdf_obj* form, pdf_obj* resources,
                            int depth)
{
    Counting counting{{}, walk, resources, depth, 0};
    counting.visitor.on_do = count_do;
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx)
    {
        stm = form ? pdf_open_stream(ctx, form) : content::open_page_contents(ctx, page->doc, page->obj);
        content::walk(ctx, nullptr, stm, &counting.visitor);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    }
    return counting.sum;
}

int64_t form_invocations(fz_context* ctx, FormWalk* walk, pdf_obj* form, pdf_obj* inherited, int depth)
{
    const int num = pdf_to_num(ctx, form);
    for (std::size_t i = 0; i < walk->count; ++i)
        if (walk->known[i].num == num) return walk->known[i].invocations;
    if (depth > kMaxFormDepth) {
        walk->too_deep = true;
        return 1;
    }
    if (pdf_mark_obj(ctx, form)) {
        walk->cycle = true;
        return 0;
    }
    int64_t total = 1;
    fz_var(total);
    fz_try(ctx)
    {
        pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
        total += content_invocations(ctx, walk, nullptr, form, resources ? resources : inherited, depth);
        if (num > 0 && walk->count < 1 << 20) {
            if (walk->count == walk->capacity) {
                const std::size_t capacity = walk->capacity ? walk->capacity * 2 : 32;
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
        walk->too_many =
            content_invocations(ctx, walk, page, nullptr, pdf_page_resources(ctx, page), 0) > kMaxFormInvocations;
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
    FormWalk walk{nullptr, 0, 0, false, false, false};
    call(c, [&] { walk_page_forms(c, p, &walk); });
    const std::string where = "page " + std::to_string(page.index() + 1);
    if (walk.cycle)
        throw PdfError(FZ_ERROR_GENERIC, where + " draws a form XObject that draws itself; the file is damaged or "
                                                 "built to make programs loop");
    if (walk.too_deep)
        throw PdfError(FZ_ERROR_GENERIC, where + " nests form XObjects more than " + std::to_string(kMaxFormDepth) +
                                             " deep, deeper than they can be redacted; the file is damaged or built "
                                             "to make programs fail");
    if (walk.too_many)
        throw PdfError(FZ_ERROR_GENERIC, where + " expands to more than " + std::to_string(kMaxFormInvocations) +
                                             " drawings of form XObjects; the file is damaged or built to exhaust "
                                             "the computer");
}

} // namespace mupdf
} // namespace umbraveil
