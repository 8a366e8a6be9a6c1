/*
 * Translates between categories and the text keys that name them, and adds up counts per category.
 * The enum value is the index into the key table, so both directions rest on the table having the
 * order of the enum. A compile-time check ties that order to the statistics.
 */
#include "umbraveil/Category.h"

#include "umbraveil/RedactionStats.h"

namespace umbraveil {

namespace {

constexpr std::array<std::string_view, ALL_CATEGORIES.size()> kKeys{"SSN",          "Phone",        "Email",
                                                                    "Credit Cards", "Custom Words", "Manual areas"};

// The statistics count the same categories under the same keys, in the same order.
constexpr bool keys_match_statistics()
{
    for (std::size_t i = 0; i < 5; ++i)
        if (kKeys[i] != RedactionStats::KEYS[i]) return false;
    return true;
}
// Reordering or renaming one of the first five keys on one side only stops the build here. "Manual
// areas" is not compared.
static_assert(keys_match_statistics());

} // namespace

std::string_view category_key(Category category)
{
    return kKeys[static_cast<std::size_t>(category)];
}

std::optional<Category> category_from_key(std::string_view key)
{
    // The match is exact, so "ssn" gives no category.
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
