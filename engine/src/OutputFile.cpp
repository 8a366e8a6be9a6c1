/*
 * Finds a free name beside the source and brings finished output to that name in one step. The
 * constructor creates a temporary file in the target's folder, the caller fills it through its
 * path, and commit() then gives it the final name; without a successful commit() the destructor
 * removes it. The search for a free name only looks and reserves nothing, so commit() searches
 * again when the name was taken in between.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "Paths.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace umbraveil {

// The last full stop decides: "archive.tar.gz" gives "archive.tar" and ".gz", while ".profile" and
// "notes." come back whole with an empty extension.
std::pair<std::string, std::string> split_extension(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

namespace {

bool name_taken(const fs::path& p)
{
    // A dangling link still blocks the name: writing through it would create its target.
    struct stat st {};
    // Any failure of lstat, not just a missing entry, counts as a free name.
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

std::string free_output_name(const std::string& source)
{
    fs::path src(source);
    auto [stem, ext] = split_extension(src.filename().string());
    fs::path folder = src.parent_path();
    fs::path candidate = folder / (stem + "_anonymized" + ext);
    for (unsigned long long k = 2; name_taken(candidate); ++k)
        candidate = folder / (stem + "_anonymized_" + std::to_string(k) + ext);
    return candidate.string();
}

std::string resolve_source(const std::string& input_path)
{
    fs::path p = normalize_path(expand_user(input_path));
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist. On an error the path is
    // returned with its links not followed.
    fs::path resolved = fs::weakly_canonical(p, ec);
    return ec ? p.string() : resolved.string();
}

std::string RedactionEngine::_safe_output_path(const std::string& input_path)
{
    return free_output_name(resolve_source(input_path));
}

OutputFile::OutputFile(std::string final_path, std::string source)
    : final_path_(std::move(final_path)), source_(std::move(source))
{
    fs::path final(final_path_);
    // Staying in the target's folder keeps both names on one file system, which link() needs.
    std::string pattern = (final.parent_path() / ("." + final.filename().string() + ".part-XXXXXX")).string();
    // mkstemp writes the name it chose over the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        throw std::runtime_error("cannot write to " + final.parent_path().string() + ": " + std::strerror(errno));
    // mkstemp makes the file private; the finished output gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temp_path_.assign(buf.data());
}

OutputFile::~OutputFile()
{
    if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

std::string OutputFile::commit()
{
    std::string target = final_path_;
    // The bound ends the loop should every new name be taken before it can be used.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // link() fails with EEXIST instead of replacing, which rename() would do.
        if (::link(temp_path_.c_str(), target.c_str()) == 0) {
            ::unlink(temp_path_.c_str());
            committed_ = true;
            return target;
        }
        // Saved at once, because later calls overwrite errno and the exception below reports why
        // link() failed.
        int err = errno;
        if (err == EEXIST) {
            target = free_output_name(source_);
            continue;
        }
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == EXDEV) {
            // Some file systems have no hard links; renameat2 with RENAME_NOREPLACE is the same promise.
#ifdef RENAME_NOREPLACE
            if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                committed_ = true;
                return target;
            }
            if (errno == EEXIST) {
                target = free_output_name(source_);
                continue;
            }
#endif
        }
        throw std::runtime_error("cannot create " + target + ": " + std::strerror(err));
    }
    throw std::runtime_error("cannot find a free name beside " + final_path_);
}

} // namespace umbraveil
