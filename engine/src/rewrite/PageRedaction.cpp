// Applying a page's boxes so the covered content leaves the file, and reading the page back.
#include "rewrite/PageRedaction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<PageRect>& rects, bool record, DrawnText* drawn)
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
    redact_page_content(page, rects);
    release_isolated_content(page, isolated);
    deflate_rewritten_content(page);
    return applied;
}

void verify_page_redacted(mupdf::Page& page, const std::vector<PageRect>& rects, const DrawnText& before,
                          KnownPageTexts* known)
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
                if (index.any(cy, cy, holds))
                    throw std::runtime_error(page_name + " still shows text inside a redacted area after redaction, so "
                                                         "the page could not be redacted safely");
            }
        }
    }
    // An outline that could not be taken out (in a pattern's cell, say) is still there to read
    // once the box is taken away.
    if (shapes_under_areas(fd) > 0)
        throw std::runtime_error(page_name + ": an item to redact is drawn as shapes rather than text, which cannot be "
                                             "removed from the page; nothing was written");
    const std::string moved = moved_outside(before, recorded_glyphs(rd), rects);
    if (!moved.empty())
        throw std::runtime_error(page_name + ": text outside the redactions moved or vanished: " + moved);
    // The saved file's check reads this page again unless it can tell it is the page read here.
    if (known)
        if (pdf_page* pp = page.pdf()) keep_known_text(*known, ctx, pp->doc, page.index(), pp->obj, tp);
}

} // namespace umbraveil
