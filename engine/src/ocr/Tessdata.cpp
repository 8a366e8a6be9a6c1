// Where Tesseract's language data is looked for, and which languages are asked for.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "output/Paths.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace umbraveil {
namespace {

// An unset variable and one set to nothing both come back as an empty string; a caller that must
// tell them apart asks env_set.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool env_set(const char* name)
{
    return std::getenv(name) != nullptr;
}

// A regular file, or a link to one. Only a missing path counts as absent; any other failure
// (a directory we may not read, say) is a real error and goes to the caller.
bool regular_file_exists(const fs::path& path)
{
    struct stat st {};
    // stat follows links, so a link is judged by its target, and a dangling one fails with ENOENT
    // and counts as absent. A directory bearing the file's name gives false, not an error.
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::runtime_error("cannot inspect " + path.string() + ": " + std::strerror(errno));
}

// The order is the priority, since _find_tessdata returns the first directory that holds every
// requested language. Nothing is checked for existence here, and duplicates may occur.
std::vector<std::string> candidate_directories()
{
    std::vector<std::string> dirs;
    dirs.push_back((executable_directory() / "Tesseract-OCR" / "tessdata").string());
    if (!env("TESSDATA_PREFIX").empty()) {
        std::string prefix = expand_user(env("TESSDATA_PREFIX"));
        // The prefix may name the data directory itself or its parent, so both are tried, the
        // prefix as given first.
        dirs.push_back(prefix);
        dirs.push_back((fs::path(prefix) / "tessdata").string());
    }
#ifdef UMBRAVEIL_TESSERACT_DEFAULT_DATADIR
    dirs.push_back(UMBRAVEIL_TESSERACT_DEFAULT_DATADIR);
#endif
#ifdef _WIN32
    std::string program_files = env_set("ProgramFiles") ? env("ProgramFiles") : "C:\\Program Files";
    dirs.push_back((fs::path(program_files) / "Tesseract-OCR" / "tessdata").string());
    dirs.push_back((fs::path(env("LOCALAPPDATA")) / "Programs" / "Tesseract-OCR" / "tessdata").string());
#else
    for (const char* d : {"/opt/homebrew/share/tessdata", "/usr/local/share/tessdata", "/usr/share/tessdata",
                          "/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"})
        dirs.push_back(d);
#endif
    return dirs;
}

// Serves only as the key for spotting duplicates; the directory handed back keeps its own
// spelling.
std::string comparison_form(const std::string& dir)
{
    std::string form = normalize_path(dir);
#ifdef _WIN32
    for (char& c : form) {
        if (c == '/') c = '\\';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
#endif
    return form;
}

} // namespace

std::string RedactionEngine::_ocr_languages()
{
    if (!env_set("UMBRAVEIL_OCR_LANGUAGES")) return "eng";
    std::string value = utf8::trim(env("UMBRAVEIL_OCR_LANGUAGES"));
    return value.empty() ? "eng" : value;
}

// One directory must hold all the languages; they are never gathered from several. An inspection
// error in an earlier candidate ends the search with an exception, even if a later one would do.
std::optional<std::string> RedactionEngine::_find_tessdata(const std::string& languages)
{
    const std::vector<std::string> candidates = candidate_directories();

    std::vector<std::string> requested;
    std::size_t start = 0;
    // For "eng+deu" (size 7) the first round takes "eng" and sets start to 4; the second finds no
    // plus, takes "deu" and sets start to 8, which ends the loop. Empty parts, as in "eng++deu",
    // are skipped.
    while (start <= languages.size()) {
        std::size_t plus = languages.find('+', start);
        if (plus == std::string::npos) plus = languages.size();
        if (plus > start) requested.push_back(languages.substr(start, plus - start));
        start = plus + 1;
    }

    std::set<std::string> seen;
    for (const auto& dir : candidates) {
        if (!seen.insert(comparison_form(dir)).second) continue;
        bool all = true;
        for (const auto& language : requested) {
            if (!regular_file_exists(fs::path(dir) / (language + ".traineddata"))) {
                all = false;
                break;
            }
        }
        if (all) return dir;
    }
    return std::nullopt;
}

} // namespace umbraveil
