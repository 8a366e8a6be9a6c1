/*
 * Turns the words of a command line into an Options value and writes the help and category texts.
 * parse() walks the arguments, finds each option's row in a table built once, settles where its
 * value comes from and lets the row's `apply` store it or return an error. Rows take effect in the
 * order typed, which matters where one builds on another, as --reason does on the --words before
 * it. The check of reasons against words needs the whole line and follows the loop. help_text()
 * walks the same rows, so the parser and the help cannot list different options.
 */
#include "CliOptions.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "umbraveil/RedactionEngine.h"

namespace umbraveil::cli {
namespace {

namespace fs = std::filesystem;

// One option of the command line. The parser, the usage text and --help all read this table,
// so an option is added by adding its row.
struct OptionRow {
    char short_name;        // 0 when the option has no one-letter form
    std::string long_name;  // without the leading "--"
    std::string value_name; // what the option takes, e.g. "DIR"; empty for a switch
    std::string help;       // may hold line feeds; later lines are indented under the first
    // Takes the option into `options`; returns an error message, empty when all is well.
    std::function<std::string(Options& options, const std::string& value)> apply;
};

// Lets through a path at which a file could be written and returns a message otherwise. For
// out/r.json the folder out must exist; r.json has an empty parent, which stands for the current
// folder, and passes. An existing file passes too. The error_code overloads keep the checks from
// throwing, and a check that fails counts as no folder.
std::string folder_of_new_file(const std::string& value)
{
    std::error_code ec;
    const fs::path parent = fs::path(value).parent_path();
    if (value.empty() || fs::is_directory(value, ec)) return "not a file name: " + value;
    if (!parent.empty() && !fs::is_directory(parent, ec)) return "no such folder: " + parent.string();
    return {};
}

// Builds the rows in the order --help lists them: first a --no-... switch for each built-in
// category, then the fixed options. Each `apply` outlives this function, so the lambdas capture by
// value.
std::vector<OptionRow> make_options()
{
    std::vector<OptionRow> rows;
    for (Category c : BUILT_IN_CATEGORIES) {
        const CategoryInfo& info = category_info(c);
        rows.push_back({0, "no-" + std::string(info.option), "", "do not redact " + std::string(info.noun),
                        [c](Options& o, const std::string&) {
                            // Erasing a category that is already gone does nothing, so the option
                            // may be repeated. changed_search is what makes run() refuse it beside
                            // --apply.
                            std::erase(o.categories, c);
                            o.changed_search = true;
                            return std::string();
                        }});
    }
    const auto on = [](bool Options::*flag) {
        return [flag](Options& o, const std::string&) {
            o.*flag = true;
            return std::string();
        };
    };
    std::string optional_names;
    for (Category c : OPTIONAL_CATEGORIES)
        optional_names += (optional_names.empty() ? "" : ", ") + std::string(category_info(c).option);
    rows.insert(
        rows.end(),
        {
            {0, "with", "KEY[,KEY...]",
             "also redact these categories, which are off by default:\n" + optional_names +
                 ", or \"all\" for every one;\nmay be given more than once",
             [](Options& o, const std::string& value) {
                 // Gathered here before `o` is touched, so one wrong key in the list adds none of
                 // the others. A trailing comma yields no extra key, and an empty value yields
                 // none at all, which is reported below.
                 std::vector<Category> wanted;
                 std::istringstream keys(value);
                 for (std::string key; std::getline(keys, key, ',');) {
                     if (key == "all") {
                         wanted.insert(wanted.end(), OPTIONAL_CATEGORIES.begin(), OPTIONAL_CATEGORIES.end());
                         continue;
                     }
                     const std::optional<Category> c = category_from_option(key);
                     if (!c || !is_optional(*c))
                         return "not a category that is off by default: \"" + key + "\" (see --categories)";
                     wanted.push_back(*c);
                 }
                 if (wanted.empty()) return std::string("no category given");
                 // Adds a category only if it is not in the list yet, whether it was named twice
                 // here, covered by "all" or added by an earlier option.
                 for (Category c : wanted)
                     if (std::find(o.categories.begin(), o.categories.end(), c) == o.categories.end())
                         o.categories.push_back(c);
                 o.changed_search = true;
                 return std::string();
             }},
            {0, "categories", "",
             "list every category: its name here, its label and whether\nit is on by default; and exit",
             on(&Options::list_categories)},
            {0, "words", "TEXT",
             "also redact these words and phrases, separated by commas,\n"
             "semicolons or line feeds; may be given more than once",
             [](Options& o, const std::string& value) {
                 // Appended in the order typed, also across several --words options; --reason
                 // counts on that order to tell which words are new.
                 for (auto& word : split_custom_words(value))
                     o.words.push_back(std::move(word));
                 o.changed_search = true;
                 return std::string();
             }},
            {0, "names-file", "FILE",
             "also look for names of people, and always black out those\n"
             "in FILE (one a line, \"Jane Doe\" or \"Doe, Jane\"), whole\nand as the surname alone",
             [](Options& o, const std::string& value) {
                 std::ifstream in(value);
                 if (!in) return "cannot read the names file: " + value;
                 for (std::string line; std::getline(in, line);)
                     if (line.find_first_not_of(" \t\r") != std::string::npos) o.own_names.push_back(line);
                 // The option turns the category on by itself, even for a file without names; the
                 // check avoids a second entry when --with has added it.
                 if (std::find(o.categories.begin(), o.categories.end(), Category::Names) == o.categories.end())
                     o.categories.push_back(Category::Names);
                 o.changed_search = true;
                 return std::string();
             }},
            {0, "reason", "KEY=TEXT",
             "write TEXT (an exemption such as \"(b)(6)\") inside each box\n"
             "of KEY: a category's name here (ssn, phone, ...), \"words\"\n"
             "for the --words lists given before it that have none yet\n"
             "(or for every list, when given before any), \"manual\" for\n"
             "areas marked by hand, or \"default\" for every other box;\n"
             "may be given more than once",
             [](Options& o, const std::string& value) {
                 // Splits at the first '=', so the text may hold more of them: ssn=a=b gives the
                 // key ssn and the reason a=b.
                 const std::size_t eq = value.find('=');
                 if (eq == std::string::npos) return "not KEY=TEXT: " + value;
                 const std::string key = value.substr(0, eq), reason = value.substr(eq + 1);
                 if (std::string problem = reason_problem(reason); !problem.empty()) return problem;
                 if (key == "default") {
                     o.reasons.fallback = reason;
                 } else if (key == "manual") {
                     o.reasons.categories[Category::ManualAreas] = reason;
                 } else if (key == "words") {
                     // words_reasoned counts the entries at the front of o.words that have had a
                     // reason. For --words a,b --reason words=X --words c --reason words=Y, the
                     // first reason finds 0 of 2 done and goes to a and b; the second finds 2 of 3
                     // done and goes to c alone. When no word is new, as before any --words, the
                     // reason becomes that of the whole category. This test must come before the
                     // loop, which leaves both numbers equal.
                     if (o.words_reasoned == o.words.size()) o.reasons.categories[Category::CustomWords] = reason;
                     for (; o.words_reasoned < o.words.size(); ++o.words_reasoned)
                         o.reasons.words[o.words[o.words_reasoned]] = reason;
                 } else if (const std::optional<Category> c = category_from_option(key)) {
                     o.reasons.categories[*c] = reason;
                 } else {
                     return "not a category, \"words\", \"manual\" or \"default\": \"" + key + "\" (see --categories)";
                 }
                 // changed_search is left alone: reasons affect what is written in the boxes and
                 // not what is found, so they may go with --apply.
                 return std::string();
             }},
            {0, "case-sensitive", "", "match --words only in the same letter case",
             [](Options& o, const std::string&) {
                 o.case_sensitive = true;
                 o.changed_search = true;
                 return std::string();
             }},
            {'o', "output-dir", "DIR",
             "write the outputs into DIR instead of beside each input,\n"
             "under the same names and never over an existing file",
             [](Options& o, const std::string& value) {
                 std::error_code ec;
                 if (value.empty() || !fs::is_directory(value, ec)) return "not a folder: " + value;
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
                 // from_chars takes no blank or plus sign before the digits and reports overflow
                 // through `ec`. It stops at the first other character, so "4x" gives 4 with `ptr`
                 // short of the end and is refused; "-1" fails at once because `n` is unsigned.
                 if (ec != std::errc() || ptr != end || n == 0) return "not a whole number above 0: " + value;
                 o.jobs = n;
                 return std::string();
             }},
            {0, "find", "",
             "write nothing: print what would be redacted in each FILE\nas a plan, one JSON line per match",
             on(&Options::find)},
            {0, "apply", "PLAN",
             "redact exactly what the plan file PLAN lists (as --find\nprints it, possibly edited), in the files it "
             "names;\n"
             "a PLAN of \"-\" is read from standard input",
             [](Options& o, const std::string& value) {
                 // Refused because run() takes an empty apply_plan to mean that --apply was not
                 // given.
                 if (value.empty()) return std::string("no plan file given");
                 o.apply_plan = value;
                 return std::string();
             }},
            {0, "report", "FILE",
             "also write a report of the run to FILE as JSON: digests,\npages, counts per category and checks, "
             "never any\nredacted text or custom word",
             [](Options& o, const std::string& value) {
                 // Checked now because the report is written after the last file, when a wrong
                 // path would cost a whole batch its report.
                 if (std::string error = folder_of_new_file(value); !error.empty()) return error;
                 o.report_path = value;
                 return std::string();
             }},
            {0, "resume", "RESULTS",
             "go on with a batch that was stopped: skip each FILE that\n"
             "RESULTS, the --json lines of an earlier run, shows redacted,\n"
             "as long as neither it nor its output has changed since;\n"
             "redact the others",
             [](Options& o, const std::string& value) {
                 std::error_code ec;
                 if (value.empty() || !fs::is_regular_file(value, ec)) return "not a file: " + value;
                 o.resume_from = value;
                 return std::string();
             }},
            {0, "json", "", "print one JSON object per file instead of a text line", on(&Options::json)},
            {'q', "quiet", "", "write no log lines or progress to standard error", on(&Options::quiet)},
            {'0', "null", "", "the list read for \"-\" is separated by NUL characters\n(as find -print0 writes it)",
             on(&Options::null_separated)},
            {'h', "help", "", "show this help and exit", on(&Options::show_help)},
            {0, "version", "", "show the versions of this program, MuPDF, Tesseract and\nPCRE2, and exit",
             on(&Options::show_version)},
        });
    return rows;
}

const std::vector<OptionRow>& options_table()
{
    // Built on the first call and never changed afterwards, so the row pointers that find_long and
    // find_short return stay valid while options are parsed.
    static const std::vector<OptionRow> rows = make_options();
    return rows;
}

constexpr const char* kHelpIntro =
    "Permanently removes personal data from PDF files: Social Security numbers, phone\n"
    "numbers, e-mail addresses, credit-card numbers and the words you name; with --with,\n"
    "also international phone numbers, IBANs, dates of birth, IP addresses and names of\n"
    "people (--categories lists them). Scanned pages are read with local OCR. Each FILE is\n"
    "written as a new file, FILE's name with \"_anonymized\" before its extension, beside\n"
    "the input (or into --output-dir); when that name is taken, \"_anonymized_2\",\n"
    "\"_anonymized_3\"... is used. No file is ever overwritten and nothing leaves this\n"
    "computer.\n"
    "\n"
    "A FILE may also be a picture of scanned pages: PNG, JPEG or TIFF (each page of a fax\n"
    "TIFF in turn). It is read with OCR at its own resolution (300 dpi when it states none)\n"
    "and written as \"{name}_anonymized.pdf\", keeping none of the picture's metadata.\n"
    "\n"
    "A FILE of \"-\" reads a list of files from standard input, one per line.\n"
    "\n"
    "To see what will go before anything is written, --find prints every match as a plan;\n"
    "remove the lines of matches to keep, add areas to black out, and --apply the plan.\n";

// The lines and keys quoted here copy what write_result and write_skipped in CliApp.cpp print, and
// the exit statuses copy ExitCode; a change there has to be made here too.
constexpr const char* kHelpOutro =
    "\n"
    "Output:\n"
    "  For each file, in the order given, one line on standard output:\n"
    "    OK INPUT -> OUTPUT\n"
    "    FAILED INPUT: MESSAGE\n"
    "    SKIPPED INPUT -> OUTPUT: redacted before, unchanged since  (with --resume)\n"
    "  or with --json one object per line:\n"
    "    {\"input\": ..., \"success\": true|false, \"result\": OUTPUT or MESSAGE,\n"
    "     \"stats\": {\"SSN\": n, \"Phone\": n, \"Email\": n, \"Credit Cards\": n,\n"
    "               \"Custom Words\": n, \"Total Redactions\": n, \"Pages Processed\": n,\n"
    "               \"OCR Pages\": n},\n"
    "     \"input_sha256\": HEX, \"output_sha256\": HEX}\n"
    "  the two digests on success only. A file skipped by --resume repeats its earlier\n"
    "  line with \"skipped\": true added, so the lines of the resumed run alone list\n"
    "  every file.\n"
    "  A category turned on with --with is counted after \"Custom Words\" under its name,\n"
    "  and \"Manual areas\" after those when a plan marked areas by hand.\n"
    "  The log of each file goes to standard error.\n"
    "\n"
    "\n"
    "Plans:\n"
    "  --find prints a settings line, then for each FILE a line with its SHA-256 and page\n"
    "  count and one line per match:\n"
    "    {\"input\": FILE, \"page\": 1, \"category\": \"SSN\", \"text\": \"123-45-6789\",\n"
    "     \"rectangles\": [[x0, y0, x1, y1]]}\n"
    "  in points from the page's top left corner. Delete a match's line to leave it as it\n"
    "  is; add a line with the category \"Manual areas\", no text and the rectangles to\n"
    "  black out an area by hand. --apply refuses a file that has changed since. A FILE that\n"
    "  --find cannot read is left out of the plan and reported on standard error as\n"
    "    FAILED INPUT: MESSAGE\n"
    "\n"
    "Exit status:\n"
    "  0  every file was redacted (with --find: every file was read)\n"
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

// Gives "-o, --output-dir DIR", or four blanks in place of "-o, " when there is no one-letter
// form, so the long names line up.
std::string option_spec(const OptionRow& row)
{
    std::string spec = row.short_name ? std::string("-") + row.short_name + ", " : std::string("    ");
    spec += "--" + row.long_name;
    if (!row.value_name.empty()) spec += " " + row.value_name;
    return spec;
}

// Takes the name without its dashes and matches it whole, so an abbreviation is an unknown option.
// Returns null when no row fits.
const OptionRow* find_long(const std::string& name)
{
    for (const OptionRow& row : options_table())
        if (name == row.long_name) return &row;
    return nullptr;
}

const OptionRow* find_short(char name)
{
    // The first test keeps rows without a one-letter form, which hold 0, out of the search; the
    // '0' of --null is a character and not that 0.
    for (const OptionRow& row : options_table())
        if (row.short_name && name == row.short_name) return &row;
    return nullptr;
}

} // namespace

// Counts the processors this process may run on, which can be fewer than the machine has: bound to
// 2 of 16, it gives 2. The call can fail, for instance where the kernel's mask is larger than
// cpu_set_t; the fallback may report 0 for unknown, hence the floor of 1.
std::size_t usable_cores()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Returns an empty string on success, else a message for the user, with `options` possibly half
// filled. Files may stand between options.
std::string parse(const std::vector<std::string>& args, Options& options)
{
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than 2 and so counts as a file, which run() later replaces by a
        // list. After "--", a name such as -x.pdf is a file as well.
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
            // For --output-dir=a=b, `eq` is 12: `shown` takes the first 12 characters, the name is
            // the 10 after the dashes, and a=b is attached. Without '=', `eq` is npos and both
            // substr calls run to the end.
            const std::size_t eq = a.find('=');
            shown = a.substr(0, eq);
            row = find_long(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
            if (eq != std::string::npos) attached = a.substr(eq + 1);
        } else {
            shown = a.substr(0, 2);
            row = find_short(a[1]);
            // -j4 attaches 4. Everything after the letter is a value, so switches cannot be
            // joined: -qj4 is refused because -q takes none.
            if (a.size() > 2) attached = a.substr(2);
        }
        if (!row) return "unknown option " + shown;

        std::string value;
        if (!row->value_name.empty()) {
            // An attached value may be empty, as in --report=, and is then judged by the option's
            // row; `optional` tells that apart from no value.
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size()) {
                // Takes the next argument whatever it looks like and moves past it, so in -o
                // --json the word --json is taken as the folder.
                value = args[++i];
            } else {
                return shown + " needs a value";
            }
        } else if (attached) {
            return shown + " takes no value";
        }
        if (std::string error = row->apply(options, value); !error.empty()) return shown + ": " + error;
    }
    // Checked once every word is known: a reason may come before the words it would give away.
    std::vector<std::string> reasons{options.reasons.fallback};
    // Reasons are kept in three places, the fallback, per category and per word; each has to be
    // gathered here or it would miss the check below.
    for (const auto& [category, reason] : options.reasons.categories)
        reasons.push_back(reason);
    for (const auto& [word, reason] : options.reasons.words)
        reasons.push_back(reason);
    for (const std::string& reason : reasons)
        if (std::string conflict = reason_conflict(reason, options.words); !conflict.empty())
            return "--reason: " + conflict;
    return {};
}

std::string help_text()
{
    std::size_t width = 0;
    for (const OptionRow& row : options_table())
        width = std::max(width, option_spec(row).size());
    width += 4; // two before the option, two between it and its help

    std::ostringstream text;
    text << kUsage << kHelpIntro << "\nOptions:\n";
    for (const OptionRow& row : options_table()) {
        const std::string spec = "  " + option_spec(row);
        std::istringstream help(row.help);
        std::string line;
        bool first = true;
        while (std::getline(help, line)) {
            // `spec` already holds its two leading blanks. If the widest option has 30 characters,
            // `width` is 34 and that row's `spec` 32, leaving 2 blanks; the difference is never
            // negative, because every row was measured.
            text << (first ? spec + std::string(width - spec.size(), ' ') : std::string(width, ' ')) << line << "\n";
            first = false;
        }
    }
    text << kHelpOutro;
    return text.str();
}

std::string category_listing()
{
    std::size_t option_width = 0, label_width = 0;
    for (const CategoryInfo& info : CATEGORY_TABLE) {
        option_width = std::max(option_width, info.option.size());
        label_width = std::max(label_width, info.label.size());
    }
    std::string text;
    for (const CategoryInfo& info : CATEGORY_TABLE) {
        // A category without an option name cannot be named on the command line, so it is not
        // listed, though its label still counts in the column width.
        if (info.option.empty()) continue;
        text += std::string(info.option) + std::string(option_width - info.option.size() + 2, ' ');
        text += std::string(info.label) + std::string(label_width - info.label.size() + 2, ' ');
        text += info.on_by_default ? "on\n" : "off\n";
    }
    return text;
}

} // namespace umbraveil::cli
