/*
 * Computes SHA-256 digests of bytes in memory or of a whole file, and turns digests into
 * hexadecimal text and back. Both computations feed a Hasher, which takes its input in pieces and
 * is finished once at the end, so the file version needs no more memory for a large file than for
 * a small one. Hexadecimal text is written in lower case but read in either case.
 */
#include "umbraveil/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern "C" {
#include <mupdf/fitz/crypt.h>
}

// MuPDF's digest functions take no context and never throw, so they need no guarded call.

namespace umbraveil {

namespace {

// One hasher makes one digest: finish() closes the state, and nothing here starts it again.
class Hasher {
public:
    Hasher() { fz_sha256_init(&state_); }
    void update(const void* data, std::size_t size)
    {
        fz_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
    }
    Sha256Digest finish()
    {
        Sha256Digest digest;
        fz_sha256_final(&state_, digest.bytes.data());
        return digest;
    }

private:
    fz_sha256 state_;
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Closes the descriptor on every way out, exceptions included. Copying is barred because two
// owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::string Sha256Digest::hex() const
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::optional<Sha256Digest> Sha256Digest::from_hex(std::string_view text)
{
    Sha256Digest digest;
    // The length is checked first because the loop reads text[2 * i + 1] without a check of its
    // own.
    if (text.size() != 2 * digest.bytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        const int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "A7" gives high 10 and low 7, so 10 << 4 | 7 = 167, the byte 0xA7.
        digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

Sha256Digest sha256_of(std::string_view bytes)
{
    Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.finish();
}

Sha256Digest sha256_of_file(const std::filesystem::path& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    Hasher hasher;
    std::vector<unsigned char> piece(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(file.get(), piece.data(), piece.size());
        if (got == 0) break;
        if (got < 0) {
            // An interrupted read has delivered nothing, so the same piece is simply asked for
            // again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        // A read may return less than the buffer holds; only the bytes that arrived count.
        hasher.update(piece.data(), static_cast<std::size_t>(got));
    }
    return hasher.finish();
}

} // namespace umbraveil
