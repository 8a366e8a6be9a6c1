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
#include "mupdf/UndrawablePictures.h"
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

// Pixels per point of the picture the check of the drawing compares: coarse enough to cost little
// beside the page's other runs, fine enough that a label, a rule or a tint that goes shows.
constexpr float kPictureScale = 1.0f / 3;
// Points around each box and annotation removed whole that the comparison leaves out: a shape
// under a box may reach a little beyond it, and the edges of a box blur into a pixel or two.
constexpr float kPictureMargin = 3;
// A change in grey, out of 255, that counts as something drawn differently.
constexpr int kPictureChange = 40;

// The page drawn in grey at `scale` without its text, annotations and widgets included, as a
// viewer shows it. Text is left out: the glyph check proves every glyph outside the boxes kept,
// and drawing it is most of the cost of drawing a page of text. C-style.
fz_pixmap* draw_without_text(fz_context* ctx, fz_page* page, float scale)
{
    const fz_matrix ctm = fz_scale(scale, scale);
    fz_pixmap* pix = fz_new_pixmap_with_bbox(
        ctx, fz_device_gray(ctx), fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm)), nullptr, 0);
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx)
    {
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        // Text drawn as a clip stays, so that what it clips is drawn as before.
        dev->fill_text = nullptr;
        dev->stroke_text = nullptr;
        dev->ignore_text = nullptr;
        if (pdf_page* pdf = pdf_page_from_fz_page(ctx, page)) {
            mupdf::stand_in_for_undrawable_pictures(ctx, pdf);
            pdf_run_page_with_usage(ctx, pdf, dev, ctm, nullptr, nullptr);
        } else {
            fz_run_page(ctx, page, dev, ctm, nullptr);
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    return pix;
}

// Whether the page may draw anything the glyph check does not see: annotations or widgets, or
// resources beyond fonts (forms, pictures, graphics states, shadings, patterns). A page of plain
// text and device-colour lines is left to the glyph and shape checks, and costs no picture.
bool draws_more_than_text(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return true;
    return mupdf::call(ctx, [&] {
        if (pdf_array_len(ctx, pdf_dict_get(ctx, pp->obj, PDF_NAME(Annots))) > 0) return true;
        pdf_obj* resources = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Resources));
        for (int i = 0, n = pdf_dict_len(ctx, resources); i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, resources, i);
            if (key == PDF_NAME(Font) || key == PDF_NAME(ProcSet)) continue;
            if (pdf_dict_len(ctx, pdf_dict_get_val(ctx, resources, i)) > 0) return true;
        }
        return false;
    });
}

PagePicture take_picture(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] { return draw_without_text(ctx, p, kPictureScale); }));
    const fz_pixmap* px = pix.get();
    PagePicture picture;
    picture.width = px->w;
    picture.height = px->h;
    picture.scale = kPictureScale;
    picture.pixels.reserve(std::size_t(px->w) * std::size_t(px->h));
    for (int y = 0; y < px->h; ++y) {
        const unsigned char* row = px->samples + std::size_t(y) * std::size_t(px->stride);
        for (int x = 0; x < px->w; ++x)
            picture.pixels.push_back(row[std::size_t(x) * std::size_t(px->n)]);
    }
    return picture;
}

// Whether pixel `i` of `picture` lies clearly outside the greys of the pixels around it in
// `other`. A picture scaled down is sampled in blocks that depend on how it is stored, so the
// same pixels drawn from a blanked copy fall a pixel apart at the edges of what they show; a
// label, a rule or a tint that went stands out from every grey around its place.
bool stands_out(const PagePicture& picture, const PagePicture& other, std::size_t i)
{
    const int x = int(i % std::size_t(picture.width)), y = int(i / std::size_t(picture.width));
    int low = 255, high = 0;
    for (int yy = std::max(0, y - 1); yy <= std::min(other.height - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(other.width - 1, x + 1); ++xx) {
            const int v = other.pixels[std::size_t(yy) * std::size_t(other.width) + std::size_t(xx)];
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const int v = picture.pixels[i];
    return v < low - kPictureChange || v > high + kPictureChange;
}

} // namespace

void verify_page_drawing(mupdf::Page& page, const std::vector<PageRect>& rects, const AppliedPage& applied)
{
    const PagePicture& before = applied.picture;
    if (before.pixels.empty()) return;
    page.reload();
    const PagePicture after = take_picture(page);
    const std::string page_name = "page " + std::to_string(page.index() + 1);
    if (after.width != before.width || after.height != before.height)
        throw std::runtime_error(page_name + ": the page changed its size after redaction");
    // The pixels left out, marked once per rectangle rather than tested per pixel.
    std::vector<char> covered(before.pixels.size(), 0);
    const auto cover = [&](const PageRect& r) {
        const float s = before.scale;
        const int x0 = std::max(0, int(std::floor((r.x0 - kPictureMargin) * s)));
        const int y0 = std::max(0, int(std::floor((r.y0 - kPictureMargin) * s)));
        const int x1 = std::min(before.width, int(std::ceil((r.x1 + kPictureMargin) * s)));
        const int y1 = std::min(before.height, int(std::ceil((r.y1 + kPictureMargin) * s)));
        for (int y = y0; y < y1; ++y)
            std::fill_n(covered.begin() + std::ptrdiff_t(y) * before.width + x0, std::max(0, x1 - x0), 1);
    };
    // Page space starts at the picture's corner: the bounds run from the origin once scaled.
    const fz_rect bounds = page.bounds();
    const auto shifted = [&](PageRect r) {
        r.x0 -= bounds.x0, r.x1 -= bounds.x0, r.y0 -= bounds.y0, r.y1 -= bounds.y0;
        return r;
    };
    for (const auto* list : {&rects, &applied.boxes, &applied.gone_whole})
        for (const PageRect& r : *list)
            cover(shifted(r));
    for (std::size_t i = 0; i < before.pixels.size(); ++i) {
        if (covered[i] || std::abs(int(before.pixels[i]) - int(after.pixels[i])) <= kPictureChange) continue;
        if (!stands_out(before, after, i) && !stands_out(after, before, i)) continue;
        const float x = (float(i % std::size_t(before.width)) + 0.5f) / before.scale + bounds.x0;
        const float y = (float(i / std::size_t(before.width)) + 0.5f) / before.scale + bounds.y0;
        throw std::runtime_error(page_name +
                                 ": what the page draws outside the redactions changed or vanished, first at " +
                                 std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
}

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
    // Drawn once forms that would not end are refused, with the reason.
    if (record && draws_more_than_text(page)) applied.picture = take_picture(page);
    const IsolatedContent isolated = isolate_page_content(page);
    std::vector<PageRect> covered = marked_redaction_rects(page);
    covered.insert(covered.end(), rects.begin(), rects.end());
    const std::vector<PageRect> gone = remove_annotations_under(page, covered);
    applied.annotations_removed_whole = static_cast<int>(gone.size());
    applied.gone_whole = gone;
    std::erase_if(applied.before, [&](const DrawnGlyph& g) {
        const float cx = (g.box.x0 + g.box.x1) / 2, cy = (g.box.y0 + g.box.y1) / 2;
        return std::any_of(gone.begin(), gone.end(),
                           [&](const PageRect& r) { return cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1; });
    });
    page.reload();
    RedactedContent content = redact_page_content(page, rects, reasons);
    applied.boxes = std::move(content.boxes);
    applied.labels = std::move(content.labels);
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
