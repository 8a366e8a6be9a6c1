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

// Everything the program says about a category, in one place for the engine, the window and
// the command line.
struct CategoryInfo {
    Category category;
    std::string_view key;    // in statistics, logs, plan files and reports: "Credit Cards"
    std::string_view label;  // on the window's tick box: "Credit Card Numbers"
    std::string_view hint;   // beside the label: "15- or 16-digit formats"; empty when none
    std::string_view noun;   // in running text: "credit-card numbers"
    std::string_view option; // the command line turns it off with --no-{option}; empty when it cannot
};

inline constexpr std::array<CategoryInfo, ALL_CATEGORIES.size()> CATEGORY_TABLE{{
    {Category::SSN, "SSN", "Social Security Numbers (SSN)", "e.g. 123-45-6789", "Social Security numbers", "ssn"},
    {Category::Phone, "Phone", "Phone Numbers", "US and common international formats", "phone numbers", "phone"},
    {Category::Email, "Email", "Email Addresses", "Standard jane.doe@example.com patterns", "e-mail addresses",
     "email"},
    {Category::CreditCards, "Credit Cards", "Credit Card Numbers", "15- or 16-digit formats", "credit-card numbers",
     "cards"},
    {Category::CustomWords, "Custom Words", "Custom Words", "", "custom words", ""},
    {Category::ManualAreas, "Manual areas", "Manual areas", "", "areas marked by hand", ""},
}};

constexpr const CategoryInfo& category_info(Category category)
{
    return CATEGORY_TABLE[static_cast<std::size_t>(category)];
}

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
