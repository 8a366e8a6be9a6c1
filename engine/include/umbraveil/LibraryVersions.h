// The versions of the program and of the libraries that do the work, as `--version` and a run's
// report give them: a bug report about a redaction is only useful with the MuPDF, Tesseract and
// PCRE2 that produced it.
#pragma once

#include <string>

namespace umbraveil {

struct LibraryVersions {
    std::string program;   // this program's own version
    std::string mupdf;     // the version compiled in; MuPDF is linked statically
    std::string tesseract; // the library found at run time, or a note that OCR is not built in
    std::string pcre2;     // the library found at run time, with its release date
    bool operator==(const LibraryVersions&) const = default;
};

LibraryVersions library_versions();

// What `--version` prints for `program`: its name and version, then one line per library.
std::string version_report(const std::string& program);

} // namespace umbraveil
