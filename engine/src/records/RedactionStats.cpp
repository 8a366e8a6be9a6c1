/*
 * Keeps counters under a fixed list of keys. A key's position in KEYS is also its slot in the
 * values and in the shown flags, so all access by key goes through one search, which throws on an
 * unknown key.
 */
#include "umbraveil/RedactionStats.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace umbraveil {

std::size_t RedactionStats::index_of(std::string_view key)
{
    for (std::size_t i = 0; i < KEYS.size(); ++i)
        if (KEYS[i] == key) return i;
    throw std::out_of_range("unknown statistics key: " + std::string(key));
}

bool RedactionStats::has_key(std::string_view key)
{
    return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end();
}

std::int64_t& RedactionStats::operator[](std::string_view key)
{
    return values_[index_of(key)];
}

std::int64_t RedactionStats::at(std::string_view key) const
{
    return values_[index_of(key)];
}

// Makes the key appear in entries() even while its count is zero.
void RedactionStats::show(std::string_view key)
{
    shown_[index_of(key)] = true;
}

std::vector<std::pair<std::string_view, std::int64_t>> RedactionStats::entries() const
{
    std::vector<std::pair<std::string_view, std::int64_t>> out;
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        const bool standard = std::find(STANDARD_KEYS.begin(), STANDARD_KEYS.end(), KEYS[i]) != STANDARD_KEYS.end();
        // A key outside the standard ones with count 0 is left out unless show() was called for
        // it. The order is that of KEYS.
        if (standard || shown_[i] || values_[i] != 0) out.emplace_back(KEYS[i], values_[i]);
    }
    return out;
}

RedactionStats& RedactionStats::operator+=(const RedactionStats& other)
{
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        values_[i] += other.values_[i];
        // A key shown on either side stays shown in the sum.
        shown_[i] = shown_[i] || other.shown_[i];
    }
    return *this;
}

} // namespace umbraveil
