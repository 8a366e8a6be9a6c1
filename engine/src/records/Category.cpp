/*
 * Finds categories by key or by option and decides which of them are searched for, reading their
 * properties from one table that is checked against the statistics during compilation. The lookups
 * compare exactly and return nothing for an unknown name. CategoryCounts keeps one tally per slot
 * and is summed or merged slot by slot.
 */
#include "umbraveil/Category.h"

#include "umbraveil/RedactionStats.h"

namespace umbraveil {

namespace {

// The table is indexed by category, and the statistics count the same categories under the same
// keys, in the same order.
constexpr bool table_matches_statistics()
{
    for (std::size_t i = 0; i < CATEGORY_TABLE.size(); ++i)
        if (CATEGORY_TABLE[i].category != ALL_CATEGORIES[i] || CATEGORY_TABLE[i].key != RedactionStats::KEYS[i])
            return false;
    // An optional category is off by default, so it must have an option by which to ask for it.
    for (Category c : OPTIONAL_CATEGORIES)
        if (category_info(c).on_by_default || category_info(c).option.empty()) return false;
    return true;
}
static_assert(table_matches_statistics());

} // namespace

std::string_view category_key(Category category)
{
    return category_info(category).key;
}

std::optional<Category> category_from_key(std::string_view key)
{
    for (Category c : ALL_CATEGORIES)
        if (category_key(c) == key) return c;
    return std::nullopt;
}

bool is_built_in(Category category)
{
    for (Category c : BUILT_IN_CATEGORIES)
        if (c == category) return true;
    return false;
}

bool is_optional(Category category)
{
    // ManualAreas is ruled out by name, whatever its default says.
    return !category_info(category).on_by_default && category != Category::ManualAreas;
}

bool is_searched(Category category)
{
    return is_built_in(category) || is_optional(category);
}

std::optional<Category> category_from_option(std::string_view option)
{
    // Without this check an empty option would match the first category that has none.
    if (option.empty()) return std::nullopt;
    for (Category c : ALL_CATEGORIES)
        if (category_info(c).option == option) return c;
    return std::nullopt;
}

std::int64_t CategoryCounts::total() const
{
    std::int64_t sum = 0;
    for (std::int64_t n : counts_)
        sum += n;
    return sum;
}

CategoryCounts& CategoryCounts::operator+=(const CategoryCounts& other)
{
    for (std::size_t i = 0; i < counts_.size(); ++i)
        counts_[i] += other.counts_[i];
    return *this;
}

} // namespace umbraveil
