/*
 * Writes a redaction plan as lines of JSON and reads it back, checking it strictly, since people
 * may edit it by hand. Writing puts the settings first, then each file followed by its ticked
 * matches and its areas. Reading accepts the lines in any order: the first pass parses each line,
 * tells its type by its keys and collects the results, and a second pass attaches matches and
 * areas to their files once all file lines are known. Any problem ends the reading with a
 * PlanFileError, so a caller never gets half a plan.
 */
#include "umbraveil/PlanFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <unordered_map>

#include "records/JsonReader.h"
#include "records/RunSettingsJson.h"
#include "umbraveil/JsonText.h"
#include "umbraveil/Reasons.h"

namespace umbraveil {

namespace {

constexpr std::string_view kCategoriesKey = "categories";
constexpr std::string_view kSha256Key = "sha256";
constexpr std::string_view kPageKey = "page";
// A plan line is an object whose deepest values are the numbers of a rectangle in a list.
constexpr int kMaxDepth = 3;

// User text in a message: escaped, so that a control character cannot act on the terminal, and
// cut short, so that a long line does not drown the message.
std::string in_quotes(std::string_view text)
{
    constexpr std::size_t kMax = 120;
    if (text.size() <= kMax) return json_string(text);
    std::size_t cut = kMax;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
    // character starts. If a two-byte character fills bytes 119 and 120, the cut goes from 120 to
    // 119 and the character is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::string shown = json_string(text.substr(0, cut));
    // The ellipsis goes in before the closing quote that json_string has already added.
    shown.insert(shown.size() - 1, "\u2026");
    return shown;
}

// A number as written, cut short when a hostile line makes it endless.
std::string as_written(const std::string& number)
{
    constexpr std::size_t kMax = 40;
    return number.size() <= kMax ? number : number.substr(0, kMax) + "\u2026";
}

// "SSN, Phone, Email, Credit Cards, intl-phone, iban, dob, ip and names"
std::string category_list(bool searched_only)
{
    std::vector<std::string_view> keys;
    for (Category c : ALL_CATEGORIES)
        if (!searched_only || is_searched(c)) keys.push_back(category_key(c));
    std::string list;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) list += i + 1 == keys.size() ? " and " : ", ";
        list += keys[i];
    }
    return list;
}

// One line's object, with the line number every complaint about it carries.
class Line {
public:
    Line(std::size_t number, const json::Value& object, const char* kind)
        : number_(number), object_(object), kind_(kind)
    {
    }

    [[noreturn]] void fail(const std::string& message) const { throw PlanFileError(number_, message); }

    // Refusing unknown keys turns a misspelt optional key, such as "reasn", into an error;
    // otherwise it would be dropped without a word.
    void allow_only(std::initializer_list<std::string_view> keys) const
    {
        for (const json::Member& m : object_.members) {
            bool known = false;
            for (std::string_view k : keys)
                known = known || m.key == k;
            if (!known) fail("a " + std::string(kind_) + " line has no key " + in_quotes(m.key));
        }
    }

    const json::Value& get(std::string_view key) const
    {
        const json::Value* value = json::find(object_, key);
        if (!value) fail("a " + std::string(kind_) + " line needs " + in_quotes(key));
        return *value;
    }

    bool has(std::string_view key) const { return json::find(object_, key) != nullptr; }

    std::string string(std::string_view key) const
    {
        const json::Value& v = get(key);
        if (v.kind != json::Value::Kind::String) fail(in_quotes(key) + " must be a text in double quotes");
        return v.text;
    }

    bool boolean(std::string_view key) const
    {
        const json::Value& v = get(key);
        if (v.kind != json::Value::Kind::Bool) fail(in_quotes(key) + " must be true or false");
        return v.boolean;
    }

    // Returns a value from min to INT_MAX and fails on anything else, so callers need no range
    // check of their own at the lower end.
    int whole_number(std::string_view key, int min) const
    {
        const json::Value& v = get(key);
        const std::string range =
            " must be a whole number from " + std::to_string(min) + " to " + std::to_string(INT_MAX);
        // A fraction or an exponent is refused even when the value is whole: neither 3.0 nor 1e2
        // is accepted.
        if (v.kind != json::Value::Kind::Number || v.text.find_first_of(".eE") != std::string::npos)
            fail(in_quotes(key) + range);
        int n = 0;
        const char* end = v.text.data() + v.text.size();
        const auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
        // from_chars reports 2147483648 as out of range through ec, while -1 converts well and is
        // caught only by the comparison with min.
        if (ec != std::errc() || ptr != end || n < min) fail(in_quotes(key) + range + ", not " + as_written(v.text));
        return n;
    }

    // The corners in order, left, top, right, bottom, with y growing downwards. An empty list is
    // accepted and gives no rectangles.
    std::vector<PageRect> rectangles() const
    {
        const json::Value& list = get("rectangles");
        const char* shape = " must be four numbers [x0, y0, x1, y1]: left, top, right, bottom in points";
        if (list.kind != json::Value::Kind::Array)
            fail("\"rectangles\" must be a list of rectangles, each" + std::string(shape));
        std::vector<PageRect> rects;
        rects.reserve(list.items.size());
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const std::string which = "rectangle " + std::to_string(i + 1);
            const json::Value& r = list.items[i];
            if (r.kind != json::Value::Kind::Array || r.items.size() != 4) fail(which + shape);
            float c[4];
            for (int k = 0; k < 4; ++k) {
                const json::Value& n = r.items[static_cast<std::size_t>(k)];
                if (n.kind != json::Value::Kind::Number) fail(which + shape);
                const char* end = n.text.data() + n.text.size();
                const auto [ptr, ec] = std::from_chars(n.text.data(), end, c[k]);
                // The grammar was checked by the parser, so what fails here is the size: 1e39 is a
                // valid JSON number but too large for a float.
                if (ec != std::errc() || ptr != end)
                    fail(which + " has a coordinate out of range: " + as_written(n.text));
            }
            // Equal edges pass, so a rectangle may have no width or no height.
            if (c[2] < c[0] || c[3] < c[1])
                fail(which + " is turned inside out: its right edge must not be left of its left edge, nor "
                             "its bottom above its top");
            rects.push_back({c[0], c[1], c[2], c[3]});
        }
        return rects;
    }

    std::size_t number() const { return number_; }

private:
    std::size_t number_;
    // Only a reference: the parsed object must outlive the Line, which is why a Line is used up
    // within the handling of its own input line.
    const json::Value& object_;
    const char* kind_;
};

RunSettings read_settings(const Line& line)
{
    line.allow_only({kCategoriesKey, "custom_words", "case_sensitive"});
    RunSettings settings;
    const json::Value& list = line.get(kCategoriesKey);
    const std::string built_in = "the categories searched for: " + category_list(true);
    if (list.kind != json::Value::Kind::Array) line.fail("\"categories\" must be a list of " + built_in);
    for (const json::Value& item : list.items) {
        const std::optional<Category> c =
            item.kind == json::Value::Kind::String ? category_from_key(item.text) : std::nullopt;
        // Knowing the key is not enough. A category that exists but is not searched for, such as
        // one marked by hand, is refused here as well.
        if (!c || !is_searched(*c))
            line.fail("\"categories\" lists " + built_in +
                      (item.kind == json::Value::Kind::String ? "; not " + in_quotes(item.text) : std::string()));
        // Repeats are refused, so the list never outgrows the number of categories and this inner
        // loop stays short.
        for (Category seen : settings.categories)
            if (seen == *c) line.fail("\"categories\" lists " + in_quotes(item.text) + " twice");
        settings.categories.push_back(*c);
    }
    // The order in the file carries no meaning; sorting makes two plans with the same categories
    // give equal settings.
    std::sort(settings.categories.begin(), settings.categories.end());
    settings.custom_words = line.whole_number("custom_words", 0);
    settings.case_sensitive = line.boolean("case_sensitive");
    return settings;
}

std::string read_input(const Line& line)
{
    std::string input = line.string("input");
    // An escape in the JSON can put a NUL byte into the name, and system calls that take a C
    // string would stop there and see a different, shorter path.
    if (input.empty() || input.find('\0') != std::string::npos) line.fail("\"input\" must name a file");
    return input;
}

FilePlan read_file(const Line& line)
{
    line.allow_only({"input", kSha256Key, "pages"});
    FilePlan file;
    file.path = read_input(line);
    const std::optional<Sha256Digest> digest = Sha256Digest::from_hex(line.string(kSha256Key));
    if (!digest) line.fail("\"sha256\" must be the 64 hexadecimal digits of the input's SHA-256 digest");
    file.sha256 = *digest;
    file.page_count = line.whole_number("pages", 1);
    return file;
}

// A match or the areas of one line, waiting for the file line of its input, which may come later.
struct PageItem {
    std::size_t line;
    std::string input;
    int page; // counted from 1
    std::optional<Match> match;
    std::vector<PageRect> areas;
    std::string reason; // of the areas; a match holds its own
};

// The line's "reason", when it gives one; checked as the command line checks one.
std::string read_reason(const Line& line)
{
    if (!line.has("reason")) return {};
    std::string reason = line.string("reason");
    // reason_problem returns the complaint as text; an empty one means that the reason is
    // acceptable.
    if (std::string problem = reason_problem(reason); !problem.empty()) line.fail("\"reason\": " + problem);
    return reason;
}

// Fills either match or areas, depending on the category. The page is checked only against its
// lower bound here, because the file line with the page count may not have been read yet.
PageItem read_page_item(const Line& line)
{
    PageItem item{line.number(), read_input(line), line.whole_number(kPageKey, 1), std::nullopt, {}, {}};
    const std::string key = line.string("category");
    const std::optional<Category> category = category_from_key(key);
    if (!category) line.fail("unknown category " + in_quotes(key) + "; the categories are " + category_list(false));
    if (*category == Category::ManualAreas) {
        // Tested before allow_only, which would also refuse "text" but only with the general
        // message about an unknown key.
        if (line.has("text")) line.fail("an area line has no \"text\": only matches found in the text have one");
        line.allow_only({"input", kPageKey, "category", "rectangles", "reason"});
        item.areas = line.rectangles();
        item.reason = read_reason(line);
    } else {
        line.allow_only({"input", kPageKey, "category", "text", "rectangles", "reason"});
        Match match;
        match.category = *category;
        match.text = line.string("text");
        if (match.text.empty()) line.fail("\"text\" of a match must not be empty");
        match.reason = read_reason(line);
        match.rects = line.rectangles();
        item.match = std::move(match);
    }
    return item;
}

// The next line without its line end; false when the input is used up. A line too long is refused
// before it has all been read.
bool next_line(std::streambuf* buf, std::string& line, std::size_t number)
{
    using Traits = std::char_traits<char>;
    const auto too_long = [number] {
        return PlanFileError(number, "the line is longer than " + std::to_string(MAX_PLAN_LINE_BYTES) + " bytes");
    };
    line.clear();
    // Tells an empty line from the end of the input: a lone line feed sets it, while reading
    // nothing at all leaves it false. A last line without a line feed is still returned.
    bool any = false;
    for (Traits::int_type c = buf->sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = buf->sbumpc()) {
        any = true;
        if (c == '\n') break;
        // One byte more than allowed may be the carriage return of a Windows line end.
        if (line.size() > MAX_PLAN_LINE_BYTES) throw too_long();
        line += Traits::to_char_type(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > MAX_PLAN_LINE_BYTES) throw too_long();
    return any;
}

bool blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

struct FileEntry {
    FilePlan plan;
    // Kept for messages that point the user to this file line from another one.
    std::size_t line;
    std::map<int, PagePlan> pages; // by index, so they come out in page order
};

// Ends with a comma and a space, because the rectangles always follow it. An empty reason leaves
// the key out, which reads back as an empty reason.
void write_reason(std::string& out, const std::string& reason)
{
    if (reason.empty()) return;
    out += "\"reason\": ";
    append_json_string(out, reason);
    out += ", ";
}

// Writes the last key of a line, so it also closes the object and ends the line; nothing may be
// appended after it.
void write_rectangles(std::string& out, const std::vector<PageRect>& rects)
{
    out += "\"rectangles\": [";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const PageRect& r = rects[i];
        out += i ? ", [" : "[";
        const float coordinates[] = {r.x0, r.y0, r.x1, r.y1};
        for (int k = 0; k < 4; ++k) {
            if (k) out += ", ";
            append_json_number(out, coordinates[k]);
        }
        out += ']';
    }
    out += "]}\n";
}

// Opens the object and leaves it open after a comma, for the caller to finish with
// write_rectangles. The index counts from 0 and the page in the file from 1, so index 4 is written
// as page 5.
void start_page_line(std::string& out, const std::string& input, int index, Category category)
{
    out += "{\"input\": ";
    append_json_string(out, input);
    out += ", \"page\": ";
    append_json_number(out, index + 1);
    out += ", \"category\": ";
    append_json_string(out, category_key(category));
    out += ", ";
}

} // namespace

PlanFileError::PlanFileError(std::size_t line, const std::string& message, std::size_t column)
    : std::runtime_error((line ? "line " + std::to_string(line) : std::string()) +
                         (column ? ", column " + std::to_string(column) : std::string()) + (line ? ": " : "") +
                         message),
      line_(line)
{
}

// Writes line by line, so an exception thrown on the way leaves the lines already written in the
// stream. The stream's own state is not checked here; that is up to the caller.
void write_plan(std::ostream& out, const RedactionPlan& plan)
{
    std::string line;
    append_run_settings_json(line, plan.settings);
    line += '\n';
    out << line;

    for (const FilePlan& file : plan.files) {
        line = "{\"input\": ";
        append_json_string(line, file.path);
        line += ", \"sha256\": \"" + file.sha256.hex() + "\", \"pages\": ";
        append_json_number(line, file.page_count);
        line += "}\n";
        out << line;
        for (const PagePlan& page : file.pages) {
            for (const Match& m : page.matches) {
                // An unticked match leaves no trace in the file, so reading the plan back does not
                // bring it back.
                if (!m.ticked) continue;
                // Such a line would carry a "text" key, which the reader refuses for this
                // category.
                if (m.category == Category::ManualAreas)
                    throw std::invalid_argument("a match cannot be a hand-marked area");
                line.clear();
                start_page_line(line, file.path, page.index, m.category);
                line += "\"text\": ";
                append_json_string(line, m.text);
                line += ", ";
                write_reason(line, m.reason);
                write_rectangles(line, m.rects);
                out << line;
            }
            // Each area gets a line of its own, as a line has room for one reason only. An area
            // line read with three rectangles is therefore written again as three lines.
            for (std::size_t i = 0; i < page.areas.size(); ++i) {
                line.clear();
                start_page_line(line, file.path, page.index, Category::ManualAreas);
                write_reason(line, area_reason(page, i));
                write_rectangles(line, {page.areas[i]});
                out << line;
            }
        }
    }
}

// Errors within a line come up in the order of the lines; a missing settings line, an unknown
// input or a page beyond the end is noticed only after the whole input has been read.
RedactionPlan read_plan(std::istream& in)
{
    std::optional<RunSettings> settings;
    std::size_t settings_line = 0;
    std::vector<FileEntry> files;
    std::unordered_map<std::string, std::size_t> file_of_input;
    std::vector<PageItem> items;

    std::streambuf* buf = in.rdbuf();
    std::string text;
    for (std::size_t number = 1; buf && next_line(buf, text, number); ++number) {
        std::string_view view = text;
        // Some editors put a UTF-8 byte-order mark at the start of a file, and the JSON parser
        // would refuse it as an unexpected character.
        if (number == 1 && view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
        // Blank lines are skipped but still counted, so line numbers in messages agree with an
        // editor.
        if (blank(view)) continue;
        json::Value object;
        try {
            object = json::parse(view, kMaxDepth);
        } catch (const json::SyntaxError& e) {
            // Columns count in the line as the editor shows it, byte-order mark included.
            throw PlanFileError(number, e.what(), e.column() + static_cast<std::size_t>(view.data() - text.data()));
        }
        if (object.kind != json::Value::Kind::Object)
            throw PlanFileError(number, "each line of a plan is one JSON object in braces { }");

        // The first of these keys that is present decides the type of the line. A line with both
        // "categories" and "page" is taken as a settings line, and then fails because such a line
        // has no key "page".
        if (json::find(object, kCategoriesKey)) {
            const Line line(number, object, "settings");
            if (settings) line.fail("the settings are given twice, first on line " + std::to_string(settings_line));
            settings = read_settings(line);
            settings_line = number;
        } else if (json::find(object, kSha256Key)) {
            const Line line(number, object, "file");
            FilePlan file = read_file(line);
            // files.size() is the index the new entry gets from push_back below, so the two must
            // stay in step. Inputs are compared as written: two spellings of one path count as two
            // inputs.
            const auto [known, added] = file_of_input.try_emplace(file.path, files.size());
            if (!added)
                line.fail("the input " + in_quotes(file.path) + " has a file line already, on line " +
                          std::to_string(files[known->second].line));
            files.push_back({std::move(file), number, {}});
        } else if (json::find(object, kPageKey)) {
            const json::Value* category = json::find(object, "category");
            // This only picks the word used in messages. read_page_item looks at the category
            // itself, and also deals with a missing or unknown one.
            const bool area = category && category->text == category_key(Category::ManualAreas);
            items.push_back(read_page_item(Line(number, object, area ? "area" : "match")));
        } else {
            throw PlanFileError(number, "not a plan line: a settings line has \"categories\", a file line "
                                        "\"sha256\", a match or area line \"page\"");
        }
    }
    if (!settings)
        throw PlanFileError(0, "the plan has no settings line: {\"categories\": [...], \"custom_words\": ..., "
                               "\"case_sensitive\": ...}");

    // Items are handled in the order of their lines, so the matches and the areas of a page keep
    // the order they have in the file.
    for (PageItem& item : items) {
        const auto known = file_of_input.find(item.input);
        if (known == file_of_input.end())
            throw PlanFileError(item.line,
                                "no file line gives the digest and pages of the input " + in_quotes(item.input));
        FileEntry& file = files[known->second];
        if (item.page > file.plan.page_count)
            throw PlanFileError(item.line, "page " + std::to_string(item.page) + " is beyond the " +
                                               std::to_string(file.plan.page_count) + " pages of " +
                                               in_quotes(item.input) + " (its file line is line " +
                                               std::to_string(file.line) + ")");
        // The first item for a page creates its entry, so pages without matches or areas do not
        // appear in the plan. The file counts pages from 1 and the plan from 0.
        PagePlan& page = file.pages[item.page - 1];
        page.index = item.page - 1;
        if (item.match) page.matches.push_back(std::move(*item.match));
        // Reasons are listed by area once any area of the page has one.
        const bool reasons = !item.reason.empty() || !page.area_reasons.empty();
        // Before the new areas go in, the reasons are filled up with empty ones; afterwards the
        // new places get this line's reason. With two areas without a reason and then one with
        // "x", the list becomes "", "", "x". Doing both steps after the insert would give the new
        // reason to the older areas or lose it.
        if (reasons) page.area_reasons.resize(page.areas.size());
        page.areas.insert(page.areas.end(), item.areas.begin(), item.areas.end());
        if (reasons) page.area_reasons.resize(page.areas.size(), item.reason);
    }

    RedactionPlan plan;
    plan.settings = std::move(*settings);
    // Files keep the order of their file lines, and the map hands over each file's pages by rising
    // index. The entries are emptied by the moves and not used again.
    for (FileEntry& file : files) {
        for (auto& [index, page] : file.pages)
            file.plan.pages.push_back(std::move(page));
        plan.files.push_back(std::move(file.plan));
    }
    return plan;
}

} // namespace umbraveil
