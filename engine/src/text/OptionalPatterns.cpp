// Each pattern finds the shape; its check throws out what the shape alone lets through (an IBAN
// with a wrong check digit, an octet above 255, a day 42), so that a reference number, a version
// string or a timestamp stays readable.
#include "text/OptionalPatterns.h"

#include <arpa/inet.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace umbraveil {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// What a number written for callers abroad may look like where the numbering plans have no
// answer (a country code they do not know): "+", or "00" where a phone is dialled from abroad, a
// country code, then groups of digits apart by one space, full stop or hyphen; one group may
// stand in brackets, and the trunk "(0)" of a number written for callers at home may follow the
// country code.
constexpr const char* kIntlPhoneShape = R"re((?:\+|00)[1-9]\d{0,2})re"
                                        R"re((?:[ .-](?:\(0\)[ .-]?)?(?:\(\d{1,5}\)|\d{1,8})){2,5}(?!\d))re";

// Keeps as many groups of that shape as make a phone number: 8 to 15 digits in all, at most one
// group in brackets besides the trunk; a group that makes it too long is left out (a year after
// the number), and so is a separator it would end on.
std::size_t check_intl_phone_shape(std::string_view match)
{
    std::size_t best = 0;
    int digits = 0, brackets = 0;
    // The "00" that stands for "+" is not one of the number's digits.
    for (std::size_t i = match.substr(0, 2) == "00" ? 2 : 0; i < match.size(); ++i) {
        const char c = match[i];
        if (match.substr(i, 3) == "(0)") {
            i += 2;
            continue;
        }
        if (c == '(') ++brackets;
        if (is_digit(c)) ++digits;
        const bool last_digit =
            is_digit(c) && (i + 1 == match.size() || (!is_digit(match[i + 1]) && match[i + 1] != ')'));
        if ((last_digit || c == ')') && digits >= 8 && digits <= 15 && brackets <= 1) best = i + 1;
    }
    return best;
}

// Where a number dialled from abroad may start ("+", "(+", or "00" before a country code), and
// what may follow it in a number: digits, spaces and the punctuation numbers are written with,
// and an extension. Not after a digit, a letter or a "+", nor after a digit and one separator
// (the tail of a longer number). The check says how much of it is a number; the first word or
// comma ends what it is shown, since the library's cost grows with the text it reads.
constexpr const char* kIntlPhoneStart =
    R"re((?<![\d+\w])(?<!\d[ .-])(?:\(?\+|00(?=[1-9]))[1-9][\d\h()\[\].\/~\-\x{2010}-\x{2015}\x{2212}]{0,40})re"
    R"re((?:\h*(?i:ext(?:ension)?\.?|x|\#)\h*\d{1,7})?)re";

const i18n::phonenumbers::PhoneNumberUtil& phone_util()
{
    // The library's own instance: thread-safe, its metadata compiled in.
    return *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
}

// How many bytes of `text` from its start the numbering plans take as one valid number, or 0.
std::size_t valid_number_at_start(const std::string& text)
{
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    // "ZZ": no home country, so only numbers written with their country code are taken. A few
    // tries are enough, since only a number at the start counts.
    PhoneNumberMatcher matcher(phone_util(), text, "ZZ", PhoneNumberMatcher::VALID, 4);
    PhoneNumberMatch match;
    if (!matcher.HasNext() || !matcher.Next(&match)) return 0;
    // A "00" read as "+" stands one byte further on.
    const int start = match.start();
    if (start > 1 || text.find('+') < static_cast<std::size_t>(start)) return 0;
    return static_cast<std::size_t>(start + match.length());
}

// Whether the digits after "+" or "00" begin with a country code the numbering plans know.
bool known_country_code(std::string_view number)
{
    const std::size_t first = number.find_first_of("123456789");
    int code = 0;
    for (std::size_t i = first; i < number.size() && i < first + 3 && is_digit(number[i]); ++i) {
        code = code * 10 + (number[i] - '0');
        std::string region;
        phone_util().GetRegionCodeForCountryCode(code, &region);
        if (region != "ZZ") return true;
    }
    return false;
}

// The numbering plans decide: the longest start, ending after a digit, that the library takes
// as one valid number; where the digits that follow spoil the whole (a year after the number),
// shorter starts are asked. Where the country code is one the plans do not know, the shape
// alone decides.
std::size_t judge_intl_phone(std::string_view window)
{
    // The shortest numbers in any plan have six digits with their country code; fewer (an
    // employee number "00220") are not worth the library's time.
    const std::size_t prefix = window.substr(0, 2) == "00" ? 2 : 0;
    if (std::count_if(window.begin() + static_cast<std::ptrdiff_t>(prefix), window.end(), is_digit) < 6) return 0;
    std::string text(window);
    // The library knows only "+"; "00" becomes " +", the same length, so offsets stay.
    if (text.compare(0, 2, "00") == 0) text.replace(0, 2, " +");
    std::vector<std::size_t> ends;
    int digits = 0;
    for (std::size_t i = 0; i < text.size() && digits <= 20; ++i) {
        if (!is_digit(text[i])) continue;
        ++digits;
        if (i + 1 == text.size() || !is_digit(text[i + 1])) ends.push_back(i + 1);
    }
    for (auto end = ends.rbegin(); end != ends.rend(); ++end)
        if (const std::size_t taken = valid_number_at_start(text.substr(0, *end))) return taken;
    if (known_country_code(window)) return 0;
    static const Pattern shape(std::string("^") + kIntlPhoneShape);
    const auto spans = shape.spans(window);
    return spans.empty() ? 0 : check_intl_phone_shape(window.substr(0, spans.front().second));
}

// The same number stands on many pages (a letterhead, a signature): each thread remembers what
// the plans said of the texts it has asked about, up to a bound, so a repeated number costs one
// library call.
std::size_t check_intl_phone(std::string_view window)
{
    constexpr std::size_t kRemembered = 4096;
    thread_local std::unordered_map<std::string, std::size_t> judged;
    std::string key(window);
    if (const auto known = judged.find(key); known != judged.end()) return known->second;
    if (judged.size() >= kRemembered) judged.clear();
    const std::size_t taken = judge_intl_phone(window);
    judged.emplace(std::move(key), taken);
    return taken;
}

const std::map<std::string, int, std::less<>>& iban_lengths()
{
    static const std::map<std::string, int, std::less<>> lengths{
        {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
        {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DK", 18}, {"DO", 28},
        {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23},
        {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
        {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20},
        {"LV", 21}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NL", 18},
        {"NO", 15}, {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"SA", 24},
        {"SC", 31}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"ST", 25}, {"SV", 28}, {"TL", 23}, {"TN", 24},
        {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}};
    return lengths;
}

// Two letters, two check digits, then letters and digits, written whole or in groups of four.
constexpr const char* kIban =
    R"re((?<![\w])[A-Z]{2}\d{2}(?:[A-Z0-9]{4}| [A-Z0-9]{4}){1,7}(?: ?[A-Z0-9]{1,3})?(?!\w))re";

// The longest start of the match that is the country's length and passes the check; a group of
// the next word ("DE89 3704 0044 0532 0130 00 BANK") is not part of it.
std::size_t check_iban(std::string_view match)
{
    const auto length = iban_lengths().find(match.substr(0, 2));
    if (length == iban_lengths().end()) return 0;
    int count = 0;
    for (std::size_t i = 0; i < match.size(); ++i) {
        if (match[i] == ' ') continue;
        if (++count == length->second) {
            const bool whole = i + 1 == match.size() || match[i + 1] == ' ';
            return whole && is_valid_iban(match.substr(0, i + 1)) ? i + 1 : 0;
        }
    }
    return 0;
}

// A cue that a date of birth follows, then, on the same line or the next (the line below a form
// label), a date as people write one: numbers apart by slashes, full stops (a space may follow
// them, "03. 11. 1982") or hyphens, day or month first, or the year first; or the month's name
// before or after the day ("3rd of November, 1982", "3-Nov-1982", "3. November 1982",
// "Nov. 3, 1982"). The cue stays readable.
const std::string& dob_expression()
{
    static const std::string months = "(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|"
                                      "aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\\.?";
    static const std::string day = "(?:0?[1-9]|[12]\\d|3[01])(?:st|nd|rd|th|\\.)?";
    static const std::string apart = "(?:\\h*[/-]\\h*|\\h+)";
    static const std::string date =
        "(?:\\d{1,2}([/.-])\\h?\\d{1,2}\\g{-1}\\h?(?:\\d{4}|\\d{2})|\\d{4}([/.-])\\d{1,2}\\g{-1}\\d{1,2}|" + day +
        apart + "(?:of\\h+)?" + months + ",?" + apart + "\\d{4}|" + months + "\\h+" + day + ",?\\h+\\d{4})" +
        "(?![\\w/.-]\\d)(?!\\w)";
    static const std::string cue = "(?<!\\w)(?:date\\h+of\\h+birth|birth\\h*date|d\\.?\\h?o\\.?\\h?b\\b\\.?|"
                                   "born(?:\\h+on)?)";
    static const std::string expression = "(?i)" + cue + "[^\\d\\n]{0,30}?(?:\\n\\n?\\h*)?\\K" + date;
    return expression;
}

// The month a word names (its first three letters), or 0.
int month_named(std::string word)
{
    static constexpr std::array<const char*, 12> names{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3) return 0;
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (word.compare(0, 3, names[i]) == 0) return static_cast<int>(i) + 1;
    return 0;
}

// Whether the day is one the month has in that year; a year of two digits is a leap year when
// it divides by four, as it does in either century.
bool real_date(int year, int month, int day, bool two_digit_year)
{
    static constexpr std::array<int, 12> days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[static_cast<std::size_t>(month - 1)]) return false;
    if (!two_digit_year && (year < 1880 || year > 2100)) return false;
    const bool leap = year % 4 == 0 && (two_digit_year || year % 100 != 0 || year % 400 == 0);
    return month != 2 || day <= 28 || leap;
}

// A date is boxed only when it is one the calendar has: 30 February, a 13th month or a day 42 is
// some other number. Day and month may come in either order, since the same form is filled in
// both ways; a date that is real in either is a date of birth, and leaving it readable would
// cost more than a box over a reference that looks like one.
std::size_t check_dob(std::string_view match)
{
    std::vector<std::pair<int, int>> numbers; // value and width
    int month = 0;
    for (std::size_t i = 0; i < match.size();) {
        const std::size_t start = i;
        if (is_digit(match[i])) {
            int value = 0;
            for (; i < match.size() && is_digit(match[i]); ++i)
                value = value * 10 + (match[i] - '0');
            numbers.emplace_back(value, static_cast<int>(i - start));
        } else if (std::isalpha(static_cast<unsigned char>(match[i]))) {
            while (i < match.size() && std::isalpha(static_cast<unsigned char>(match[i])))
                ++i;
            if (const int named = month_named(std::string(match.substr(start, i - start)))) month = named;
        } else {
            ++i;
        }
    }
    bool real = false;
    if (month != 0 && numbers.size() == 2) {
        real = real_date(numbers[1].first, month, numbers[0].first, false);
    } else if (month == 0 && numbers.size() == 3) {
        const auto [a, a_width] = numbers[0];
        const auto [b, b_width] = numbers[1];
        const auto [c, c_width] = numbers[2];
        if (a_width == 4)
            real = real_date(a, b, c, false);
        else
            real = real_date(c, b, a, c_width == 2) || real_date(c, a, b, c_width == 2);
    }
    return real ? match.size() : 0;
}

// Four numbers of up to three digits apart by full stops, each 0 to 255, not inside a longer
// dotted number (an outline number) nor after a letter. A version or a clause is numbered the
// same way: after "v", "version", "release", "build", "section" or "clause", or with a suffix
// ("1.2.3.4-beta"), the quad is passed over whole, so that no part of it is taken either.
constexpr const char* kIpv4 =
    R"re((?i:(?<!\w)(?:v|ver|version|release|build|section|sect|sec|clause|§)\.?:?\h*)(?:\d{1,3}\.){3}\d{1,3})re"
    R"re((*SKIP)(*FAIL)|(?<![\w.])(?:\d{1,3}\.){3}\d{1,3}(?!\.?\d)(?![-+~_]?\p{L}))re";

bool is_ipv4(std::string_view text)
{
    in_addr address{};
    const std::string s(text);
    return ::inet_pton(AF_INET, s.c_str(), &address) == 1;
}

// Hexadecimal groups apart by colons, perhaps ending in a dotted quad; judged by the system's
// own address parser, so a time of day ("10:15:30") or "std::vector" never passes.
constexpr const char* kIpv6 = R"re((?<![\w:.])(?=[0-9A-Fa-f:.]*:[0-9A-Fa-f.]*:)[0-9A-Fa-f:.]{2,45}(?<!\.)(?![\w:]))re";

std::size_t check_ip(std::string_view match)
{
    const std::string s(match);
    if (s.find(':') == std::string::npos) return is_ipv4(s) ? s.size() : 0;
    in6_addr address{};
    const bool hex = s.find_first_of("0123456789abcdefABCDEF") != std::string::npos;
    return hex && ::inet_pton(AF_INET6, s.c_str(), &address) == 1 ? s.size() : 0;
}

} // namespace

bool is_valid_iban(std::string_view text)
{
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    const auto length = iban_lengths().find(std::string_view(compact).substr(0, 2));
    if (length == iban_lengths().end() || static_cast<int>(compact.size()) != length->second) return false;
    // The first four characters go to the end; letters count as 10 to 35; the whole number
    // leaves 1 after division by 97.
    const std::string moved = compact.substr(4) + compact.substr(0, 4);
    int remainder = 0;
    for (char c : moved) {
        if (is_digit(c)) {
            remainder = (remainder * 10 + (c - '0')) % 97;
        } else if (c >= 'A' && c <= 'Z') {
            remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
        } else {
            return false;
        }
    }
    return remainder == 1;
}

const Pattern& optional_pattern(Category category)
{
    static const Pattern intl_phone(kIntlPhoneStart, Pattern::Case::Sensitive, check_intl_phone);
    static const Pattern iban(kIban, Pattern::Case::Sensitive, check_iban);
    static const Pattern dob(dob_expression(), Pattern::Case::Sensitive, check_dob);
    static const Pattern ip(std::string(kIpv4) + "|" + kIpv6, Pattern::Case::Sensitive, check_ip);
    switch (category) {
    case Category::IntlPhone:
        return intl_phone;
    case Category::Iban:
        return iban;
    case Category::DateOfBirth:
        return dob;
    case Category::IpAddress:
        return ip;
    default:
        throw std::invalid_argument("no pattern for " + std::string(category_key(category)));
    }
}

} // namespace umbraveil
