/*
 * Turns an earlier run's result lines into a map of successes keyed by normalised input path, then
 * answers two questions from it. Before a file is redacted, unchanged_success hashes the recorded
 * output and the input to tell whether the work still stands. After a file has run again,
 * keep_unreported_output looks through the lower-numbered names beside the new output for a copy
 * no line names. The constructor fills the map and the set once; both queries are const, though
 * the second may delete a file.
 */
#include "EarlierResults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "output/Paths.h"
#include "records/JsonReader.h"

namespace umbraveil::cli {
namespace {

namespace fs = std::filesystem;

// Stored and looked-up inputs both pass through here, so two spellings of one path meet at the
// same map key.
std::string key_of(const std::string& input)
{
    return normalize_path(expand_user(input));
}

const std::string* string_member(const json::Value& line, std::string_view key)
{
    const json::Value* v = json::find(line, key);
    return v && v->kind == json::Value::Kind::String ? &v->text : nullptr;
}

std::optional<Sha256Digest> digest_member(const json::Value& line, std::string_view key)
{
    const std::string* hex = string_member(line, key);
    return hex ? Sha256Digest::from_hex(*hex) : std::nullopt;
}

// The input and its success, when `text` is a whole result line of a file that succeeded. Lines
// of failures, and of runs from before lines carried digests, say nothing a resume can trust.
std::optional<std::pair<std::string, EarlierSuccess>> success_of(const std::string& text)
{
    const json::Value line = json::parse(text, 4);
    // A throw here makes the constructor count the line as unreadable; an empty return passes over
    // a well-formed line without counting it.
    if (line.kind != json::Value::Kind::Object) throw json::SyntaxError(1, "not an object");
    const json::Value* success = json::find(line, "success");
    if (!success || success->kind != json::Value::Kind::Bool) throw json::SyntaxError(1, "no success");
    const std::string* input = string_member(line, "input");
    if (!input) throw json::SyntaxError(1, "no input");
    if (!success->boolean) return std::nullopt;
    const std::string* output = string_member(line, "result");
    const std::optional<Sha256Digest> input_sha256 = digest_member(line, "input_sha256");
    const std::optional<Sha256Digest> output_sha256 = digest_member(line, "output_sha256");
    const json::Value* stats = json::find(line, "stats");
    if (!output || !input_sha256 || !output_sha256 || !stats || stats->kind != json::Value::Kind::Object)
        return std::nullopt;
    EarlierSuccess done{*output, *input_sha256, *output_sha256, {}};
    // Numbers stay as the text they were written in, so nothing is rounded; one member of another
    // kind drops the whole success.
    for (const json::Member& m : stats->members) {
        if (m.value.kind != json::Value::Kind::Number) return std::nullopt;
        done.stats.emplace_back(m.key, m.value.text);
    }
    return std::pair{key_of(*input), std::move(done)};
}

bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_digest(const std::string& path, const Sha256Digest& digest)
{
    // A system_error while hashing counts as a mismatch, so the file runs again instead of the
    // batch stopping.
    try {
        return is_regular_file(path) && sha256_of_file(path) == digest;
    } catch (const std::system_error&) {
        return false;
    }
}

// The place of the trailer's /ID in a saved file: MuPDF makes up the second half of it anew on
// every save of some files, so two saves of the same redaction differ there alone.
std::pair<std::uintmax_t, std::uintmax_t> id_span(std::ifstream& file, std::uintmax_t size)
{
    // Only the last 64 KiB are searched. For a size of 100000 the tail starts at 34464, so "/ID"
    // found at 65000 in it lies at file offset 99464.
    const std::uintmax_t tail_size = std::min<std::uintmax_t>(size, 64 * 1024);
    std::string tail(tail_size, '\0');
    file.seekg(static_cast<std::streamoff>(size - tail_size));
    file.read(tail.data(), static_cast<std::streamsize>(tail_size));
    const std::size_t id = tail.rfind("/ID");
    const std::size_t end = id == std::string::npos ? std::string::npos : tail.find(']', id);
    file.seekg(0);
    // An empty span just past the end: no offset in the file reaches it, so every byte has to
    // match.
    if (end == std::string::npos) return {size, size};
    return {size - tail_size + id, size - tail_size + end};
}

// Whether two outputs hold the same bytes, apart from the second half of the trailer's /ID.
bool same_output(const std::string& a, const std::string& b)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(a, ec);
    if (ec || !is_regular_file(a) || size != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    const auto span = id_span(fa, size);
    // One span serves both files in the loop below, so the /ID must sit at the same offsets in
    // each.
    if (id_span(fb, size) != span) return false;
    std::vector<char> ca(1 << 20), cb(1 << 20);
    for (std::uintmax_t at = 0; at < size;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(ca.size(), size - at));
        if (!fa.read(ca.data(), n) || !fb.read(cb.data(), n)) return false;
        for (std::streamsize i = 0; i < n; ++i)
            if (ca[std::size_t(i)] != cb[std::size_t(i)] &&
                (at + std::uintmax_t(i) < span.first || at + std::uintmax_t(i) > span.second))
                return false;
        at += static_cast<std::uintmax_t>(n);
    }
    return true;
}

} // namespace

EarlierResults::EarlierResults(std::istream& lines)
{
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            if (auto done = success_of(line)) {
                // Recorded before the next line moves the string away. The set also keeps outputs
                // of successes that a later line replaces, so those are not taken for unreported
                // ones.
                reported_outputs_.insert(done->second.output);
                done_.insert_or_assign(std::move(done->first), std::move(done->second));
            }
        } catch (const json::SyntaxError&) {
            ++unreadable_;
        }
    }
}

std::optional<EarlierSuccess> EarlierResults::unchanged_success(const std::string& input) const
{
    const auto found = done_.find(key_of(input));
    if (found == done_.end()) return std::nullopt;
    const EarlierSuccess& done = found->second;
    // The output first: a file whose output is gone runs again without its input being read.
    if (!has_digest(done.output, done.output_sha256) || !has_digest(key_of(input), done.input_sha256))
        return std::nullopt;
    return done;
}

} // namespace umbraveil::cli

namespace umbraveil::cli {

std::optional<std::pair<std::string, Sha256Digest>>
EarlierResults::keep_unreported_output(const std::string& written) const
{
    // "{stem}_anonymized_{k}{ext}": the names before it are "{stem}_anonymized{ext}" and
    // "{stem}_anonymized_{j}{ext}" for j from 2 to k - 1.
    const fs::path path(written);
    const std::string name = path.filename().string();
    constexpr std::string_view kMark = "_anonymized_";
    // The last mark counts, so a stem may contain one itself. In "a_anonymized_3.pdf" it is at 1
    // and the digits run from 13 to 14, giving k = 3, stem "a" and extension ".pdf"; the loop then
    // tries "a_anonymized.pdf" and "a_anonymized_2.pdf".
    const std::size_t mark = name.rfind(kMark);
    if (mark == std::string::npos) return std::nullopt;
    const std::size_t digits = mark + kMark.size();
    std::size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    unsigned long long k = 0;
    // No digits, or a number too large for k, makes from_chars report an error; below 2 there is
    // no earlier name to try.
    if (std::from_chars(name.data() + digits, name.data() + end, k).ec != std::errc() || k < 2) return std::nullopt;
    const std::string stem = name.substr(0, mark), extension = name.substr(end);
    for (unsigned long long j = 1; j < k; ++j) {
        const fs::path earlier =
            path.parent_path() / (stem + "_anonymized" + (j == 1 ? "" : "_" + std::to_string(j)) + extension);
        if (reported_outputs_.count(earlier.string()) || !same_output(earlier.string(), written)) continue;
        try {
            // Hashed before the unlink, so that a failure leaves the new file in place and the
            // search moves on. The digest is the kept file's own, since its /ID bytes may differ
            // from the removed file's.
            const Sha256Digest digest = sha256_of_file(earlier);
            if (::unlink(written.c_str()) != 0) return std::nullopt;
            return std::pair{earlier.string(), digest};
        } catch (const std::system_error&) {
            continue;
        }
    }
    return std::nullopt;
}

} // namespace umbraveil::cli
