// The counters of one document run or of a whole batch, addressable by their key texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace umbraveil {

class RedactionStats {
public:
    // The categories in their order, hand-marked areas last, then the totals.
    static constexpr std::array<std::string_view, 9> KEYS{"SSN",
                                                          "Phone",
                                                          "Email",
                                                          "Credit Cards",
                                                          "Custom Words",
                                                          "Manual areas",
                                                          "Total Redactions",
                                                          "Pages Processed",
                                                          "OCR Pages"};

    // Throws std::out_of_range for a text that is not one of KEYS.
    std::int64_t& operator[](std::string_view key);
    std::int64_t at(std::string_view key) const;
    static bool has_key(std::string_view key);

    // Values in KEYS order.
    const std::array<std::int64_t, KEYS.size()>& values() const { return values_; }

    bool operator==(const RedactionStats&) const = default;

private:
    static std::size_t index_of(std::string_view key);
    std::array<std::int64_t, KEYS.size()> values_{};
};

} // namespace umbraveil
