#include "OptionalCategories.h"

#include <algorithm>
#include <array>

#include "OptionalPatterns.h"

namespace umbraveil {

DocumentTexts::DocumentTexts(mupdf::Document& document, const LogCallback& log_callback, int workers, bool names_first)
    : reader_(document, log_callback, workers)
{
    if (!names_first) return;
    // Kept whole, with their text pages: reading a scanned page twice would run OCR twice.
    const int pages = document.page_count();
    read_.resize(static_cast<std::size_t>(pages));
    for (int index = 0; index < pages; ++index) {
        mupdf::Page page(document, index);
        names_.learn(read_[index].emplace(reader_.text_of(page)).text);
    }
}

PageText DocumentTexts::text_of(mupdf::Page& page)
{
    const auto index = static_cast<std::size_t>(page.index());
    if (index < read_.size() && read_[index]) {
        PageText text = std::move(*read_[index]);
        read_[index].reset();
        return text;
    }
    return reader_.text_of(page);
}

void add_optional_redactions(const PageText& text, const std::vector<Category>& categories, const KnownNames& names,
                             PageMarks& marks)
{
    // Longest and surest first: an IBAN holds groups that could pass for a phone number dialled
    // from abroad.
    constexpr std::array order{Category::Iban, Category::IpAddress, Category::DateOfBirth, Category::IntlPhone,
                               Category::Names};
    static_assert(order.size() == OPTIONAL_CATEGORIES.size());
    for (Category c : order) {
        if (std::find(categories.begin(), categories.end(), c) == categories.end()) continue;
        // A piece of an item found already (a surname inside the whole name, a phone number's
        // tail that a built-in category took) is the same item, not one of its own.
        if (c != Category::Names) {
            add_pattern_redactions(text.text, text.search_page(), optional_pattern(c), c, marks, false, true);
        } else {
            for (const Pattern& known : names.patterns())
                add_pattern_redactions(text.text, text.search_page(), known, c, marks, true, true);
        }
    }
}

} // namespace umbraveil
