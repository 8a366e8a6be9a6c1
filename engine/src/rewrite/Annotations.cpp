// Annotations, form fields, links and bookmarks that would keep redacted data in the file.
//
// MuPDF 1.21 leaves every annotation in place when it applies redactions: a link keeps its
// mailto: target, a note its contents, a form field its value. What lies under a redaction, or
// carries a text redacted anywhere, goes here.
#include <set>

#include "rewrite/Annotations.h"

#include "copies/ObjectText.h"
#include "mupdf/MuPdf.h"

namespace umbraveil {
namespace {

constexpr int kMaxFieldDepth = 32;

void drop_from(fz_context* ctx, pdf_obj* array, pdf_obj* obj)
{
    int i = pdf_array_find(ctx, array, obj);
    if (i >= 0) pdf_array_delete(ctx, array, i);
}

// Removes `obj` from the /Annots array of `page_obj` if it is there.
void drop_from_annots(fz_context* ctx, pdf_obj* page_obj, pdf_obj* obj)
{
    drop_from(ctx, pdf_dict_get(ctx, page_obj, PDF_NAME(Annots)), obj);
}

bool is_widget(fz_context* ctx, pdf_obj* annot)
{
    return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

// A widget that is its own field: one with a name, or one that no field holds.
bool is_own_field(fz_context* ctx, pdf_obj* widget)
{
    return pdf_dict_get(ctx, widget, PDF_NAME(T)) || !pdf_dict_get(ctx, widget, PDF_NAME(Parent));
}

pdf_obj* acroform(fz_context* ctx, pdf_document* doc)
{
    return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
}

// The page whose /Annots holds the widget, or null: the one it names first, else any.
pdf_obj* page_showing(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    pdf_obj* named = pdf_dict_get(ctx, widget, PDF_NAME(P));
    if (pdf_array_find(ctx, pdf_dict_get(ctx, named, PDF_NAME(Annots)), widget) >= 0) return named;
    for (int i = 0, n = pdf_count_pages(ctx, doc); i < n; ++i) {
        pdf_obj* page_obj = pdf_lookup_page_obj(ctx, doc, i);
        if (pdf_array_find(ctx, pdf_dict_get(ctx, page_obj, PDF_NAME(Annots)), widget) >= 0) return page_obj;
    }
    return nullptr;
}

// Off the page it names, or when it names none, off every page.
void drop_widget_everywhere(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    if (pdf_obj* page_obj = pdf_dict_get(ctx, widget, PDF_NAME(P))) {
        drop_from_annots(ctx, page_obj, widget);
        return;
    }
    for (int i = 0, n = pdf_count_pages(ctx, doc); i < n; ++i)
        drop_from_annots(ctx, pdf_lookup_page_obj(ctx, doc, i), widget);
}

// Calls `visit` on a field and on every field and widget below it, each once however the tree
// loops back on itself. C-style: `visit` runs under MuPDF's error handling.
template <typename Visit> void walk_field_tree(fz_context* ctx, pdf_obj* field, int depth, const Visit& visit)
{
    if (depth > kMaxFieldDepth || pdf_mark_obj(ctx, field)) return;
    fz_try(ctx)
    {
        visit(field);
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
            walk_field_tree(ctx, pdf_array_get(ctx, kids, i), depth + 1, visit);
    }
    fz_always(ctx)
    {
        pdf_unmark_obj(ctx, field);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// A field and everything below it leave the pages and the calculation order; the field tree
// itself is cut by the caller.
void drop_field_tree(fz_context* ctx, pdf_document* doc, pdf_obj* field)
{
    walk_field_tree(ctx, field, 0, [&](pdf_obj* node) {
        drop_from(ctx, pdf_dict_gets(ctx, acroform(ctx, doc), "CO"), node);
        if (is_widget(ctx, node)) drop_widget_everywhere(ctx, doc, node);
    });
}

// The field that holds the widget's value: the widget itself when it is a field, else its
// parent, and further up while the value is only inherited.
pdf_obj* value_field(fz_context* ctx, pdf_obj* widget)
{
    pdf_obj* field = widget;
    if (!pdf_dict_get(ctx, widget, PDF_NAME(T)) && pdf_dict_get(ctx, widget, PDF_NAME(Parent)))
        field = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
    pdf_obj* holder = field;
    for (int depth = 0; holder && !pdf_dict_get(ctx, holder, PDF_NAME(V)) && depth < kMaxFieldDepth; ++depth)
        holder = pdf_dict_get(ctx, holder, PDF_NAME(Parent));
    return holder ? holder : field;
}

// Runs `work` while holding a reference of its own to `obj`: taking an object out of the
// arrays that hold it may drop the file's last reference before the work is done with it.
// C-style: `work` runs under MuPDF's error handling.
template <typename Work> void with_kept(fz_context* ctx, pdf_obj* obj, const Work& work)
{
    pdf_keep_obj(ctx, obj);
    fz_try(ctx)
    {
        work();
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Takes a form field out of the form with every widget that shows it, and out of the
// calculation order, so that nothing refers to it any more.
void remove_field(fz_context* ctx, pdf_document* doc, pdf_obj* field)
{
    with_kept(ctx, field, [&] {
        pdf_obj* form = acroform(ctx, doc);
        if (pdf_obj* parent = pdf_dict_get(ctx, field, PDF_NAME(Parent)))
            drop_from(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Kids)), field);
        drop_from(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields)), field);
        drop_field_tree(ctx, doc, field);
        // An XFA form keeps its own copy of every value in its data packet.
        pdf_dict_del(ctx, form, PDF_NAME(XFA));
    });
}

// Takes one widget off its page and out of its field, which keeps its value and its other
// widgets. A widget that is its own field takes the field with it: nothing else shows it.
void remove_widget(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    with_kept(ctx, widget, [&] {
        if (is_own_field(ctx, widget)) {
            remove_field(ctx, doc, widget);
            return;
        }
        drop_from(ctx, pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Parent)), PDF_NAME(Kids)), widget);
        // Listed among the top fields or the calculation order by a careless writer.
        pdf_obj* form = acroform(ctx, doc);
        drop_from(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields)), widget);
        drop_from(ctx, pdf_dict_gets(ctx, form, "CO"), widget);
        drop_widget_everywhere(ctx, doc, widget);
    });
}

// Takes the annotation off the page with its pop-up, and its look; a widget leaves its field too.
void remove_annotation(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj, pdf_obj* annot)
{
    with_kept(ctx, annot, [&] {
        pdf_obj* popup = pdf_dict_get(ctx, annot, PDF_NAME(Popup));
        if (popup) drop_from_annots(ctx, page_obj, popup);
        if (is_widget(ctx, annot)) remove_widget(ctx, doc, annot);
        drop_from_annots(ctx, page_obj, annot);
        // The file may still refer to it (a structure tree's object reference, a script's
        // target): its look, drawn into the page and redacted there if it could be, must not
        // come along whole.
        pdf_dict_del(ctx, annot, PDF_NAME(AP));
    });
}

// The appearance an annotation shows in its current state, or null.
pdf_obj* normal_appearance(fz_context* ctx, pdf_obj* annot)
{
    pdf_obj* normal = pdf_dict_getp(ctx, annot, "AP/N");
    if (!pdf_is_stream(ctx, normal)) normal = pdf_dict_get(ctx, normal, pdf_dict_get(ctx, annot, PDF_NAME(AS)));
    return pdf_is_stream(ctx, normal) ? normal : nullptr;
}

// Whether a viewer shows the annotation at all: links show nothing, and hidden ones nothing.
bool shown(fz_context* ctx, pdf_obj* annot)
{
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) return false;
    return !(pdf_dict_get_int(ctx, annot, PDF_NAME(F)) & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW));
}

// Draws the annotation's appearance into the page's own content, where it is fitted to the
// annotation's rectangle as a viewer fits it, so that redacting the page takes only what lies
// under a box and leaves the rest of, say, a signature block or a stamp. False when there is
// nothing to draw: no appearance, or one a viewer would not show.
bool flatten(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj, pdf_obj* annot)
{
    if (!shown(ctx, annot)) return false;
    pdf_obj* form = normal_appearance(ctx, annot);
    if (!form) return false;
    const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    const fz_rect drawn = fz_transform_rect(pdf_xobject_bbox(ctx, form), pdf_xobject_matrix(ctx, form));
    if (fz_is_empty_rect(rect) || fz_is_empty_rect(drawn)) return false;
    const fz_matrix fit =
        fz_concat(fz_concat(fz_translate(-drawn.x0, -drawn.y0), fz_scale((rect.x1 - rect.x0) / (drawn.x1 - drawn.x0),
                                                                         (rect.y1 - rect.y0) / (drawn.y1 - drawn.y0))),
                  fz_translate(rect.x0, rect.y0));
    if (!pdf_dict_get(ctx, form, PDF_NAME(Subtype))) pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));

    pdf_obj* resources = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
    if (!resources) resources = pdf_dict_put_dict(ctx, page_obj, PDF_NAME(Resources), 2);
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    if (!xobjects) xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 2);
    char name[32];
    for (int n = 1;; ++n) {
        fz_snprintf(name, sizeof name, "Annot%d", n);
        if (!pdf_dict_gets(ctx, xobjects, name)) break;
    }
    pdf_dict_puts(ctx, xobjects, name, form);

    // Drawn after the page's own content, as a viewer draws annotations, in the page's own
    // coordinates whatever state the content leaves behind.
    fz_buffer* before = nullptr;
    fz_buffer* after = nullptr;
    pdf_obj* list = nullptr;
    fz_var(before);
    fz_var(after);
    fz_var(list);
    fz_try(ctx)
    {
        before = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2);
        after = fz_new_buffer(ctx, 128);
        fz_append_printf(ctx, after, "\nQ\nq %g %g %g %g %g %g cm /%s Do Q\n", fit.a, fit.b, fit.c, fit.d, fit.e, fit.f,
                         name);
        pdf_obj* contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
        list = pdf_new_array(ctx, doc, 4);
        pdf_array_push_drop(ctx, list, pdf_add_stream(ctx, doc, before, nullptr, 0));
        if (pdf_is_array(ctx, contents))
            for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                pdf_array_push(ctx, list, pdf_array_get(ctx, contents, i));
        else if (contents)
            pdf_array_push(ctx, list, contents);
        pdf_array_push_drop(ctx, list, pdf_add_stream(ctx, doc, after, nullptr, 0));
        pdf_dict_put(ctx, page_obj, PDF_NAME(Contents), list);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, list);
        fz_drop_buffer(ctx, after);
        fz_drop_buffer(ctx, before);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return true;
}

// Takes the text a reader is given to read with an annotation, its own and its pop-up's, out
// of one that is no widget (a widget's texts are its field's). True when there was any.
bool strip_note_text(fz_context* ctx, pdf_obj* annot)
{
    if (is_widget(ctx, annot)) return false;
    bool any = false;
    for (pdf_obj* holder : {annot, pdf_dict_get(ctx, annot, PDF_NAME(Popup))})
        for (pdf_obj* key : {PDF_NAME(Contents), PDF_NAME(RC)})
            if (pdf_is_dict(ctx, holder) && pdf_dict_get(ctx, holder, key)) {
                pdf_dict_del(ctx, holder, key);
                any = true;
            }
    return any;
}

pdf_annot* loaded_annotation(fz_context* ctx, pdf_page* page, pdf_obj* obj)
{
    for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a))
        if (!pdf_objcmp(ctx, pdf_annot_obj(ctx, a), obj)) return a;
    for (pdf_annot* a = pdf_first_widget(ctx, page); a; a = pdf_next_widget(ctx, a))
        if (!pdf_objcmp(ctx, pdf_annot_obj(ctx, a), obj)) return a;
    return nullptr;
}

// An annotation without a stored look (a note, a comment typed in by a program, a field whose
// value no program has laid out) is shown by MuPDF with one it makes up while drawing, in a
// store of the annotation's own that never reaches the document. That drawing, written out as a
// form and given to the annotation as its look, fitted to a rectangle of the same size, is what
// `flatten` then draws into the page. Nothing else is touched: the annotation goes right after.
// Does nothing when MuPDF draws nothing for it, or cannot.
void give_drawn_appearance(fz_context* ctx, pdf_document* doc, pdf_page* page, pdf_obj* annot, fz_matrix page_ctm)
{
    fz_display_list* list = nullptr;
    fz_device* dev = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* form = nullptr;
    fz_var(list);
    fz_var(dev);
    fz_var(contents);
    fz_var(resources);
    fz_var(form);
    fz_try(ctx)
    {
        pdf_annot* loaded = loaded_annotation(ctx, page, annot);
        if (loaded) {
            // Once the document has changed, MuPDF 1.21 draws nothing for an annotation without
            // a look until it is asked to make the look again.
            pdf_update_annot(ctx, loaded);
            list = pdf_new_display_list_from_annot(ctx, loaded);
        }
        fz_rect ink = fz_empty_rect;
        if (list) {
            dev = fz_new_bbox_device(ctx, &ink);
            fz_run_display_list(ctx, list, dev, fz_identity, fz_infinite_rect, nullptr);
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            dev = nullptr;
        }
        if (!fz_is_empty_rect(ink)) {
            // The drawing is in page space, the form in the page's own coordinates.
            const fz_matrix to_pdf = fz_invert_matrix(page_ctm);
            const fz_rect bbox = fz_transform_rect(fz_bound_display_list(ctx, list), to_pdf);
            resources = pdf_new_dict(ctx, doc, 2);
            contents = fz_new_buffer(ctx, 256);
            dev = pdf_new_pdf_device(ctx, doc, to_pdf, resources, contents);
            fz_run_display_list(ctx, list, dev, fz_identity, fz_infinite_rect, nullptr);
            fz_close_device(ctx, dev);
            form = pdf_new_xobject(ctx, doc, bbox, fz_identity, resources, contents);
            pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect), bbox);
            pdf_dict_del(ctx, annot, PDF_NAME(AS));
            pdf_dict_put(ctx, pdf_dict_put_dict(ctx, annot, PDF_NAME(AP), 1), PDF_NAME(N), form);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, form);
        pdf_drop_obj(ctx, resources);
        fz_drop_buffer(ctx, contents);
        fz_drop_device(ctx, dev);
        fz_drop_display_list(ctx, list);
    }
    fz_catch(ctx)
    {
        // A look MuPDF fails to make is no reason to fail the page: the annotation then goes
        // whole, as one without any look does, and the log says so.
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) fz_rethrow(ctx);
    }
}

// Removes the annotations that meet a rectangle, after drawing into the page what can be drawn.
// Those removed whole that a reader could see (all but links) have their areas, in page space,
// put in `whole` (room for every annotation of the page), and their number in `whole_count`.
void remove_under(fz_context* ctx, pdf_document* doc, pdf_page* page, const PageRect* rects, int count, fz_rect* whole,
                  int* whole_count)
{
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &mediabox, &ctm);
    pdf_obj* page_obj = page->obj;
    pdf_obj* doomed = pdf_new_array(ctx, doc, 4);
    *whole_count = 0;
    fz_try(ctx)
    {
        pdf_obj* annots = pdf_dict_get(ctx, page_obj, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
            if (pdf_name_eq(ctx, subtype, PDF_NAME(Redact)) || pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) continue;
            fz_rect area = fz_transform_rect(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)), ctm);
            for (int k = 0; k < count; ++k) {
                fz_rect hit = fz_make_rect(rects[k].x0, rects[k].y0, rects[k].x1, rects[k].y1);
                if (!fz_is_empty_rect(fz_intersect_rect(area, hit))) {
                    pdf_array_push(ctx, doomed, annot);
                    break;
                }
            }
        }
        for (int i = 0, n = pdf_array_len(ctx, doomed); i < n; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, doomed, i);
            if (!normal_appearance(ctx, annot) && shown(ctx, annot)) give_drawn_appearance(ctx, doc, page, annot, ctm);
            if (!flatten(ctx, doc, page_obj, annot) &&
                !pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
                whole[(*whole_count)++] = fz_transform_rect(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)), ctm);
            remove_annotation(ctx, doc, page_obj, annot);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, doomed);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

std::vector<PageRect> remove_annotations_under(mupdf::Page& page, const std::vector<PageRect>& rects)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    pdf_document* doc = page.document().pdf();
    const int annotations =
        mupdf::call(ctx, [&] { return pdf_array_len(ctx, pdf_dict_get(ctx, pp->obj, PDF_NAME(Annots))); });
    std::vector<fz_rect> whole(std::size_t(annotations) + 1);
    fz_rect* w = whole.data();
    int removed = 0;
    const PageRect* r = rects.data();
    int n = static_cast<int>(rects.size());
    mupdf::call(ctx, [&] { remove_under(ctx, doc, pp, r, n, w, &removed); });
    std::vector<PageRect> areas;
    for (int i = 0; i < removed; ++i)
        areas.push_back(
            {whole[std::size_t(i)].x0, whole[std::size_t(i)].y0, whole[std::size_t(i)].x1, whole[std::size_t(i)].y1});
    return areas;
}

namespace {

constexpr int kMaxFields = 1000000;

// Draws every widget of a field that a page still shows into that page, so that taking the
// field out of the form changes nothing a reader sees.
void draw_field_widgets(fz_context* ctx, pdf_document* doc, pdf_obj* field)
{
    walk_field_tree(ctx, field, 0, [&](pdf_obj* node) {
        if (!is_widget(ctx, node)) return;
        if (pdf_obj* page_obj = page_showing(ctx, doc, node)) flatten(ctx, doc, page_obj, node);
    });
}

// The entries a widget holds as an annotation, without those it holds as a field when it is
// one: a shallow copy the caller drops.
pdf_obj* widget_entries(fz_context* ctx, pdf_obj* widget)
{
    pdf_obj* copy = pdf_copy_dict(ctx, widget);
    for (const char* key : {"T", "TU", "TM", "V", "DV", "RV", "Opt", "Kids", "Parent"})
        pdf_dict_dels(ctx, copy, key);
    return copy;
}

class Elsewhere {
public:
    Elsewhere(fz_context* ctx, const RedactedFinder& finder) : ctx_(ctx), finder_(finder) {}

    bool holds(pdf_obj* obj)
    {
        if (!obj) return false;
        for (const std::string& text : direct_texts(ctx_, obj))
            if (finder_.holds(text)) return true;
        return false;
    }

    // A field holds a redacted text in its own entries (its value, default value and rich-text
    // value, which may each be a stream, its choices, its name and hint); a value it inherits
    // is its parent's to hold.
    bool field_holds(pdf_obj* field)
    {
        if (holds(field)) return true;
        for (const char* key : {"V", "DV", "RV"}) {
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_dict_gets(ctx_, field, key); });
            if (!mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, value); })) continue;
            for (const std::string& text : stream_texts(ctx_, value))
                if (finder_.holds(text)) return true;
        }
        return false;
    }

    // An annotation holds a redacted text in its own entries (contents, author, subject, rich
    // text, captions, link target), in the action it runs, or in any of its appearances: the
    // hidden and no-view ones and the down, rollover and other-state appearances, which are
    // never drawn, included. A widget's field entries are the field's, not counted here.
    bool annotation_holds(pdf_obj* annot)
    {
        const bool widget = mupdf::call(ctx_, [&] { return is_widget(ctx_, annot); });
        if (widget) {
            mupdf::ObjPtr own(ctx_, mupdf::call(ctx_, [&] { return widget_entries(ctx_, annot); }));
            if (holds(own.get())) return true;
        } else if (holds(annot)) {
            return true;
        }
        for (pdf_obj* key : {PDF_NAME(A), PDF_NAME(AA)}) {
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_dict_get(ctx_, annot, key); });
            if (mupdf::call(ctx_, [&] { return pdf_is_indirect(ctx_, value); }) && holds(value)) return true;
        }
        pdf_obj* ap = mupdf::call(ctx_, [&] { return pdf_dict_get(ctx_, annot, PDF_NAME(AP)); });
        for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
            pdf_obj* appearance = mupdf::call(ctx_, [&] { return pdf_dict_get(ctx_, ap, kind); });
            if (appearance_holds(appearance)) return true;
            const int states =
                mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, appearance) ? 0 : pdf_dict_len(ctx_, appearance); });
            for (int i = 0; i < states; ++i)
                if (appearance_holds(mupdf::call(ctx_, [&] { return pdf_dict_get_val(ctx_, appearance, i); })))
                    return true;
        }
        return false;
    }

private:
    bool appearance_holds(pdf_obj* stream)
    {
        if (!mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, stream); })) return false;
        pdf_document* doc = mupdf::call(ctx_, [&] { return pdf_get_bound_document(ctx_, stream); });
        for (const std::string& text : content_texts(ctx_, doc, stream))
            if (finder_.holds(text, RedactedFinder::Layout::AsWritten)) return true;
        return false;
    }

    fz_context* ctx_;
    const RedactedFinder& finder_;
};

// Every field of the form, parents before their kids.
std::vector<pdf_obj*> form_fields(fz_context* ctx, pdf_document* doc)
{
    std::vector<pdf_obj*> fields;
    std::vector<pdf_obj*> pending;
    std::set<int> visited;
    pdf_obj* top = mupdf::call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields"); });
    for (int i = mupdf::call(ctx, [&] { return pdf_array_len(ctx, top); }) - 1; i >= 0; --i)
        pending.push_back(mupdf::call(ctx, [&] { return pdf_array_get(ctx, top, i); }));
    while (!pending.empty() && fields.size() < kMaxFields) {
        pdf_obj* field = pending.back();
        pending.pop_back();
        const int num = mupdf::call(ctx, [&] { return pdf_to_num(ctx, field); });
        if (num > 0 && !visited.insert(num).second) continue;
        fields.push_back(field);
        pdf_obj* kids = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, field, PDF_NAME(Kids)); });
        for (int i = mupdf::call(ctx, [&] { return pdf_array_len(ctx, kids); }) - 1; i >= 0; --i)
            pending.push_back(mupdf::call(ctx, [&] { return pdf_array_get(ctx, kids, i); }));
    }
    return fields;
}

} // namespace

void remove_redacted_text_elsewhere(mupdf::Document& document, const RedactedFinder& finder)
{
    if (finder.empty()) return;
    Elsewhere elsewhere(document.ctx(), finder);
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    std::vector<mupdf::ObjPtr> fields; // whose value or other entries hold a redacted text
    const auto doom_field = [&](pdf_obj* field) {
        fields.emplace_back(ctx, mupdf::call(ctx, [&] { return pdf_keep_obj(ctx, field); }));
    };

    // What an annotation shows or carries itself goes with it, whole: it could only be drawn
    // into the page with the redacted text in it.
    const int pages = mupdf::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page_obj = mupdf::call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, p); });
        pdf_obj* annots = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, page_obj, PDF_NAME(Annots)); });
        const int n = mupdf::call(ctx, [&] { return pdf_array_len(ctx, annots); });
        std::vector<mupdf::ObjPtr> doomed;
        for (int i = 0; i < n; ++i) {
            pdf_obj* annot = mupdf::call(ctx, [&] { return pdf_array_get(ctx, annots, i); });
            if (mupdf::call(ctx, [&] { return is_widget(ctx, annot); })) {
                // A field that no /Fields entry leads to is found through its widgets.
                pdf_obj* holder = mupdf::call(ctx, [&] { return value_field(ctx, annot); });
                if (elsewhere.field_holds(holder)) doom_field(holder);
            }
            // A note, a highlight or an underline keeps its look and its place: only the text it
            // was given to say goes, when that alone held the redacted text.
            if (elsewhere.annotation_holds(annot) &&
                !(mupdf::call(ctx, [&] { return strip_note_text(ctx, annot); }) && !elsewhere.annotation_holds(annot)))
                doomed.emplace_back(ctx, mupdf::call(ctx, [&] { return pdf_keep_obj(ctx, annot); }));
        }
        for (const mupdf::ObjPtr& annot : doomed) {
            pdf_obj* a = annot.get();
            mupdf::call(ctx, [&] { remove_annotation(ctx, doc, page_obj, a); });
        }
    }

    // A field whose value is redacted cannot stay: a viewer shows its value again when it makes
    // the widgets' looks anew, and a form export hands it out. What its widgets show holds no
    // redacted text (those that did went above), so it is drawn into their pages first and the
    // pages look as they did. Fields that no page shows can hold a value, a default or choices.
    for (pdf_obj* field : form_fields(ctx, doc))
        if (elsewhere.field_holds(field)) doom_field(field);
    std::set<int> done;
    for (const mupdf::ObjPtr& field : fields) {
        pdf_obj* f = field.get();
        const int num = mupdf::call(ctx, [&] { return pdf_to_num(ctx, f); });
        if (num > 0 && !done.insert(num).second) continue;
        mupdf::call(ctx, [&] {
            draw_field_widgets(ctx, doc, f);
            remove_field(ctx, doc, f);
        });
    }
}

} // namespace umbraveil
