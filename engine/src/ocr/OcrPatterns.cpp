// How far the tolerance goes. A false match on a scan costs a black box over a few characters; a
// missed item leaks it. So each category keeps its own shape (the number of digits and how they
// are grouped, the at sign and the ending of an address) and only what OCR is seen to garble is
// loosened:
// - between two digit groups, any run of up to three spaces and marks that OCR leaves for a
//   hyphen, a space or nothing;
// - inside a digit group, a space OCR inserted. An SSN or a phone number set apart by spaces
//   alone must then carry some mark or bracket elsewhere, since a row of small numbers (a table,
//   a list of amounts) would otherwise read as one; a card number may have one such space
//   without a mark, since sixteen digits in a row are a card or an account number anyway;
// - one digit per item read as a look-alike letter or sign (O for 0, l or | for 1, S or § for 5,
//   B for 8 ...), never touching a letter, so no word is taken for a digit;
// - right after its label (SSN, Phone, Fax, Card, Amex ...), a number whose digit count OCR made
//   one off, or whose groups it moved: the label says what the number is;
// - in an address, a space on either side of the at sign, after a dot of the name and before a
//   dot of the domain, a dot read as a comma, colon or middle dot, a dot lost after an initial,
//   and a dot lost before com, org, net, edu or gov. A dot after a space is left out of the name,
//   since a speck read as a dot at the start of a line or a word would join the word before it
//   (lines are matched joined by a space). A space after a dot of the domain is accepted only
//   before those endings, so the first word of the next sentence is never taken for one. A word
//   joined to the front of an address by a dot ("Bob. jane@..."), or a one-letter word ("a", "I")
//   by a space, is taken along: a black box over one more word rather than an address left half
//   readable.
// In return the guards are stricter than the built-in ones: no group of three digits or more may
// stand a space or a mark away from a number, so that no piece of a longer number is taken for a
// shorter item.
// Not tolerated: two look-alikes in one item, a digit lost and another garbled, and a number set
// apart by spaces alone with a space inside an SSN's or a phone number's group.
#include "ocr/OcrPatterns.h"

#include <map>

namespace umbraveil {
namespace {

// Marks that OCR leaves where a hyphen, a space or nothing stood between digit groups: dashes of
// every kind and the minus sign; full stops, middle dots and bullets (a hyphen breaks into dots
// at fax resolution); tildes; commas; apostrophes, quotes and primes; an underscore; a plus that
// noise grew from a hyphen.
const std::string kMarks = R"re([\p{Pd}\x{2212}.\x{B7}\x{2022}\x{2219}\x{22C5}\x{2024}\x{FF0E},\x{FF0C}\x{201A})re"
                           R"re(~\x{2DC}\x{223C}\x{FF5E}'"`\x{B4}\x{2018}\x{2019}\x{201B}\x{201C}\x{201D})re"
                           R"re(\x{2032}\x{2033}_+])re";

// Letters and signs that OCR reads for a digit: O o Q D for 0; I i l | ! for 1; Z z for 2; S s §
// $ for 5 (or 3); G b for 6; B for 8; g q for 9.
const std::string kLookAlikes = R"re([OoQDIil|!ZzSs\x{A7}$GbBgq])re";

// A currency sign that opens an amount is no digit: a table of payments puts one before every
// figure ("$ 412.50", "$1,250.00"). It opens an amount when a space follows it, or a figure
// with cents or thousands separators that then ends; a misread 5 sits inside a group of digits
// ("123-45-$789").
const std::string kNotAmount =
    R"re((?!\p{Sc}(?:\h|\d{1,3}(?:,\d{3})*\.\d{2}(?![\d.\p{Pd}])|\d{1,3}(?:,\d{3})+(?![\d.,\p{Pd}]))))re";

// One digit position: `exact`, or a look-alike that no letter touches, once per item. A named
// group may occur many times in one pattern; a condition on a name is true when any group of
// that name has matched so far.
std::string digit_or(const std::string& exact)
{
    return "(?:" + exact + "|(?(<misread>)(*F)|(?<!\\p{L})" + kNotAmount + "(?<misread>" + kLookAlikes +
           ")(?!\\p{L})))";
}

std::string digit()
{
    return digit_or("\\d");
}

// A space OCR put between two digits of one group. The first one of an item is `split`, any
// further one `resplit`, so that a pattern can allow one without a mark.
const std::string kSplit = "(?:(?(<split>)(?<resplit>\\h)|(?<split>\\h)))?";

// A group of `n` digit positions.
std::string group(int n)
{
    std::string out = digit();
    for (int i = 1; i < n; ++i)
        out += kSplit + digit();
    return out;
}

// Up to three spaces and marks between two groups.
const std::string kGap = "(?:\\h|(?<mark>" + kMarks + ")){0,3}";

const std::string kOpen = "(?:(?<mark>[(\\[{])\\h?)?";
const std::string kClose = "(?:\\h?(?<mark>[)\\]}]))?";

// A whole number: with gaps loosened, a piece of a longer run of digit groups (a card number, a
// row of a table) could pass for a shorter item, so no group of three digits or more may stand
// a space, a dash or a dot away, nor beyond a stray digit or two that OCR put between; nor may
// it start after a thousands separator ("$1,250.00 2024" holds no SSN). A short number may
// stand beside it: an expiry date after a card, a count. `needs_mark` names the split group that is
// allowed only in an item with a mark.
std::string number(const std::string& body, const std::string& needs_mark)
{
    const std::string before = R"re((?<!\d)(?<!\d,)(?<!\d{3}\h|\d{3}[\p{Pd}.]|\d{3}[\p{Pd}.]\h))re"
                               R"re((?<!\d{3}\h\d\h|\d{3}\h\d\d\h))re";
    const std::string after = R"re((?!\d)(?![\h\p{Pd}.]{1,2}(?:\d{1,2}[\h\p{Pd}.]{1,2})?\d{3}))re";
    return "(?J)" + before + "(?:" + body + ")" + after + "(?(<" + needs_mark + ">)(?(<mark>)|(*F)))";
}

std::string ssn()
{
    return number(group(3) + kGap + group(2) + kGap + group(4), "split");
}

std::string phone()
{
    const std::string prefix = "(?:(?<mark>\\+)\\h?)?" + digit() + "{1,3}" + kGap;
    return number("(?:" + prefix + ")?" + kOpen + group(3) + kClose + kGap + group(3) + kGap + group(4), "split");
}

std::string card()
{
    const std::string sixteen = group(4) + kGap + group(4) + kGap + group(4) + kGap + group(4);
    const std::string amex_head = digit_or("3") + kSplit + "[47]" + kSplit + digit() + kSplit + digit();
    return number(sixteen + "|" + amex_head + kGap + group(6) + kGap + group(5), "resplit");
}

// The number right after a label, `least` to `most` digits with any spaces, marks and brackets
// between them; the label itself is not part of the match. OCR may join a stray underscore or
// mark to the front of the label.
std::string labelled(const std::string& labels, int least, int most)
{
    const std::string between = "(?:\\h|(?<mark>" + kMarks + ")|[()\\[\\]{}]){0,3}";
    return "(?J)(?i:(?<![\\p{L}\\p{N}])(?:" + labels + ")(?:\\h*(?:no|nr|number|\\#)\\.?)?)[\\h:#.]{0,3}\\K" +
           "(?:\\+\\h?)?" + kOpen + digit() + "(?:" + between + digit() + "){" + std::to_string(least - 1) + "," +
           std::to_string(most - 1) + "}" + "(?!" + between + "\\d)";
}

std::string email()
{
    // An initial whose dot OCR lost stays joined by the space after it.
    const std::string local =
        R"re((?<![\w%+-])(?<![\w%+-]\.)[\w%+-]+(?:(?:[.\x{B7}]+\h?|,|(?<=(?<![\w.%+-])\w)\h)[\w%+-]+)*)re";
    const std::string at = R"re(\h?@\h?)re";
    const std::string ending = R"re((?i:com|org|net|edu|gov)(?!\w))re";
    const std::string dot = R"re((?:\h?[.,:;\x{B7}]|\h?[.,:;\x{B7}]?\h(?=)re" + ending + "))";
    const std::string domain = R"re([\w-]+(?:)re" + dot + R"re([\w-]+)*)re" + dot + R"re(\p{L}{2,}(?!\w))re";
    return local + at + domain;
}

const std::map<std::string, std::vector<Pattern>>& table()
{
    static const std::map<std::string, std::vector<Pattern>> patterns{
        {"SSN", {Pattern(ssn()), Pattern(labelled(R"re(ssn|ss\#|social\h+security)re", 8, 10))}},
        {"Phone", {Pattern(phone()), Pattern(labelled("phone|telephone|tel|fax|mobile|cell", 9, 11))}},
        {"Email", {Pattern(email())}},
        {"Credit Cards",
         {Pattern(card()), Pattern(labelled("card|visa|mastercard|amex|american\\h+express|discover", 14, 17))}},
    };
    return patterns;
}

} // namespace

const std::vector<Pattern>& ocr_tolerant_patterns(const std::string& category)
{
    static const std::vector<Pattern> none;
    const auto found = table().find(category);
    return found == table().end() ? none : found->second;
}

} // namespace umbraveil
