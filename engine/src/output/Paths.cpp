/*
 * Turns paths as a user types them into absolute ones by text alone, tells input files by their
 * extension, and finds the folder of the running program. A path needs expand_user before
 * normalize_path, as in resolve_source, since the latter takes "~" for a plain name under the
 * working directory.
 */
#include "output/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "output/OutputFile.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace umbraveil {

std::string expand_user(const std::string& path)
{
    if (path.empty() || path[0] != '~') return path;
    std::size_t slash = path.find('/');
    // For "~bob/x" the slash is at 4 and the name is the 3 characters "bob"; for "~/x" it is
    // empty.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        const char* h = std::getenv("HOME");
        if (h && *h)
            home = h;
        else if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    } else if (const passwd* pw = getpwnam(user.c_str())) {
        home = pw->pw_dir;
    }
    // An unknown user, or one without a home, leaves the path as typed.
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string normalize_path(const std::string& path)
{
    fs::path p = fs::path(path);
    if (p.is_relative()) p = fs::current_path() / p;
    std::string s = p.lexically_normal().string();
    // lexically_normal keeps a final separator ("/a/b/"); the size test spares the root "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

namespace {

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

bool is_picture_extension(const std::string& extension)
{
    const std::string lower = lower_ascii(extension);
    return std::find(PICTURE_EXTENSIONS.begin(), PICTURE_EXTENSIONS.end(), lower) != PICTURE_EXTENSIONS.end();
}

bool is_input_name(const std::string& file_name)
{
    // A file named just ".pdf" has no extension here, so it is not an input.
    const std::string extension = split_extension(file_name).second;
    return lower_ascii(extension) == ".pdf" || is_picture_extension(extension);
}

fs::path executable_directory()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return exe.parent_path();
}

} // namespace umbraveil
