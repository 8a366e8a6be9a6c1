#include "CliApp.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "umbraveil/JsonText.h"
#include "umbraveil/LibraryVersions.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil::cli {
namespace {

constexpr const char* kProgram = "umbraveil-redact";
constexpr const char* kUsage = "usage: umbraveil-redact [OPTION]... FILE...\n";
constexpr const char* kStdinFile = "-";

// The cores this process may run on: fewer than the machine has under taskset or a batch
// scheduler's share.
std::size_t usable_cores()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Options {
    EnabledTypes enabled{{"SSN", true}, {"Phone", true}, {"Email", true}, {"Credit Cards", true}};
    std::vector<std::string> words;
    bool case_sensitive = false;
    bool json = false;
    bool quiet = false;
    bool null_separated = false;
    std::size_t jobs = usable_cores();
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
    {'j', "jobs", "N",
     "redact N files at once (default: one per processor core);\n"
     "the results and logs still come in the order given",
     [](Options& o, const std::string& value) {
         std::size_t n = 0;
         const char* end = value.data() + value.size();
         const auto [ptr, ec] = std::from_chars(value.data(), end, n);
         if (ec != std::errc() || ptr != end || n == 0) return "not a whole number above 0: " + value;
         o.jobs = n;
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
    "               \"Custom Words\": n, \"Total Redactions\": n, \"Pages Processed\": n,\n"
    "               \"OCR Pages\": n}}\n"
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

// Writes what the runs of the files report (log lines, progress, result lines) in the order of
// the files, exactly as running them one after another would: the earliest file not yet finished
// writes through at once, and a file further on keeps its lines until its turn comes. Files may
// report from several threads.
class Reporter {
public:
    Reporter(const std::vector<std::string>& files, std::ostream& out, std::ostream& err, bool json, bool show_progress)
        : files_(files), out_(out), err_(err), json_(json), show_progress_(show_progress), waiting_(files.size())
    {
    }

    bool shows_progress() const { return show_progress_; }

    void log(std::size_t index, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index == current_)
            err_ << line << "\n" << std::flush;
        else
            waiting_[index].logs.push_back(line);
    }

    // Only the file whose lines are being written shows its progress; the others would jump the bar.
    void progress(std::size_t index, double fraction)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index != current_) return;
        err_ << "\r" << std::to_string(static_cast<int>(fraction * 100 + 0.5)) << "% " << std::flush;
        if (fraction >= 1.0) err_ << "\r     \r" << std::flush;
    }

    void finish(std::size_t index, RedactionResult result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_[index].result = std::move(result);
        while (current_ < files_.size() && waiting_[current_].result) {
            const RedactionResult& r = *waiting_[current_].result;
            all_ok_ = all_ok_ && r.success;
            write_result(out_, json_, files_[current_], r);
            waiting_[current_] = {}; // its lines are written; a long batch keeps no results
            if (++current_ < files_.size()) {
                for (const std::string& line : waiting_[current_].logs)
                    err_ << line << "\n";
                err_ << std::flush;
                waiting_[current_].logs.clear();
            }
        }
    }

    bool all_succeeded() const { return all_ok_; }

private:
    struct Waiting {
        std::vector<std::string> logs;
        std::optional<RedactionResult> result;
    };
    const std::vector<std::string>& files_;
    std::ostream& out_;
    std::ostream& err_;
    const bool json_;
    const bool show_progress_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    std::size_t current_ = 0;
    bool all_ok_ = true;
};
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

    const std::vector<std::string> files = expand_stdin_lists(options, in);
    Reporter reporter(files, out, err, options.json, err_is_terminal && !options.quiet);
    const auto redact = [&](std::size_t index) {
        LogCallback log;
        if (!options.quiet) log = [&reporter, index](const std::string& line) { reporter.log(index, line); };
        ProgressCallback progress;
        if (reporter.shows_progress())
            progress = [&reporter, index](double fraction) { reporter.progress(index, fraction); };
        reporter.finish(index, RedactionEngine::redact_pdf(files[index], options.enabled, options.words,
                                                           options.case_sensitive, progress, log, options.output_dir));
    };

    // Each file has its own MuPDF context inside the engine, so files need nothing from each other.
    const std::size_t jobs = std::min(options.jobs, files.size());
    if (jobs <= 1) {
        for (std::size_t i = 0; i < files.size(); ++i)
            redact(i);
    } else {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < jobs; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
                    redact(i);
            });
    }
    return reporter.all_succeeded() ? kAllSucceeded : kSomeFailed;
}

} // namespace umbraveil::cli
