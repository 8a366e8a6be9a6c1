// Annotations, form fields, links and bookmarks that would keep redacted data in the file.
//
// MuPDF 1.21 leaves every annotation in place when it applies redactions: a link keeps its
// mailto: target, a note its contents, a form field its value. What lies under a redaction, or
// carries a text redacted anywhere, goes here.
#include <set>

#include "Annotations.h"

#include "MuPdf.h"

namespace umbraveil {
namespace {

// This limit bounds two walks that follow pointers taken from the file: down /Kids in
// drop_field_widgets and up /Parent in value_field. The upward walk has no other guard, so without
// it a field whose /Parent chain loops would never end.
constexpr int kMaxFieldDepth = 32;

// Removes `obj` from the /Annots array of `page_obj` if it is there.
void drop_from_annots(fz_context* ctx, pdf_obj* page_obj, pdf_obj* obj)
{
    // A missing /Annots comes back as null, which MuPDF treats as an empty array, so the search
    // gives -1 and nothing is deleted. Removing the same object twice is harmless for that reason,
    // and the callers below rely on it.
    pdf_obj* annots = pdf_dict_get(ctx, page_obj, PDF_NAME(Annots));
    int i = pdf_array_find(ctx, annots, obj);
    if (i >= 0) pdf_array_delete(ctx, annots, i);
}

// /P is optional in a widget. When it is present, only the page it names is searched; without it,
// the /Annots of each page has to be searched.
void drop_widget_everywhere(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    pdf_obj* page_obj = pdf_dict_get(ctx, widget, PDF_NAME(P));
    if (page_obj) {
        drop_from_annots(ctx, page_obj, widget);
        return;
    }
    int n = pdf_count_pages(ctx, doc);
    for (int i = 0; i < n; ++i)
        drop_from_annots(ctx, pdf_lookup_page_obj(ctx, doc, i), widget);
}

void drop_field_widgets(fz_context* ctx, pdf_document* doc, pdf_obj* field, int depth)
{
    // The depth test must come first: pdf_mark_obj sets the mark, and a return after setting it
    // would leave the field marked. An object that is already marked belongs to a call further up,
    // which clears the mark itself, so a /Kids cycle ends here.
    if (depth > kMaxFieldDepth || pdf_mark_obj(ctx, field)) return;
    fz_try(ctx)
    {
        // A field with a single widget is often merged with it into one dictionary, so the field
        // itself is tested as well as its kids.
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, field, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            drop_widget_everywhere(ctx, doc, field);
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
            drop_field_widgets(ctx, doc, pdf_array_get(ctx, kids, i), depth + 1);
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

// The field that holds the widget's value: the widget itself when it is a field, else its
// parent, and further up while the value is only inherited.
pdf_obj* value_field(fz_context* ctx, pdf_obj* widget)
{
    // A widget with no /T but with a /Parent is only one view of that parent field. Suppose it has
    // parent F without /V, and F has parent G with /V: the loop climbs from F to G and returns G.
    // When no ancestor has a value the walk runs off the top, and F is returned instead. The
    // result is a borrowed reference.
    pdf_obj* field = widget;
    if (!pdf_dict_get(ctx, widget, PDF_NAME(T)) && pdf_dict_get(ctx, widget, PDF_NAME(Parent)))
        field = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
    pdf_obj* holder = field;
    for (int depth = 0; holder && !pdf_dict_get(ctx, holder, PDF_NAME(V)) && depth < kMaxFieldDepth; ++depth)
        holder = pdf_dict_get(ctx, holder, PDF_NAME(Parent));
    return holder ? holder : field;
}

// Takes a form field out of the form with every widget that shows it.
void remove_field(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    // The form's own list may hold the last reference to the field, so it is kept here until its
    // widgets have been dropped too. When the value is inherited, this is the ancestor that holds
    // it, and the ancestor's whole subtree goes with it.
    pdf_obj* field = pdf_keep_obj(ctx, value_field(ctx, widget));
    fz_try(ctx)
    {
        pdf_obj* acroform = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
        pdf_obj* parent = pdf_dict_get(ctx, field, PDF_NAME(Parent));
        // A nested field is listed in its parent's /Kids, a top-level one in the form's /Fields. A
        // field found in neither gives -1, and its widgets are still removed below.
        pdf_obj* list =
            parent ? pdf_dict_get(ctx, parent, PDF_NAME(Kids)) : pdf_dict_get(ctx, acroform, PDF_NAME(Fields));
        int i = pdf_array_find(ctx, list, field);
        if (i >= 0) pdf_array_delete(ctx, list, i);
        drop_field_widgets(ctx, doc, field, 0);
        // The widget that started this may not be reachable through the field's /Kids, so it is
        // dropped by itself as well.
        drop_widget_everywhere(ctx, doc, widget);
        // An XFA form keeps its own copy of every value in its data packet.
        pdf_dict_del(ctx, acroform, PDF_NAME(XFA));
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, field);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void remove_annotation(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj, pdf_obj* annot)
{
    // Deleting the array entry can release the annotation while it is still being read, hence a
    // reference of its own.
    pdf_obj* keep = pdf_keep_obj(ctx, annot);
    fz_try(ctx)
    {
        // The popup is a separate entry in /Annots, and remove_under skips popups, so it has to
        // leave together with the annotation it belongs to.
        pdf_obj* popup = pdf_dict_get(ctx, keep, PDF_NAME(Popup));
        if (popup) drop_from_annots(ctx, page_obj, popup);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, keep, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            remove_field(ctx, doc, keep);
        // For a widget, remove_field may have deleted this entry already. It is still needed when
        // the widget's /P names another page than the one it was found on.
        drop_from_annots(ctx, page_obj, keep);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, keep);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Works in two passes, first collecting and then removing. Taking out one form field can delete
// several entries of this same /Annots array, which would shift the indexes under a loop that
// removed as it went.
void remove_under(fz_context* ctx, pdf_document* doc, pdf_page* page, const HitRect* rects, int count)
{
    fz_rect mediabox;
    fz_matrix ctm;
    // /Rect is in PDF user space, while the hit rectangles are in MuPDF's page space. The matrix
    // brings the former into the latter, so page rotation and the flipped y axis are accounted
    // for.
    pdf_page_transform(ctx, page, &mediabox, &ctm);
    pdf_obj* page_obj = page->obj;
    pdf_obj* doomed = pdf_new_array(ctx, doc, 4);
    fz_try(ctx)
    {
        pdf_obj* annots = pdf_dict_get(ctx, page_obj, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
            // Redact annotations are the redaction marks themselves, and a popup goes with its
            // parent in remove_annotation.
            if (pdf_name_eq(ctx, subtype, PDF_NAME(Redact)) || pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) continue;
            fz_rect area = fz_transform_rect(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)), ctm);
            for (int k = 0; k < count; ++k) {
                fz_rect hit = fz_make_rect(rects[k].x0, rects[k].y0, rects[k].x1, rects[k].y1);
                // Any overlap with an area dooms the whole annotation, but a shared edge does not.
                // An annotation spanning x 100 to 200 and a hit spanning 200 to 250 intersect in
                // 200 to 200, which counts as empty.
                if (!fz_is_empty_rect(fz_intersect_rect(area, hit))) {
                    pdf_array_push(ctx, doomed, annot);
                    break;
                }
            }
        }
        for (int i = 0, n = pdf_array_len(ctx, doomed); i < n; ++i)
            remove_annotation(ctx, doc, page_obj, pdf_array_get(ctx, doomed, i));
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

// Gives an empty string when the key is missing or its value is not a string, so callers can pass
// on any dictionary, including null.
std::string text_of(fz_context* ctx, pdf_obj* dict, const char* key)
{
    const char* s = mupdf::call(ctx, [&] { return pdf_to_text_string(ctx, pdf_dict_gets(ctx, dict, key)); });
    return s ? s : "";
}

} // namespace

void remove_annotations_under(mupdf::Page& page, const std::vector<HitRect>& rects)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    pdf_document* doc = page.document().pdf();
    const HitRect* r = rects.data();
    int n = static_cast<int>(rects.size());
    // A MuPDF error inside the call jumps past C++ destructors, so the guarded code gets only
    // plain pointers and a count, never the vector.
    mupdf::call(ctx, [&] { remove_under(ctx, doc, pp, r, n); });
}

namespace {

// Finds and removes redacted texts in other strings. The texts are compiled lazily (most files
// have no annotations or bookmarks to look at) and in chunks, since one alternation of thousands
// of texts exceeds what the pattern compiler accepts.
class RedactedMatcher {
public:
    // Only a reference is held: the texts must outlive the matcher and stay unchanged once the
    // patterns are built.
    explicit RedactedMatcher(const RedactedTexts& redacted) : redacted_(redacted) {}

    bool holds(const std::string& text)
    {
        // Leaving here before patterns() is called keeps a file whose strings are all empty from
        // compiling anything.
        if (text.empty()) return false;
        for (const Pattern& p : patterns())
            if (!p.find_all(text).empty()) return true;
        return false;
    }

    std::string without(std::string text)
    {
        // Each pattern works on what the previous one left, so texts from different chunks are all
        // taken out of the same string.
        for (const Pattern& p : patterns())
            text = p.replace_all(text, "");
        return text;
    }

private:
    // The limit applies to each case mode separately: 450 case-sensitive texts become patterns of
    // 200, 200 and 50.
    static constexpr std::size_t kChunk = 200;

    const std::vector<Pattern>& patterns()
    {
        if (built_) return patterns_;
        built_ = true;
        // A pattern has one case mode for its whole alternation, so the case-sensitive and
        // insensitive texts are gathered in separate passes.
        for (bool sensitive : {true, false}) {
            std::string alternation;
            std::size_t in_chunk = 0;
            auto flush = [&] {
                if (!alternation.empty())
                    patterns_.emplace_back(alternation,
                                           sensitive ? Pattern::Case::Sensitive : Pattern::Case::Insensitive);
                alternation.clear();
                in_chunk = 0;
            };
            for (std::size_t i = 0; i < redacted_.texts.size(); ++i) {
                if (redacted_.case_sensitive[i] != sensitive) continue;
                if (!alternation.empty()) alternation += '|';
                // The texts are data, not expressions: unescaped, the parentheses and plus sign of
                // a phone number would act as operators.
                alternation += escape_literal(redacted_.texts[i]);
                if (++in_chunk == kChunk) flush();
            }
            // Compiles the last, partly filled chunk. With exactly 200 texts the loop has already
            // flushed, and this does nothing.
            flush();
        }
        return patterns_;
    }

    const RedactedTexts& redacted_;
    bool built_ = false;
    std::vector<Pattern> patterns_;
};

} // namespace

// Needs the texts of all pages, because an annotation on the first page or a bookmark can repeat
// what was redacted on the last.
void remove_redacted_text_elsewhere(mupdf::Document& document, const RedactedTexts& redacted)
{
    if (redacted.texts.empty()) return;
    RedactedMatcher matcher(redacted);
    auto holds_redacted = [&](const std::string& text) { return matcher.holds(text); };

    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    const int pages = mupdf::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page_obj = mupdf::call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, p); });
        pdf_obj* annots = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, page_obj, PDF_NAME(Annots)); });
        const int n = mupdf::call(ctx, [&] { return pdf_array_len(ctx, annots); });
        // These references keep each annotation alive until its turn, even if removing an earlier
        // one took out the field they share.
        std::vector<mupdf::ObjPtr> doomed;
        for (int i = 0; i < n; ++i) {
            pdf_obj* annot = mupdf::call(ctx, [&] { return pdf_array_get(ctx, annots, i); });
            std::vector<std::string> texts{text_of(ctx, annot, "Contents"), text_of(ctx, annot, "T"),
                                           text_of(ctx, annot, "Subj"), text_of(ctx, annot, "RC")};
            pdf_obj* action = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, annot, PDF_NAME(A)); });
            texts.push_back(text_of(ctx, action, "URI"));
            // A widget may show a value stored in a parent field, so /V is read from the same
            // holder that remove_field will take out.
            pdf_obj* holder = mupdf::call(ctx, [&] { return value_field(ctx, annot); });
            texts.push_back(text_of(ctx, holder, "V"));
            for (const std::string& t : texts) {
                if (holds_redacted(t)) {
                    doomed.emplace_back(ctx, mupdf::call(ctx, [&] { return pdf_keep_obj(ctx, annot); }));
                    break;
                }
            }
        }
        for (const mupdf::ObjPtr& annot : doomed) {
            pdf_obj* a = annot.get();
            mupdf::call(ctx, [&] { remove_annotation(ctx, doc, page_obj, a); });
        }
    }

    // Bookmarks: titles lose the redacted text, and a target that holds it is dropped.
    pdf_obj* item = mupdf::call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"); });
    // An explicit stack instead of recursion: bookmarks are chained through /Next, and a long list
    // would otherwise nest one call per entry.
    std::vector<pdf_obj*> pending;
    std::set<int> visited;
    if (item) pending.push_back(item);
    while (!pending.empty() && visited.size() < 1000000) {
        pdf_obj* node = pending.back();
        pending.pop_back();
        int num = mupdf::call(ctx, [&] { return pdf_to_num(ctx, node); });
        // Object numbers stop loops in the outline. Direct objects have number 0 and are not
        // recorded, so they must not be mistaken for each other.
        if (num > 0 && !visited.insert(num).second) continue;
        std::string title = text_of(ctx, node, "Title");
        if (holds_redacted(title)) {
            // Only the matched part goes, so "Letter to Ann" with "Ann" redacted becomes "Letter
            // to ". The entry stays even if its title ends up empty, which keeps its children
            // reachable.
            title = matcher.without(title);
            const char* t = title.c_str();
            mupdf::call(ctx, [&] { pdf_dict_put_text_string(ctx, node, PDF_NAME(Title), t); });
        }
        pdf_obj* action = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, node, PDF_NAME(A)); });
        if (holds_redacted(text_of(ctx, action, "URI")))
            mupdf::call(ctx, [&] { pdf_dict_del(ctx, node, PDF_NAME(A)); });
        for (pdf_obj* key : {PDF_NAME(Next), PDF_NAME(First)}) {
            pdf_obj* next = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, node, key); });
            if (next) pending.push_back(next);
        }
    }
}

} // namespace umbraveil
