#include "text/OptionalCategories.h"

#include <algorithm>
#include <array>
#include <set>

#include "names/DocumentNames.h"
#include "names/NameMarks.h"
#include "text/OptionalPatterns.h"
#include "text/PageText.h"
#include "text/Utf8.h"

namespace umbraveil {

namespace {

bool has(const std::vector<Category>& categories, Category c)
{
    return std::find(categories.begin(), categories.end(), c) != categories.end();
}

// The dates as whole words, in patterns of a few hundred each, as custom words are matched.
std::vector<Pattern> literal_patterns(const std::set<std::string>& texts)
{
    constexpr std::size_t kPerPattern = 200;
    std::vector<Pattern> patterns;
    std::string alternation;
    std::size_t count = 0;
    for (const std::string& text : texts) {
        alternation += (alternation.empty() ? "" : "|") + escape_literal(text);
        if (++count % kPerPattern == 0 || count == texts.size()) {
            patterns.emplace_back("(?<!\\w)(?:" + alternation + ")(?!\\w)");
            alternation.clear();
        }
    }
    return patterns;
}

} // namespace

DocumentTexts::DocumentTexts(mupdf::Document& document, const LogCallback& log_callback, int workers,
                             const std::vector<Category>& categories, bool keep_glyphs,
                             const std::vector<std::string>& own_names)
    : reader_(document, log_callback, workers,
              keep_glyphs && !has(categories, Category::Names) && !has(categories, Category::DateOfBirth)),
      keep_glyphs_(keep_glyphs)
{
    const bool names = has(categories, Category::Names), dates = has(categories, Category::DateOfBirth);
    if (!names && !dates) return;
    const int pages = document.page_count();
    read_.resize(static_cast<std::size_t>(pages));
    std::set<std::string> dates_of_birth;
    names::DocumentNames people;
    for (int index = 0; index < pages; ++index) {
        mupdf::Page page(document, index);
        PageText read = reader_.text_of(page);
        // What OCR read in a picture on a typed page names people and dates as the typed text does.
        for (const std::string* text : {&read.text, &read.ink_text}) {
            if (text->empty()) continue;
            if (names) people.read(*text);
            if (dates)
                for (std::string& date : optional_pattern(Category::DateOfBirth).find_all(join_lines(*text).text))
                    dates_of_birth.insert(utf8::trim(date));
        }
        if (read.used_ocr || read.ink_text_page) read_[static_cast<std::size_t>(index)].emplace(std::move(read));
    }
    if (names) {
        known_.names = std::move(people).known();
        for (const std::string& name : own_names)
            if (!utf8::trim(name).empty()) known_.names.add(utf8::trim(name));
    }
    known_.dates_of_birth = literal_patterns(dates_of_birth);
    read_again_ = true;
}

PageText DocumentTexts::text_of(mupdf::Page& page)
{
    const auto index = static_cast<std::size_t>(page.index());
    if (index < read_.size() && read_[index]) {
        PageText text = std::move(*read_[index]);
        read_[index].reset();
        return text;
    }
    // A page that OCR did not read gives the same text again from its own, and now with the
    // glyphs it draws, which applying uses.
    bool scanned = false;
    if (read_again_) return read_own_text(page, scanned, keep_glyphs_);
    return reader_.text_of(page);
}

void add_optional_redactions(mupdf::TextPage& search_page, const std::vector<Category>& categories,
                             const KnownItems& known, PageMarks& marks)
{
    // Longest and surest first: an IBAN holds groups that could pass for a phone number dialled
    // from abroad.
    constexpr std::array order{Category::Iban, Category::IpAddress, Category::DateOfBirth, Category::IntlPhone,
                               Category::Names};
    static_assert(order.size() == OPTIONAL_CATEGORIES.size());
    bool any = false;
    for (Category c : order) {
        if (!has(categories, c)) continue;
        any = true;
        // What overlaps an item found already (a phone number whose tail a built-in category
        // took, the groups of an IBAN) is kept whole, and joined with that item below.
        if (c != Category::Names) add_whole_pattern_redactions(search_page, optional_pattern(c), c, marks);
        if (c == Category::DateOfBirth)
            for (const Pattern& date : known.dates_of_birth)
                add_whole_pattern_redactions(search_page, date, c, marks);
        if (c == Category::Names) add_name_redactions(search_page, known.names, marks);
    }
    // Overlapping matches are one item; a run without an optional category keeps each box to the
    // first category that reached it.
    if (any) join_overlapping_matches(marks);
}

} // namespace umbraveil
