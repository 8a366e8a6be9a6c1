#include "WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace umbraveil::cli {

namespace {

std::runtime_error system_error(const char* what)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Opens a hidden file of a random name in `folder`. O_EXCL so that a name someone else made
// meanwhile is never written into; the mode honours the umask as a plain new file would.
int open_fresh(const std::filesystem::path& folder, const std::string& stem, std::string& name)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = (folder / ("." + stem + "." + std::to_string(random()) + ".part")).string();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

void replace_file_whole(const std::string& path, std::string_view bytes)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp;
    const int fd = open_fresh(folder, target.filename().string(), temp);
    if (fd < 0) throw system_error("cannot create a file beside it");

    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const auto failure = system_error("cannot write it");
            ::close(fd);
            ::unlink(temp.c_str());
            throw failure;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    // Flushed before the rename, so that after a power cut the name holds the old report or the
    // new one, not an empty file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const auto failure = system_error("cannot write it");
        ::unlink(temp.c_str());
        throw failure;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto failure = system_error("cannot give it its name");
        ::unlink(temp.c_str());
        throw failure;
    }
}

} // namespace umbraveil::cli
