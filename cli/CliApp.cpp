#include "CliApp.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include "umbraveil/JsonText.h"
#include "umbraveil/LibraryVersions.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil::cli {
namespace {

constexpr const char* kProgram = "umbraveil-redact";
constexpr const char* kUsage = "usage: umbraveil-redact [OPTION]... FILE...\n";
constexpr const char* kStdinFile = "-";

struct Options {
    EnabledTypes enabled{{"SSN", true}, {"Phone", true}, {"Email", true}, {"Credit Cards", true}};
    std::vector<std::string> words;
    bool case_sensitive = false;
    bool json = false;
    bool quiet = false;
    bool null_separated = false;
    std::string output_dir;
    bool show_help = false;
    bool show_version = false;
    std::vector<std::string> files; // "-" stands for the list read from standard input
};

// One option of the command line. The parser, the usage text and --help all read this table,
// so an option is added by adding its row.
struct OptionRow {
    char short_name;        // 0 when the option has no one-letter form
    const char* long_name;  // without the leading "--"
    const char* value_name; // what the option takes, e.g. "DIR"; null for a switch
    const char* help;       // may hold line feeds; later lines are indented under the first
    // Takes the option into `options`; returns an error message, empty when all is well.
    std::string (*apply)(Options& options, const std::string& value);
};

const OptionRow kOptions[] = {
    {0, "no-ssn", nullptr, "do not redact Social Security numbers",
     [](Options& o, const std::string&) {
         o.enabled["SSN"] = false;
         return std::string();
     }},
    {0, "no-phone", nullptr, "do not redact phone numbers",
     [](Options& o, const std::string&) {
         o.enabled["Phone"] = false;
         return std::string();
     }},
    {0, "no-email", nullptr, "do not redact e-mail addresses",
     [](Options& o, const std::string&) {
         o.enabled["Email"] = false;
         return std::string();
     }},
    {0, "no-cards", nullptr, "do not redact credit-card numbers",
     [](Options& o, const std::string&) {
         o.enabled["Credit Cards"] = false;
         return std::string();
     }},
    {0, "words", "TEXT",
     "also redact these words and phrases, separated by commas,\n"
     "semicolons or line feeds; may be given more than once",
     [](Options& o, const std::string& value) {
         for (auto& word : split_custom_words(value))
             o.words.push_back(std::move(word));
         return std::string();
     }},
    {0, "case-sensitive", nullptr, "match --words only in the same letter case",
     [](Options& o, const std::string&) {
         o.case_sensitive = true;
         return std::string();
     }},
    {'o', "output-dir", "DIR",
     "write the outputs into DIR instead of beside each input,\n"
     "under the same names and never over an existing file",
     [](Options& o, const std::string& value) {
         std::error_code ec;
         if (value.empty() || !std::filesystem::is_directory(value, ec)) return "not a folder: " + value;
         o.output_dir = value;
         return std::string();
     }},
    {0, "json", nullptr, "print one JSON object per file instead of a text line",
     [](Options& o, const std::string&) {
         o.json = true;
         return std::string();
     }},
    {'q', "quiet", nullptr, "write no log lines or progress to standard error",
     [](Options& o, const std::string&) {
         o.quiet = true;
         return std::string();
     }},
    {'0', "null", nullptr, "the list read for \"-\" is separated by NUL characters\n(as find -print0 writes it)",
     [](Options& o, const std::string&) {
         o.null_separated = true;
         return std::string();
     }},
    {'h', "help", nullptr, "show this help and exit",
     [](Options& o, const std::string&) {
         o.show_help = true;
         return std::string();
     }},
    {0, "version", nullptr, "show the versions of this program, MuPDF, Tesseract and\nPCRE2, and exit",
     [](Options& o, const std::string&) {
         o.show_version = true;
         return std::string();
     }},
};

constexpr const char* kHelpIntro =
    "Permanently removes personal data from PDF files: Social Security numbers, phone\n"
    "numbers, e-mail addresses, credit-card numbers and the words you name. Scanned pages\n"
    "are read with local OCR. Each FILE is written as a new file, FILE's name with\n"
    "\"_anonymized\" before its extension, beside the input (or into --output-dir); when that\n"
    "name is taken, \"_anonymized_2\", \"_anonymized_3\"... is used. No file is ever\n"
    "overwritten and nothing leaves this computer.\n"
    "\n"
    "A FILE of \"-\" reads a list of files from standard input, one per line.\n";

constexpr const char* kHelpOutro =
    "\n"
    "Output:\n"
    "  For each file, in the order given, one line on standard output:\n"
    "    OK INPUT -> OUTPUT\n"
    "    FAILED INPUT: MESSAGE\n"
    "  or with --json one object per line:\n"
    "    {\"input\": ..., \"success\": true|false, \"result\": OUTPUT or MESSAGE,\n"
    "     \"stats\": {\"SSN\": n, \"Phone\": n, \"Email\": n, \"Credit Cards\": n,\n"
    "               \"Custom Words\": n, \"Manual areas\": n, \"Total Redactions\": n,\n"
    "               \"Pages Processed\": n, \"OCR Pages\": n}}\n"
    "  The log of each file goes to standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  every file was redacted\n"
    "  1  at least one file failed (the others were still redacted)\n"
    "  2  the command line was wrong; nothing was redacted\n"
    "\n"
    "Environment:\n"
    "  UMBRAVEIL_OCR_LANGUAGES  Tesseract languages for scanned pages, e.g. eng+deu\n"
    "                           (default eng)\n"
    "  TESSDATA_PREFIX          a folder holding the languages' .traineddata files,\n"
    "                           searched after the program's own folder and before the\n"
    "                           system's\n"
    "  OMP_THREAD_LIMIT         when set, lets Tesseract use that many threads per page;\n"
    "                           by default it uses one, which is fastest when many files\n"
    "                           run side by side\n";

std::string option_spec(const OptionRow& row)
{
    std::string spec = row.short_name ? std::string("-") + row.short_name + ", " : std::string("    ");
    spec += std::string("--") + row.long_name;
    if (row.value_name) spec += std::string(" ") + row.value_name;
    return spec;
}

const OptionRow* find_long(const std::string& name)
{
    for (const OptionRow& row : kOptions)
        if (name == row.long_name) return &row;
    return nullptr;
}

const OptionRow* find_short(char name)
{
    for (const OptionRow& row : kOptions)
        if (row.short_name && name == row.short_name) return &row;
    return nullptr;
}

// Parses `args` into `options`; returns an error message, empty on success.
std::string parse(const std::vector<std::string>& args, Options& options)
{
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_files || a.size() < 2 || a[0] != '-') {
            options.files.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        const OptionRow* row = nullptr;
        std::optional<std::string> attached; // "--name=value" or "-xvalue"
        std::string shown;                   // the option as the user wrote it, for messages
        if (a[1] == '-') {
            const std::size_t eq = a.find('=');
            shown = a.substr(0, eq);
            row = find_long(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
            if (eq != std::string::npos) attached = a.substr(eq + 1);
        } else {
            shown = a.substr(0, 2);
            row = find_short(a[1]);
            if (a.size() > 2) attached = a.substr(2);
        }
        if (!row) return "unknown option " + shown;

        std::string value;
        if (row->value_name) {
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return shown + " needs a value";
            }
        } else if (attached) {
            return shown + " takes no value";
        }
        if (std::string error = row->apply(options, value); !error.empty()) return shown + ": " + error;
    }
    return {};
}

// The files of the command line with each "-" replaced by the list read from `in`.
std::vector<std::string> expand_stdin_lists(const Options& options, std::istream& in)
{
    std::vector<std::string> files;
    const char separator = options.null_separated ? '\0' : '\n';
    for (const std::string& file : options.files) {
        if (file != kStdinFile) {
            files.push_back(file);
            continue;
        }
        for (std::string line; std::getline(in, line, separator);) {
            // Lists written on Windows end their lines with CR LF.
            if (!options.null_separated && !line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) files.push_back(std::move(line));
        }
    }
    return files;
}

int usage_error(std::ostream& err, const std::string& message)
{
    err << kProgram << ": " << message << "\n" << kUsage << "Try '" << kProgram << " --help' for more information.\n";
    return kUsageError;
}

void write_result(std::ostream& out, bool json, const std::string& file, const RedactionResult& r)
{
    if (json) {
        out << "{\"input\": " << json_string(file) << ", \"success\": " << (r.success ? "true" : "false")
            << ", \"result\": " << json_string(r.detail) << ", \"stats\": {";
        for (std::size_t k = 0; k < RedactionStats::KEYS.size(); ++k) {
            if (k) out << ", ";
            // std::to_string, not the stream: a stream imbued with the user's locale groups digits.
            out << json_string(std::string(RedactionStats::KEYS[k])) << ": " << std::to_string(r.stats.values()[k]);
        }
        out << "}}\n";
    } else if (r.success) {
        out << "OK " << file << " -> " << r.detail << "\n";
    } else {
        out << "FAILED " << file << ": " << r.detail << "\n";
    }
    // Each line is complete when it leaves, so runs side by side never interleave within a line.
    out.flush();
}

} // namespace

std::string help_text()
{
    std::size_t width = 0;
    for (const OptionRow& row : kOptions)
        width = std::max(width, option_spec(row).size());
    width += 4; // two before the option, two between it and its help

    std::ostringstream text;
    text << kUsage << kHelpIntro << "\nOptions:\n";
    for (const OptionRow& row : kOptions) {
        const std::string spec = "  " + option_spec(row);
        std::istringstream help(row.help);
        std::string line;
        bool first = true;
        while (std::getline(help, line)) {
            text << (first ? spec + std::string(width - spec.size(), ' ') : std::string(width, ' ')) << line << "\n";
            first = false;
        }
    }
    text << kHelpOutro;
    return text.str();
}

std::string json_string(const std::string& text)
{
    return umbraveil::json_string(text);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool err_is_terminal)
{
    Options options;
    if (std::string error = parse(args, options); !error.empty()) return usage_error(err, error);
    if (options.show_help) {
        out << help_text();
        return kAllSucceeded;
    }
    if (options.show_version) {
        out << version_report(kProgram);
        return kAllSucceeded;
    }
    if (options.files.empty()) return usage_error(err, "no file given");
    const bool any_category =
        std::any_of(options.enabled.begin(), options.enabled.end(), [](const auto& e) { return e.second; });
    if (!any_category && options.words.empty())
        return usage_error(err, "nothing to redact: every category is off and no --words given");

    const bool show_progress = err_is_terminal && !options.quiet;
    LogCallback log;
    if (!options.quiet) log = [&](const std::string& line) { err << line << "\n" << std::flush; };
    ProgressCallback progress;
    if (show_progress)
        progress = [&](double fraction) {
            err << "\r" << std::to_string(static_cast<int>(fraction * 100 + 0.5)) << "% " << std::flush;
            if (fraction >= 1.0) err << "\r     \r" << std::flush;
        };

    bool all_ok = true;
    for (const std::string& file : expand_stdin_lists(options, in)) {
        RedactionResult r = RedactionEngine::redact_pdf(file, options.enabled, options.words, options.case_sensitive,
                                                        progress, log, options.output_dir);
        all_ok = all_ok && r.success;
        write_result(out, options.json, file, r);
    }
    return all_ok ? kAllSucceeded : kSomeFailed;
}

} // namespace umbraveil::cli
