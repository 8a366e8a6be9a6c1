/*
 * Looks counters up by name: a key's position in KEYS, found by a linear scan, is its slot in
 * values_; an unknown key throws std::out_of_range, while has_key just answers false.
 */
#include "umbraveil/RedactionStats.h"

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
    for (auto k : KEYS)
        if (k == key) return true;
    return false;
}

std::int64_t& RedactionStats::operator[](std::string_view key)
{
    return values_[index_of(key)];
}

std::int64_t RedactionStats::at(std::string_view key) const
{
    return values_[index_of(key)];
}

} // namespace umbraveil
