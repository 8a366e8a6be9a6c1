#include "ContentIsolation.h"

#include <cstdio>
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
    int form_count;
    int form_capacity;
};

int find_form(Isolation* iso, int num)
{
    for (int i = 0; i < iso->form_count; ++i)
        if (iso->forms[i].num == num) return i;
    return -1;
}

int add_form(fz_context* ctx, Isolation* iso, int num)
{
    if (iso->form_count == iso->form_capacity) {
        int capacity = iso->form_capacity ? iso->form_capacity * 2 : 16;
        iso->forms = fz_realloc_array(ctx, iso->forms, capacity, FormEntry);
        iso->form_capacity = capacity;
    }
    iso->forms[iso->form_count] = FormEntry{num, form_in_progress, nullptr};
    return iso->form_count++;
}

void release_forms(fz_context* ctx, Isolation* iso)
{
    for (int i = 0; i < iso->form_count; ++i)
        pdf_drop_obj(ctx, iso->forms[i].copy);
    fz_free(ctx, iso->forms);
    iso->forms = nullptr;
    iso->form_count = iso->form_capacity = 0;
}

bool is_white(int c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_identity(fz_matrix m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

// A content-stream number: no exponent (PDF has none), enough digits to give back the float.
void append_number(fz_context* ctx, fz_buffer* out, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", static_cast<double>(value));
    char* end = text + std::strlen(text);
    while (end > text && end[-1] == '0')
        --end;
    if (end > text && end[-1] == '.') --end;
    *end = 0;
    if (std::strcmp(text, "-0") == 0 || text[0] == 0) std::strcpy(text, "0");
    fz_append_byte(ctx, out, ' ');
    fz_append_string(ctx, out, text);
}

// Where the inline image data that starts at `from` ends: just after the `EI` that follows
// whitespace and precedes whitespace or the end. -1 when there is none.
int64_t inline_image_end(const unsigned char* data, int64_t len, int64_t from)
{
    for (int64_t i = from; i + 2 < len; ++i) {
        if (is_white(data[i]) && data[i + 1] == 'E' && data[i + 2] == 'I' && (i + 3 == len || is_white(data[i + 3])))
            return i + 3;
    }
    return -1;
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

// Rewrites the `Do` of every form in `content` that needs it. Returns the new content, or null
// when nothing changed or the content cannot be tokenised (then it stays as it was). The new
// resource entries go into `*replaced` (name -> copy), created on first use.
fz_buffer* rewrite_content(fz_context* ctx, Isolation* iso, fz_buffer* content, pdf_obj* resources, int depth,
                           pdf_obj** replaced)
{
    unsigned char* data = nullptr;
    const int64_t len = static_cast<int64_t>(fz_buffer_storage(ctx, content, &data));

    fz_stream* stm = nullptr;
    fz_buffer* out = nullptr;
    pdf_obj* copy = nullptr;
    pdf_lexbuf lex;
    bool lex_ready = false;
    bool failed = false;
    fz_var(stm);
    fz_var(out);
    fz_var(copy);
    fz_var(lex_ready);
    fz_var(failed);
    fz_try(ctx)
    {
        pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
        lex_ready = true;
        stm = fz_open_buffer(ctx, content);

        int64_t copied = 0;      // bytes of `content` already in `out`
        int64_t name_start = -1; // where the name operand before the current token begins
        char name[128];
        while (!failed) {
            const int64_t start = fz_tell(ctx, stm);
            const pdf_token tok = pdf_lex(ctx, stm, &lex);
            const int64_t end = fz_tell(ctx, stm);
            if (tok == PDF_TOK_EOF) break;
            if (tok == PDF_TOK_ERROR) {
                failed = true;
                break;
            }
            if (tok == PDF_TOK_KEYWORD && std::strcmp(lex.scratch, "ID") == 0) {
                const int64_t image_end = inline_image_end(data, len, end);
                if (image_end < 0) {
                    failed = true;
                    break;
                }
                fz_seek(ctx, stm, image_end, SEEK_SET);
            } else if (tok == PDF_TOK_KEYWORD && std::strcmp(lex.scratch, "Do") == 0 && name_start >= 0) {
                pdf_obj* form = form_named(ctx, resources, name);
                copy = form ? isolate_form(ctx, iso, form, resources, depth + 1) : nullptr;
                if (copy) {
                    if (!*replaced) *replaced = pdf_new_dict(ctx, iso->doc, 4);
                    pdf_dict_puts(ctx, *replaced, name, copy);
                    pdf_drop_obj(ctx, copy);
                    copy = nullptr;
                    const fz_matrix m = pdf_xobject_matrix(ctx, form);
                    if (!is_identity(m)) {
                        if (!out) out = fz_new_buffer(ctx, len + 64);
                        fz_append_data(ctx, out, data + copied, name_start - copied);
                        fz_append_string(ctx, out, " q");
                        for (float v : {m.a, m.b, m.c, m.d, m.e, m.f})
                            append_number(ctx, out, v);
                        fz_append_string(ctx, out, " cm");
                        fz_append_data(ctx, out, data + name_start, end - name_start);
                        fz_append_string(ctx, out, " Q");
                        copied = end;
                    }
                }
            }
            name_start = -1;
            if (tok == PDF_TOK_NAME && lex.len < sizeof name) {
                std::memcpy(name, lex.scratch, lex.len);
                name[lex.len] = 0;
                name_start = start;
            }
        }
        if (out && !failed) fz_append_data(ctx, out, data + copied, len - copied);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, copy);
        fz_drop_stream(ctx, stm);
        if (lex_ready) pdf_lexbuf_fin(ctx, &lex);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    if (failed) {
        // Entries already replaced still draw the same, but the content that would use the
        // copies' identity matrix is not rewritten: drop them so the forms are drawn as before.
        pdf_drop_obj(ctx, *replaced);
        *replaced = nullptr;
        fz_drop_buffer(ctx, out);
        return nullptr;
    }
    return out;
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
pdf_obj* copy_form(fz_context* ctx, Isolation* iso, int index, pdf_obj* form, pdf_obj* inherited_resources, int depth)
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
    const int known = find_form(iso, num);
    if (known >= 0) {
        FormEntry& entry = iso->forms[known];
        if (entry.state == form_in_progress && !entry.copy)
            entry.copy = pdf_new_indirect(ctx, iso->doc, pdf_create_object(ctx, iso->doc), 0);
        return pdf_keep_obj(ctx, entry.copy);
    }
    return copy_form(ctx, iso, add_form(ctx, iso, num), form, inherited_resources, depth);
}

// The page's content streams, decoded and joined, or null when it has none.
fz_buffer* load_page_content(fz_context* ctx, pdf_obj* contents)
{
    if (pdf_is_stream(ctx, contents)) return pdf_load_stream(ctx, contents);
    if (!pdf_is_array(ctx, contents)) return nullptr;
    fz_buffer* all = nullptr;
    fz_buffer* part = nullptr;
    fz_var(all);
    fz_var(part);
    fz_try(ctx)
    {
        all = fz_new_buffer(ctx, 1024);
        const int n = pdf_array_len(ctx, contents);
        for (int i = 0; i < n; ++i) {
            pdf_obj* stream = pdf_array_get(ctx, contents, i);
            if (!pdf_is_stream(ctx, stream)) continue;
            part = pdf_load_stream(ctx, stream);
            if (i > 0) fz_append_byte(ctx, all, '\n');
            fz_append_buffer(ctx, all, part);
            fz_drop_buffer(ctx, part);
            part = nullptr;
        }
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, part);
        fz_drop_buffer(ctx, all);
        fz_rethrow(ctx);
    }
    return all;
}

void isolate(fz_context* ctx, pdf_page* page)
{
    Isolation iso{page->doc, nullptr, 0, 0};
    fz_buffer* content = nullptr;
    fz_buffer* rewritten = nullptr;
    pdf_obj* replaced = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(content);
    fz_var(rewritten);
    fz_var(replaced);
    fz_var(stream);
    fz_try(ctx)
    {
        content = load_page_content(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Contents)));
        if (content) {
            pdf_obj* resources = pdf_page_resources(ctx, page);
            rewritten = rewrite_content(ctx, &iso, content, resources, 0, &replaced);
            stream = pdf_add_stream(ctx, page->doc, rewritten ? rewritten : content, nullptr, 0);
            pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), stream);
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
}

} // namespace

void isolate_page_content(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pdf = page.pdf();
    if (!pdf) return;
    mupdf::call(ctx, [&] { isolate(ctx, pdf); });
}

} // namespace umbraveil
