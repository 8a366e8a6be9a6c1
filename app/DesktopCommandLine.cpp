/*
 * Sorts the program's arguments into paths, two flags and an error, and holds the help text.
 * Parsing only records what it finds: it prints nothing, does not exit and does not check that a
 * path exists, so acting on the result is left to the caller.
 */
#include "DesktopCommandLine.h"

namespace umbraveil::app {

DesktopArguments parse_desktop_arguments(const QStringList& arguments)
{
    DesktopArguments parsed;
    bool only_paths = false;
    for (const QString& a : arguments) {
        // Tested first, so that after "--" even "--help" or a second "--" is a path. A lone "-"
        // and an empty argument also count as paths.
        if (only_paths || !a.startsWith('-') || a == QStringLiteral("-")) {
            parsed.paths << a;
        } else if (a == QStringLiteral("--")) {
            only_paths = true;
        } else if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
            parsed.show_help = true;
        } else if (a == QStringLiteral("--version")) {
            parsed.show_version = true;
        } else if (parsed.error.isEmpty()) {
            // Only the first unknown option is kept, and parsing goes on: "-x a.pdf -y --help"
            // gives the error for -x, the path a.pdf and show_help set. A caller can therefore
            // meet an error and a flag together.
            parsed.error = QStringLiteral("unknown option ") + a;
        }
    }
    return parsed;
}

QString desktop_help_text()
{
    // The options listed here are written by hand, so a change in parse_desktop_arguments needs
    // the same change in this text.
    return QStringLiteral("usage: umbraveil [OPTION]... [FILE|FOLDER]...\n"
                          "Opens the Umbraveil window, which permanently removes personal data from PDF files,\n"
                          "entirely on this computer. The PDF files named, and the PDF files directly inside the\n"
                          "folders named, are selected at start as if chosen with \"Choose PDF File(s)\".\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     show this help and exit\n"
                          "      --version  show the versions of this program, MuPDF, Tesseract and PCRE2,\n"
                          "                 and exit\n"
                          "      --         treat every argument after this one as a file\n"
                          "Qt's own options, such as -platform and -style, are accepted as well.\n"
                          "\n"
                          "Exit status:\n"
                          "  0  the window was closed\n"
                          "  1  the program cannot start here (no display, or MuPDF unusable)\n"
                          "  2  the command line was wrong\n"
                          "\n"
                          "Environment:\n"
                          "  UMBRAVEIL_OCR_LANGUAGES  Tesseract languages for scanned pages (default eng)\n"
                          "  TESSDATA_PREFIX          a folder holding the languages' .traineddata files\n"
                          "\n"
                          "For scripts and large batches use umbraveil-redact, the command-line tool.\n");
}

} // namespace umbraveil::app
