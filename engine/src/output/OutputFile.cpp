#include "output/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "output/Paths.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace umbraveil {

std::pair<std::string, std::string> split_extension(const std::string& name)
{
    // The library already leaves a leading full stop in the stem; a trailing one ("name.") it
    // calls an extension of its own, which here is no extension at all.
    const fs::path path(name);
    const std::string extension = path.extension().string();
    if (extension.empty() || extension == ".") return {name, ""};
    return {path.stem().string(), extension};
}

namespace {

bool name_taken(const fs::path& p)
{
    // A dangling link still blocks the name: writing through it would create its target.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

std::string free_output_name(const std::string& source, const std::string& output_folder)
{
    fs::path src(source);
    auto [stem, ext] = split_extension(src.filename().string());
    // A picture comes out as a PDF of its pages.
    if (is_picture_extension(ext)) ext = ".pdf";
    fs::path folder = output_folder.empty() ? src.parent_path() : fs::path(output_folder);
    fs::path candidate = folder / (stem + "_anonymized" + ext);
    for (unsigned long long k = 2; name_taken(candidate); ++k)
        candidate = folder / (stem + "_anonymized_" + std::to_string(k) + ext);
    return candidate.string();
}

std::string resolve_source(const std::string& input_path)
{
    fs::path p = normalize_path(expand_user(input_path));
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    return ec ? p.string() : resolved.string();
}

std::string RedactionEngine::_safe_output_path(const std::string& input_path, const std::string& output_dir)
{
    return free_output_name(resolve_source(input_path), output_dir.empty() ? output_dir : normalize_path(output_dir));
}

namespace {

// Hidden temporary names of unfinished outputs in this process, for a program that ends without
// waiting for its runs (the desktop gives a run a few seconds after its window closed).
std::mutex unfinished_lock;
std::set<std::string>& unfinished()
{
    static auto* names = new std::set<std::string>; // never destroyed: a run may outlive statics
    return *names;
}

void forget_unfinished(const std::string& name)
{
    std::lock_guard<std::mutex> lock(unfinished_lock);
    unfinished().erase(name);
}

std::string proc_fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool same_file(int fd, const std::string& path)
{
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void discard_unfinished_outputs()
{
    std::lock_guard<std::mutex> lock(unfinished_lock);
    for (const std::string& name : unfinished())
        ::unlink(name.c_str());
    unfinished().clear();
}

OutputFile::OutputFile(std::string final_path, std::string source)
    : final_path_(std::move(final_path)), source_(std::move(source))
{
    const fs::path final(final_path_);
    const std::string folder = final.parent_path().string();
    // The mode passes through the umask as for any new file; the umask itself is never changed,
    // since other threads may be creating files at the same moment.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        temp_path_ = proc_fd_path(fd_);
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw std::runtime_error("cannot write to " + folder + ": " + std::strerror(errno));

    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string name = (final.parent_path() / ("." + final.filename().string() + ".part-" + suffix)).string();
        std::lock_guard<std::mutex> lock(unfinished_lock);
        fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            named_temp_ = name;
            unfinished().insert(name);
        } else if (errno != EEXIST) {
            throw std::runtime_error("cannot write to " + folder + ": " + std::strerror(errno));
        }
    }
    if (fd_ < 0) throw std::runtime_error("cannot find a free temporary name in " + folder);
    temp_path_ = named_temp_;
}

OutputFile::~OutputFile()
{
    if (!named_temp_.empty()) {
        ::unlink(named_temp_.c_str());
        forget_unfinished(named_temp_);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::string OutputFile::commit()
{
    // On disk before it has a name: after a power cut a name that a batch reported, or that a
    // resumed batch finds, must not hold an empty or partly written file.
    if (::fdatasync(fd_) != 0) throw std::runtime_error("cannot write " + final_path_ + ": " + std::strerror(errno));
    std::string target = final_path_;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A link fails with EEXIST instead of replacing, which rename() would do. The unnamed
        // file is linked through its descriptor's entry in /proc, which needs no privilege.
        const int linked = named_temp_.empty()
                               ? ::linkat(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(named_temp_.c_str(), target.c_str());
        int err = errno;
        if (linked != 0 && !named_temp_.empty() &&
            (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == EXDEV)) {
            // Some file systems have no hard links; renameat2 with RENAME_NOREPLACE is the same promise.
            if (::renameat2(AT_FDCWD, named_temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                forget_unfinished(named_temp_);
                named_temp_.clear();
                committed_path_ = target;
                return target;
            }
            err = errno;
        }
        if (linked == 0) {
            if (!named_temp_.empty()) {
                ::unlink(named_temp_.c_str());
                forget_unfinished(named_temp_);
                named_temp_.clear();
            }
            committed_path_ = target;
            return target;
        }
        if (err == EEXIST) {
            target = free_output_name(source_, fs::path(final_path_).parent_path().string());
            continue;
        }
        throw std::runtime_error("cannot create " + target + ": " + std::strerror(err));
    }
    throw std::runtime_error("cannot find a free name beside " + final_path_);
}

void OutputFile::withdraw() noexcept
{
    if (committed_path_.empty() || fd_ < 0) return;
    if (same_file(fd_, committed_path_)) ::unlink(committed_path_.c_str());
    committed_path_.clear();
}

} // namespace umbraveil
