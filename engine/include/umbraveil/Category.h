// What a black box is counted under: the four built-in kinds of personal data, the words the
// user typed, the kinds a user may turn on, and areas the user marked by hand. Typed, so that a misspelt key cannot
// switch a category off; the key texts are what files, logs and statistics show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace umbraveil {

// In the order a page is processed in, which decides the category credited for an area that two
// categories reach; the categories a user turns on come after the words they typed, and
// hand-marked areas last.
enum class Category {
    SSN,
    Phone,
    Email,
    CreditCards,
    CustomWords,
    IntlPhone,
    Iban,
    DateOfBirth,
    IpAddress,
    Names,
    ManualAreas
};

inline constexpr std::array<Category, 11> ALL_CATEGORIES{
    Category::SSN,         Category::Phone,     Category::Email,      Category::CreditCards,
    Category::CustomWords, Category::IntlPhone, Category::Iban,       Category::DateOfBirth,
    Category::IpAddress,   Category::Names,     Category::ManualAreas};
inline constexpr std::array<Category, 4> BUILT_IN_CATEGORIES{Category::SSN, Category::Phone, Category::Email,
                                                             Category::CreditCards};
// Off unless a user turns them on: each costs black boxes over text that is not always
// personal (a date, a company named after a person).
inline constexpr std::array<Category, 5> OPTIONAL_CATEGORIES{Category::IntlPhone, Category::Iban, Category::DateOfBirth,
                                                             Category::IpAddress, Category::Names};

// Everything the program says about a category, in one place for the engine, the window and
// the command line.
struct CategoryInfo {
    Category category;
    std::string_view key;    // in statistics, logs, plan files and reports: "Credit Cards"
    std::string_view label;  // on the window's tick box: "Credit Card Numbers"
    std::string_view hint;   // beside the label: "15- or 16-digit formats"; empty when none
    std::string_view noun;   // in running text: "credit-card numbers"
    std::string_view option; // its name on the command line (--no-{option}, --with {option}); empty for none
    bool on_by_default;      // looked for unless turned off
};

inline constexpr std::array<CategoryInfo, ALL_CATEGORIES.size()> CATEGORY_TABLE{{
    {Category::SSN, "SSN", "Social Security Numbers (SSN)", "e.g. 123-45-6789", "Social Security numbers", "ssn", true},
    {Category::Phone, "Phone", "Phone Numbers", "US and common international formats", "phone numbers", "phone", true},
    {Category::Email, "Email", "Email Addresses", "Standard jane.doe@example.com patterns", "e-mail addresses", "email",
     true},
    {Category::CreditCards, "Credit Cards", "Credit Card Numbers", "15- or 16-digit formats", "credit-card numbers",
     "cards", true},
    {Category::CustomWords, "Custom Words", "Custom Words", "", "custom words", "", true},
    {Category::IntlPhone, "intl-phone", "International phone numbers", "+44 20 7946 0958, 0049 30 1234567",
     "international phone numbers", "intl-phone", false},
    {Category::Iban, "iban", "Bank account numbers (IBAN)", "DE89 3704 0044 0532 0130 00, check digits verified",
     "bank account numbers (IBAN)", "iban", false},
    {Category::DateOfBirth, "dob", "Dates of birth",
     "a date after \u201cDate of birth\u201d, \u201cDOB\u201d or \u201cborn\u201d", "dates of birth", "dob", false},
    {Category::IpAddress, "ip", "IP addresses", "192.168.10.4, 2001:db8::7", "IP addresses", "ip", false},
    {Category::Names, "names", "Names of people", "after Mr, Dr, \u201cName:\u201d or a known first name",
     "names of people", "names", false},
    {Category::ManualAreas, "Manual areas", "Manual areas", "", "areas marked by hand", "", false},
}};

constexpr const CategoryInfo& category_info(Category category)
{
    return CATEGORY_TABLE[static_cast<std::size_t>(category)];
}

// "SSN", "Phone", "Email", "Credit Cards", "Custom Words", "names", "Manual areas"...
std::string_view category_key(Category category);
// The category whose key is exactly `key`; none for any other text.
std::optional<Category> category_from_key(std::string_view key);
// One of the four whose pattern is fixed.
bool is_built_in(Category category);
// One a user may turn on.
bool is_optional(Category category);
// Found by the program itself on a page: a built-in or an optional category.
bool is_searched(Category category);
// The category whose command-line name is exactly `option`; none for any other text.
std::optional<Category> category_from_option(std::string_view option);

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
