// SHA-256 digests of files: they tie a plan to the exact input it was made from, and let a report
// name the files it speaks of without naming them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace umbraveil {

struct Sha256Digest {
    std::array<std::uint8_t, 32> bytes{};

    // 64 lower-case hexadecimal digits, as sha256sum prints them.
    std::string hex() const;
    // Reads 64 hexadecimal digits of either case; none for anything else.
    static std::optional<Sha256Digest> from_hex(std::string_view text);

    bool operator==(const Sha256Digest&) const = default;
};

Sha256Digest sha256_of(std::string_view bytes);

// Reads the file in pieces, so a file of any size takes little memory. Throws std::system_error
// when it cannot be opened or read.
Sha256Digest sha256_of_file(const std::filesystem::path& path);

} // namespace umbraveil
