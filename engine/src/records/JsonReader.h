// Reads one JSON value from a piece of text, strictly: what a person may have edited by hand gets
// a clear message with the column where it went wrong, and what a hostile file holds can neither
// nest without end nor make the reader allocate much more than the text itself.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace umbraveil::json {

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;            // a string's content as UTF-8, or a number exactly as written
    std::vector<Value> items;    // of an array
    std::vector<Member> members; // of an object, in the order written; no key twice
};

struct Member {
    std::string key;
    Value value;
};

class SyntaxError : public std::runtime_error {
public:
    SyntaxError(std::size_t column, const std::string& message) : std::runtime_error(message), column_(column) {}
    std::size_t column() const { return column_; } // counted in bytes from 1
private:
    std::size_t column_;
};

// The value that fills `text`, white space around it allowed. Strings must be valid UTF-8 and
// may not hold a lone surrogate; an object may not name a key twice; arrays and objects may nest
// at most `max_depth` deep. Throws SyntaxError.
Value parse(std::string_view text, int max_depth);

// The member named `key`, or null.
const Value* find(const Value& object, std::string_view key);

} // namespace umbraveil::json
