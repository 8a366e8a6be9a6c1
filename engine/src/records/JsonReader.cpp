/*
 * Parses one JSON value by recursive descent over a text view, with a single position that each
 * reading method moves past what it has consumed. read_value looks at the next character and hands
 * over to the method for that kind, and objects and arrays call it again for their contents, one
 * level deeper. The first error ends the parse with an exception whose column comes from the
 * current position, so some methods move the position back before they fail. Numbers are only
 * checked for grammar and kept as text; turning them into a numeric type is left to the caller.
 */
#include "records/JsonReader.h"

#include <algorithm>

#include "text/Utf8.h"

namespace umbraveil::json {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A character as an error message shows it: printable ASCII quoted, anything else by its code.
std::string describe(std::string_view text, std::size_t pos)
{
    if (pos >= text.size()) return "the end of the line";
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    // The range starts just after the space, which would be hard to recognise between quotes; it
    // is reported as the byte 0x20 instead.
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("the byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
}

class Reader {
public:
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    Value read_whole()
    {
        skip_space();
        Value value = read_value(0);
        skip_space();
        // Without this check, text such as "{} x" would pass and its tail would be silently
        // ignored.
        if (pos_ != text_.size()) fail("unexpected " + describe(text_, pos_) + " after the value");
        return value;
    }

private:
    // The column is taken from pos_, so pos_ must stand on the offending byte when this is called.
    [[noreturn]] void fail(const std::string& message) const { throw SyntaxError(pos_ + 1, message); }

    void skip_space()
    {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void expect(char c, const char* what)
    {
        if (!at(c)) fail(std::string("expected ") + what + ", found " + describe(text_, pos_));
        ++pos_;
    }

    Value read_value(int depth)
    {
        if (pos_ >= text_.size()) fail("a value is missing at the end of the line");
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            // depth counts the containers already open around this value. With max_depth 3,
            // containers are accepted at depths 0, 1 and 2; inside the third one depth is 3, so
            // only plain values may follow. This also bounds the recursion, and with it the stack.
            if (depth >= max_depth_) fail("arrays and objects nest too deeply here");
            return c == '{' ? read_object(depth + 1) : read_array(depth + 1);
        }
        Value value;
        if (c == '"') {
            value.kind = Value::Kind::String;
            value.text = read_string();
        } else if (c == '-' || is_digit(c)) {
            value.kind = Value::Kind::Number;
            value.text = read_number();
        } else if (read_word("true")) {
            value.kind = Value::Kind::Bool;
            value.boolean = true;
        } else if (read_word("false")) {
            value.kind = Value::Kind::Bool;
        } else if (!read_word("null")) {
            fail("expected a value, found " + describe(text_, pos_));
        }
        return value;
    }

    // Moves on only when the whole word matches, so a failed try leaves pos_ where the next try or
    // the error message needs it. It does not look at what follows: "truex" is read as true, and
    // the x is then refused by whoever reads on.
    bool read_word(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value read_object(int depth)
    {
        Value object;
        object.kind = Value::Kind::Object;
        const std::size_t start = pos_;
        ++pos_;
        skip_space();
        if (at('}')) {
            ++pos_;
            return object;
        }
        for (;;) {
            skip_space();
            // This also refuses a comma before the closing brace, since after a comma the loop
            // comes back here and needs another key.
            if (!at('"')) fail("expected a key in double quotes, found " + describe(text_, pos_));
            Member member;
            member.key = read_string();
            skip_space();
            expect(':', "':' after the key");
            skip_space();
            member.value = read_value(depth);
            object.members.push_back(std::move(member));
            skip_space();
            if (at(',')) {
                ++pos_;
                continue;
            }
            expect('}', "',' or '}'");
            break;
        }
        // Sorted copies find a repeated key in n log n, however many keys a hostile line has.
        std::vector<std::string_view> keys;
        // The views point into the keys held by object.members, so they are taken only once the
        // last member is in: a growing vector moves its strings and would leave earlier views
        // dangling.
        keys.reserve(object.members.size());
        for (const Member& m : object.members)
            keys.push_back(m.key);
        std::sort(keys.begin(), keys.end());
        const auto twice = std::adjacent_find(keys.begin(), keys.end());
        // The column is that of the opening brace, as the position of each key has not been kept.
        // With several repeated keys, the first in sorted order is named.
        if (twice != keys.end()) throw SyntaxError(start + 1, "the key \"" + std::string(*twice) + "\" is given twice");
        return object;
    }

    Value read_array(int depth)
    {
        Value array;
        array.kind = Value::Kind::Array;
        ++pos_;
        skip_space();
        if (at(']')) {
            ++pos_;
            return array;
        }
        for (;;) {
            skip_space();
            array.items.push_back(read_value(depth));
            skip_space();
            if (at(',')) {
                ++pos_;
                continue;
            }
            expect(']', "',' or ']'");
            return array;
        }
    }

    std::string read_number()
    {
        // JSON's own grammar: from_chars alone would also take "inf", "nan" and hexadecimal.
        const std::size_t start = pos_;
        if (at('-')) ++pos_;
        if (at('0')) {
            ++pos_;
            if (pos_ < text_.size() && is_digit(text_[pos_]))
                fail("a number may not start with 0 followed by more digits");
        } else if (pos_ < text_.size() && is_digit(text_[pos_])) {
            while (pos_ < text_.size() && is_digit(text_[pos_]))
                ++pos_;
        } else {
            fail("a number needs a digit here, found " + describe(text_, pos_));
        }
        if (at('.')) {
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_]))
                fail("a number needs a digit after its decimal point, found " + describe(text_, pos_));
            while (pos_ < text_.size() && is_digit(text_[pos_]))
                ++pos_;
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_]))
                fail("a number needs a digit in its exponent, found " + describe(text_, pos_));
            while (pos_ < text_.size() && is_digit(text_[pos_]))
                ++pos_;
        }
        // The exact spelling is kept, so "1.50" stays "1.50", and the caller chooses the type and
        // decides what is out of range.
        return std::string(text_.substr(start, pos_ - start));
    }

    unsigned read_hex4()
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ >= text_.size()) fail("\\u needs four hexadecimal digits");
            const char c = text_[pos_];
            value <<= 4;
            if (is_digit(c))
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("\\u needs four hexadecimal digits, found " + describe(text_, pos_));
        }
        return value;
    }

    std::string read_string()
    {
        const std::size_t start = pos_++;
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) {
                // Back to the opening quote: the end of the text would tell the user little about
                // which string was left open.
                pos_ = start;
                fail("the string that starts here has no closing quote");
            }
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("a string holds a control character; write it as an escape such as \\n");
            if (c == '\\') {
                read_escape(out);
                continue;
            }
            char32_t cp;
            const std::size_t len = utf8::decode(text_, pos_, cp);
            // A replacement character that really stands in the text takes three bytes in UTF-8,
            // so a length of 1 marks a byte that could not be decoded.
            if (cp == 0xFFFD && len == 1) fail("a string is not valid UTF-8 here");
            out.append(text_.substr(pos_, len));
            pos_ += len;
        }
    }

    // Called with pos_ on the backslash; returns with pos_ just after the escape, or after both
    // escapes of a surrogate pair. An escaped zero is accepted, so a string may contain a NUL
    // byte.
    void read_escape(std::string& out)
    {
        ++pos_;
        if (pos_ >= text_.size()) fail("a string ends inside an escape");
        const char c = text_[pos_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            // Step back so that the column names the unknown letter and not what follows it.
            --pos_;
            fail("unknown escape \\" + std::string(1, c) + " in a string");
        }
        // The backslash of this escape, two bytes back: a surrogate error points at the escape as
        // a whole and not at its digits.
        const std::size_t start = pos_ - 2;
        char32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            pos_ = start;
            fail("\\u escape of a low surrogate without the high one before it");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
                pos_ = start;
                fail("\\u escape of a high surrogate without the low one after it");
            }
            pos_ += 2;
            const char32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                pos_ = start;
                fail("\\u escape of a high surrogate without the low one after it");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
    }

    std::string_view text_;
    int max_depth_;
    std::size_t pos_ = 0;
};

} // namespace

// The result owns its strings, so it may outlive the text it was read from.
Value parse(std::string_view text, int max_depth)
{
    return Reader(text, max_depth).read_whole();
}

// A linear search. The first hit is the only one, as the parser refuses repeated keys; a value
// that is not an object has no members and gives null.
const Value* find(const Value& object, std::string_view key)
{
    for (const Member& m : object.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

} // namespace umbraveil::json
