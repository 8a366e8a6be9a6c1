// Arbitrary bytes, saved as a .pdf file, through one whole document run with every category and
// a custom word. Whatever the bytes are, the run must come back with a result (never a crash, a
// hang or unbounded memory), and the folder must hold the input and, after a success, exactly
// the output: nothing half-written is left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "umbraveil-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return fs::path(pattern);
    }();
    return dir;
}

struct RemoveWorkDir {
    ~RemoveWorkDir()
    {
        std::error_code ignored;
        fs::remove_all(work_dir(), ignored);
    }
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "redact_fuzzer: %s\n", why.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Image-only pages would go to Tesseract, seconds per page in code that is not ours; a
    // language with no data makes them fail at once, as on a machine without OCR.
    ::setenv("UMBRAVEIL_OCR_LANGUAGES", "none-for-fuzzing", 0);
    work_dir(); // made first, so that it is destroyed after the cleanup that uses it
    static RemoveWorkDir cleanup;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path input = work_dir() / "input.pdf";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fail("cannot write " + input.string());
    }

    umbraveil::RedactionOptions options;
    options.custom_words = {"Jane Doe", "ACME"};
    options.progress = [](double) {};
    options.log = [](const std::string&) {};
    const umbraveil::RedactionResult result = umbraveil::RedactionEngine::redact(input.string(), options);

    if (result.detail.empty()) fail("a result without detail");
    std::int64_t categories = 0;
    for (const char* key : {"SSN", "Phone", "Email", "Credit Cards", "Custom Words"})
        categories += result.stats.at(key);
    if (categories != result.stats.at("Total Redactions")) fail("the total is not the sum of the categories");

    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(work_dir())) {
        if (entry.path() == input) continue;
        if (result.success && entry.path() == fs::path(result.detail)) continue;
        fail("left behind: " + entry.path().string() + " (" + result.detail + ")");
    }
    if (result.success) {
        if (!fs::is_regular_file(result.detail)) fail("reported output is missing: " + result.detail);
        fs::remove(result.detail, ignored);
    }
    fs::remove(input, ignored);
    return 0;
}
