// The counters of one document run or of a whole batch, addressable by their key texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace umbraveil {

class RedactionStats {
public:
    // Every key a record can hold, in order: the categories (those a user turns on after
    // "Custom Words", hand-marked areas last), then the totals.
    static constexpr std::array<std::string_view, 14> KEYS{
        "SSN", "Phone", "Email", "Credit Cards", "Custom Words",     "intl-phone",      "iban",
        "dob", "ip",    "names", "Manual areas", "Total Redactions", "Pages Processed", "OCR Pages"};
    // The eight a record always carries; the others only when they apply to the run.
    static constexpr std::array<std::string_view, 8> STANDARD_KEYS{
        "SSN", "Phone", "Email", "Credit Cards", "Custom Words", "Total Redactions", "Pages Processed", "OCR Pages"};

    // Throws std::out_of_range for a text that is not one of KEYS.
    std::int64_t& operator[](std::string_view key);
    std::int64_t at(std::string_view key) const;
    static bool has_key(std::string_view key);

    // Makes the record carry `key` even while it is 0: a category the run looked for.
    void show(std::string_view key);
    // The keys this record carries, in KEYS order: the eight standard ones, a category the run
    // turned on, and any other counter above 0 (hand-marked areas, in a run that had some).
    std::vector<std::pair<std::string_view, std::int64_t>> entries() const;

    // Adds every counter of `other`, and carries what it carries.
    RedactionStats& operator+=(const RedactionStats& other);

    // Values in KEYS order.
    const std::array<std::int64_t, KEYS.size()>& values() const { return values_; }

    bool operator==(const RedactionStats&) const = default;

private:
    static std::size_t index_of(std::string_view key);
    std::array<std::int64_t, KEYS.size()> values_{};
    std::array<bool, KEYS.size()> shown_{};
};

} // namespace umbraveil
