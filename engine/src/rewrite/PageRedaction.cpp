// Applying a page's boxes so the covered content leaves the file, and reading the page back.
#include "rewrite/PageRedaction.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include <zlib.h>

#include "copies/SavedFileCheck.h"
#include "mupdf/MuPdf.h"
#include "mupdf/RectIndex.h"
#include "output/Saving.h"
#include "rewrite/Annotations.h"
#include "rewrite/ContentIsolation.h"
#include "rewrite/ContentRewrite.h"
#include "rewrite/DrawnText.h"
#include "rewrite/FormDrawing.h"
#include "rewrite/RedactionFilter.h"
#include "text/PageText.h"
#include "text/TextSearch.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// The page's content streams held in full, deflated as the writer deflates (zlib's compress(),
// its default level, which is MuPDF's), on another thread that sees only their bytes.
struct ContentPacking {
    struct Stream {
        int num = 0;
        std::string raw;
        // Empty when deflating failed: the writer deflates the stream as it saves, and the saved
        // file's check, meeting other bytes than were read back, reads the page itself.
        std::vector<unsigned char> packed;
    };
    std::vector<Stream> streams;
    std::future<void> done;

    ~ContentPacking()
    {
        if (done.valid()) done.wait();
    }

    void pack()
    {
        for (Stream& s : streams) {
            try {
                s.packed = deflated_as_the_writer(reinterpret_cast<const unsigned char*>(s.raw.data()), s.raw.size());
                // The page is read back from the bytes in full, so the packed bytes must be
                // shown to give them back exactly: here, where it costs the run nothing.
                if (!s.packed.empty()) {
                    std::string back(s.raw.size(), '\0');
                    uLongf length = static_cast<uLongf>(back.size());
                    if (uncompress(reinterpret_cast<Bytef*>(back.data()), &length, s.packed.data(),
                                   static_cast<uLong>(s.packed.size())) != Z_OK ||
                        length != s.raw.size() || back != s.raw)
                        s.packed.clear();
                }
            } catch (const std::bad_alloc&) {
                s.packed.clear();
            }
            std::string().swap(s.raw);
        }
    }
};

namespace {

// The page's content streams that are held in memory without a filter, by number, with a copy
// of their bytes. C-style.
void collect_held_content(fz_context* ctx, pdf_document* doc, pdf_obj* stream, ContentPacking& packing)
{
    if (!pdf_is_stream(ctx, stream) || pdf_dict_get(ctx, stream, PDF_NAME(Filter))) return;
    pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, doc, pdf_to_num(ctx, stream));
    if (!entry->stm_buf) return; // still in the file, where it takes no memory
    unsigned char* data = nullptr;
    const std::size_t length = fz_buffer_storage(ctx, entry->stm_buf, &data);
    ContentPacking::Stream& s = packing.streams.emplace_back();
    s.num = pdf_to_num(ctx, stream);
    s.raw.assign(reinterpret_cast<const char*>(data), length);
}

} // namespace

void put_packed_content(mupdf::Page& page, AppliedPage& applied)
{
    const std::shared_ptr<ContentPacking> packing = std::move(applied.packing);
    if (!packing) return;
    packing->done.get();
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    for (const ContentPacking::Stream& s : packing->streams) {
        if (s.packed.empty()) continue;
        mupdf::BufferPtr packed(ctx, mupdf::call(ctx, [&] {
                                    return fz_new_buffer_from_copied_data(ctx, s.packed.data(), s.packed.size());
                                }));
        fz_buffer* bytes = packed.get();
        mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_new_indirect(ctx, pp->doc, s.num, 0); }));
        pdf_obj* stream = ref.get();
        // In the order deflating in place gives them, so the file comes out the same.
        mupdf::call(ctx, [&] {
            pdf_update_stream(ctx, pp->doc, stream, bytes, 1);
            pdf_dict_put(ctx, stream, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        });
    }
}

AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<PageRect>& rects, bool record, DrawnText* drawn,
                                  bool pack_aside, const std::vector<std::string>& reasons)
{
    if (rects.empty()) return {};
    AppliedPage applied;
    if (record) applied.before = drawn ? std::move(*drawn) : drawn_text(page);
    mupdf::check_form_drawing(page);
    const IsolatedContent isolated = isolate_page_content(page);
    std::vector<PageRect> covered = marked_redaction_rects(page);
    covered.insert(covered.end(), rects.begin(), rects.end());
    const std::vector<PageRect> gone = remove_annotations_under(page, covered);
    applied.annotations_removed_whole = static_cast<int>(gone.size());
    std::erase_if(applied.before, [&](const DrawnGlyph& g) {
        const float cx = (g.box.x0 + g.box.x1) / 2, cy = (g.box.y0 + g.box.y1) / 2;
        return std::any_of(gone.begin(), gone.end(),
                           [&](const PageRect& r) { return cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1; });
    });
    page.reload();
    applied.labels = redact_page_content(page, rects, reasons);
    release_isolated_content(page, isolated);
    if (pack_aside && page.pdf()) {
        auto packing = std::make_shared<ContentPacking>();
        fz_context* ctx = page.ctx();
        pdf_page* pp = page.pdf();
        mupdf::call(ctx, [&] {
            pdf_obj* contents = pdf_page_contents(ctx, pp);
            if (pdf_is_array(ctx, contents))
                for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                    collect_held_content(ctx, pp->doc, pdf_array_get(ctx, contents, i), *packing);
            else
                collect_held_content(ctx, pp->doc, contents, *packing);
        });
        try {
            packing->done = std::async(std::launch::async, [p = packing.get()] { p->pack(); });
            applied.packing = std::move(packing);
            return applied;
        } catch (const std::system_error&) {
            // No other thread to be had: deflated here, as without asking.
        }
    }
    deflate_rewritten_content(page);
    return applied;
}

void verify_page_redacted(mupdf::Page& page, const std::vector<PageRect>& rects, const DrawnText& before,
                          KnownPageTexts* known, const std::function<void()>& settle,
                          const std::vector<ReasonLabel>& labels)
{
    page.reload();
    // One run of the page as it will be saved gives both its text and its glyphs.
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    const fz_rect bounds = page.bounds();
    mupdf::TextPagePtr text_page(ctx, mupdf::call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    fz_stext_page* tp = text_page.get();
    fz_stext_options options{};
    options.flags = FZ_STEXT_PRESERVE_LIGATURES;
    mupdf::DevicePtr text_device(ctx, mupdf::call(ctx, [&] { return fz_new_stext_device(ctx, tp, &options); }));
    fz_device* td = text_device.get();
    mupdf::DevicePtr recorder(ctx, mupdf::call(ctx, [&] { return new_glyph_recorder(ctx, td); }));
    fz_device* rd = recorder.get();
    std::vector<fz_rect> areas;
    for (const PageRect& r : rects)
        areas.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const RectIndex index(areas);
    // The same run shows the outlines still drawn under the boxes.
    mupdf::DevicePtr finder(ctx, mupdf::call(ctx, [&] { return new_shape_finder(ctx, rd, index); }));
    fz_device* fd = finder.get();
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, fd);
        fz_close_device(ctx, fd);
        fz_close_device(ctx, rd);
        fz_close_device(ctx, td);
    });
    const std::string page_name = "page " + std::to_string(page.index() + 1);
    const auto text_left = [&] {
        return std::runtime_error(page_name + " still shows text inside a redacted area after redaction, so "
                                              "the page could not be redacted safely");
    };
    // What each written reason's slot reads; a character there that is not the reason's fails
    // the comparison below, so a reason can never hide page text that stayed.
    std::vector<std::u32string> read_in_labels(labels.size());

    for (fz_stext_block* b = tp->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (utf8::is_space(static_cast<char32_t>(ch->c))) continue;
                // The centre of the character's box, as fz_rect_from_quad would bound it; the
                // box itself is not needed.
                const fz_quad& q = ch->quad;
                const float cx = (fz_min(fz_min(q.ll.x, q.lr.x), fz_min(q.ul.x, q.ur.x)) +
                                  fz_max(fz_max(q.ll.x, q.lr.x), fz_max(q.ul.x, q.ur.x))) /
                                 2;
                const float cy = (fz_min(fz_min(q.ll.y, q.lr.y), fz_min(q.ul.y, q.ur.y)) +
                                  fz_max(fz_max(q.ll.y, q.lr.y), fz_max(q.ul.y, q.ur.y))) /
                                 2;
                const auto holds = [&](const fz_rect& r) { return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1; };
                if (!index.any(cy, cy, holds)) continue;
                const auto label = std::find_if(labels.begin(), labels.end(), [&](const ReasonLabel& l) {
                    return cx > l.slot.x0 && cx < l.slot.x1 && cy > l.slot.y0 && cy < l.slot.y1;
                });
                if (label == labels.end()) throw text_left();
                read_in_labels[static_cast<std::size_t>(label - labels.begin())] += static_cast<char32_t>(ch->c);
            }
        }
    }
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!reads_as_label(labels[i], read_in_labels[i])) throw text_left();
    // An outline that could not be taken out (in a pattern's cell, say) is still there to read
    // once the box is taken away.
    if (shapes_under_areas(fd) > 0)
        throw std::runtime_error(page_name + ": an item to redact is drawn as shapes rather than text, which cannot be "
                                             "removed from the page; nothing was written");
    const std::string moved = moved_outside(before, recorded_glyphs(rd), rects);
    if (!moved.empty())
        throw std::runtime_error(page_name + ": text outside the redactions moved or vanished: " + moved);
    if (settle) settle();
    // The saved file's check reads this page again unless it can tell it is the page read here.
    if (known)
        if (pdf_page* pp = page.pdf()) keep_known_text(*known, ctx, pp->doc, page.index(), pp->obj, tp);
}

} // namespace umbraveil
