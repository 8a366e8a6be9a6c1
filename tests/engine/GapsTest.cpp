// What stays around a removed name must not tell how wide its letters or words were: between the
// last kept glyph before a gap and the first after it, the saved page holds one move, one box
// spanning exactly that space, and nothing else that places text. Judged from the saved file
// alone: its content as qpdf writes it out, its glyphs as MuPDF reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "DrawnBoxes.h"
#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

// Helvetica's advances (thousandths of the size) for the letters the fixtures use.
float advance(char c)
{
    static const std::map<char, int> widths{{'a', 556}, {'c', 500}, {'d', 556}, {'e', 556}, {'i', 222}, {'l', 222},
                                            {'m', 833}, {'n', 556}, {'o', 556}, {'r', 333}, {'s', 500}, {'t', 278},
                                            {'u', 556}, {'w', 722}, {'y', 500}, {'A', 667}, {'D', 722}, {'M', 833},
                                            {'S', 667}, {'V', 667}, {',', 278}, {' ', 278}, {'.', 278}};
    return float(widths.at(c)) / 1000 * 10; // at 10 pt
}

const std::string kLine = "Dear Marisol Ventura, welcome";
const std::string kName = "Marisol Ventura";
const std::string kBelow = "Second line stays";

std::string str(const std::string& s)
{
    return "(" + s + ")";
}

// The line set one glyph at a time, each placed by `place(x)` (x from the line's start).
std::string glyph_by_glyph(const std::function<std::string(float x, float step)>& place)
{
    std::string out;
    float x = 0, step = 0;
    for (char c : kLine) {
        out += place(x, step) + " " + str(std::string(1, c)) + " Tj ";
        step = advance(c);
        x += step;
    }
    return out;
}

float width(const std::string& s, float char_space = 0, float word_space = 0)
{
    float w = 0;
    for (char c : s)
        w += advance(c) + char_space + (c == ' ' ? word_space : 0);
    return w;
}

struct Layout {
    const char* name;
    std::string content; // draws kLine at 72,700 and kBelow 14 pt lower, 10 pt Helvetica
    float kern = 0;      // how far the name starts after the pen stood past the space before it
};

void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

std::vector<Layout> layouts()
{
    const std::string head = "BT /F1 10 Tf ";
    std::vector<Layout> out;
    out.push_back({"glyph_by_glyph_Td", head + "72 700 Td " + glyph_by_glyph([](float, float step) {
                                            return fixtures::number(step) + " 0 Td";
                                        }) + fixtures::number(-width(kLine) + advance('e')) +
                                            " -14 Td " + str(kBelow) + " Tj ET"});
    out.push_back({"glyph_by_glyph_Tm", head + glyph_by_glyph([](float x, float) {
                                            return "1 0 0 1 " + fixtures::number(72 + x) + " 700 Tm";
                                        }) + "1 0 0 1 72 686 Tm " +
                                            str(kBelow) + " Tj ET"});
    out.push_back({"word_per_Tj", head + "72 700 Td (Dear ) Tj (Marisol ) Tj (Ventura, ) Tj (welcome) Tj 0 -14 Td " +
                                      str(kBelow) + " Tj ET"});
    // Each word placed by its own Td, the comma shown with the surname.
    out.push_back({"word_per_Td", head + "72 700 Td (Dear ) Tj " + fixtures::number(width("Dear ")) +
                                      " 0 Td (Marisol ) Tj " + fixtures::number(width("Marisol ")) +
                                      " 0 Td (Ventura, ) Tj " + fixtures::number(width("Ventura, ")) +
                                      " 0 Td (welcome) Tj " + fixtures::number(-width("Dear Marisol Ventura, ")) +
                                      " -14 Td " + str(kBelow) + " Tj ET"});
    out.push_back({"kerned_TJ",
                   head +
                       "72 700 Td [(Dear ) -20 (Ma) 15 (ri) -8 (sol ) -10 (Ven) 30 (tura, ) 5 (welcome)] "
                       "TJ 0 -14 Td " +
                       str(kBelow) + " Tj ET",
                   0.2f});
    out.push_back(
        {"justified_Tw_Tc", head + "4 Tw 0.4 Tc 72 700 Td (Dear Marisol Ventura, welcome) Tj 0 Tw 0 Tc 0 -14 Td " +
                                str(kBelow) + " Tj ET"});
    out.push_back({"justified_words_per_Tj", head +
                                                 "3 Tw 0.2 Tc 72 700 Td (Dear ) Tj (Marisol ) Tj (Ventura, ) Tj "
                                                 "(welcome) Tj T* 0 Tw 0 Tc 14 TL T* " +
                                                 str(kBelow) + " Tj ET"});
    // Each word in a text object of its own: the name's objects go whole.
    std::string objects;
    float x = 72;
    for (const std::string word : {"Dear ", "Marisol ", "Ventura, ", "welcome"}) {
        objects += "BT /F1 10 Tf 1 0 0 1 " + fixtures::number(x) + " 700 Tm " + str(word) + " Tj ET ";
        x += width(word);
    }
    out.push_back({"word_per_text_object", objects + "BT /F1 10 Tf 72 686 Td " + str(kBelow) + " Tj ET"});
    // A line move lands in the gap, and the next line is placed from it.
    out.push_back({"line_move_into_the_gap", head + "14 TL 72 700 Td (Dear ) Tj " + fixtures::number(width("Dear ")) +
                                                 " 0 Td (Marisol Ventura, welcome) Tj T* " + str(kBelow) + " Tj ET"});
    return out;
}

fs::path write_layout(const fs::path& path, const std::string& content)
{
    fixtures::write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                                   "/Resources << /Font << /F1 4 0 R >> >> >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   fixtures::stream_object("", content)});
    return path;
}

struct Glyph {
    int c;
    float x, y; // origin, page space
    fz_rect box;
};

std::vector<Glyph> glyphs(const fs::path& file)
{
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    mupdf::TextPage text = mupdf::whole_page_text(page, FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE);
    std::vector<Glyph> out;
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    out.push_back({ch->c, ch->origin.x, ch->origin.y, fz_rect_from_quad(ch->quad)});
    return out;
}

// The first page's content as qpdf writes it out, uncompressed.
std::string saved_content(const fs::path& file)
{
    const std::string qdf = fixtures::uncompressed_bytes(file);
    const std::size_t marker = qdf.find("%% Contents for page 1");
    if (marker == std::string::npos) return {};
    const std::size_t begin = qdf.find("stream\n", marker) + 7;
    return qdf.substr(begin, qdf.find("endstream", begin) - begin);
}

struct Token {
    enum Kind { Number, String, Keyword, Other } kind;
    std::string text;
};

// Enough of the content syntax for what the engine writes: numbers, literal and hexadecimal
// strings, names, arrays and keywords.
std::vector<Token> tokens(const std::string& s)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(') {
            std::string text;
            int depth = 1;
            for (++i; i < s.size() && depth > 0; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    text += s[++i];
                    continue;
                }
                if (s[i] == '(') ++depth;
                if (s[i] == ')' && --depth == 0) continue;
                text += s[i];
            }
            out.push_back({Token::String, text});
        } else if (c == '<') {
            std::string text;
            const std::size_t end = s.find('>', i);
            for (std::size_t k = i + 1; k + 1 < end; k += 2)
                text += char(std::stoi(s.substr(k, 2), nullptr, 16));
            out.push_back({Token::String, text});
            i = end + 1;
        } else if (c == '[' || c == ']') {
            out.push_back({Token::Other, std::string(1, c)});
            ++i;
        } else {
            std::size_t j = i + 1;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && !std::strchr("()<>[]/", s[j]))
                ++j;
            const std::string word = s.substr(i, j - i);
            const bool number = std::strspn(word.c_str(), "+-.0123456789") == word.size();
            out.push_back({number ? Token::Number : c == '/' ? Token::Other : Token::Keyword, word});
            i = j;
        }
    }
    return out;
}

// The moves between the glyph `kept` bytes into the shown text and the one after it: each TJ
// number, each Td, TD, T*, Tm, ' and " counts once; operators that set the text state count not.
int moves_between(const std::vector<Token>& toks, std::size_t kept)
{
    std::size_t shown = 0, from = 0, to = 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != Token::String) continue;
        if (shown < kept && shown + toks[i].text.size() >= kept) from = i;
        if (shown <= kept && shown + toks[i].text.size() > kept) to = i;
        shown += toks[i].text.size();
    }
    if (from == to) return 0;
    int moves = 0;
    bool in_array = false;
    for (std::size_t i = 0; i < to; ++i) {
        const Token& t = toks[i];
        if (t.text == "[") in_array = true;
        if (t.text == "]") in_array = false;
        if (i <= from) continue;
        if (t.kind == Token::Number && in_array) ++moves;
        if (t.kind == Token::Keyword &&
            (t.text == "Td" || t.text == "TD" || t.text == "T*" || t.text == "Tm" || t.text == "'" || t.text == "\""))
            ++moves;
    }
    return moves;
}

class Gaps : public ::testing::TestWithParam<Layout> {};

TEST_P(Gaps, HoldOneMoveAndOneBoxAndKeepEveryOtherGlyph)
{
    const Layout& l = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("gaps-") + l.name);
    const fs::path input = write_layout(dir / "in.pdf", l.content);
    const RedactionResult result = RedactionEngine::redact(input.string(), fixtures::only_categories({}, {kName}));
    ASSERT_TRUE(result.success) << result.detail;
    const fs::path output = result.detail;

    const std::string content = saved_content(output);
    const std::vector<Token> toks = tokens(content);
    SCOPED_TRACE(content);

    // One move from the space after "Dear" to the comma.
    EXPECT_EQ(moves_between(toks, std::string("Dear ").size()), 1);

    // Every glyph but the name's where it was.
    const std::vector<Glyph> before = glyphs(input), after = glyphs(output);
    std::string kept_before, kept_after;
    const std::size_t name_at = kLine.find(kName);
    const auto is_name = [&](std::size_t i) { return i >= name_at && i < name_at + kName.size(); };
    ASSERT_EQ(before.size(), kLine.size() + kBelow.size());
    ASSERT_EQ(after.size(), kLine.size() - kName.size() + kBelow.size());
    for (std::size_t i = 0, j = 0; i < before.size(); ++i) {
        if (i < kLine.size() && is_name(i)) continue;
        const Glyph &b = before[i], &a = after[j++];
        EXPECT_EQ(a.c, b.c);
        EXPECT_NEAR(a.x, b.x, 0.5) << "glyph " << i;
        EXPECT_NEAR(a.y, b.y, 0.5) << "glyph " << i;
    }

    // One box, from where the pen stood after the space before the name (its word and
    // character spacing included) to the start of the comma, over the whole height of the
    // name's glyphs.
    std::vector<fz_rect> drawn = fixtures::drawn_boxes(content);
    for (fz_rect& r : drawn)
        r = fz_transform_rect(r, fz_make_matrix(1, 0, 0, -1, 0, 792));
    ASSERT_EQ(drawn.size(), 1u);
    const Glyph& first = before[name_at];
    const Glyph& comma = before[name_at + kName.size()];
    EXPECT_NEAR(drawn[0].x0, first.x - l.kern, 0.05);
    EXPECT_NEAR(drawn[0].x1, comma.x, 0.05);
    for (std::size_t i = name_at; i < name_at + kName.size(); ++i) {
        EXPECT_LE(drawn[0].y0, before[i].box.y0 + 0.05);
        EXPECT_GE(drawn[0].y1, before[i].box.y1 - 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Gaps, ::testing::ValuesIn(layouts()),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// The boxes are written as a reader meets them, so their order says nothing of which hide the
// same term: line by line from the top, left to right.
TEST(GapBoxes, AreWrittenInReadingOrderWhateverTermTheyHide)
{
    const fs::path dir = fixtures::scratch_dir("gaps-order");
    const fs::path input =
        write_layout(dir / "in.pdf", "BT /F1 10 Tf 72 700 Td (Acme ships to Marisol Ventura today) Tj "
                                     "0 -14 Td (Marisol Ventura buys from Acme) Tj ET "
                                     "BT /F1 10 Tf 300 686 Td (and Acme) Tj ET");
    const RedactionResult result =
        RedactionEngine::redact(input.string(), fixtures::only_categories({}, {kName, "Acme"}));
    ASSERT_TRUE(result.success) << result.detail;
    const std::vector<fz_rect> drawn = fixtures::drawn_boxes(saved_content(result.detail));
    ASSERT_EQ(drawn.size(), 5u);
    // PDF space, y up: the first line stands higher.
    const std::vector<std::pair<float, float>> expected{{72, 700}, {140, 700}, {72, 686}, {190, 686}, {300, 686}};
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(drawn[i].x0, expected[i].first, 40) << "box " << i;
        EXPECT_TRUE(drawn[i].y0 < expected[i].second && drawn[i].y1 > expected[i].second) << "box " << i;
    }
    for (std::size_t i = 1; i < drawn.size(); ++i)
        EXPECT_TRUE(drawn[i].y0 < drawn[i - 1].y0 - 5 || drawn[i].x0 > drawn[i - 1].x1) << "box " << i;
}

} // namespace

namespace {

// A marked-content text that stands for glyphs of which any went is read by extractors in their
// place: it leaves with them, inline or named in the resources; one over kept glyphs stays.
TEST(GapText, ATextStandingForRemovedGlyphsLeavesWithThem)
{
    const fs::path dir = fixtures::scratch_dir("gaps-actual-text");
    const fs::path input = dir / "in.pdf";
    fixtures::write_raw_pdf(
        input, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                "/Resources << /Font << /F1 4 0 R >> /Properties << /P0 << /Alt (Mrs Ventura) >> >> >> >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                fixtures::stream_object("", "BT /F1 10 Tf 72 700 Td (Dear Marisol ) Tj "
                                            "/Span << /ActualText (Ventura) /Lang (en) >> BDC (Ventura) Tj EMC "
                                            "/Span << /ActualText (, kind) >> BDC (, kind) Tj EMC ET "
                                            "BT /F1 10 Tf 72 680 Td /Span /P0 BDC (Marisol Ventura) Tj EMC ET")});
    const RedactionResult result = RedactionEngine::redact(input.string(), fixtures::only_categories({}, {kName}));
    ASSERT_TRUE(result.success) << result.detail;
    const std::string content = saved_content(result.detail);
    EXPECT_EQ(content.find("Ventura"), std::string::npos) << content;
    EXPECT_NE(content.find("/Lang"), std::string::npos) << "the rest of the list stays\n" << content;
    EXPECT_NE(content.find("/ActualText (, kind)"), std::string::npos) << content;
}

} // namespace

namespace {

// A line set at an angle is found as an upright area: one much taller than the line is blacked
// out as it is, one a little taller inside the line's turned gap box. Either way the boxes pass
// the check after applying, which fails a file on any shape left under an area.
TEST(GapBoxes, FollowATurnedLine)
{
    const fs::path dir = fixtures::scratch_dir("gaps-turned");
    const fs::path input = write_layout(
        dir / "in.pdf", "BT /F1 10 Tf 0.966 0.259 -0.259 0.966 72 600 Tm (Dear Marisol Ventura, welcome) Tj "
                        "ET BT /F1 10 Tf 0.9994 0.0349 -0.0349 0.9994 72 400 Tm (Dear Marisol Ventura, welcome) Tj ET "
                        "BT /F1 10 Tf 72 500 Td (Marisol Ventura) Tj ET");
    const RedactionResult result = RedactionEngine::redact(input.string(), fixtures::only_categories({}, {kName}));
    ASSERT_TRUE(result.success) << result.detail;
    const std::string text = fixtures::extract_text(result.detail);
    EXPECT_NE(text.find("Dear"), std::string::npos) << text;
    EXPECT_NE(text.find("welcome"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ventura"), std::string::npos) << text;
}

} // namespace
