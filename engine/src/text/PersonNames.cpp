// Where the rules stop: a word that is a place, an organisation, a form's next label or a common
// heading word ends a name, so "Maria Garcia Hospital" gives "Maria Garcia" and "Washington
// Mutual" gives nothing; a given name that is also an English word ("Will", "May", "Grant") needs
// a known surname after it. Company and place names that carry a person's name ("Jackson" in
// "Jackson, Mississippi" once a Mr Jackson is known) are the cost of looking everywhere.
#include "text/PersonNames.h"

#include <algorithm>
#include <array>

#include <mupdf/fitz.h>

#include "text/NameData.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// A capitalised word: Maria, McDonald, O'Brien, Jean-Luc.
constexpr const char* kWord =
    R"re((?:\p{Lu}(?:\p{Ll}+(?:\p{Lu}\p{Ll}+)?|['\x{2019}]\p{Lu}\p{Ll}+)(?:-\p{Lu}\p{Ll}+)*))re";
// An initial, as in "John F. Kennedy".
constexpr const char* kInitial = R"re((?:\p{Lu}\.))re";
// A word in capitals, as forms are filled in: GARCIA, O'BRIEN.
constexpr const char* kCapsWord = R"re((?:\p{Lu}(?:\p{Lu}+|['\x{2019}]\p{Lu}{2,})(?:-\p{Lu}+)*))re";
constexpr const char* kTitle = R"re((?:Mr|Mrs|Ms|Mx|Dr|Prof|MR|MRS|MS|MX|DR|PROF)\.?)re";

// Words that end a name or show that capitalised words are no name: places, organisations,
// the labels of the next field of a form, and words that open a letter or a heading.
constexpr auto kNotName = std::to_array<std::string_view>(
    {"Academy", "Act", "Address", "Age", "Agency", "Airport", "Apartments", "Application", "April", "Associates",
     "Avenue", "Award", "Bank", "Beach", "Board", "Boulevard", "Bridge", "Building", "Campus", "Center", "Centre",
     "Church", "City", "Clinic", "Co", "College", "Colleague", "Colleagues", "Committee", "Company", "Corp",
     "Corporation", "Council", "Country", "County", "Court", "Customer", "Date", "Day", "Department", "Drive", "Email",
     "Employee", "Employer", "Estate", "Foundation", "Friday", "Friends", "Fund", "Gender", "Group", "Hall", "Health",
     "Hiring", "Hospital", "Hotel", "House", "Inc", "Institute", "Insurance", "Island", "Lake", "Lane", "Law",
     "Library", "Limited", "LLC", "LLP", "Ltd", "Madam", "Mall", "Manager", "Market", "Medical", "Members", "Ministry",
     "Monday", "Mountain", "Museum", "Mutual", "Number", "Office", "Park", "Partners", "Patient", "Phone", "Place",
     "Plaza", "Position", "Program", "Project", "Road", "Saturday", "School", "Service", "Services", "Sex", "Signature",
     "Sir", "Square", "State", "Station", "Street", "Sunday", "Team", "Telephone", "Thursday", "Title", "Tower",
     "Trust", "Tuesday", "University", "Valley", "Wednesday", "Whom", "Zip", "Re", "Regards",
     // Words of organisations' names.
     "General", "Regional", "Memorial", "National", "International", "Global", "United", "Federal", "Holdings", "Motor",
     "Motors", "Technologies", "Technology", "Energy", "Systems", "Solutions", "Pacific", "Atlantic", "North", "South",
     "East", "West", "Northern", "Southern", "Eastern", "Western", "No", "Nr",
     // Words that follow a person's name in the name of a society, a prize, a place or a band.
     "Abbey", "Air", "Airlines", "Airways", "Army", "Association", "Awards", "Band", "Bay", "Blvd", "Castle",
     "Cathedral", "Club", "Counties", "Cup", "Empire", "Falls", "Gallery", "Games", "Garden", "Gardens", "Harbor",
     "Harbour", "Heights", "Journal", "Kingdom", "Lodge", "Magazine", "Medal", "Navy", "Party", "Playfield", "Port",
     "Press", "Prize", "Province", "Records", "Relief", "Republic", "Reservoir", "River", "Room", "Society", "Springs",
     "Stadium", "Subject", "Theatre", "Theater", "Times", "Township", "Trophy", "Union", "Village",
     // Newspapers, teams, shows and works, which running text names after people and towns.
     "Arena", "Bros", "Chronicle", "Dept", "Festival", "Film", "Herald", "High", "Marathon", "Media", "Movie",
     "Musical", "News", "Orchestra", "Police", "Post", "Productions", "Rail", "Review", "Show", "Studios", "Tribune",
     "Way",
     // Peoples and languages, which the tagger may take for a name at the start of a sentence.
     "American", "British", "English", "French", "German", "Spanish", "Italian", "Chinese", "Japanese", "Russian"});

// Given names that are also common English words, so that alone they say little.
constexpr auto kCommonGiven = std::to_array<std::string_view>(
    {"Will",   "May",    "June",  "August", "Grant",  "Mark",  "Bill",  "Rose",    "Hope", "Faith",
     "Joy",    "Page",   "Dean",  "Chase",  "Hunter", "Art",   "Frank", "Pat",     "Sue",  "Van",
     "Del",    "Long",   "Young", "Gay",    "Guy",    "Miles", "Price", "Ray",     "Rich", "Sky",
     "Summer", "Autumn", "Dawn",  "Eve",    "Ivy",    "Iris",  "Lily",  "Crystal", "Star", "Sunny"});

// Given names that are also places, which running text names far more often than people of
// that name ("Texas Longhorns", "Houston Chronicle", "Chelsea Flower Show").
constexpr auto kPlaceGiven = std::to_array<std::string_view>(
    {"Alabama", "Arizona", "Austin",  "Berlin",    "Boston", "Carolina",  "Chelsea",  "China",    "Dakota",    "Dallas",
     "Denver",  "Florida", "Georgia", "Houston",   "India",  "Indiana",   "Ireland",  "London",   "Montana",   "Nevada",
     "Paris",   "Phoenix", "Sydney",  "Tennessee", "Texas",  "Louisiana", "Missouri", "Virginia", "Washington"});

// Titles that the name lists also hold as given names: before a name they are its title, and
// "Prince William" is boxed as "William".
constexpr auto kTitleGiven = std::to_array<std::string_view>(
    {"Baron", "Bishop", "Captain", "Colonel", "Doctor", "General", "Governor", "Judge", "Justice", "King", "Lady",
     "Major", "Prince", "Princess", "Queen", "Saint", "Sister"});

// MuPDF's simple case mapping, the same on every system and in every locale.
char32_t lower(char32_t c)
{
    return static_cast<char32_t>(fz_tolower(static_cast<int>(c)));
}

bool listed(std::string_view word, const auto& list)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// "GARCIA" as "Garcia", so that the name lists and the stop list know it.
std::string capitalised(std::string_view word)
{
    std::string out;
    bool first = true;
    for (char32_t c : utf8::code_points(word)) {
        utf8::append(out, first ? c : lower(c));
        first = c == '-' || c == '\'' || c == U'\u2019';
    }
    return out;
}

bool not_a_name(std::string_view word)
{
    return listed(capitalised(word), kNotName);
}

struct Word {
    std::size_t begin, end; // bytes in the match
    std::string_view text;
};

// The words of a match, split at white space; a comma or a full stop after a word stays with it.
std::vector<Word> words_of(std::string_view match)
{
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < match.size()) {
        while (i < match.size() && (match[i] == ' ' || match[i] == '\t'))
            ++i;
        const std::size_t begin = i;
        while (i < match.size() && match[i] != ' ' && match[i] != '\t')
            ++i;
        if (i > begin) {
            std::size_t end = i;
            while (end > begin && (match[end - 1] == ',' || match[end - 1] == ':'))
                --end;
            words.push_back({begin, end, match.substr(begin, end - begin)});
        }
    }
    return words;
}

// The words up to the first that cannot be part of a name; how many bytes they take.
std::size_t up_to_stop(std::string_view match, std::size_t least)
{
    const std::vector<Word> words = words_of(match);
    std::size_t kept = 0;
    while (kept < words.size() && !not_a_name(words[kept].text))
        ++kept;
    return kept >= least && kept > 0 ? words[kept - 1].end : 0;
}

// After a known given name, the words that go on the name: a known name, or a capitalised word
// that is no stop word. A given name that is an English word needs a known surname.
std::size_t check_given_first(std::string_view match)
{
    const std::vector<Word> words = words_of(match);
    if (words.size() < 2 || !name_data::is_given_name(words[0].text) || not_a_name(words[0].text) ||
        listed(words[0].text, kTitleGiven))
        return 0;
    const bool weak = listed(words[0].text, kCommonGiven) || listed(words[0].text, kPlaceGiven);
    std::size_t kept = 1;
    for (; kept < words.size(); ++kept) {
        const std::string_view w = words[kept].text;
        const bool initial = w.size() == 2 && w[1] == '.';
        const bool known = name_data::is_surname(w) || name_data::is_given_name(w);
        if (not_a_name(w) || (weak && !known && !initial)) break;
    }
    // An initial cannot end a name.
    while (kept > 1 && words[kept - 1].text.size() == 2 && words[kept - 1].text[1] == '.')
        --kept;
    return kept >= 2 ? words[kept - 1].end : 0;
}

std::size_t check_caps_pair(std::string_view match)
{
    const std::vector<Word> words = words_of(match);
    if (words.size() != 2) return 0;
    const std::string first = capitalised(words[0].text), second = capitalised(words[1].text);
    const bool known = name_data::is_given_name(first) && !listed(first, kCommonGiven) && !not_a_name(first) &&
                       name_data::is_surname(second) && !not_a_name(second);
    return known ? match.size() : 0;
}

std::size_t check_after_cue(std::string_view match)
{
    return up_to_stop(match, 1);
}

// "Dear Hiring Manager," is no name: every word must be one a name can have.
std::size_t check_greeting(std::string_view match)
{
    const std::vector<Word> words = words_of(match);
    for (const Word& w : words)
        if (not_a_name(w.text)) return 0;
    return match.size();
}

const std::vector<Pattern>& rules()
{
    const std::string w = kWord, i = kInitial, caps = kCapsWord, title = kTitle;
    const std::string name = "(?:" + w + "|" + i + ")(?:\\h+(?:" + i + "\\h+)?" + w + "){0,2}";
    const std::string caps_name = caps + "(?:\\h+(?:" + i + "\\h+)?" + caps + "){1,2}";
    const std::string last_first = w + ",\\h*" + w + "(?:\\h+(?:" + i + "|" + w + "))?|" + caps + ",\\h*" + caps;
    const std::string label = "(?i:(?<!\\w)(?:full\\h+name|name|employee|patient|applicant|client|tenant|witness|"
                              "signed(?:\\h+by)?|signature))";
    static const std::vector<Pattern> patterns{
        // After a title: "Dr. Sarah Chen", "Mr J. Smith", "MR. DOE".
        Pattern("(?<!\\w)" + title + "\\h+\\K(?:" + caps_name + "|" + caps + "(?!\\w)|" + name + ")",
                Pattern::Case::Sensitive, check_after_cue),
        // After a form's label and its colon: "Name: Smith, John", "PATIENT: JANE DOE".
        Pattern(label + "\\h*[:\\x{2013}-][\\h_]*(?:" + title + "\\h+)?\\K(?:" + last_first + "|" + caps_name + "|" +
                    name + ")",
                Pattern::Case::Sensitive, check_after_cue),
        // Opening a letter: "Dear Maria,", "Dear Ms. Okafor:".
        Pattern("(?<!\\w)Dear\\h+(?:" + title + "\\h+)?\\K" + name + "(?=\\h*[,:])", Pattern::Case::Sensitive,
                check_greeting),
        // A known given name and the words after it: "Maria Garcia", "John F. Kennedy"; not a
        // saint's town ("St. Louis Cardinals").
        Pattern("(?<![\\w.])(?<!St\\.\\h)(?<!St\\h)" + w + "(?:\\h(?:" + i + "\\h)?" + w + "){1,2}(?!\\w)",
                Pattern::Case::Sensitive, check_given_first),
        // The same in capitals, where headings are written so too: both words must be known
        // names ("JENNIFER WALSH, Plaintiff").
        Pattern("(?<![\\w.])" + caps + "\\h" + caps + "(?!\\w)", Pattern::Case::Sensitive, check_caps_pair),
    };
    return patterns;
}

bool is_caps(std::string_view word)
{
    for (char32_t c : utf8::code_points(word))
        if (lower(c) == c && c != '-' && c != '\'' && c != U'\u2019' && c != '.') return false;
    return true;
}

} // namespace

bool ends_a_name(std::string_view word)
{
    return not_a_name(word);
}

std::vector<std::string> find_person_names(std::string_view page_text)
{
    std::vector<std::string> names;
    for (const Pattern& rule : rules())
        for (std::string& found : rule.find_all(page_text))
            if (std::find(names.begin(), names.end(), found) == names.end()) names.push_back(std::move(found));
    return names;
}

void KnownNames::learn(std::string_view page_text)
{
    for (const std::string& name : find_person_names(page_text))
        add(name);
}

void KnownNames::add(std::string_view name)
{
    std::vector<std::string> forms{std::string(name)};
    std::vector<std::string> words;
    std::string surname;
    const std::size_t comma = name.find(',');
    if (comma != std::string_view::npos) {
        // "Doe, Jane A." is also written "Jane A. Doe".
        surname = utf8::trim(name.substr(0, comma));
        forms.push_back(utf8::trim(name.substr(comma + 1)) + " " + surname);
    } else {
        for (const Word& w : words_of(name))
            words.emplace_back(w.text);
        if (!words.empty()) surname = words.back();
    }
    if (surname.size() >= 2 && surname.find('.') == std::string::npos && !not_a_name(surname)) forms.push_back(surname);
    // A name filled in in capitals may be written normally elsewhere, and the other way round.
    const std::size_t written = forms.size();
    for (std::size_t k = 0; k < written; ++k) {
        std::string other;
        for (const Word& w : words_of(forms[k])) {
            if (!other.empty()) other += ' ';
            other += is_caps(w.text) ? capitalised(w.text) : std::string(w.text);
            if (forms[k][w.end] == ',') other += ',';
        }
        if (other != forms[k]) forms.push_back(other);
    }
    for (std::string& form : forms)
        if (forms_.insert(std::move(form)).second) stale_ = true;
}

void KnownNames::add_tagged(std::string_view name)
{
    const std::vector<Word> words = words_of(name);
    if (words.empty() || name.size() < 2) return;
    const auto capital = [](std::string_view word) {
        const std::vector<char32_t> cps = utf8::code_points(word);
        return !cps.empty() && lower(cps.front()) != cps.front();
    };
    if (!capital(words.front().text) || !capital(words.back().text)) return;
    for (const Word& w : words)
        if (not_a_name(w.text)) return;
    // A short word in capitals alone is an abbreviation far more often than a name ("IT").
    if (words.size() == 1 && is_caps(name) && utf8::code_points(name).size() <= 3) return;
    add(name);
}

const std::vector<Pattern>& KnownNames::patterns() const
{
    if (!stale_) return patterns_;
    std::vector<std::string> ordered(forms_.begin(), forms_.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    constexpr std::size_t kFormsPerPattern = 500;
    patterns_.clear();
    for (std::size_t first = 0; first < ordered.size(); first += kFormsPerPattern) {
        std::string alternation;
        for (std::size_t k = first; k < std::min(ordered.size(), first + kFormsPerPattern); ++k)
            alternation += (alternation.empty() ? "" : "|") + escape_literal(ordered[k]);
        patterns_.emplace_back("(?<!\\w)(?:" + alternation + ")(?!\\w)");
    }
    stale_ = false;
    return patterns_;
}

} // namespace umbraveil
