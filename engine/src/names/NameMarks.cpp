// MuPDF's search, which the page's boxes come from, finds a string anywhere, also inside a
// longer word; the neighbours of each hit in the page's text decide whether it is the name.
#include "names/NameMarks.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "text/PageText.h"
#include "text/TextSearch.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// A letter, a digit or an underscore, in any script: what a pattern's \w is.
bool is_word_char(char32_t c)
{
    return c == '_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool word_before(const std::string& text, std::size_t at)
{
    if (at == 0) return false;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    char32_t c = 0;
    utf8::decode(text, start, c);
    return is_word_char(c);
}

bool word_after(const std::string& text, std::size_t at)
{
    if (at >= text.size()) return false;
    char32_t c = 0;
    utf8::decode(text, at, c);
    return is_word_char(c);
}

bool inside_taken(const std::vector<PageRect>& hit, const PageMarks& marks)
{
    constexpr double slack = 0.5;
    return std::all_of(hit.begin(), hit.end(), [&](const PageRect& r) {
        return std::any_of(marks.keys.begin(), marks.keys.end(), [&](const RectKey& k) {
            return r.x0 >= k[0] - slack && r.y0 >= k[1] - slack && r.x1 <= k[2] + slack && r.y1 <= k[3] + slack;
        });
    });
}

// The text with each run of white space as one space, as the search reads it.
std::string one_space(std::string_view text)
{
    std::string out;
    for (char32_t c : utf8::code_points(utf8::trim(text))) {
        if (utf8::is_space(c)) {
            if (out.back() != ' ') out += ' ';
        } else {
            utf8::append(out, c);
        }
    }
    return out;
}

} // namespace

void add_name_redactions(mupdf::TextPage& text_page, const KnownNames& names, PageMarks& marks)
{
    const TextSearch& search = text_page.search();
    const JoinedText& joined = search.joined_text();
    const std::string& reading = search.reading_text();
    std::vector<std::string> done;
    for (const Pattern& pattern : names.patterns()) {
        for (const auto& [begin, end] : pattern.spans(joined.text)) {
            const std::string name = utf8::trim(std::string_view(joined.text).substr(begin, end - begin));
            // The search sees a space at every line end, also where the lines were joined tight
            // ("Mbeki-" and "Nkosi" on two lines); the name is compared as the search reads it.
            std::string needle;
            std::size_t at = begin;
            for (std::size_t tight : joined.tight) {
                if (tight <= begin || tight >= end) continue;
                needle.append(joined.text, at, tight - at).append(" ");
                at = tight;
            }
            needle = utf8::trim(needle + joined.text.substr(at, end - at));
            if (name.empty() || std::find(done.begin(), done.end(), needle) != done.end()) continue;
            done.push_back(needle);
            for (TextSearch::Hit& hit : search.hits(needle)) {
                if (hit.folded != needle || word_before(reading, hit.begin) || word_after(reading, hit.end)) continue;
                if (inside_taken(hit.rects, marks)) continue;
                // Where the page writes the name in other characters than were matched, the plan
                // and the log show it as it stands on the page.
                const bool as_matched = hit.text == name || one_space(hit.text) == hit.folded;
                Match match{Category::Names, as_matched ? name : hit.text, std::move(hit.line), {}, true};
                for (const PageRect& rect : hit.rects)
                    if (marks.keys.insert(rect_key(rect)).second) match.rects.push_back(rect);
                if (!match.rects.empty()) marks.matches.push_back(std::move(match));
            }
        }
    }
}

} // namespace umbraveil
