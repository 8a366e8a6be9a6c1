#include "output/JpegSegments.h"

#include <algorithm>
#include <cstdint>

namespace umbraveil {
namespace {

// A run of bytes of the file and what becomes of it.
struct Piece {
    enum Kind {
        Kept,     // copied as it is
        Dropped,  // metadata: a comment, an application segment, data after the end of the image
        JfifHead, // a JFIF header whose thumbnail is dropped
    } kind;
    std::size_t begin, end; // for Dropped, the payload alone; otherwise the whole segment
};

constexpr std::size_t kJfifHeader = 14; // "JFIF\0", version, units, densities, thumbnail size

unsigned byte_at(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

bool starts_with(std::string_view payload, std::string_view prefix)
{
    return payload.substr(0, prefix.size()) == prefix;
}

bool is_metadata(unsigned marker)
{
    return marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
}

// Splits the file into pieces by its markers, reading past damage as a decoder does: bytes where
// a marker should be are skipped up to the next 0xFF (and dropped: they are drawn by no one), and
// a segment that runs past the end ends the file, dropped when it is metadata.
template <typename F> bool walk(std::string_view jpeg, F&& on_piece)
{
    if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != 0xD8) return false;
    on_piece(Piece{Piece::Kept, 0, 2});
    std::size_t pos = 2;
    while (pos < jpeg.size()) {
        if (byte_at(jpeg, pos) != 0xFF) {
            const std::size_t next = std::min(jpeg.find('\xFF', pos), jpeg.size());
            on_piece(Piece{Piece::Dropped, pos, next});
            pos = next;
            continue;
        }
        if (pos + 1 >= jpeg.size()) break;
        while (pos + 2 < jpeg.size() && byte_at(jpeg, pos + 1) == 0xFF)
            ++pos; // fill bytes
        const unsigned marker = byte_at(jpeg, pos + 1);
        if (marker == 0xD9) { // end of image: nothing after it is drawn
            on_piece(Piece{Piece::Kept, pos, pos + 2});
            if (pos + 2 < jpeg.size()) on_piece(Piece{Piece::Dropped, pos + 2, jpeg.size()});
            return true;
        }
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) { // no length follows
            on_piece(Piece{Piece::Kept, pos, pos + 2});
            pos += 2;
            continue;
        }
        std::size_t end = pos + 4 <= jpeg.size() ? pos + 2 + (byte_at(jpeg, pos + 2) << 8 | byte_at(jpeg, pos + 3)) : 0;
        if (end > jpeg.size() || end < pos + 4) {
            if (!is_metadata(marker)) break;
            on_piece(Piece{Piece::Dropped, pos, jpeg.size()});
            return true;
        }
        const std::string_view payload = jpeg.substr(pos + 4, end - pos - 4);
        if (is_metadata(marker)) {
            if (marker == 0xE0 && starts_with(payload, std::string_view("JFIF\0", 5)) && payload.size() >= kJfifHeader)
                on_piece(Piece{payload.size() == kJfifHeader && payload[12] == 0 && payload[13] == 0 ? Piece::Kept
                                                                                                     : Piece::JfifHead,
                               pos, end});
            else if (marker == 0xEE && starts_with(payload, "Adobe"))
                on_piece(Piece{Piece::Kept, pos, end});
            else
                on_piece(Piece{Piece::Dropped, pos + 4, end});
            pos = end;
            continue;
        }
        on_piece(Piece{Piece::Kept, pos, end});
        pos = end;
        if (marker != 0xDA) continue;
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
        std::size_t q = jpeg.find('\xFF', pos);
        while (q != std::string_view::npos && q + 1 < jpeg.size()) {
            const unsigned next = byte_at(jpeg, q + 1);
            if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
            q = jpeg.find('\xFF', q + 1);
        }
        if (q == std::string_view::npos || q + 1 >= jpeg.size()) q = jpeg.size();
        on_piece(Piece{Piece::Kept, pos, q});
        pos = q;
    }
    if (pos < jpeg.size()) on_piece(Piece{Piece::Kept, pos, jpeg.size()});
    return true;
}

} // namespace

std::optional<std::string> jpeg_without_metadata(std::string_view jpeg)
{
    std::string out;
    bool changed = false;
    const bool is_jpeg = walk(jpeg, [&](const Piece& p) {
        switch (p.kind) {
        case Piece::Kept:
            out.append(jpeg.substr(p.begin, p.end - p.begin));
            break;
        case Piece::Dropped:
            changed = true;
            break;
        case Piece::JfifHead: {
            changed = true;
            std::string head(jpeg.substr(p.begin, 4 + kJfifHeader));
            head[2] = 0;
            head[3] = static_cast<char>(2 + kJfifHeader);
            head[4 + 12] = head[4 + 13] = 0; // no thumbnail
            out += head;
            break;
        }
        }
    });
    if (!is_jpeg || !changed) return std::nullopt;
    return out;
}

std::vector<std::string_view> jpeg_metadata(std::string_view jpeg)
{
    std::vector<std::string_view> found;
    walk(jpeg, [&](const Piece& p) {
        if (p.kind == Piece::Dropped) found.push_back(jpeg.substr(p.begin, p.end - p.begin));
        if (p.kind == Piece::JfifHead)
            found.push_back(jpeg.substr(p.begin + 4 + kJfifHeader, p.end - p.begin - 4 - kJfifHeader));
    });
    return found;
}

} // namespace umbraveil
