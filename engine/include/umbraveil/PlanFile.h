// A plan as a file a person can read and edit: JSON lines, one thing per line, so that unticking a
// match is deleting its line and marking an area is adding one.
//
//   {"categories": ["SSN", "Email"], "custom_words": 2, "case_sensitive": false}
//   {"input": "/home/a/letter.pdf", "sha256": "9f86d0…", "pages": 3}
//   {"input": "/home/a/letter.pdf", "page": 1, "category": "SSN", "text": "123-45-6789",
//    "rectangles": [[72, 90.5, 150.25, 102]]}
//   {"input": "/home/a/letter.pdf", "page": 2, "category": "Manual areas", "rectangles": [[100, 100, 200, 150]]}
//
// (each on one line). The settings line says what was looked for; a file line gives an input's
// digest and page count, so a plan is never applied to a file that has changed since; a match line
// names the page (counted from 1), the category, the text and its rectangles in page space
// (points, y down); an area line is the same with the category "Manual areas" and no text. Either
// may add "reason": "(b)(6)", the reason written inside its boxes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "umbraveil/RedactionPlan.h"

namespace umbraveil {

// What is wrong with a plan file, for the person who edited it: "line 7: ..." or
// "line 7, column 12: ...".
class PlanFileError : public std::runtime_error {
public:
    // `line` counts from 1; 0 for a fault of the plan as a whole. `column`, when known, counts
    // bytes from 1.
    PlanFileError(std::size_t line, const std::string& message, std::size_t column = 0);
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// A longer line is refused before it is read to its end.
inline constexpr std::size_t MAX_PLAN_LINE_BYTES = std::size_t{1} << 20;

// Writes the settings, then per file its file line, its ticked matches and its areas, page by page.
// Unticked matches are left out: in the file, a match that is not to be redacted has no line.
// Numbers are written in the shortest form that reads back exactly, whatever the locale. Throws
// std::invalid_argument for a rectangle with a coordinate that is not finite.
void write_plan(std::ostream& out, const RedactionPlan& plan);

// Reads a plan file. Lines may come in any order; blank lines, white space inside a line, a
// byte-order mark and Windows line ends are accepted. Everything else is checked: every line is
// one of the four kinds with exactly its keys, every match and area names an input that has a file
// line and a page within it, texts are valid UTF-8, numbers are finite and rectangles are not
// turned inside out. The plan that comes back has every match ticked and, per file, only the pages
// that have a match or an area, in page order. Throws PlanFileError for the first fault found.
RedactionPlan read_plan(std::istream& in);

} // namespace umbraveil
