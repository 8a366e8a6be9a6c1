// Every feature here has its twin in train_person_tagger.py, written to the same letter: a
// feature the two spell differently is one the model never learnt. The golden file the script
// writes beside the model, and the test that tags its sentences here, hold them together.
#include "names/PersonTagger.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>

#include "names/PersonModel.h"
#include "text/NameData.h"
#include "text/PersonNames.h"
#include "text/Utf8.h"

namespace umbraveil::names {
namespace {

// Compared with the output of bare(), so an entry must be in lower case and without its full stop:
// "Dr." is looked up as "dr". The list feeds the title features in prepare() and also tells
// persons() where to cut a title off the front of a name, so a change here affects both.
constexpr auto kTitles = std::to_array<std::string_view>({"agent",        "aunt",
                                                          "baron",        "bishop",
                                                          "brother",      "capt",
                                                          "captain",      "cardinal",
                                                          "chairman",     "chairwoman",
                                                          "chancellor",   "chief",
                                                          "coach",        "col",
                                                          "colonel",      "commissioner",
                                                          "congressman",  "congresswoman",
                                                          "constable",    "councillor",
                                                          "councilman",   "countess",
                                                          "dame",         "deacon",
                                                          "dean",         "det",
                                                          "detective",    "doctor",
                                                          "dr",           "duchess",
                                                          "duke",         "earl",
                                                          "father",       "fr",
                                                          "frau",         "gen",
                                                          "general",      "gov",
                                                          "governor",     "herr",
                                                          "hon",          "honorable",
                                                          "honourable",   "imam",
                                                          "inspector",    "judge",
                                                          "justice",      "king",
                                                          "lady",         "lieutenant",
                                                          "lord",         "lt",
                                                          "madam",        "madame",
                                                          "major",        "mayor",
                                                          "minister",     "miss",
                                                          "mlle",         "mme",
                                                          "monsieur",     "mr",
                                                          "mrs",          "ms",
                                                          "mx",           "nurse",
                                                          "officer",      "pastor",
                                                          "pope",         "president",
                                                          "prince",       "princess",
                                                          "prof",         "professor",
                                                          "queen",        "rabbi",
                                                          "rep",          "representative",
                                                          "rev",          "reverend",
                                                          "saint",        "secretary",
                                                          "sen",          "senator",
                                                          "senor",        "senora",
                                                          "sergeant",     "sgt",
                                                          "sheikh",       "sir",
                                                          "sister",       "superintendent",
                                                          "uncle",        "ambassador",
                                                          "attorney",     "se\xc3\xb1or",
                                                          "se\xc3\xb1ora"});
// Words that name a person when a colon follows them. They are matched against one lower-cased
// token standing right before a ":" token, so an entry of two words would never match.
constexpr auto kLabels = std::to_array<std::string_view>(
    {"name",       "patient",     "employee",   "applicant",  "client",     "tenant",   "witness",   "signed",
     "signature",  "by",          "to",         "from",       "cc",         "attn",     "attention", "plaintiff",
     "plaintiffs", "defendant",   "defendants", "petitioner", "respondent", "author",   "contact",   "manager",
     "supervisor", "physician",   "prepared",   "approved",   "reviewed",   "student",  "guardian",  "parent",
     "spouse",     "beneficiary", "insured",    "claimant",   "member",     "landlord", "buyer",     "seller",
     "owner",      "debtor",      "creditor"});
// Words whose full stop is their own, so that it stays on them ("Mr.", "etc."), as the training
// text has them.
constexpr auto kAbbreviations =
    std::to_array<std::string_view>({"mr",  "mrs", "ms",  "mx",  "dr",  "prof", "st",   "jr", "sr",  "rev",    "gen",
                                     "sen", "gov", "col", "lt",  "sgt", "capt", "hon",  "fr", "det", "etc",    "vs",
                                     "al",  "no",  "inc", "ltd", "co",  "corp", "dept", "mt", "ft",  "messrs", "esq"});

// States, which follow a town that may be named after a person ("Jackson, Mississippi").
constexpr auto kStates = std::to_array<std::string_view>(
    {"Alabama",   "Alaska",    "Arizona",  "Arkansas",  "California",    "Colorado",   "Connecticut", "Delaware",
     "Florida",   "Georgia",   "Hawaii",   "Idaho",     "Illinois",      "Indiana",    "Iowa",        "Kansas",
     "Kentucky",  "Louisiana", "Maine",    "Maryland",  "Massachusetts", "Michigan",   "Minnesota",   "Mississippi",
     "Missouri",  "Montana",   "Nebraska", "Nevada",    "Ohio",          "Oklahoma",   "Oregon",      "Pennsylvania",
     "Tennessee", "Texas",     "Utah",     "Vermont",   "Virginia",      "Washington", "Wisconsin",   "Wyoming",
     "Ontario",   "Quebec",    "England",  "Scotland",  "Wales",         "Ireland",    "France",      "Germany",
     "Italy",     "Spain",     "Canada",   "Australia", "India",         "China"});

// Compares byte for byte. The caller lower-cases the word first for the lists in lower case, while
// kStates is asked with the word as it stands, so "TEXAS" is no state here.
template <std::size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_letter(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Marks count, so that an accent written as a code point of its own does not split its word. The
// code point 0, which sentences_of reads past the end of the text, is none of these and so ends a
// word.
bool is_word_char(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

// The typewriter apostrophe and the typographic one, which are treated alike when tokens are cut
// and when capitals are restored.
bool is_apostrophe(char32_t c)
{
    return c == '\'' || c == U'\u2019';
}

// Maps one code point to one code point by ICU's simple mapping, which does not depend on the
// locale, so the same word gives the same feature on every machine.
std::string lower(std::string_view word)
{
    // Most words are ASCII, where the simple case mapping is the plain one.
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(word);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    for (char32_t c : utf8::code_points(word))
        utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return out;
}

// Reduces a word to its pattern: capitals become X, other letters x, digits d, and the rest stays
// itself, with a run of one kind written once. "McDonald's" gives "XxXx'x", "U.S." gives "X.X."
// and "2024" gives "d". Letters of scripts without case count as x.
std::string shape(std::string_view word)
{
    std::string out;
    std::string last;
    for (char32_t c : utf8::code_points(word)) {
        std::string kind;
        if (c < 0x80) {
            // ASCII, the bulk of the text, without asking ICU.
            kind = c >= 'A' && c <= 'Z'   ? "X"
                   : c >= 'a' && c <= 'z' ? "x"
                   : c >= '0' && c <= '9' ? "d"
                                          : std::string(1, static_cast<char>(c));
            if (kind != last) out += kind;
            last = std::move(kind);
            continue;
        }
        const auto type = u_charType(static_cast<UChar32>(c));
        if (type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER)
            kind = "X";
        else if (is_letter(c))
            kind = "x";
        else if (type == U_DECIMAL_DIGIT_NUMBER)
            kind = "d";
        else
            utf8::append(kind, c);
        // Compared with the kind before and not with the last byte of the output, since a kind
        // outside ASCII can be several bytes long.
        if (kind != last) out += kind;
        last = std::move(kind);
    }
    return out;
}

// Takes a shape, not a word. "NASA" has the shape "X" and passes, "2024" has no X and fails. A
// single capital passes too, so callers that mean more than an initial check the length as well.
bool is_caps(std::string_view shape)
{
    return shape.find('X') != std::string_view::npos && shape.find('x') == std::string_view::npos;
}

// Brings a word in capitals to the spelling the name lists are asked with: "O'BRIEN-SMITH" becomes
// "O'Brien-Smith". The first letter, and one after a hyphen or apostrophe, is kept as it is and
// not raised, so "smith" stays "smith".
std::string capitalised(std::string_view word)
{
    std::string out;
    bool first = true;
    for (char32_t c : utf8::code_points(word)) {
        utf8::append(out, first ? c : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        first = c == '-' || is_apostrophe(c);
    }
    return out;
}

// The first or last `n` code points.
std::string_view head(std::string_view s, std::size_t n)
{
    // Steps by whole code points, so that a prefix never ends in the middle of a UTF-8 sequence. A
    // word shorter than `n` comes back whole.
    std::size_t i = 0;
    for (char32_t c = 0; n > 0 && i < s.size(); --n)
        i += utf8::decode(s, i, c);
    return s.substr(0, i);
}

// Walks back over UTF-8 continuation bytes (10xxxxxx) to the start of each code point. Like
// head(), it returns a view into `s`, which must outlive it.
std::string_view tail(std::string_view s, std::size_t n)
{
    std::size_t i = s.size();
    for (; n > 0 && i > 0; --n) {
        --i;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            --i;
    }
    return s.substr(i);
}

// Counts code points and not bytes: "José" has length 4 with a composed é, though it takes 5
// bytes.
std::size_t length(std::string_view s)
{
    return utf8::code_points(s).size();
}

// Takes off one full stop at most, and none from a token that is just ".", so that "Mr." and "mr"
// meet the same entry in kTitles.
std::string bare(std::string_view word)
{
    if (word.size() > 1 && word.back() == '.') word.remove_suffix(1);
    return lower(word);
}

// Accepts 1500 to 1999 and 2000 to 2099, with one small letter after it if there is one, as
// citations write it: "1998" and "1998a" pass, "1998A" and "1499" do not. The length is checked
// first, which keeps the indexing below in range.
bool is_year(std::string_view w)
{
    if (w.size() != 4 && w.size() != 5) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool century = (w[0] == '1' && w[1] >= '5' && w[1] <= '9') || (w[0] == '2' && w[1] == '0');
    return century && digit(w[2]) && digit(w[3]) && (w.size() == 4 || (w[4] >= 'a' && w[4] <= 'z'));
}

// Says which name lists hold the word: "g" for given names, "s" for surnames, "gs" for both, empty
// for neither. The order of the letters is part of the feature's text and must stay. A word in
// capitals is asked for as "Smith" rather than "SMITH"; a lone capital is left as it is.
std::string kinds(std::string_view word, std::string_view word_shape)
{
    const std::string w = is_caps(word_shape) && length(word) > 1 ? capitalised(word) : std::string(word);
    std::string k;
    if (name_data::is_given_name(w)) k += 'g';
    if (name_data::is_surname(w)) k += 's';
    return k;
}

// These strings are part of the features t1=, t2= and t1sh=, and decode() compares against "O".
// They are literals, so the views decode() keeps of them stay valid from word to word.
const char* tag_name(Tag t)
{
    return t == Tag::O ? "O" : t == Tag::B ? "B" : "I";
}

// False for an empty word and for one that opens with a digit or a mark; WordEvidence counts no
// such word.
bool starts_capital(std::string_view word)
{
    return !word.empty() && shape(head(word, 1)) == "X";
}

} // namespace

// The weights by a 64-bit hash of their feature, in one open-addressed table: a page asks for
// some fifty features a word, and a table of strings made every look-up a walk through memory.
// Two features of the model with the same hash would be told apart by nothing; with some 10^5
// features among 2^64 values that does not happen, and loading checks it.
struct PersonTagger::Weights {
    std::vector<std::uint64_t> keys; // 0: empty
    // Runs in step with `keys`. The three weights stand in the order of Tag's values, because
    // decode() turns the index of the best score straight into a Tag.
    std::vector<std::array<int, 3>> values;
    // The table's size less one. The size is a power of two, so `& mask` does the work of a
    // remainder.
    std::size_t mask = 0;

    // FNV-1a reads bytes one by one, so the parts of a feature hash as the feature spelt whole.
    static std::uint64_t hash(std::initializer_list<std::string_view> parts)
    {
        std::uint64_t h = 1469598103934665603ULL;
        for (std::string_view s : parts)
            for (const char c : s) {
                // The cast gives bytes from 0x80 up the same value whether char is signed or not;
                // without it, words outside ASCII would hash differently from platform to
                // platform.
                h ^= static_cast<unsigned char>(c);
                h *= 1099511628211ULL;
            }
        // 0 marks an empty slot, so a feature that hashes to it is moved to 1.
        return h == 0 ? 1 : h;
    }
    // Linear probing: returns the slot that holds `h`, or the empty one where it would go. The
    // walk stops at nothing else, so the table must keep a slot free, and keys must not be erased,
    // or a chain would break off early.
    std::size_t slot(std::uint64_t h) const
    {
        std::size_t k = static_cast<std::size_t>(h) & mask;
        while (keys[k] != 0 && keys[k] != h)
            k = (k + 1) & mask;
        return k;
    }
    // Null for a feature the model has no weights for, which add_weights takes as nothing to add.
    const std::array<int, 3>* find(std::initializer_list<std::string_view> feature) const
    {
        const std::size_t k = slot(hash(feature));
        return keys[k] == 0 ? nullptr : &values[k];
    }
};

PersonTagger::PersonTagger(std::string_view model) : weights_(std::make_unique<Weights>())
{
    // An upper bound on the features: a last line may lack its newline, hence the 1, and comment
    // lines are counted along.
    const auto lines = static_cast<std::size_t>(std::count(model.begin(), model.end(), '\n')) + 1;
    std::size_t size = 1;
    // Leaves about a fifth of the slots free to keep the probing short: 100 lines ask for 125
    // slots and get 128.
    while (size < lines + lines / 4)
        size *= 2;
    weights_->keys.assign(size, 0);
    weights_->values.assign(size, {});
    weights_->mask = size - 1;
    std::size_t at = 0;
    while (at < model.size()) {
        std::size_t end = model.find('\n', at);
        if (end == std::string_view::npos) end = model.size();
        const std::string_view line = model.substr(at, end - at);
        at = end + 1;
        // The last tab, so that a tab inside the feature's own text stays part of it.
        const std::size_t tab = line.rfind('\t');
        // A '#' at the start can mark a comment because every feature prepare() and decode() ask
        // for begins with a letter.
        if (line.empty() || line[0] == '#' || tab == std::string_view::npos) continue;
        std::array<int, 3> w{};
        std::size_t k = tab + 1;
        // Reads three whole numbers with one character between each two, whatever it is. "5 -2 7"
        // gives 5, -2 and 7; a number that is missing at the end of the line reads as 0.
        for (int& v : w) {
            const bool negative = k < line.size() && line[k] == '-';
            if (negative) ++k;
            int n = 0;
            while (k < line.size() && line[k] >= '0' && line[k] <= '9')
                n = n * 10 + (line[k++] - '0');
            v = negative ? -n : n;
            ++k;
        }
        const std::uint64_t h = Weights::hash({line.substr(0, tab)});
        const std::size_t slot = weights_->slot(h);
        // slot() returns a filled slot just when its hash equals `h`, so this also stops a model
        // that lists the same feature twice.
        if (weights_->keys[slot] != 0) throw std::logic_error("two features of the person model share a hash");
        weights_->keys[slot] = h;
        weights_->values[slot] = w;
        ++count_;
    }
}

// Defined here, where Weights is a complete type, as the unique_ptr needs it to be when it deletes
// one.
PersonTagger::~PersonTagger() = default;

// Built at the first call and then shared; the language makes that initialisation happen once even
// with several threads. The model's text is a temporary that lives until the constructor returns,
// which is enough, as the tagger keeps hashes and numbers and no view into the text.
const PersonTagger& PersonTagger::built_in()
{
    static const PersonTagger tagger(person_model());
    return tagger;
}

std::size_t PersonTagger::feature_count() const
{
    return count_;
}

// Adds up, for each word, the weights of all features that depend on the words alone. Those that
// depend on the tags before it or on the rest of the document are left to decode(), so one
// Prepared serves both passes over a sentence.
PersonTagger::Prepared PersonTagger::prepare(const std::vector<std::string>& words) const
{
    const std::size_t n = words.size();
    Prepared p;
    std::vector<std::string> low(n), kind(n);
    std::vector<char> title(n);
    p.shape.resize(n);
    p.score.assign(n, {});
    // A loop of its own, because the features of a word look up to two words ahead and need those
    // values ready.
    for (std::size_t i = 0; i < n; ++i) {
        low[i] = lower(words[i]);
        p.shape[i] = shape(words[i]);
        kind[i] = kinds(words[i], p.shape[i]);
        title[i] = listed(kTitles, bare(words[i]));
    }
    const std::vector<std::string>& shp = p.shape;
    // The neighbour `step` words away, or `pad` beyond either end. The index is made signed first,
    // since 0 less 1 would wrap round as a std::size_t.
    auto at = [&](const std::vector<std::string>& seq, std::size_t i, int step, std::string_view pad) {
        const auto k = static_cast<std::ptrdiff_t>(i) + step;
        return k >= 0 && k < static_cast<std::ptrdiff_t>(n) ? std::string_view(seq[static_cast<std::size_t>(k)]) : pad;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::array<std::int32_t, 3>& score = p.score[i];
        // Each feature is hashed from its parts and looked up: no string is made per feature.
        auto feature = [&](std::initializer_list<std::string_view> parts) { add_weights(parts, score); };
        const std::string &w = words[i], &lw = low[i], &sh = shp[i];
        // The bias: it fires for every word and so carries how common each tag is.
        feature({"b"});
        feature({"w=", w});
        feature({"l=", lw});
        feature({"sh=", sh});
        // A short word repeats itself under the longer prefixes and suffixes: "of" gives p2=of and
        // p3=of. The key in front keeps those apart.
        feature({"p1=", head(lw, 1)});
        feature({"p2=", head(lw, 2)});
        feature({"p3=", head(lw, 3)});
        feature({"s1=", tail(lw, 1)});
        feature({"s2=", tail(lw, 2)});
        feature({"s3=", tail(lw, 3)});
        feature({"l-1=", at(low, i, -1, "<s>")});
        feature({"l+1=", at(low, i, 1, "</s>")});
        feature({"l-2=", at(low, i, -2, "<s>")});
        feature({"l+2=", at(low, i, 2, "</s>")});
        feature({"sh-1=", at(shp, i, -1, "<s>")});
        feature({"sh+1=", at(shp, i, 1, "</s>")});
        // The shapes of three words in a row: for "Lee" in "Mr Lee ran" it is "shs=Xx|Xx|x".
        feature({"shs=", at(shp, i, -1, "<s>"), "|", sh, "|", at(shp, i, 1, "</s>")});
        feature({"l-1sh=", at(low, i, -1, "<s>"), "|", sh});
        feature({"shl+1=", sh, "|", at(low, i, 1, "</s>")});
        if (i == 0) feature({"first|", sh});
        // The length is asked so that "I", "A" and bare initials do not count as words in
        // capitals.
        if (length(w) > 1 && is_caps(sh)) feature({"caps"});
        if (!kind[i].empty()) {
            feature({"k=", kind[i]});
            feature({"ksh=", kind[i], "|", sh});
        }
        if (i > 0 && !kind[i - 1].empty()) feature({"k-1=", kind[i - 1]});
        if (i + 1 < n && !kind[i + 1].empty()) feature({"k+1=", kind[i + 1]});
        if (title[i]) feature({"title"});
        if (i > 0 && title[i - 1]) feature({"title-1|", sh});
        if (i > 1 && title[i - 2]) feature({"title-2|", sh});
        // In "Patient: John Smith" the tokens are "Patient", ":", "John", "Smith", so "John" gets
        // label-1 and "Smith" gets label-2 from the line below.
        if (i > 1 && words[i - 1] == ":" && listed(kLabels, low[i - 2])) feature({"label-1|", sh});
        if (i > 2 && words[i - 2] == ":" && listed(kLabels, low[i - 3])) feature({"label-2|", sh});
        // The shape of a citation, "Smith (1998)"; the next line takes "Smith, 1998". The bracket
        // and the year are tokens of their own, which is why two words ahead are read.
        if (i + 2 < n && words[i + 1] == "(" && is_year(words[i + 2])) feature({"cite(year)|", sh});
        if (i + 2 < n && words[i + 1] == "," && is_year(words[i + 2])) feature({"cite,year|", sh});
        // Both spellings occur: sentences_of leaves the stop on "al." because it is listed as an
        // abbreviation, and text without the stop gives "al".
        if (i + 2 < n && low[i + 1] == "et" && (low[i + 2] == "al" || low[i + 2] == "al.")) feature({"etal|", sh});
        if (i + 2 < n && words[i + 1] == "," && shp[i + 2].starts_with("X")) feature({"comma-cap|", sh});
    }
    return p;
}

// A template because prepare() sums into 32-bit integers and decode() into long. A feature unknown
// to the model leaves the score as it was.
template <typename Score>
void PersonTagger::add_weights(std::initializer_list<std::string_view> feature, Score& score) const
{
    const std::array<int, 3>* found = weights_->find(feature);
    if (!found) return;
    for (std::size_t c = 0; c < 3; ++c)
        score[c] += (*found)[c];
}

std::vector<Tag> PersonTagger::tag(const std::vector<std::string>& words) const
{
    return decode(words, prepare(words), nullptr, nullptr);
}

// Both passes for one sentence: it is tagged alone first, and those tags are then used to take the
// sentence's own share out of `document`.
std::vector<Tag> PersonTagger::tag(const std::vector<std::string>& words, const WordEvidence& document) const
{
    const Prepared prepared = prepare(words);
    return tag(words, prepared, tag(words, prepared), document);
}

std::vector<Tag> PersonTagger::tag(const std::vector<std::string>& words, const Prepared& prepared) const
{
    return decode(words, prepared, nullptr, nullptr);
}

// The second pass. `first` must be the tags with which this sentence was added to `document`, for
// decode() subtracts the same counts again; otherwise a sentence would confirm its own guess or
// lose evidence that came from elsewhere.
std::vector<Tag> PersonTagger::tag(const std::vector<std::string>& words, const Prepared& prepared,
                                   const std::vector<Tag>& first, const WordEvidence& document) const
{
    WordEvidence own;
    own.add(words, first);
    return decode(words, prepared, &document, &own);
}

// Goes from left to right and settles each tag at once; the choice then enters the features of the
// next two words and is not revisited. `document` and `own` are given together or both null.
std::vector<Tag> PersonTagger::decode(const std::vector<std::string>& words, const Prepared& prepared,
                                      const WordEvidence* document, const WordEvidence* own) const
{
    std::vector<Tag> tags;
    tags.reserve(words.size());
    std::string_view prev = "<s>", prev2 = "<s>";
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::array<long, 3> score{prepared.score[i][0], prepared.score[i][1], prepared.score[i][2]};
        auto feature = [&](std::initializer_list<std::string_view> parts) { add_weights(parts, score); };
        const std::string& sh = prepared.shape[i];
        if (document) {
            const std::array<int, 3> all = document->of(words[i]), mine = own->of(words[i]);
            // What the rest of the document says about the word. If "Jackson" was tagged as a
            // person three times in all and once in this sentence, 2 remain and d=P fires; with 1
            // and 1 nothing does. The features ask whether there is evidence, not how much.
            const int person = all[0] - mine[0], last = all[1] - mine[1], none = all[2] - mine[2];
            if (person > 0) feature({"d=P"});
            if (last > 0) feature({"d=L"});
            if (none > 0) feature({"d=O"});
            if (person > 0 && none > 0) feature({"d=PO"});
        }
        feature({"t1=", prev});
        feature({"t2=", prev2, prev});
        feature({"t1sh=", prev, "|", sh});
        // An I cannot follow an O; ties go to the earlier tag.
        std::size_t best = 0;
        for (std::size_t c = 1; c < 3; ++c)
            if (!(c == 2 && prev == "O") && score[c] > score[best]) best = c;
        tags.push_back(static_cast<Tag>(best));
        prev2 = prev;
        prev = tag_name(tags.back());
    }
    return tags;
}

// Counts three things for a word with a capital, spelt exactly so: tagged as part of a name,
// tagged as the last word of a name of several words, and left outside. After "John Smith" tagged
// B I, both words have the first count and "Smith" the second. `tags` must be as long as `words`.
void WordEvidence::add(const std::vector<std::string>& words, const std::vector<Tag>& tags)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!starts_capital(words[i])) continue;
        std::array<int, 3>& c = counts_[words[i]];
        if (tags[i] != Tag::O) {
            ++c[0];
            if (tags[i] == Tag::I && (i + 1 == tags.size() || tags[i + 1] != Tag::I)) ++c[1];
        } else if (i > 0) {
            // The first word of a sentence is left out, since its capital may come from its place
            // and is no sign against a name.
            ++c[2];
        }
    }
}

// Looks the word up without adding it; one never counted gives three zeros, and so no evidence
// either way.
std::array<int, 3> WordEvidence::of(const std::string& word) const
{
    const auto found = counts_.find(word);
    return found == counts_.end() ? std::array<int, 3>{} : found->second;
}

// Cuts the text into tokens and groups them into sentences. A sentence ends at a ".", "!" or "?"
// token, at the end of a short line, or at 120 tokens. Each token keeps its byte range in `text`,
// from which persons() later takes the name as written. add_text() and persons() both call this on
// the same text and rely on getting the same result.
std::vector<std::vector<Token>> sentences_of(std::string_view text)
{
    constexpr std::size_t kShortLine = 8, kLongest = 120;
    // Starts with one empty sentence so that back() is valid throughout. end_sentence never opens
    // a second empty one, and the last is dropped at the end if it stayed empty, so no sentence
    // returned is empty and an empty text returns none.
    std::vector<std::vector<Token>> sentences(1);
    std::size_t on_line = 0;
    auto end_sentence = [&] {
        if (!sentences.back().empty()) sentences.emplace_back();
    };
    // Gives 0 past the end, which counts as no word character, so the look-aheads below need no
    // bounds check of their own.
    auto code_at = [&](std::size_t i) {
        char32_t c = 0;
        if (i < text.size()) utf8::decode(text, i, c);
        return c;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t next = i + utf8::decode(text, i, c);
        if (c == '\n') {
            const std::vector<Token>& s = sentences.back();
            // A line of one to seven tokens is taken as a heading, a field or a cell and ends its
            // sentence; a longer one is running text that goes on below. A sentence that stops at
            // a colon goes on too, so that "Name:" and the name on the next line stay together for
            // the label features. A blank line has no tokens and ends nothing.
            if (on_line > 0 && on_line < kShortLine && !(s.size() > 0 && s.back().text == ":")) end_sentence();
            on_line = 0;
            i = next;
            continue;
        }
        if (utf8::is_space(c)) {
            i = next;
            continue;
        }
        Token token;
        token.begin = i;
        if (is_word_char(c)) {
            std::size_t k = next;
            while (k < text.size()) {
                char32_t d = 0;
                const std::size_t after = k + utf8::decode(text, k, d);
                if (is_word_char(d)) {
                    k = after;
                    continue;
                }
                const char32_t e = code_at(after);
                // "'s" at a word's end is the possessive, a token of its own.
                if (is_apostrophe(d) && (e == 's' || e == 'S') && !is_word_char(code_at(after + 1))) break;
                // A hyphen, apostrophe or full stop stays inside a word when a word character
                // follows: "Jean-Luc", "O'Brien", "J.R". A comma does not, so "1,000" makes three
                // tokens.
                if ((d == '-' || is_apostrophe(d) || d == '.') && is_word_char(e) && e != 0) {
                    k = after;
                    continue;
                }
                break;
            }
            std::string_view word = text.substr(i, k - i);
            // The stop is kept on a single character ("J."), on a word with a stop inside ("U.S.")
            // and on an abbreviation ("Mr."). It is then no "." token, so the sentence goes on and
            // "Mr. Lee" is not torn apart. After other words the stop becomes a token of its own.
            if (k < text.size() && text[k] == '.' &&
                (length(word) == 1 || word.find('.') != std::string_view::npos || listed(kAbbreviations, lower(word))))
                ++k;
            token.end = k;
        } else if (is_apostrophe(c) && (code_at(next) == 's' || code_at(next) == 'S') &&
                   !is_word_char(code_at(next + 1))) {
            // The word before stopped short of its apostrophe, so "Smith's" gives "Smith" and
            // "'s", and the name is the same word with or without the possessive. One byte is
            // added for the s, which is ASCII.
            token.end = next + 1;
        } else {
            token.end = next;
        }
        token.text = std::string(text.substr(token.begin, token.end - token.begin));
        i = token.end;
        const bool stop = token.text == "." || token.text == "!" || token.text == "?";
        sentences.back().push_back(std::move(token));
        ++on_line;
        // The cap keeps text without full stops, such as a long table, from becoming one endless
        // sentence.
        if (stop || sentences.back().size() >= kLongest) end_sentence();
    }
    if (sentences.back().empty()) sentences.pop_back();
    return sentences;
}

namespace {

// Keeps the order and the number of tokens, so a position among the tags is also a position in the
// sentence.
std::vector<std::string> words_of(const std::vector<Token>& sentence)
{
    std::vector<std::string> words;
    words.reserve(sentence.size());
    for (const Token& t : sentence)
        words.push_back(t.text);
    return words;
}

// Whether a sentence has a word that begins with a capital, in either sense the two passes ask
// it: the evidence counts only such words, and a name the document step keeps starts and ends
// with one. A sentence without any gives the same nothing whether it is tagged or not, so it is
// not; most of a dense page's short lines are such sentences.
bool may_name(const std::vector<Token>& sentence)
{
    // add_text() and persons() both skip by this test, and persons() steps through tagged_ by it,
    // so the two must use the same one. The last condition also takes characters that have a small
    // form without being letters, such as the Roman numeral Ⅳ.
    return std::any_of(sentence.begin(), sentence.end(), [](const Token& t) {
        if (t.text.empty()) return false;
        char32_t c = 0;
        utf8::decode(t.text, 0, c);
        const auto type = u_charType(static_cast<UChar32>(c));
        return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER ||
               static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) != c;
    });
}

} // namespace

// The first pass: tags each sentence alone and adds the result to the evidence of the whole
// document. Add every text before calling persons(), whose second pass sees just the evidence
// gathered up to then.
void DocumentPersons::add_text(std::string_view text)
{
    for (const std::vector<Token>& sentence : sentences_of(text)) {
        if (!may_name(sentence)) continue;
        const std::vector<std::string> words = words_of(sentence);
        Tagged tagged{PersonTagger::built_in().prepare(words), {}};
        tagged.first = PersonTagger::built_in().tag(words, tagged.prepared);
        evidence_.add(words, tagged.first);
        tagged_.push_back(std::move(tagged));
    }
    // The text is kept because the tokens are not: persons() cuts it again and takes the names
    // from it.
    texts_.emplace_back(text);
}

std::vector<std::string> DocumentPersons::persons() const
{
    std::vector<std::string> found;
    std::size_t next = 0;
    for (const std::string& text : texts_) {
        for (const std::vector<Token>& sentence : sentences_of(text)) {
            if (!may_name(sentence)) continue;
            // tagged_ holds an entry just for sentences that passed may_name, so `next` may move
            // on only after that test.
            const Tagged& tagged = tagged_[next++];
            const std::vector<Tag> tags =
                PersonTagger::built_in().tag(words_of(sentence), tagged.prepared, tagged.first, evidence_);
            for (std::size_t start = 0; start < tags.size(); ++start) {
                if (tags[start] != Tag::B) continue;
                std::size_t e = start + 1;
                while (e < tags.size() && tags[e] == Tag::I)
                    ++e;
                // A title the tagger took in is no part of the name, nor what stands before it
                // ("Texas Coach Darrell").
                std::size_t b = start;
                // Stops before the last word, so something is left even if that word is also a
                // title: "Mr King" becomes "King". The last title found wins, which drops "Texas"
                // along with "Coach".
                for (std::size_t k = start; k + 1 < e; ++k)
                    if (listed(kTitles, bare(sentence[k].text))) b = k + 1;
                // "St. Louis Cardinals" is a town's; a state before capitalised words is the
                // name of its team, paper or school ("Texas Longhorns"), unless it is a given name
                // too ("Virginia Woolf").
                const bool saint = b > 0 && (sentence[b - 1].text == "St." || sentence[b - 1].text == "St");
                // Asks for a second word, as a state standing alone is handled with the places
                // below.
                const bool state_first =
                    e > b + 1 && listed(kStates, sentence[b].text) && !name_data::is_given_name(sentence[b].text);
                if (saint || state_first) continue;
                // A word in capitals after a name in letter case is the next column's ("IT").
                const bool mixed = !is_caps(shape(sentence[b].text));
                // "Ann Lee IT" becomes "Ann Lee"; an initial at the end goes the same way. The
                // first word is never cut, and a name that begins in capitals, or with an initial
                // such as "J.", is not trimmed at all.
                while (mixed && e > b + 1 && is_caps(shape(sentence[e - 1].text)))
                    --e;
                // A comma inside makes "Last, First" when a given name follows it; otherwise it is
                // two things in a row ("Jackson, Mississippi").
                bool two_things = false;
                // One comma not followed by a given name is enough to drop the whole run. "SMITH,
                // JOHN" is kept, as "JOHN" is looked up as "John".
                for (std::size_t k = b; k + 1 < e; ++k)
                    if (sentence[k].text == ",") {
                        const std::string& after = sentence[k + 1].text;
                        two_things =
                            two_things || !name_data::is_given_name(is_caps(shape(after)) ? capitalised(after) : after);
                    }
                // A town named after its state, or a state alone, is a place.
                const bool place =
                    (e + 1 < sentence.size() && sentence[e].text == "," && listed(kStates, sentence[e + 1].text)) ||
                    (e == b + 1 && listed(kStates, sentence[b].text));
                // A lone state is dropped even if it is a given name as well: "Virginia" goes,
                // though "Virginia Woolf" passed the test above.
                if (two_things || place) continue;
                // "Johnson & Johnson", "Florence Nightingale Hospital": a name in an organisation's.
                const bool before_and = b > 0 && sentence[b - 1].text == "&";
                // `e` may be the end of the sentence, so each look at the word after the name
                // checks the bound first.
                const bool after_and = e < sentence.size() && sentence[e].text == "&";
                if (before_and || after_and || (e < sentence.size() && ends_a_name(sentence[e].text))) continue;
                std::string name;
                // Takes the stretch from the text and does not join the tokens, so that "O'Brien,
                // J." keeps its own spacing. A run of white space becomes one space, which mends a
                // name broken over two lines. The stretch begins with a token, never with a space,
                // so name.back() has a character to look at.
                for (char32_t c : utf8::code_points(
                         std::string_view(text).substr(sentence[b].begin, sentence[e - 1].end - sentence[b].begin))) {
                    if (!utf8::is_space(c))
                        utf8::append(name, c);
                    else if (name.back() != ' ')
                        name += ' ';
                }
                // Compares the exact spelling: "Ann Lee" found twice is listed once, while "ANN
                // LEE" and "Lee, Ann" are entries of their own.
                if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(std::move(name));
            }
        }
    }
    return found;
}

} // namespace umbraveil::names
