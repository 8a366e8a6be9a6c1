// Marking the hits of one page and applying them so the covered content leaves the file.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Annotations.h"
#include "ContentIsolation.h"
#include "FormDrawing.h"
#include "MuPdf.h"
#include "PageSteps.h"
#include "PageText.h"
#include "RectIndex.h"
#include "RedactionFilter.h"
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

// What a case-sensitive hit reads as: one line, or its lines joined by a space.
std::string read_back(const mupdf::TextPage& text_page, const std::vector<HitRect>& hit)
{
    std::string all;
    for (const HitRect& r : hit)
        all += text_in_rect(text_page, r) + " ";
    return collapse_space(all);
}

struct Candidate {
    std::string text;   // what was matched, trimmed
    std::string needle; // what MuPDF's search is given: a space where a line was broken at a separator
};

} // namespace

void add_pattern_redactions(const std::string& page_text, mupdf::TextPage& text_page, const Pattern& pattern,
                            Category category, PageMarks& marks, bool case_sensitive)
{
    // Matched in the page text with its lines joined, so that a phrase or a number broken over
    // two lines is found; MuPDF's search reads a line end as a space, and finds it there too.
    const JoinedText joined = join_lines(page_text);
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

    // Every new rectangle is one redaction, so an occurrence broken over two lines counts twice,
    // as it takes a black box on each line. An occurrence whose rectangles an earlier one took
    // already is no match of its own: unticking that earlier one must free the place.
    for (const Candidate& candidate : candidates) {
        for (TextSearch::Hit& hit : text_page.search().hits(candidate.needle)) {
            // The search ignores case; a case-sensitive word must read back exactly.
            if (case_sensitive && read_back(text_page, hit.rects) != collapse_space(candidate.needle)) continue;
            Match match{category, candidate.text, std::move(hit.line), {}, true};
            for (const HitRect& rect : hit.rects)
                if (marks.keys.insert(rect_key(rect)).second) match.rects.push_back(rect);
            if (!match.rects.empty()) marks.matches.push_back(std::move(match));
        }
    }
}

void apply_page_redactions(mupdf::Page& page, const std::vector<HitRect>& rects)
{
    if (rects.empty()) return;
    mupdf::check_form_drawing(page);
    isolate_page_content(page);
    std::vector<HitRect> covered = marked_redaction_rects(page);
    covered.insert(covered.end(), rects.begin(), rects.end());
    remove_annotations_under(page, covered);
    page.reload();
    redact_page_content(page, rects);
    deflate_rewritten_content(page);
}

void verify_page_redacted(mupdf::Page& page, const std::vector<HitRect>& rects)
{
    page.reload();
    mupdf::TextPage text = mupdf::whole_page_text(page, FZ_STEXT_PRESERVE_LIGATURES);
    std::vector<fz_rect> areas;
    for (const HitRect& r : rects)
        areas.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const RectIndex index(areas);
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (utf8::is_space(static_cast<char32_t>(ch->c))) continue;
                const fz_rect box = fz_rect_from_quad(ch->quad);
                const float cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
                const auto holds = [&](const fz_rect& r) { return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1; };
                if (index.any(cy, cy, holds))
                    throw std::runtime_error("page " + std::to_string(page.index() + 1) +
                                             " still shows text inside a redacted area after redaction, so "
                                             "the page could not be redacted safely");
            }
        }
    }
}

} // namespace umbraveil
