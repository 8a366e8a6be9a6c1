// Marking the hits of one page and applying them so the covered content leaves the file.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Annotations.h"
#include "ContentIsolation.h"
#include "DrawnText.h"
#include "FormDrawing.h"
#include "MuPdf.h"
#include "PageSteps.h"
#include "PageText.h"
#include "RectIndex.h"
#include "RedactionFilter.h"
#include "SavedFileCheck.h"
#include "Saving.h"
#include "TextSearch.h"
#include "Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

void RedactionEngine::_log(const LogCallback& log_callback, const std::string& message)
{
    if (log_callback) log_callback(message);
}

RectKey rect_key(const HitRect& r)
{
    // nearbyint rounds halves to the even neighbour under the default rounding mode.
    auto round2 = [](float v) { return std::nearbyint(double(v) * 100.0) / 100.0; };
    return {round2(r.x0), round2(r.y0), round2(r.x1), round2(r.y1)};
}

std::string text_in_rect(const mupdf::TextPage& text_page, const HitRect& r)
{
    fz_context* ctx = text_page.ctx();
    fz_stext_page* page = text_page.get();
    fz_rect area = fz_make_rect(r.x0, r.y0, r.x1, r.y1);
    char* text = mupdf::call(ctx, [&] { return fz_copy_rectangle(ctx, page, area, 0); });
    std::string out = text ? text : "";
    fz_free(ctx, text);
    return out;
}

namespace {

// White space runs as one space, for comparing a hit read back line by line with its candidate.
std::string collapse_space(const std::string& text)
{
    std::string out;
    bool space = false;
    for (char32_t c : utf8::code_points(utf8::trim(text))) {
        if (utf8::is_space(c)) {
            space = true;
            continue;
        }
        if (space) out += ' ';
        space = false;
        utf8::append(out, c);
    }
    return out;
}

struct Candidate {
    std::string text;   // what was matched, trimmed
    std::string needle; // what MuPDF's search is given: a space where a line was broken at a separator
};

} // namespace

namespace {

// Whether every rectangle of a hit lies inside one the page has given away already, to within
// a fraction of a point.
bool inside_taken(const std::vector<HitRect>& hit, const PageMarks& marks)
{
    constexpr double slack = 0.5;
    return std::all_of(hit.begin(), hit.end(), [&](const HitRect& r) {
        return std::any_of(marks.keys.begin(), marks.keys.end(), [&](const RectKey& k) {
            return r.x0 >= k[0] - slack && r.y0 >= k[1] - slack && r.x1 <= k[2] + slack && r.y1 <= k[3] + slack;
        });
    });
}

void add_candidate_redactions(const std::vector<Candidate>& candidates, mupdf::TextPage& text_page, Category category,
                              PageMarks& marks, bool case_sensitive, bool covered_is_known)
{
    // Every new rectangle is one redaction, so an occurrence broken over two lines counts twice,
    // as it takes a black box on each line. An occurrence whose rectangles an earlier one took
    // already is no match of its own: unticking that earlier one must free the place.
    const TextSearch& search = text_page.search();
    for (const Candidate& candidate : candidates) {
        for (TextSearch::Hit& hit : search.hits(candidate.needle)) {
            // The search ignores case; a case-sensitive word must read exactly as typed.
            if (case_sensitive && hit.folded != collapse_space(candidate.needle)) continue;
            if (covered_is_known && inside_taken(hit.rects, marks)) continue;
            // Where the page writes the hit in other characters than were matched, the plan and
            // the log show it as it stands on the page.
            const bool as_matched =
                hit.text == candidate.text || collapse_space(hit.text) == collapse_space(hit.folded);
            Match match{category, as_matched ? candidate.text : hit.text, std::move(hit.line), {}, true};
            for (const HitRect& rect : hit.rects)
                if (marks.keys.insert(rect_key(rect)).second) match.rects.push_back(rect);
            if (!match.rects.empty()) marks.matches.push_back(std::move(match));
        }
    }
}

} // namespace

void add_pattern_redactions(const std::string&, mupdf::TextPage& text_page, const Pattern& pattern, Category category,
                            PageMarks& marks, bool case_sensitive, bool covered_is_known)
{
    // Matched in the page's text as a reader sees it (look-alike characters folded, rows in
    // visual order), with its lines joined, so that a phrase or a number broken over two lines
    // is found; the search reads a line end as a space, and finds it there too.
    const TextSearch& search = text_page.search();
    const JoinedText joined = join_lines(search.reading_text());
    std::vector<Candidate> candidates;
    for (const auto& [begin, end] : pattern.spans(joined.text)) {
        Candidate c{utf8::trim(std::string_view(joined.text).substr(begin, end - begin)), {}};
        if (c.text.empty()) continue;
        std::size_t at = begin;
        for (std::size_t tight : joined.tight) {
            if (tight <= begin || tight >= end) continue;
            c.needle.append(joined.text, at, tight - at).append(" ");
            at = tight;
        }
        c.needle = utf8::trim(c.needle + joined.text.substr(at, end - at));
        const bool known =
            std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& k) { return k.needle == c.needle; });
        if (!known) candidates.push_back(std::move(c));
    }
    add_candidate_redactions(candidates, text_page, category, marks, case_sensitive, covered_is_known);
}

void add_text_redactions(const std::vector<std::string>& texts, mupdf::TextPage& text_page, Category category,
                         PageMarks& marks, bool covered_is_known)
{
    std::vector<Candidate> candidates;
    for (const std::string& text : texts) {
        std::string trimmed = utf8::trim(text);
        if (!trimmed.empty()) candidates.push_back({trimmed, trimmed});
    }
    add_candidate_redactions(candidates, text_page, category, marks, true, covered_is_known);
}

AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<HitRect>& rects, bool record, DrawnText* drawn)
{
    if (rects.empty()) return {};
    AppliedPage applied;
    if (record) applied.before = drawn ? std::move(*drawn) : drawn_text(page);
    mupdf::check_form_drawing(page);
    isolate_page_content(page);
    std::vector<HitRect> covered = marked_redaction_rects(page);
    covered.insert(covered.end(), rects.begin(), rects.end());
    const std::vector<HitRect> gone = remove_annotations_under(page, covered);
    applied.annotations_removed_whole = static_cast<int>(gone.size());
    std::erase_if(applied.before, [&](const DrawnGlyph& g) {
        const float cx = (g.box.x0 + g.box.x1) / 2, cy = (g.box.y0 + g.box.y1) / 2;
        return std::any_of(gone.begin(), gone.end(),
                           [&](const HitRect& r) { return cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1; });
    });
    page.reload();
    redact_page_content(page, rects);
    deflate_rewritten_content(page);
    return applied;
}

void verify_page_redacted(mupdf::Page& page, const std::vector<HitRect>& rects, const DrawnText& before,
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
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, rd);
        fz_close_device(ctx, rd);
        fz_close_device(ctx, td);
    });
    const std::string page_name = "page " + std::to_string(page.index() + 1);

    std::vector<fz_rect> areas;
    for (const HitRect& r : rects)
        areas.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const RectIndex index(areas);
    for (fz_stext_block* b = tp->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (utf8::is_space(static_cast<char32_t>(ch->c))) continue;
                const fz_rect box = fz_rect_from_quad(ch->quad);
                const float cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
                const auto holds = [&](const fz_rect& r) { return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1; };
                if (index.any(cy, cy, holds))
                    throw std::runtime_error(page_name + " still shows text inside a redacted area after redaction, so "
                                                         "the page could not be redacted safely");
            }
        }
    }
    const std::string moved = moved_outside(before, recorded_glyphs(rd), rects);
    if (!moved.empty())
        throw std::runtime_error(page_name + ": text outside the redactions moved or vanished: " + moved);
    // The saved file's check reads this page again unless it can tell it is the page read here.
    if (known)
        if (pdf_page* pp = page.pdf()) keep_known_text(*known, ctx, pp->doc, page.index(), pp->obj, tp);
}

} // namespace umbraveil
