// The engine looks hits up in a page's text read once; MuPDF's own search is the reference it
// must agree with, rectangle for rectangle, on pages that stress how text is laid out and folded
// (and that hold nothing drawn out of order or spread out, which the engine reads as seen).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "text/TextSearch.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

using Hits = std::vector<std::vector<PageRect>>;

// What MuPDF's search finds, grouped into hits by the marks it sets on each hit's first rectangle.
Hits mupdf_search(fz_context* ctx, fz_stext_page* page, const std::string& needle)
{
    std::vector<fz_quad> quads(4096);
    std::vector<int> marks(4096);
    fz_quad* q = quads.data();
    int* m = marks.data();
    const char* n = needle.c_str();
    const int count = mupdf::call(ctx, [&] { return fz_search_stext_page(ctx, page, n, m, q, 4096); });
    EXPECT_LT(count, 4096) << "the reference search ran out of room for " << needle;
    Hits hits;
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        if (marks[i] || hits.empty()) hits.emplace_back();
        const fz_rect r = fz_rect_from_quad(quads[i]);
        hits.back().push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return hits;
}

std::string describe(const Hits& hits)
{
    std::ostringstream out;
    for (const auto& hit : hits) {
        out << "{";
        for (const PageRect& r : hit)
            out << "[" << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1 << "]";
        out << "} ";
    }
    return out.str();
}

bool same(const Hits& a, const Hits& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t k = 0; k < a[i].size(); ++k) {
            const PageRect &x = a[i][k], &y = b[i][k];
            if (x.x0 != y.x0 || x.y0 != y.y0 || x.x1 != y.x1 || x.y1 != y.y1) return false;
        }
    }
    return true;
}

// Needles drawn from the page itself: every word, every two and three words in a row (across
// line ends too), each in upper and lower case, plus the case's own needles.
std::vector<std::string> needles_from(const std::string& text, const std::vector<std::string>& extra)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::set<std::string> out(extra.begin(), extra.end());
    // A needle ends at a NUL; one that holds it would only show what lies past its end.
    std::erase_if(words, [](const std::string& w) { return w.find('\0') != std::string::npos; });
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string run;
        for (std::size_t k = i; k < words.size() && k < i + 3; ++k) {
            run += (k > i ? " " : "") + words[k];
            out.insert(run);
            std::string upper = run, lower = run;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.insert(upper);
            out.insert(lower);
        }
    }
    return {out.begin(), out.end()};
}

void expect_same_as_mupdf(const mupdf::TextPage& page, const std::vector<std::string>& extra)
{
    fz_context* ctx = page.ctx();
    fz_buffer* buf = mupdf::call(ctx, [&] { return fz_new_buffer_from_stext_page(ctx, page.get()); });
    mupdf::BufferPtr owner(ctx, buf);
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf, &data);
    const std::string text(reinterpret_cast<const char*>(data), len);
    // One search for every needle: the first two read the whole text, the rest go through its
    // index of the places each pair of characters starts. Both ways must agree with MuPDF.
    const TextSearch search(page.get());
    int found = 0;
    for (const std::string& needle : needles_from(text, extra)) {
        const Hits expected = mupdf_search(ctx, page.get(), needle);
        const Hits actual = search.find(needle);
        found += !expected.empty();
        EXPECT_TRUE(same(actual, expected))
            << "needle \"" << needle << "\"\nexpected " << describe(expected) << "\nactual   " << describe(actual);
    }
    EXPECT_GT(found, 0) << "no needle was found at all";
}

// One page drawing `content`, with /F1 a Helvetica mapped by `codes` and /F2 a font that writes
// vertically.
fs::path one_page(const fs::path& path, const std::string& content,
                  const std::vector<std::pair<int, std::string>>& codes = {{0x80, "0041"}})
{
    fixtures::write_raw_pdf(
        path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>",
               fixtures::stream_object("", content),
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
               fixtures::stream_object("", fixtures::to_unicode_cmap(codes)),
               "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-V "
               "/DescendantFonts [8 0 R] /ToUnicode 10 0 R >>",
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDToGIDMap /Identity "
               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 9 0 R >>",
               "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
               "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
               // Two-byte codes that stand for the ASCII character of the same number.
               fixtures::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                           "/CMapName /Ascii-UCS def /CMapType 2 def\n"
                                           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                           "1 beginbfrange <0020> <007E> <0020> endbfrange\n"
                                           "endcmap CMapName currentdict /CMap defineresource pop end end\n")});
    return path;
}

std::string show(float x, float y, const std::string& text, float size = 12)
{
    return "BT /F1 " + fixtures::number(size) + " Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" +
           text + ") Tj ET\n";
}

struct NativeCase {
    const char* name;
    std::string content;
    std::vector<std::pair<int, std::string>> codes = {{0x80, "0041"}};
    std::vector<std::string> needles = {};
};

void PrintTo(const NativeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SameAsMuPdf : public ::testing::TestWithParam<NativeCase> {};

TEST_P(SameAsMuPdf, OnNativePages)
{
    const NativeCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("text-search-") + c.name);
    mupdf::Context ctx;
    mupdf::Document doc(ctx, one_page(dir / "in.pdf", c.content, c.codes).string());
    mupdf::Page page(doc, 0);
    expect_same_as_mupdf(mupdf::whole_page_text(page, 0), c.needles);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SameAsMuPdf,
    ::testing::Values(
        NativeCase{"several_hits_per_line",
                   show(72, 700, "Acme and ACME and acme, Acme-Acme AcmeAcme") + show(72, 680, "Acme again"),
                   {},
                   {"ACME", "acme and", "me a", "e"}},
        NativeCase{"inside_longer_words_and_numbers",
                   show(72, 700, "Acmeville 9123-45-67890 x123-45-6789y") + show(72, 680, "123-45-6789"),
                   {},
                   {"123-45-6789", "Acme", "45-6"}},
        NativeCase{"kerned_and_spaced",
                   "BT /F1 12 Tf 72 700 Td [(J) 80 (ohn) -300 (Do) 40 (e) -2000 (wide) -4000 (gap)] TJ ET\n"
                   "BT /F1 12 Tf 2 Tc 72 680 Td (spaced out letters) Tj ET\n",
                   {},
                   {"John Doe", "wide gap", "Doe wide", "spaced out"}},
        NativeCase{"ligatures",
                   show(72, 700, "Pro\\200le of \\201le and o\\202ce") + show(72, 680, "profile file office"),
                   {{0x80, "FB01"}, {0x81, "00660069"}, {0x82, "FB03"}},
                   {"profile", "file", "office", "fi", "ffi"}},
        NativeCase{"full_width_and_white_space",
                   show(72, 700, "\\200\\201\\202 Corp") + show(72, 680, "Jane\\203Doe and Jane  Doe"),
                   {{0x80, "FF21"}, {0x81, "FF23"}, {0x82, "FF2D"}, {0x83, "00A0"}},
                   {"ACM Corp", "acm", "Jane Doe", "Jane  Doe"}},
        NativeCase{"rotated_lines",
                   "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Turned Acme Corp line) Tj ET\n"
                   "BT /F1 12 Tf 0.7071 0.7071 -0.7071 0.7071 100 100 Tm (Slanted Acme Corp) Tj ET\n"
                   "BT /F1 12 Tf -1 0 0 -1 500 600 Tm (Upside Acme Corp) Tj ET\n",
                   {},
                   {"Acme Corp"}},
        NativeCase{"vertical_writing",
                   "BT /F2 12 Tf 300 700 Td <00410063006D0065002000430050> Tj ET\n" + show(72, 650, "Acme beside"),
                   {},
                   {"Acme", "ACME", "Acme CP", "me C"}},
        NativeCase{"right_to_left",
                   "BT /F1 12 Tf 400 700 Td (\\200) Tj -8 0 Td (\\201) Tj -8 0 Td (\\202) Tj -8 0 Td ( ) Tj "
                   "-8 0 Td (\\200) Tj -8 0 Td (\\201) Tj ET\n" +
                       show(72, 650, "Shalom"),
                   {{0x80, "05E9"}, {0x81, "05DC"}, {0x82, "05D5"}},
                   {"\xD7\xA9\xD7\x9C\xD7\x95", "\xD7\xA9\xD7\x9C", "\xD7\x95 \xD7\xA9"}},
        NativeCase{"wrapped_over_lines_and_blocks",
                   show(72, 700, "Signed by John") + show(72, 686, "Doe on the 3rd") + show(300, 400, "John") +
                       show(300, 200, "Doe"),
                   {},
                   {"John Doe", "Signed by John Doe on", "John Doe John"}},
        NativeCase{"sizes_and_rise",
                   "BT /F1 12 Tf 72 700 Td (Big) Tj /F1 6 Tf (small) Tj 3 Ts (raised) Tj 0 Ts /F1 20 Tf (HUGE) Tj "
                   "ET\n",
                   {},
                   {"Bigsmall", "smallraised", "raisedHUGE", "bigsmallraisedhuge"}}),
    [](const auto& row) { return std::string(row.param.name); });

// One character of a page built by hand, as the OCR page builder makes them.
struct HandChar {
    int c;
    float x0, x1, top, bottom;
    bool new_line;
};

// A text page laid out by hand. C-style: it runs under a guarded MuPDF call.
fz_stext_page* hand_page(fz_context* ctx, const HandChar* chars, std::size_t count, fz_font* font)
{
    fz_stext_page* page = fz_new_stext_page(ctx, fz_make_rect(0, 0, 612, 792));
    fz_try(ctx)
    {
        auto* block = static_cast<fz_stext_block*>(fz_pool_alloc(ctx, page->pool, sizeof(fz_stext_block)));
        std::memset(block, 0, sizeof *block);
        block->type = FZ_STEXT_BLOCK_TEXT;
        page->first_block = page->last_block = block;
        fz_stext_line* line = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const HandChar& g = chars[i];
            if (!line || g.new_line) {
                auto* next = static_cast<fz_stext_line*>(fz_pool_alloc(ctx, page->pool, sizeof(fz_stext_line)));
                std::memset(next, 0, sizeof *next);
                next->dir = fz_make_point(1, 0);
                if (line)
                    line->next = next;
                else
                    block->u.t.first_line = next;
                next->prev = line;
                block->u.t.last_line = line = next;
            }
            auto* ch = static_cast<fz_stext_char*>(fz_pool_alloc(ctx, page->pool, sizeof(fz_stext_char)));
            std::memset(ch, 0, sizeof *ch);
            ch->c = g.c;
            ch->quad = fz_quad_from_rect(fz_make_rect(g.x0, g.top, g.x1, g.bottom));
            ch->origin = fz_make_point(g.x0, g.bottom);
            ch->size = g.bottom - g.top;
            ch->font = fz_keep_font(ctx, font);
            if (line->last_char)
                line->last_char->next = ch;
            else
                line->first_char = ch;
            line->last_char = ch;
        }
    }
    fz_catch(ctx)
    {
        fz_drop_stext_page(ctx, page);
        fz_rethrow(ctx);
    }
    return page;
}

// The same, in Helvetica, owned.
mupdf::TextPage hand_text_page(fz_context* c, const std::vector<HandChar>& chars)
{
    mupdf::Owner<fz_font, fz_drop_font> font(c, mupdf::call(c, [&] { return fz_new_base14_font(c, "Helvetica"); }));
    const HandChar* data = chars.data();
    const std::size_t count = chars.size();
    fz_font* f = font.get();
    return mupdf::TextPage(mupdf::TextPagePtr(c, mupdf::call(c, [&] { return hand_page(c, data, count, f); })));
}

// Characters as OCR lays them out: boxes with gaps, a space between words, heights that vary,
// and characters that are not plain text at all (a NUL, a replacement character, letters with
// several bytes of UTF-8 whose middle bytes a byte-wise match could start on).
TEST(TextSearch, SameAsMuPdfOnHandBuiltPages)
{
    std::vector<HandChar> chars;
    auto word = [&](const std::u32string& text, float x, float top, float height, float gap, bool new_line) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            chars.push_back({static_cast<int>(text[i]), x, x + 7, top, top + height, new_line && i == 0});
            x += 7 + gap;
        }
        return x;
    };
    float x = word(U"SSN", 50, 100, 12, 0, true);
    x = word(U" ", x, 100, 12, 0, false);
    x = word(U"123-45-6789", x, 101, 11, 0.5f, false); // small gaps: one rectangle
    word(U"jane.doe", 50, 130, 12, 3, true);           // gaps past the tolerance: a rectangle each
    word(U"@example.com", 120, 131, 10, 0, false);
    word(U"Ünïcödé çàfé \u00FCber \uFFFD x", 50, 160, 12, 0, true);
    word(U"caf\u00E9 \u20AC42 \u0130stanbul", 50, 190, 12, 0, true);
    word(U"after ", 300, 400, 12, 0, true);
    chars.push_back({0, 345, 350, 400, 412, false}); // nothing past a NUL is searched
    word(U"hidden 123-45-6789", 350, 400, 12, 0, false);

    mupdf::Context ctx;
    const mupdf::TextPage page = hand_text_page(ctx.get(), chars);
    expect_same_as_mupdf(page, {"123-45-6789", "jane.doe@example.com", "\xC3\xBC", "\xBC", "\xC3", "\xEF\xBF\xBD",
                                "\xEF\xBF\xBD x", "CAF\xC3\x89",
                                "\xE2\x82\xAC"
                                "42",
                                "istanbul", "hidden", "after"});
}

// A hit's rectangle holds every glyph it took in, not only its first and last: a spacing accent
// set a little higher than its letters, in the middle of a word, keeps its top inside the box.
TEST(TextSearch, RectangleHoldsEveryGlyphOfTheHit)
{
    const std::vector<HandChar> chars{{'M', 50, 60, 100, 112, true},     {0xA8, 60, 64, 98.9f, 112, false},
                                      {'u', 62.5f, 69, 100, 112, false}, {'l', 69, 72, 100, 112, false},
                                      {'l', 72, 75, 100, 112, false},    {'e', 75, 82, 100, 112, false},
                                      {'r', 82, 86, 100, 112, false}};
    mupdf::Context ctx;
    const mupdf::TextPage page = hand_text_page(ctx.get(), chars);
    const TextSearch search(page.get());
    const Hits hits = search.find("M\u00FCller");
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_EQ(hits[0].size(), 1u) << describe(hits);
    const PageRect& box = hits[0][0];
    EXPECT_LE(box.y0, 98.9f) << describe(hits);
    EXPECT_EQ(box.x0, 50);
    EXPECT_EQ(box.x1, 86);
}

} // namespace
