/*
 * Draws the first page of a PDF as a worn scan, then judges what OCR and redaction made of such
 * scans. write_degraded_scan renders the page turned and scaled, adds specks, thresholds,
 * compresses as JPEG, and wraps the picture in a one-page PDF of the source's size; all but the
 * rendering depend on the Degradation. tesseract_reading turns a PDF back into text, and
 * reads_item and reads_trace_of search that text while allowing for misread characters.
 * ScanComparison skips OCR: it finds words on the source page, carries their boxes through the
 * same sheet_turn that drew the scan, and compares pixels of the scan and the redacted file there.
 */
#include "DegradedScans.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

#include "mupdf/MuPdf.h"

namespace fs = std::filesystem;
namespace mupdf = umbraveil::mupdf;

namespace fixtures {
namespace {

// splitmix64: the same numbers from a seed on every platform and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The state only
        // moves by a fixed step; the mixing below works on a copy.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, so the quotient cannot round up to
    // 1 and x stays below w in speckle.
    double uniform() { return double(next() >> 11) / double(1ull << 53); } // [0, 1)

private:
    std::uint64_t state_;
};

// Where a point of the page lands on a sheet turned by `degrees` about its centre.
fz_matrix sheet_turn(fz_rect bounds, float degrees)
{
    const float cx = (bounds.x0 + bounds.x1) / 2, cy = (bounds.y0 + bounds.y1) / 2;
    // fz_concat applies its left matrix first: centre to the origin, turn, then centre to the
    // middle of a sheet that starts at 0,0. With bounds from x 10 to 622, cx is 316 and the centre
    // lands at 306. The sheet keeps the page's size, so corners that turn past its edges are cut
    // off.
    return fz_concat(fz_concat(fz_translate(-cx, -cy), fz_rotate(degrees)),
                     fz_translate(cx - bounds.x0, cy - bounds.y0));
}

// Draws the page turned by `degrees` about its centre onto a white picture of w x h pixels.
// C-style: runs under mupdf::call.
void draw_turned(fz_context* ctx, fz_page* page, fz_pixmap* pix, fz_rect bounds, float sx, float sy, float degrees)
{
    // Turns in points first and scales to pixels after. In the other order, unequal sx and sy, as
    // for 204x98, would skew the letters instead of turning the sheet.
    const fz_matrix ctm = fz_concat(sheet_turn(bounds, degrees), fz_scale(sx, sy));
    fz_clear_pixmap_with_value(ctx, pix, 255);
    // Made before fz_try: if this throws there is no device to drop yet. From here on fz_always
    // drops it on both paths.
    fz_device* dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_try(ctx)
    {
        fz_run_page(ctx, page, dev, ctm, nullptr);
        // Closing flushes what the device still holds and belongs to the successful path only;
        // dropping alone frees the device without finishing the drawing.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Dust and toner specks: small dots, mostly dark, some light ones punched into the strokes,
// each between 1/300 and 1/100 inch across at the device's resolution.
void speckle(unsigned char* samples, int w, int h, std::ptrdiff_t stride, const Degradation& d)
{
    // Each speck takes four draws in a fixed order: x, y, size, colour. Adding or reordering a
    // draw moves every later speck of the same seed, and with it what OCR reads in that case.
    Random random(d.seed);
    const double square_inches = (w / double(d.dpi_x)) * (h / double(d.dpi_y));
    // The count follows the paper's area, not the pixels: 8.5 x 11 inches at 60 per square inch
    // gives 5610 specks at any resolution.
    const long count = std::lround(d.specks_per_square_inch * square_inches);
    for (long i = 0; i < count; ++i) {
        const double x = random.uniform() * w, y = random.uniform() * h;
        const double across = (1.0 + 2.0 * random.uniform()) / 300; // inches
        // Two radii keep a dot round on paper where the pixels are not square. At 98 dpi a speck
        // of 1/300 inch would have a radius of 0.16 pixel, so 0.5 is the floor; smaller ones would
        // mostly fall between pixel centres and vanish.
        const double rx = std::max(0.5, across * d.dpi_x / 2), ry = std::max(0.5, across * d.dpi_y / 2);
        const unsigned char value = random.uniform() < 0.8 ? 0 : 255;
        for (int py = int(y - ry); py <= int(y + ry); ++py) {
            for (int px = int(x - rx); px <= int(x + rx); ++px) {
                // Centres lie on the sheet but dots may reach over its edge; without this test
                // they would write outside the samples or into a neighbouring row.
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                const double dx = (px + 0.5 - x) / rx, dy = (py + 0.5 - y) / ry;
                if (dx * dx + dy * dy <= 1.0) samples[py * stride + px] = value;
            }
        }
    }
}

// Makes each pixel pure black or white in place: 139 becomes 0 and 140 becomes 255. The picture
// stays at one byte per pixel, so the later steps need no separate case for fax pages.
void threshold(unsigned char* samples, int w, int h, std::ptrdiff_t stride)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char& v = samples[y * stride + x];
            v = v < 140 ? 0 : 255;
        }
}

// Compresses one-byte grey samples to a JPEG in memory with libjpeg and returns a copy, so the
// library's own buffer can be freed here.
std::vector<unsigned char> jpeg_bytes(const unsigned char* samples, int w, int h, std::ptrdiff_t stride,
                                      const Degradation& d)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 the library allocates the output with malloc and grows it as
    // needed. Both variables hold their final values only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // Reads in_color_space, so that must be set first. It also resets the density fields, so
    // quality and density have to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, d.jpeg_quality, TRUE);
    cinfo.density_unit = 1; // dots per inch
    cinfo.X_density = static_cast<UINT16>(d.dpi_x);
    cinfo.Y_density = static_cast<UINT16>(d.dpi_y);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's row type is not const, but compression only reads the row. Stepping by
        // stride rather than w skips any padding between rows.
        auto* row = const_cast<JSAMPROW>(samples + std::ptrdiff_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> out(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress leaves the output buffer to the caller, and since it came from malloc
    // it goes back through free, after the copy above.
    std::free(mem);
    return out;
}

// Writes one page of `bounds` that shows `image` over its whole area. C-style.
void write_image_page(fz_context* ctx, fz_image* image, fz_rect bounds, const char* path)
{
    pdf_document* out = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* page = nullptr;
    fz_buffer* content = nullptr;
    // fz_throw leaves by longjmp, after which locals changed inside fz_try may hold stale values
    // unless marked with fz_var. Starting at null lets the drops below run however far the block
    // got.
    fz_var(out);
    fz_var(resources);
    fz_var(page);
    fz_var(content);
    fz_try(ctx)
    {
        out = pdf_create_document(ctx);
        resources = pdf_new_dict(ctx, out, 1);
        // The dictionary returned is borrowed from resources and must not be dropped. The "_drop"
        // call below likewise takes over the reference that pdf_add_image returns.
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobjects, "Scan", pdf_add_image(ctx, out, image));
        content = fz_new_buffer(ctx, 64);
        // An image fills the unit square, so the matrix stretches it to the page: 612 x 792 points
        // gives "q 612 0 0 792 0 0 cm". MuPDF formats the numbers itself, with a decimal point
        // under any locale; a comma would break the operands.
        fz_append_printf(ctx, content, "q %g 0 0 %g 0 0 cm /Scan Do Q\n", bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
        page = pdf_add_page(ctx, out, fz_make_rect(0, 0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0), 0, resources,
                            content);
        // pdf_add_page only creates the page object; this puts it into the page tree, and -1 means
        // at the end.
        pdf_insert_page(ctx, out, -1, page);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        pdf_save_document(ctx, out, path, &opts);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, content);
        pdf_drop_obj(ctx, page);
        pdf_drop_obj(ctx, resources);
        pdf_drop_document(ctx, out);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

using ImagePtr = mupdf::Owner<fz_image, fz_drop_image>;

std::vector<std::string> lines_of(const std::string& text)
{
    // Starts with one empty line, so the result is never empty: "" gives one line, and "a\n" gives
    // "a" and a last empty line.
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Compares ranges instead of calling isdigit, so a negative char is harmless and the locale plays
// no part.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The digit that OCR commonly reads as this letter, or 0.
char digit_for(char c)
{
    // Case matters: 'b' is read as 6 but 'B' as 8, 'g' as 9 but 'G' as 6, 'q' as 9 but 'Q' as 0.
    switch (c) {
    case 'O':
    case 'o':
    case 'D':
    case 'Q':
        return '0';
    case 'l':
    case 'I':
    case 'i':
    case '|':
    case '!':
        return '1';
    case 'Z':
    case 'z':
        return '2';
    case 'S':
    case 's':
        return '5';
    case 'G':
    case 'b':
        return '6';
    case 'B':
        return '8';
    case 'g':
    case 'q':
        return '9';
    // This is the null character, which tests false, while '0' tests true; digits_of_line depends
    // on the difference to keep zeros.
    default:
        return 0;
    }
}

// The digits of one line in order, with the letters OCR mistakes for digits counted as digits
// where they stand next to one (spaces and punctuation between them skipped).
std::string digits_of_line(const std::string& line)
{
    auto alnum_at = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(line[i])) != 0; };
    // The nearest letter, digit or bar to the left decides; the right is asked only when the left
    // has none. In "kits 628" the s follows a t, so it is not taken for a 5. Only a real digit
    // counts, not another lookalike.
    auto neighbour_is_digit = [&](std::size_t i) {
        for (std::size_t k = i; k-- > 0;)
            if (alnum_at(k) || line[k] == '|') return is_digit(line[k]);
        for (std::size_t k = i + 1; k < line.size(); ++k)
            if (alnum_at(k) || line[k] == '|') return is_digit(line[k]);
        return false;
    };
    std::string digits;
    // "536-B2-4l97" becomes "536824197": B finds the 6 across the dash, l finds the 4. A word
    // after a number may add a digit, as "7350 on" becomes "73500", which is why callers search
    // for digits instead of comparing for equality.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (is_digit(line[i]))
            digits += line[i];
        else if (char d = digit_for(line[i]); d && neighbour_is_digit(i))
            digits += d;
    }
    return digits;
}

// Lower-case ASCII letters, digits and at signs only: how a person reads an address or a name
// whatever OCR made of its dots and spaces.
std::string letters_of(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // isalnum may accept bytes above 0x7F in some locales, so the range test keeps the bytes
        // of accented letters out. Line breaks go too: "A. b@\nc.d" becomes "ab@cd".
        if ((std::isalnum(u) && u < 0x80) || c == '@') out += static_cast<char>(std::tolower(u));
    }
    return out;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

} // namespace

// Lays out one title and a column of rows 30 points apart, each holding one item to redact and one
// ordinary word that should survive. items and ordinary_words share an index.
ItemPage item_page()
{
    using K = ScanItem::Kind;
    struct Row {
        const char* text;
        ScanItem item;
        const char* ordinary;
    };
    // Every item and ordinary word must stand exactly once on the whole page, title included,
    // because Pictures::letters throws otherwise.
    const std::vector<Row> rows = {
        {"Signed by Maria Castellanos, intake officer", {K::Name, "Castellanos"}, "officer"},
        {"SSN 536-82-4197 verified by the clerk", {K::Number, "536-82-4197"}, "verified"},
        {"Earlier SSN 284 61 7350 on the old form", {K::Number, "284 61 7350"}, "Earlier"},
        {"Phone (415) 738-2960 after noon", {K::Number, "(415) 738-2960"}, "noon"},
        {"Mobile 628.417.9053 weekdays only", {K::Number, "628.417.9053"}, "weekdays"},
        {"Fax +1 212 549 6083 for records", {K::Number, "+1 212 549 6083"}, "records"},
        {"Card 4929 1805 6637 2488 expires soon", {K::Number, "4929 1805 6637 2488"}, "expires"},
        {"Backup card 5312-7744-0918-3367 on file", {K::Number, "5312-7744-0918-3367"}, "Backup"},
        {"Amex 3714 496353 98431 kept aside", {K::Number, "3714 496353 98431"}, "aside"},
        {"Email t.okonkwo@vantressa.org for updates", {K::Email, "t.okonkwo@vantressa.org"}, "updates"},
        {"Copy to r.delacroix@mirewood.net please", {K::Email, "r.delacroix@mirewood.net"}, "please"},
    };
    ItemPage out;
    out.page.texts.push_back({72, 90, "Client intake form, confidential", 14});
    float y = 130;
    for (const Row& row : rows) {
        out.page.texts.push_back({72, y, row.text, 12});
        out.items.push_back(row.item);
        out.ordinary_words.push_back(row.ordinary);
        y += 30;
    }
    out.custom_words = {"Castellanos"};
    return out;
}

// Fields not named keep the defaults of Degradation. Fixed seeds give each speckled case the same
// dots on every run, so a failing reading can be repeated.
std::vector<Degradation> standard_degradations()
{
    std::vector<Degradation> all;
    all.push_back({.name = "clean 300 dpi"});
    all.push_back({.name = "speckle", .specks_per_square_inch = 60, .seed = 11});
    all.push_back({.name = "skew 2.5 deg", .skew_degrees = 2.5f});
    all.push_back({.name = "skew -4 deg", .skew_degrees = -4.0f});
    all.push_back({.name = "fax 204x98", .dpi_x = 204, .dpi_y = 98, .bilevel = true});
    all.push_back({.name = "JPEG q15 200 dpi", .dpi_x = 200, .dpi_y = 200, .jpeg_quality = 15});
    all.push_back({.name = "copier: skew, specks, JPEG",
                   .dpi_x = 200,
                   .dpi_y = 200,
                   .skew_degrees = 3.0f,
                   .specks_per_square_inch = 40,
                   .jpeg_quality = 25,
                   .seed = 23});
    all.push_back({.name = "fax: skew, specks",
                   .dpi_x = 204,
                   .dpi_y = 98,
                   .skew_degrees = -1.5f,
                   .specks_per_square_inch = 20,
                   .bilevel = true,
                   .seed = 37});
    return all;
}

// The steps follow a real machine: specks join the picture before thresholding, and JPEG comes
// last so that its artefacts surround text and specks alike.
void write_degraded_scan(const fs::path& source, const fs::path& scan, const Degradation& d)
{
    mupdf::Context context;
    fz_context* ctx = context.get();
    mupdf::Document doc(context, source.string());
    mupdf::Page page(doc, 0);
    const fz_rect bounds = page.bounds();
    const float sx = d.dpi_x / 72, sy = d.dpi_y / 72;
    // Rounds each side by its own resolution: a 612 x 792 point page at 204x98 dpi becomes 1734 x
    // 1078 pixels.
    const int w = static_cast<int>(std::lround((bounds.x1 - bounds.x0) * sx));
    const int h = static_cast<int>(std::lround((bounds.y1 - bounds.y0) * sy));
    // Grey without alpha means one byte per pixel, the layout that speckle, threshold and
    // jpeg_bytes index.
    mupdf::PixmapPtr pix(ctx,
                         mupdf::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_gray(ctx), w, h, nullptr, 0); }));
    // Raw pointers are taken out before the lambdas because a MuPDF error leaves them by longjmp,
    // which runs no C++ destructors.
    fz_pixmap* p = pix.get();
    fz_page* fzpage = page.get();
    mupdf::call(ctx, [&] {
        draw_turned(ctx, fzpage, p, bounds, sx, sy, d.skew_degrees);
        fz_set_pixmap_resolution(ctx, p, static_cast<int>(d.dpi_x), static_cast<int>(d.dpi_y));
    });
    if (d.specks_per_square_inch > 0) speckle(p->samples, w, h, p->stride, d);
    if (d.bilevel) threshold(p->samples, w, h, p->stride);

    ImagePtr image;
    if (d.jpeg_quality > 0) {
        const std::vector<unsigned char> jpeg = jpeg_bytes(p->samples, w, h, p->stride, d);
        const unsigned char* data = jpeg.data();
        const std::size_t size = jpeg.size();
        // Copies the bytes, since the image refers to its buffer after the vector is gone at the
        // end of this block.
        mupdf::BufferPtr buffer(ctx, mupdf::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, data, size); }));
        fz_buffer* b = buffer.get();
        image = ImagePtr(ctx, mupdf::call(ctx, [&] { return fz_new_image_from_buffer(ctx, b); }));
    } else {
        image = ImagePtr(ctx, mupdf::call(ctx, [&] { return fz_new_image_from_pixmap(ctx, p, nullptr); }));
    }
    const std::string out = scan.string();
    const char* out_c = out.c_str();
    fz_image* im = image.get();
    // Passes the size in points, not pixels, so a fax page is as large as its source and its
    // oblong pixels are stretched back into shape.
    mupdf::call(ctx, [&] { write_image_page(ctx, im, bounds, out_c); });
}

std::string tesseract_reading(const fs::path& pdf, Renderer renderer)
{
    // The name depends on the PDF alone, not on the renderer, so two readings of one file must not
    // run at the same time.
    const fs::path png = pdf.parent_path() / (pdf.stem().string() + "-reading.png");
    if (renderer == Renderer::Poppler) {
        // pdftoppm with -singlefile appends ".png" itself, so it gets the path without the
        // extension and still writes the file that tesseract opens below.
        const fs::path stem = png.parent_path() / png.stem();
        if (run_command("pdftoppm -r 300 -gray -png -singlefile -f 1 -l 1 " + shell_quote(pdf) + " " +
                        shell_quote(stem))
                .status != 0)
            throw std::runtime_error("pdftoppm could not render " + pdf.string());
    } else {
        mupdf::Context context;
        fz_context* ctx = context.get();
        mupdf::Document doc(context, pdf.string());
        mupdf::Page page(doc, 0);
        fz_page* p = page.get();
        const std::string out = png.string();
        const char* out_c = out.c_str();
        mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] {
                                 return fz_new_pixmap_from_page(ctx, p, fz_scale(300.0f / 72, 300.0f / 72),
                                                                fz_device_gray(ctx), 0);
                             }));
        fz_pixmap* px = pix.get();
        mupdf::call(ctx, [&] {
            // Records 300 dpi in the PNG; tesseract uses the stored resolution to judge the size
            // of the letters.
            fz_set_pixmap_resolution(ctx, px, 300, 300);
            fz_save_pixmap_as_png(ctx, px, out_c);
        });
    }
    const CommandOutput ocr = run_command("tesseract " + shell_quote(png) + " -");
    // Removes the picture before the status is checked, so it does not stay behind when tesseract
    // fails.
    fs::remove(png);
    if (ocr.status != 0) throw std::runtime_error("tesseract could not read " + png.string());
    return ocr.text;
}

// Numbers are compared line by line, so digits ending one line and starting the next cannot form a
// false match. Names and addresses are searched in the whole reading, so one broken across lines
// is still found. An item that reduces to nothing would match any reading.
bool reads_item(const std::string& reading, const ScanItem& item)
{
    if (item.kind == ScanItem::Kind::Number) {
        const std::string digits = digits_of_line(item.text);
        for (const std::string& line : lines_of(reading))
            if (contains(digits_of_line(line), digits)) return true;
        return false;
    }
    return contains(letters_of(reading), letters_of(item.text));
}

// Stricter than reads_item: any four digits or five letters in a row count as a leak, so a partly
// covered item is noticed. Shorter items have no such run and give false.
bool reads_trace_of(const std::string& reading, const ScanItem& item)
{
    if (item.kind == ScanItem::Kind::Number) {
        const std::string digits = digits_of_line(item.text);
        for (const std::string& line : lines_of(reading)) {
            const std::string read = digits_of_line(line);
            // 536824197 has six windows, 5368 to 4197. Adding to i, instead of subtracting from
            // the unsigned size, keeps short items from wrapping round.
            for (std::size_t i = 0; i + 4 <= digits.size(); ++i)
                if (contains(read, digits.substr(i, 4))) return true;
        }
        return false;
    }
    const std::string letters = letters_of(item.text);
    for (const std::string& line : lines_of(reading)) {
        const std::string read = letters_of(line);
        for (std::size_t i = 0; i + 5 <= letters.size(); ++i)
            if (contains(read, letters.substr(i, 5))) return true;
    }
    return false;
}

// Members initialise in declaration order, whatever the constructor's list says: context must come
// first because render uses it, then source, page and text each build on the one before.
// Destruction runs in reverse, so context outlives them all.
struct ScanComparison::Pictures {
    static constexpr float kDpi = 150;
    mupdf::Context context;
    mupdf::PixmapPtr before, after;
    mupdf::Document source;
    mupdf::Page page;
    mupdf::TextPage text;
    fz_matrix turn; // from the source page onto the scanned sheet

    Pictures(const fs::path& source_pdf, const fs::path& scan, const fs::path& redacted, const Degradation& d)
        : before(render(scan)), after(render(redacted)), source(context, source_pdf.string()), page(source, 0),
          text(mupdf::whole_page_text(page, 0)), turn(sheet_turn(page.bounds(), d.skew_degrees))
    {
    }

    // Both files go through the same scale, so pixel x, y means the same spot in before and after
    // as long as their pages are of one size.
    mupdf::PixmapPtr render(const fs::path& pdf)
    {
        fz_context* ctx = context.get();
        mupdf::Document doc(context, pdf.string());
        mupdf::Page p(doc, 0);
        fz_page* fzpage = p.get();
        return mupdf::PixmapPtr(ctx, mupdf::call(ctx, [&] {
                                    return fz_new_pixmap_from_page(ctx, fzpage, fz_scale(kDpi / 72, kDpi / 72),
                                                                   fz_device_gray(ctx), 0);
                                }));
    }

    // The box of `text`, which must stand once on the source page, cut to the middle half of its
    // height: the font's box holds room above and below the letters, which the black box of a
    // skewed neighbouring line, as tall as that whole line, may graze.
    fz_rect letters(const std::string& needle)
    {
        fz_context* ctx = context.get();
        fz_quad quads[4];
        int marks[4];
        fz_stext_page* t = text.get();
        const char* n = needle.c_str();
        // Room for four hits is enough to tell one from none or several; either of those throws,
        // since the wrong place would make the comparison meaningless.
        if (mupdf::call(ctx, [&] { return fz_search_stext_page(ctx, t, n, marks, quads, 4); }) != 1)
            throw std::runtime_error("\"" + needle + "\" must stand once on the page");
        fz_rect box = fz_rect_from_quad(quads[0]);
        // A box from y 120 to 136 has a quarter of 4 and becomes 124 to 132.
        const float quarter = (box.y1 - box.y0) / 4;
        return fz_make_rect(box.x0, box.y0 + quarter, box.x1, box.y1 - quarter);
    }

    // Calls visit(point, before, after) for each pixel of the sheet whose centre lies in `box` as
    // turned; the point is on the source page.
    template <class Visit> void each_pixel(fz_rect box, Visit&& visit)
    {
        // Must repeat the turn that draw_turned used; with another angle the boxes would miss
        // their words on the scan.
        const fz_matrix to_pixels = fz_concat(turn, fz_scale(kDpi / 72, kDpi / 72));
        const fz_matrix back = fz_invert_matrix(to_pixels);
        // The upright frame around the turned box, which also takes in corners outside it. Each
        // pixel centre is therefore carried back to the source page and tested against the box
        // there. The loops clamp to the sheet, as a turned box may cross its edge.
        const fz_irect area = fz_round_rect(fz_transform_rect(box, to_pixels));
        const fz_pixmap* a = before.get();
        const fz_pixmap* b = after.get();
        for (int y = std::max(area.y0, 0); y < std::min(area.y1, a->h); ++y)
            for (int x = std::max(area.x0, 0); x < std::min(area.x1, a->w); ++x) {
                const fz_point at = fz_transform_point(fz_make_point(float(x) + 0.5f, float(y) + 0.5f), back);
                if (fz_is_point_inside_rect(at, box))
                    visit(at, a->samples[y * a->stride + x], b->samples[y * b->stride + x]);
            }
    }

    // `box` narrowed to the ink of the scan: from the first to the last stroke of the letters
    // (a column with several dark pixels; a speck of dust has fewer).
    fz_rect ink_of(fz_rect box)
    {
        // One column is as wide as one pixel, 72 / 150 = 0.48 points. A box 50 points wide spans
        // 104.2 columns; the extra element holds the partial last one.
        constexpr float kColumn = 72 / kDpi; // points
        std::vector<int> dark(static_cast<std::size_t>((box.x1 - box.x0) / kColumn) + 1);
        // Counts ink in the scan only, so a black box laid over the text in the redacted file
        // cannot widen the result.
        each_pixel(box, [&](fz_point at, unsigned char was, unsigned char) {
            if (was < 128) ++dark[static_cast<std::size_t>((at.x - box.x0) / kColumn)];
        });
        std::size_t first = 0, last = dark.size();
        while (first < dark.size() && dark[first] < 6)
            ++first;
        while (last > first && dark[last - 1] < 6)
            --last;
        // Stops here instead of returning an empty box: with no pixels to visit, blacked_out would
        // report true and damaged false without having looked at anything.
        if (first == last) throw std::runtime_error("no ink where a text was drawn");
        return fz_make_rect(box.x0 + float(first) * kColumn, box.y0, box.x0 + float(last) * kColumn, box.y1);
    }
};

ScanComparison::ScanComparison(const fs::path& source, const fs::path& scan, const fs::path& redacted,
                               const Degradation& degradation)
    : pictures_(std::make_unique<Pictures>(source, scan, redacted, degradation))
{
}

// Defined here, where Pictures is complete, because unique_ptr needs the full type to delete it.
ScanComparison::~ScanComparison() = default;

// One pixel that moves by more than 64 levels, lighter or darker, is enough: 200 to 130 counts,
// 200 to 140 does not. The margin absorbs small shifts from encoding the picture again.
bool ScanComparison::damaged(const std::string& word)
{
    bool changed = false;
    pictures_->each_pixel(
        pictures_->ink_of(pictures_->letters(word)),
        [&](fz_point, unsigned char was, unsigned char is) { changed = changed || std::abs(int(was) - int(is)) > 64; });
    return changed;
}

// Every pixel from the first stroke to the last must be below 64, including the paper between
// letters, so dark text left uncovered does not pass. The mark may end where the ink ends, since
// ink_of trims the blank margins.
bool ScanComparison::blacked_out(const std::string& text)
{
    bool black = true;
    pictures_->each_pixel(pictures_->ink_of(pictures_->letters(text)),
                          [&](fz_point, unsigned char, unsigned char is) { black = black && is < 64; });
    return black;
}

} // namespace fixtures
