/*
 * Collects the version strings of the program and its libraries, and joins them into a report of
 * one line each; MuPDF's is fixed at compile time, while PCRE2 is asked at run time.
 */
#include "umbraveil/LibraryVersions.h"

// Must come before pcre2.h, which maps pcre2_config to its 8-bit form by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <mupdf/fitz/version.h>
#include <pcre2.h>

#include <vector>

#ifdef UMBRAVEIL_WITH_OCR
#include <tesseract/baseapi.h>
#endif

namespace umbraveil {

LibraryVersions library_versions()
{
    LibraryVersions versions;
    versions.program = UMBRAVEIL_VERSION;
    versions.mupdf = FZ_VERSION;
#ifdef UMBRAVEIL_WITH_OCR
    versions.tesseract = tesseract::TessBaseAPI::Version();
#else
    versions.tesseract = "not built in (no OCR)";
#endif
    // With a null buffer PCRE2 returns the size the text needs, terminator included.
    const int size = pcre2_config(PCRE2_CONFIG_VERSION, nullptr);
    // Errors come back negative; checking first keeps them from becoming a huge buffer size, and
    // pcre2 stays as initialised.
    if (size > 0) {
        std::vector<char> text(static_cast<std::size_t>(size));
        if (pcre2_config(PCRE2_CONFIG_VERSION, text.data()) > 0) versions.pcre2 = text.data();
    }
    return versions;
}

std::string version_report(const std::string& program)
{
    const LibraryVersions versions = library_versions();
    return program + " " + versions.program + "\nMuPDF " + versions.mupdf + "\nTesseract " + versions.tesseract +
           "\nPCRE2 " + versions.pcre2 + "\n";
}

} // namespace umbraveil
