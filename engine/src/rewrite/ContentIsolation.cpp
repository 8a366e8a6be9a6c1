#include "rewrite/ContentIsolation.h"

#include "mupdf/ContentStream.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

// Everything below the public function runs inside one guarded MuPDF call, so it is written in
// C style: plain data, MuPDF objects released in fz_always, no C++ object with a destructor.
//
// Two faults of MuPDF 1.21's redaction are worked around here:
// - It writes the filtered content back into the page's content stream. When other pages draw
//   the same stream, they get this page's redactions (and black boxes) too. The page therefore
//   gets a stream of its own first.
// - It concatenates a form XObject's /Matrix in the wrong order, so under a scaling `cm` the
//   glyphs it tests against the redaction rectangles are not where the page draws them, and text
//   inside the form survives. `q Matrix cm /Name Do Q` with a copy of the form whose matrix is
//   identity draws the same and is transformed correctly.

namespace umbraveil {
namespace {

// Forms nested deeper than this keep their matrix; the check after redaction reports any text
// that survives because of it.
constexpr int max_form_depth = 32;

enum FormState { form_in_progress, form_done };

// What became of one form reached from the page: its private copy, or null when it is drawn as
// it was. A form still being rewritten when it is reached again (a cycle) gets its copy's object
// number in advance, so the inner invocation draws the copy and the viewer's cycle check still
// stops at the same place.
struct FormEntry {
    int num;
    FormState state;
    pdf_obj* copy;
};

struct Isolation {
    pdf_document* doc;
    FormEntry* forms;
    size_t form_count;
    size_t form_capacity;
};

FormEntry* find_form(Isolation* iso, int num)
{
    for (size_t i = 0; i < iso->form_count; ++i)
        if (iso->forms[i].num == num) return &iso->forms[i];
    return nullptr;
}

size_t add_form(fz_context* ctx, Isolation* iso, int num)
{
    if (iso->form_count == iso->form_capacity) {
        size_t capacity = iso->form_capacity ? iso->form_capacity * 2 : 16;
        iso->forms = fz_realloc_array(ctx, iso->forms, capacity, FormEntry);
        iso->form_capacity = capacity;
    }
    iso->forms[iso->form_count] = FormEntry{num, form_in_progress, nullptr};
    return iso->form_count++;
}

void release_forms(fz_context* ctx, Isolation* iso)
{
    for (size_t i = 0; i < iso->form_count; ++i)
        pdf_drop_obj(ctx, iso->forms[i].copy);
    fz_free(ctx, iso->forms);
    iso->forms = nullptr;
    iso->form_count = iso->form_capacity = 0;
}

bool is_identity(fz_matrix m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

// A content-stream number: fixed notation (PDF has no exponent), the fewest digits that give the
// float back, and a full stop whatever the user's locale: printf's "%f" writes a comma under a
// German or French locale, which made a matrix read as "0 0 0 0 0 0 cm".
void append_number(fz_context* ctx, fz_buffer* out, float value)
{
    char text[64];
    if (!std::isfinite(value) || value == 0) value = 0; // no "-0", "nan" or "inf" in a content stream
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    fz_append_byte(ctx, out, ' ');
    fz_append_data(ctx, out, text, static_cast<size_t>(result.ptr - text));
}

pdf_obj* isolate_form(fz_context* ctx, Isolation* iso, pdf_obj* form, pdf_obj* inherited_resources, int depth);

// The XObject that `/name Do` draws from `resources`, when it is a form.
pdf_obj* form_named(fz_context* ctx, pdf_obj* resources, const char* name)
{
    pdf_obj* xobject = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), name);
    if (!pdf_is_indirect(ctx, xobject) || !pdf_is_stream(ctx, xobject)) return nullptr;
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Form))) return nullptr;
    return xobject;
}

// Whether `resources` holds a form XObject that a `Do` could draw. Content without one draws no
// form, so walking it would change nothing: on a page of plain text that walk was most of the work.
bool holds_a_form(fz_context* ctx, pdf_obj* resources)
{
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i)
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_dict_get_val(ctx, xobjects, i), PDF_NAME(Subtype)), PDF_NAME(Form)))
            return true;
    return false;
}

// The state of one rewrite of a content stream, handed to the walk's callback.
struct Rewrite {
    content::Visitor visitor; // first, so the callback can find the rest
    Isolation* iso;
    const unsigned char* data;
    size_t len;
    pdf_obj* resources;
    int depth;
    pdf_obj** replaced;
    fz_buffer* out; // the new content, made on the first change
    size_t copied;  // bytes of the old content already in `out`
};

void rewrite_do(fz_context* ctx, content::Visitor* v, const char* name, int64_t name_offset, int64_t end_offset)
{
    auto* rw = reinterpret_cast<Rewrite*>(v);
    // The walker's offsets are positions in the content, never negative.
    const auto name_start = static_cast<size_t>(name_offset);
    const auto end = static_cast<size_t>(end_offset);
    pdf_obj* form = form_named(ctx, rw->resources, name);
    pdf_obj* copy = form ? isolate_form(ctx, rw->iso, form, rw->resources, rw->depth + 1) : nullptr;
    if (!copy) return;
    fz_try(ctx)
    {
        if (!*rw->replaced) *rw->replaced = pdf_new_dict(ctx, rw->iso->doc, 4);
        pdf_dict_puts(ctx, *rw->replaced, name, copy);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    if (is_identity(m)) return;
    if (!rw->out) rw->out = fz_new_buffer(ctx, rw->len + 64);
    fz_append_data(ctx, rw->out, rw->data + rw->copied, name_start - rw->copied);
    fz_append_string(ctx, rw->out, " q");
    for (float value : {m.a, m.b, m.c, m.d, m.e, m.f})
        append_number(ctx, rw->out, value);
    fz_append_string(ctx, rw->out, " cm");
    fz_append_data(ctx, rw->out, rw->data + name_start, end - name_start);
    fz_append_string(ctx, rw->out, " Q");
    rw->copied = end;
}

// Rewrites the `Do` of every form in `content` that needs it. Returns the new content, or null
// when nothing changed or the content cannot be tokenised (then it stays as it was). The new
// resource entries go into `*replaced` (name -> copy), created on first use.
fz_buffer* rewrite_content(fz_context* ctx, Isolation* iso, fz_buffer* content, pdf_obj* resources, int depth,
                           pdf_obj** replaced)
{
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, content, &data);
    Rewrite rw{{}, iso, data, len, resources, depth, replaced, nullptr, 0};
    rw.visitor.on_do = rewrite_do;
    fz_try(ctx)
    {
        content::walk_buffer(ctx, iso->doc, content, &rw.visitor);
        if (rw.out && !rw.visitor.damaged) fz_append_data(ctx, rw.out, data + rw.copied, len - rw.copied);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, rw.out);
        fz_rethrow(ctx);
    }
    if (rw.visitor.damaged) {
        // Entries already replaced still draw the same, but the content that would use the
        // copies' identity matrix is not rewritten: drop them so the forms are drawn as before.
        pdf_drop_obj(ctx, *replaced);
        *replaced = nullptr;
        fz_drop_buffer(ctx, rw.out);
        return nullptr;
    }
    return rw.out;
}

// A resources dictionary of its own: `resources` with the XObject entries of `replaced`.
pdf_obj* resources_with(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* replaced)
{
    pdf_obj* copy = nullptr;
    fz_var(copy);
    fz_try(ctx)
    {
        copy =
            resources ? pdf_deep_copy_obj(ctx, pdf_resolve_indirect_chain(ctx, resources)) : pdf_new_dict(ctx, doc, 1);
        pdf_obj* old_xobjects = pdf_dict_get(ctx, copy, PDF_NAME(XObject));
        pdf_obj* xobjects = old_xobjects ? pdf_deep_copy_obj(ctx, pdf_resolve_indirect_chain(ctx, old_xobjects))
                                         : pdf_new_dict(ctx, doc, 4);
        pdf_dict_put_drop(ctx, copy, PDF_NAME(XObject), xobjects);
        const int n = pdf_dict_len(ctx, replaced);
        for (int i = 0; i < n; ++i)
            pdf_dict_put(ctx, xobjects, pdf_dict_get_key(ctx, replaced, i), pdf_dict_get_val(ctx, replaced, i));
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

// Makes the private copy of the form at `forms[index]` when drawing it needs one. Returns a new
// reference to the copy, or null.
pdf_obj* copy_form(fz_context* ctx, Isolation* iso, size_t index, pdf_obj* form, pdf_obj* inherited_resources,
                   int depth)
{
    fz_buffer* content = nullptr;
    fz_buffer* rewritten = nullptr;
    pdf_obj* replaced = nullptr;
    pdf_obj* dict = nullptr;
    pdf_obj* copy = nullptr;
    fz_var(content);
    fz_var(rewritten);
    fz_var(replaced);
    fz_var(dict);
    fz_var(copy);
    fz_try(ctx)
    {
        // A form without resources of its own uses those of whoever draws it.
        pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
        if (!resources) resources = inherited_resources;
        content = pdf_load_stream(ctx, form);
        rewritten = rewrite_content(ctx, iso, content, resources, depth, &replaced);

        const bool has_matrix = !is_identity(pdf_xobject_matrix(ctx, form));
        // `iso->forms` may have moved while the content was rewritten.
        FormEntry* entry = &iso->forms[index];
        if (has_matrix || rewritten || replaced || entry->copy) {
            dict = pdf_deep_copy_obj(ctx, pdf_resolve_indirect_chain(ctx, form));
            pdf_dict_del(ctx, dict, PDF_NAME(Matrix));
            if (replaced)
                pdf_dict_put_drop(ctx, dict, PDF_NAME(Resources), resources_with(ctx, iso->doc, resources, replaced));
            if (!entry->copy) entry->copy = pdf_new_indirect(ctx, iso->doc, pdf_create_object(ctx, iso->doc), 0);
            copy = entry->copy;
            pdf_update_object(ctx, iso->doc, pdf_to_num(ctx, copy), dict);
            pdf_update_stream(ctx, iso->doc, copy, rewritten ? rewritten : content, 0);
        }
        entry->state = form_done;
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, dict);
        pdf_drop_obj(ctx, replaced);
        fz_drop_buffer(ctx, rewritten);
        fz_drop_buffer(ctx, content);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return pdf_keep_obj(ctx, copy);
}

// Decides what is drawn in place of `form`: a private copy (returned, a new reference) with an
// identity matrix and its own invocations rewritten, or null to draw it as it is. Each form is
// looked at once per page, so forms drawn many times over do not multiply the work.
pdf_obj* isolate_form(fz_context* ctx, Isolation* iso, pdf_obj* form, pdf_obj* inherited_resources, int depth)
{
    if (depth > max_form_depth) return nullptr;
    const int num = pdf_to_num(ctx, form);
    if (FormEntry* known = find_form(iso, num)) {
        if (known->state == form_in_progress && !known->copy)
            known->copy = pdf_new_indirect(ctx, iso->doc, pdf_create_object(ctx, iso->doc), 0);
        return pdf_keep_obj(ctx, known->copy);
    }
    return copy_form(ctx, iso, add_form(ctx, iso, num), form, inherited_resources, depth);
}

int isolate(fz_context* ctx, pdf_page* page)
{
    Isolation iso{page->doc, nullptr, 0, 0};
    int made = 0;
    fz_buffer* content = nullptr;
    fz_buffer* rewritten = nullptr;
    pdf_obj* replaced = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(content);
    fz_var(rewritten);
    fz_var(replaced);
    fz_var(stream);
    fz_var(made);
    fz_try(ctx)
    {
        if (pdf_dict_get(ctx, page->obj, PDF_NAME(Contents))) {
            fz_stream* stm = content::open_page_contents(ctx, page->doc, page->obj);
            fz_try(ctx)
            {
                content = fz_read_all(ctx, stm, 1024);
            }
            fz_always(ctx)
            {
                fz_drop_stream(ctx, stm);
            }
            fz_catch(ctx)
            {
                fz_rethrow(ctx);
            }
            pdf_obj* resources = pdf_page_resources(ctx, page);
            if (holds_a_form(ctx, resources)) rewritten = rewrite_content(ctx, &iso, content, resources, 0, &replaced);
            stream = pdf_add_stream(ctx, page->doc, rewritten ? rewritten : content, nullptr, 0);
            pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), stream);
            made = pdf_to_num(ctx, stream);
            // Resources may be inherited from the page tree or shared with other pages, so the
            // page gets a dictionary of its own before an entry changes.
            if (replaced)
                pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Resources),
                                  resources_with(ctx, page->doc, resources, replaced));
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, replaced);
        fz_drop_buffer(ctx, rewritten);
        fz_drop_buffer(ctx, content);
        release_forms(ctx, &iso);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return made;
}

// Whether the page's Contents, a stream or an array of them, is or holds object `num`.
bool draws(fz_context* ctx, pdf_obj* page, int num)
{
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (!pdf_is_array(ctx, contents)) return pdf_is_indirect(ctx, contents) && pdf_to_num(ctx, contents) == num;
    for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i) {
        pdf_obj* part = pdf_array_get(ctx, contents, i);
        if (pdf_is_indirect(ctx, part) && pdf_to_num(ctx, part) == num) return true;
    }
    return false;
}

} // namespace

IsolatedContent isolate_page_content(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pdf = page.pdf();
    if (!pdf) return {};
    return {mupdf::call(ctx, [&] { return isolate(ctx, pdf); })};
}

void release_isolated_content(mupdf::Page& page, IsolatedContent content)
{
    fz_context* ctx = page.ctx();
    pdf_page* pdf = page.pdf();
    if (!pdf || content.num <= 0) return;
    mupdf::call(ctx, [&] {
        if (!draws(ctx, pdf->obj, content.num)) pdf_delete_object(ctx, pdf->doc, content.num);
    });
}

} // namespace umbraveil
