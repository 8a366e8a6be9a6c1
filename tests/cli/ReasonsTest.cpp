// Reasons written on the boxes, as outside tools see the output: poppler reads each reason
// inside its own box and nothing else there, a render shows the page unchanged outside the boxes,
// and the report counts the boxes per reason.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "CliApp.h"
#include "FileBytes.h"
#include "PdfFixtures.h"

namespace fs = std::filesystem;

namespace {

// The exit status and the two streams of one run, kept apart so that a test can match plan lines
// in one and messages in the other.
struct Outcome {
    int status;
    std::string out, err;
};

// Calls the program's entry point inside the test process, with string streams for its input and
// output; the input is empty.
Outcome run_cli(std::vector<std::string> args)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int status = umbraveil::cli::run(args, in, out, err, false);
    return {status, out.str(), err.str()};
}

// A box as a plan line gives it, with the reason the line cites.
struct Box {
    // Counted from 1, so it compares directly with the page of a Word and with the page number
    // given to the renderer.
    int page;
    fixtures::Rect rect;
    std::string reason;
};

// Reads the plan with patterns, line by line, so it relies on the exact spacing the program writes
// and on a line holding one page and one reason. A line with two rectangles gives two boxes that
// share both.
std::vector<Box> boxes_of_plan(const std::string& plan)
{
    std::vector<Box> boxes;
    // The rectangle pattern wants a number right after its bracket, so the outer bracket of a list
    // of rectangles does not match and the inner ones do.
    static const std::regex page(R"re("page": (\d+),)re"), reason(R"re("reason": "([^"]*)")re"),
        rect(R"re(\[(-?[\d.]+), (-?[\d.]+), (-?[\d.]+), (-?[\d.]+)\])re");
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);) {
        std::smatch p, r;
        if (!std::regex_search(line, p, page)) continue;
        const std::string cited = std::regex_search(line, r, reason) ? r[1].str() : "";
        for (auto it = std::sregex_iterator(line.begin(), line.end(), rect); it != std::sregex_iterator(); ++it)
            boxes.push_back({std::stoi(p[1]),
                             {std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])},
                             cited});
    }
    return boxes;
}

struct Word {
    int page;
    fixtures::Rect box;
    std::string text;
};

// The words poppler reads, with their boxes in points from the top left of the page as shown.
std::vector<Word> poppler_words(const fs::path& pdf)
{
    // With -bbox, pdftotext writes markup with an element per page and per word; the final dash
    // sends it to standard output.
    const fixtures::CommandOutput o = fixtures::run_command("pdftotext -bbox " + fixtures::shell_quote(pdf) + " -");
    EXPECT_EQ(o.status, 0);
    std::vector<Word> words;
    // The text group takes the characters as they stand in the markup and decodes no entities, so
    // a reason compared with it must hold no character that markup escapes.
    static const std::regex word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    int page = 0;
    std::istringstream lines(o.text);
    for (std::string line; std::getline(lines, line);) {
        // The page element comes before its words, so the count is already 1 when the first page's
        // words are read.
        if (line.find("<page ") != std::string::npos) ++page;
        std::smatch m;
        if (std::regex_search(line, m, word))
            words.push_back({page, {std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4])}, m[5].str()});
    }
    return words;
}

// Sorts a word into a box by its centre, so a neighbour that merely touches the edge is not taken
// in. A word from 70 to 110 still belongs to a box from 72 to 108, its centre being 90; that it
// sticks out has to be checked separately.
bool centre_in(const fixtures::Rect& w, const fixtures::Rect& r)
{
    const float cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
    return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1;
}

// One page rendered in grey at 72 dpi: a pixel per point.
struct Grey {
    int width = 0, height = 0;
    // One byte per pixel, row by row from the top.
    std::string pixels;
};

// With -singlefile the picture is written as the name plus .pgm, with no page number added. A
// second call with the same name overwrites it, which does no harm because the pixels are read
// before returning.
Grey render(const fs::path& pdf, int page, const fs::path& dir, const std::string& name)
{
    const fs::path stem = dir / name;
    const std::string n = std::to_string(page);
    EXPECT_EQ(fixtures::run_command("pdftoppm -r 72 -gray -singlefile -f " + n + " -l " + n + " " +
                                    fixtures::shell_quote(pdf) + " " + fixtures::shell_quote(stem))
                  .status,
              0);
    std::istringstream in(fixtures::read_file(stem.string() + ".pgm"));
    Grey g;
    std::string magic;
    int depth = 0;
    in >> magic >> g.width >> g.height >> depth;
    // A binary PGM has a single whitespace byte between the depth and the pixels. Left in, it
    // would shift the whole picture by one byte.
    in.get();
    // Stream buffer iterators take the bytes raw; formatted reading would drop pixels whose value
    // happens to be that of a space or newline.
    g.pixels.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(g.pixels.size(), static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    return g;
}

// The same options go through --find and then through a real redaction. The plan's boxes are the
// yardstick for the output, in which the items themselves can no longer be searched for.
TEST(Reasons, WrittenInsideTheirBoxesAndNowhereElse)
{
    const fs::path dir = fixtures::scratch_dir("cli-reasons");
    const fs::path input = dir / "letter.pdf";
    fixtures::write_pdf(input, {{612,
                                 792,
                                 {{72, 100, "Employee SSN: 123-45-6789 on file", 12},
                                  {72, 140, "Contact jane.doe@example.com today", 12},
                                  {72, 180, "Acme Corp signed for Project Titan", 12},
                                  {72, 220, "Footnote 078-05-1120 in small print", 3},
                                  {72, 260, "Nothing personal on this line", 12}}},
                                {612, 792, {{72, 100, "Turned page SSN 219-09-9999 here", 12}}, {}, "", 90}});
    // The order counts here: each words= reason follows the --words it is meant for, and the
    // report below expects one box under s.43 and one under s.40. The e-mail address has no reason
    // of its own and falls to the default.
    const std::vector<std::string> options{"-q",         "--reason",   "ssn=(b)(6)",       "--words",       "Acme Corp",
                                           "--reason",   "words=s.43", "--words",          "Project Titan", "--reason",
                                           "words=s.40", "--reason",   "default=(b)(7)(C)"};

    std::vector<std::string> find = options;
    find.insert(find.begin(), "--find");
    find.push_back(input.string());
    const Outcome found = run_cli(find);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("\"text\": \"123-45-6789\", \"reason\": \"(b)(6)\""), std::string::npos) << found.out;
    const std::vector<Box> boxes = boxes_of_plan(found.out);
    // Five on page 1, where the Acme Corp line holds two items, and one on page 2.
    ASSERT_EQ(boxes.size(), 6u) << found.out;

    std::vector<std::string> redact = options;
    redact.insert(redact.end(), {"--report", (dir / "report.json").string(), input.string()});
    const Outcome redacted = run_cli(redact);
    ASSERT_EQ(redacted.status, 0) << redacted.out << redacted.err;
    const fs::path output = dir / "letter_anonymized.pdf";

    // Each reason is read inside its own box, whole and alone; the footnote's box is too low to
    // hold one legibly, and shows nothing.
    const std::vector<Word> words = poppler_words(output);
    for (const Box& b : boxes) {
        std::string read;
        for (const Word& w : words) {
            if (w.page != b.page || !centre_in(w.box, b.rect)) continue;
            read += (read.empty() ? "" : " ") + w.text;
            // The centre test alone would let a long reason overhang its box, so all four edges
            // are compared as well.
            EXPECT_TRUE(w.box.x0 >= b.rect.x0 && w.box.x1 <= b.rect.x1 && w.box.y0 >= b.rect.y0 &&
                        w.box.y1 <= b.rect.y1)
                << w.text << " reaches outside its box";
        }
        // Separates the 3 pt footnote from the 12 pt lines by the height of the box.
        const bool tiny = b.rect.y1 - b.rect.y0 < 6;
        EXPECT_EQ(read, tiny ? "" : b.reason) << "page " << b.page << " box at " << b.rect.x0 << ", " << b.rect.y0;
    }
    const std::string text = fixtures::extract_text(output);
    for (const char* gone : {"123-45-6789", "jane.doe", "Acme Corp", "Project Titan", "078-05-1120", "219-09-9999"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    // Without this, an output with all its text gone would pass the checks above.
    EXPECT_NE(text.find("Nothing personal on this line"), std::string::npos);

    // Outside the boxes the pages look exactly as they did.
    for (int page = 1; page <= 2; ++page) {
        const Grey before = render(input, page, dir, "before"), after = render(output, page, dir, "after");
        // These must stop the test on failure, because the loop below uses one index, built from
        // the first picture's size, for both.
        ASSERT_EQ(before.width, after.width);
        ASSERT_EQ(before.height, after.height);
        int changed = 0;
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x) {
                // On the first page, 612 pixels wide, the pixel at x 10, y 2 is number 2 * 612 +
                // 10 = 1234.
                const auto at =
                    static_cast<std::size_t>(y) * static_cast<std::size_t>(before.width) + static_cast<std::size_t>(x);
                const float px = static_cast<float>(x), py = static_cast<float>(y);
                // The margin of 2 points allows for blended pixels along a box's edge: a box from
                // 100 to 150 excuses x from 98 to 152.
                const bool boxed = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
                    return b.page == page && px >= b.rect.x0 - 2 && px <= b.rect.x1 + 2 && py >= b.rect.y0 - 2 &&
                           py <= b.rect.y1 + 2;
                });
                if (!boxed && before.pixels[at] != after.pixels[at]) ++changed;
            }
        EXPECT_EQ(changed, 0) << "pixels changed outside the boxes of page " << page;
    }

    // The report counts every box per reason, the one too small to show its reason included.
    const std::string report = fixtures::read_file(dir / "report.json");
    // The counts add up to the six boxes of the plan, with two numbers on page 1 and one on page 2
    // under (b)(6). The match is on exact text, so the order of the keys matters too: s.40 stands
    // before s.43 although it was given later.
    EXPECT_NE(report.find("\"reasons_total\": {\"(b)(6)\": 3, \"(b)(7)(C)\": 1, \"s.40\": 1, \"s.43\": 1}"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("{\"page\": 2, "), std::string::npos);
    EXPECT_NE(report.find("\"reasons\": {\"(b)(6)\": 1}}"), std::string::npos) << "page 2 lists its own";
}

// A reason that would write back what is redacted is refused on the command line when it holds a
// word to redact, and left off the box (with a log line) when it holds what a page redacts.
TEST(Reasons, NeverWriteBackARedactedText)
{
    const fs::path dir = fixtures::scratch_dir("cli-reasons-refused");
    const fs::path input = dir / "a.pdf";
    fixtures::write_pdf(input, {{612, 792, {{72, 100, "Acme Corp owes 123-45-6789", 12}}}});
    // The first two rows show that letter case does not matter, nor whether --reason comes before
    // or after --words. The last is one character over the limit of 40.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--words", "Acme Corp", "--reason", "words=not ACME CORP"}, "must not hold a word that is redacted"},
        {{"--reason", "default=acme corp", "--words", "Acme Corp"}, "must not hold a word that is redacted"},
        {{"--reason", "ssn"}, "not KEY=TEXT"},
        {{"--reason", "bogus=x"}, "not a category"},
        {{"--reason", "ssn= "}, "must not be empty"},
        {{"--reason", "ssn=a\nb"}, "one line"},
        {{"--reason", "ssn=" + std::string(41, 'x')}, "at most 40"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = c.args;
        args.push_back(input.string());
        const Outcome o = run_cli(args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    // Has to come before the next run, which does write this file.
    EXPECT_FALSE(fs::exists(dir / "a_anonymized.pdf"));

    // The command line names no word to redact here; the number is known to be one only once the
    // page is searched. So the run goes ahead and the reason is dropped at the box.
    const Outcome o = run_cli({"--reason", "ssn=SSN 123-45-6789", input.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Page 1/1: left 1 box without its reason written"), std::string::npos) << o.err;
    const std::string text = fixtures::extract_text(dir / "a_anonymized.pdf");
    // Would fail as well if the reason had been written, since it holds the same number.
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos);
    EXPECT_NE(text.find("owes"), std::string::npos);
}

// A plan carries reasons both ways: --find writes them, an area line may give one, and --apply
// fills a line without one from its own --reason.
TEST(Reasons, PlansCarryThem)
{
    const fs::path dir = fixtures::scratch_dir("cli-reasons-plan");
    const fs::path input = dir / "a.pdf";
    fixtures::write_pdf(input, {{612, 792, {{72, 100, "Acme Corp owes 123-45-6789", 12}, {72, 140, "Other", 12}}}});
    // With --no-ssn the number stays out of the plan, which lets the last check below show that
    // --apply redacts what the plan lists and does not search again.
    const Outcome found = run_cli({"--find", "-q", "--no-ssn", "--words", "Acme Corp", input.string()});
    ASSERT_EQ(found.status, 0) << found.err;
    // The search counts pages from 0, while the plan lines below say page 1.
    const fixtures::Rect owes = fixtures::search_page(input, 0, "owes").at(0);
    const fixtures::Rect other = fixtures::search_page(input, 0, "Other").at(0);
    // The reason is passed as a ready piece of JSON with its leading comma, so an empty string
    // leaves the member out altogether. The rectangle is widened by 1 point at the sides and 2
    // above and below.
    const auto area = [&](const fixtures::Rect& r, const std::string& reason) {
        return "{\"input\": " + umbraveil::cli::json_string(input.string()) +
               ", \"page\": 1, \"category\": \"Manual areas\"" + reason + ", \"rectangles\": [[" +
               fixtures::number(r.x0 - 1) + ", " + fixtures::number(r.y0 - 2) + ", " + fixtures::number(r.x1 + 1) +
               ", " + fixtures::number(r.y1 + 2) + "]]}\n";
    };
    // The unnamed stream is closed at the end of this statement, so the plan is complete on disk
    // before --apply reads it.
    std::ofstream(dir / "plan.jsonl") << found.out << area(owes, ", \"reason\": \"s.40\"") << area(other, "");
    // Both fallbacks are given to show which one wins: a manual area without a reason takes
    // manual=, and the Acme Corp line takes default=.
    const Outcome applied = run_cli(
        {"--apply", (dir / "plan.jsonl").string(), "-q", "--reason", "default=(b)(5)", "--reason", "manual=Art. 9"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    const std::vector<Word> words = poppler_words(dir / "a_anonymized.pdf");
    // Widens the rectangle by the same margins as the areas above, then joins the words whose
    // centres fall inside.
    const auto read_in = [&](const fixtures::Rect& r) {
        std::string read;
        for (const Word& w : words)
            if (centre_in(w.box, {r.x0 - 1, r.y0 - 2, r.x1 + 1, r.y1 + 2})) read += (read.empty() ? "" : " ") + w.text;
        return read;
    };
    EXPECT_EQ(read_in(fixtures::search_page(input, 0, "Acme Corp").at(0)), "(b)(5)") << "its line gave none";
    EXPECT_EQ(read_in(owes), "s.40") << "its line's own";
    EXPECT_EQ(read_in(other), "Art. 9") << "its line gave none";
    EXPECT_EQ(read_in(fixtures::search_page(input, 0, "123-45-6789").at(0)), "123-45-6789") << "left as the plan says";
}

} // namespace
