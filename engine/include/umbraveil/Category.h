// What a black box is counted under: the four built-in kinds of personal data, the words the
// user typed, and areas the user marked by hand. Typed, so that a misspelt key cannot switch a
// category off; the key texts are what files, logs and statistics show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace umbraveil {

// In the order a page is processed in, which decides the category credited for an area that two
// categories reach; hand-marked areas come last.
enum class Category { SSN, Phone, Email, CreditCards, CustomWords, ManualAreas };

inline constexpr std::array<Category, 6> ALL_CATEGORIES{Category::SSN,         Category::Phone,
                                                        Category::Email,       Category::CreditCards,
                                                        Category::CustomWords, Category::ManualAreas};
inline constexpr std::array<Category, 4> BUILT_IN_CATEGORIES{Category::SSN, Category::Phone, Category::Email,
                                                             Category::CreditCards};

// "SSN", "Phone", "Email", "Credit Cards", "Custom Words" or "Manual areas".
std::string_view category_key(Category category);
// The category whose key is exactly `key`; none for any other text.
std::optional<Category> category_from_key(std::string_view key);
// One of the four whose pattern is fixed.
bool is_built_in(Category category);

// A count per category, for a page, a file or a run. Only numbers: nothing here can hold a text.
class CategoryCounts {
public:
    std::int64_t& operator[](Category c) { return counts_[static_cast<std::size_t>(c)]; }
    std::int64_t operator[](Category c) const { return counts_[static_cast<std::size_t>(c)]; }
    std::int64_t total() const;
    CategoryCounts& operator+=(const CategoryCounts& other);
    bool operator==(const CategoryCounts&) const = default;

private:
    std::array<std::int64_t, ALL_CATEGORIES.size()> counts_{};
};

} // namespace umbraveil
