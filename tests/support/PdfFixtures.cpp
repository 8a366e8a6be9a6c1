/*
 * Builds PDFs for tests and reads them back, through MuPDF, by writing objects as text, or with
 * the qpdf command. A Page becomes content operators in page_content, then add_page hands plain
 * pointers to append_page, which makes the font and pictures and passes on to insert_page. Public
 * functions that use MuPDF open their own context, so no MuPDF state passes between calls. MuPDF
 * reports errors by long jumps, so C++ objects are built outside its guarded blocks, and failures
 * leave as std::runtime_error once the jump has landed. Page measures run down from the top, while
 * raw content uses PDF's upward y.
 */
#include "PdfFixtures.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <sys/wait.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "FileBytes.h"

namespace fixtures {
namespace {

// Fills the outlines of `text`'s Helvetica glyphs into a buffer as PDF path operators. C-style.
void outline_text(fz_context* ctx, fz_buffer* out, const char* text, float x, float y, float size)
{
    // Made before the guarded block: if this throws, there is nothing to release yet.
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    fz_path* path = nullptr;
    float pen = x;
    // fz_var keeps a local's value reliable after a long jump. Without it the cleanup below could
    // see a stale pointer in a register and drop the wrong thing.
    fz_var(path);
    fz_var(pen);
    fz_try(ctx)
    {
        // The callbacks stand for move, line, curve and close. The four null slots are optional
        // shorthand segments, which MuPDF turns into calls of the first four, so the output needs
        // only the operators m, l, c and h.
        static const fz_path_walker walker = {
            [](fz_context* c, void* b, float px, float py) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g m\n", px, py);
            },
            [](fz_context* c, void* b, float px, float py) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g l\n", px, py);
            },
            [](fz_context* c, void* b, float x1, float y1, float x2, float y2, float x3, float y3) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g %g %g %g %g c\n", x1, y1, x2, y2, x3, y3);
            },
            [](fz_context* c, void* b) { fz_append_string(c, static_cast<fz_buffer*>(b), "h\n"); },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        for (const char* p = text; *p; ++p) {
            const int gid = fz_encode_character(ctx, font, static_cast<unsigned char>(*p));
            // Glyph outlines come in units of one em, so they are scaled first and moved second.
            // With size 20, pen 100 and y 200, the glyph point (0.5, 0.7) lands on (110, 214).
            path = fz_outline_glyph(ctx, font, gid, fz_pre_scale(fz_translate(pen, y), size, size));
            if (path) {
                fz_walk_path(ctx, path, &walker, out);
                fz_append_string(ctx, out, "f\n");
            }
            fz_drop_path(ctx, path);
            // Cleared because fz_always drops `path` as well; a pointer left here would be dropped
            // twice if the next glyph failed.
            path = nullptr;
            // The advance is a fraction of the em as well. A Helvetica space of 0.278 moves the
            // pen 5.56 points at size 20, even though it draws nothing.
            pen += fz_advance_glyph(ctx, font, gid, 0) * size;
        }
    }
    fz_always(ctx)
    {
        fz_drop_path(ctx, path);
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Writes a PDF literal string. Parentheses and backslashes get a backslash in front, since a bare
// one could end the string early or start an escape: a(b becomes (a\(b). Other bytes pass through
// as they are.
std::string pdf_string(const std::string& text)
{
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Later operators paint over earlier ones, so the order matters: pictures lie at the bottom, text
// above them, and extra_content on top. extra_content is copied as it stands, so it must already
// use PDF coordinates.
std::string page_content(const Page& page)
{
    std::string content;
    for (std::size_t i = 0; i < page.images.size(); ++i) {
        const Image& im = page.images[i];
        // A PDF image fills the unit square, and the matrix stretches it to its box and moves its
        // lower left corner into place. On a page 792 high, a box from (100, 50) to (300, 150)
        // gives 200 0 0 100 100 642 cm. q and Q keep that matrix from reaching what follows.
        content += "q " + number(im.x1 - im.x0) + " 0 0 " + number(im.y1 - im.y0) + " " + number(im.x0) + " " +
                   number(page.height - im.y1) + " cm /Im" + std::to_string(i) + " Do Q\n";
    }
    for (const Text& t : page.texts) {
        // t.y is the baseline measured from the top, so y 100 on a page 792 high is written as
        // 692.
        content += "BT /F1 " + number(t.size) + " Tf 1 0 0 1 " + number(t.x) + " " + number(page.height - t.y) +
                   " Tm " + pdf_string(t.text) + " Tj ET\n";
    }
    content += page.extra_content;
    return content;
}

// Appends a page of size w x h drawing `content` with `resources`. C-style: nothing here has a
// destructor, so MuPDF's errors may jump through it.
void insert_page(fz_context* ctx, pdf_document* doc, pdf_obj* resources, const char* content, size_t len, float w,
                 float h, int rotate, const float* crop = nullptr)
{
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content), len);
    pdf_obj* page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, w, h), rotate, resources, buf);
        // The four numbers are two opposite corners in PDF coordinates, x0 y0 x1 y1, and are not
        // flipped as Page positions are.
        if (crop) pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), fz_make_rect(crop[0], crop[1], crop[2], crop[3]));
        // pdf_add_page only creates the page object; this call puts it into the page tree. The
        // index -1 means after the last page, so pages keep the order of the calls.
        pdf_insert_page(ctx, doc, -1, page);
    }
    fz_always(ctx)
    {
        // The document holds its own reference by now, so this gives up only the local one.
        pdf_drop_obj(ctx, page);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// What one picture of a page shows: `content` drawn on a page of w x h points, or grey when
// there is no content.
struct PictureContent {
    // Borrowed, not owned: the strings behind these pointers must live until the picture has been
    // drawn. add_page keeps them in `shown`.
    const char* content;
    size_t len;
    float w, h;
};

// Declared ahead because new_picture and append_page call each other. The recursion stops after
// one level, since new_picture asks for a page with no pictures.
void append_page(fz_context* ctx, pdf_document* doc, const char* content, size_t len, int image_count, float w, float h,
                 int rotate, const float* crop = nullptr, const PictureContent* pictures = nullptr);

// The picture that `shown` describes. C-style, as insert_page.
fz_image* new_picture(fz_context* ctx, const PictureContent& shown)
{
    pdf_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_image* image = nullptr;
    fz_var(doc);
    fz_var(page);
    fz_var(pix);
    fz_var(image);
    fz_try(ctx)
    {
        if (shown.len == 0) {
            // Eight by eight pixels are enough for an even grey, because the image matrix
            // stretches them over the whole box.
            pix = fz_new_pixmap(ctx, fz_device_gray(ctx), 8, 8, nullptr, 0);
            fz_clear_pixmap_with_value(ctx, pix, 128);
        } else {
            // The content is drawn on a page of a throwaway document, which is then rendered to
            // pixels, so the words in the picture exist only as an image and not as text.
            doc = pdf_create_document(ctx);
            append_page(ctx, doc, shown.content, shown.len, 0, shown.w, shown.h, 0);
            page = fz_load_page(ctx, reinterpret_cast<fz_document*>(doc), 0);
            // PDF units are 72 to the inch, so this scale renders at 200 dpi: a box of 144 x 72
            // points becomes 400 x 200 pixels.
            pix = fz_new_pixmap_from_page(ctx, page, fz_scale(200.0f / 72, 200.0f / 72), fz_device_gray(ctx), 0);
            fz_set_pixmap_resolution(ctx, pix, 200, 200);
        }
        // The image keeps its own reference to the pixmap, which is why the pixmap can be dropped
        // below while the image is returned. The caller must drop the image.
        image = fz_new_image_from_pixmap(ctx, pix, nullptr);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return image;
}

// Appends a page that draws `content` with Helvetica as /F1 and `image_count` pictures /Im0,
// /Im1, ..., grey unless `pictures` says what each shows. C-style, as insert_page.
void append_page(fz_context* ctx, pdf_document* doc, const char* content, size_t len, int image_count, float w, float h,
                 int rotate, const float* crop, const PictureContent* pictures)
{
    fz_font* font = nullptr;
    pdf_obj* resources = nullptr;
    fz_image* image = nullptr;
    fz_var(font);
    fz_var(resources);
    fz_var(image);
    fz_try(ctx)
    {
        resources = pdf_new_dict(ctx, doc, 2);
        font = fz_new_base14_font(ctx, "Helvetica");
        pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
        // The _drop form takes over the reference that pdf_add_simple_font returns, so there is
        // nothing left to release here, on success or failure.
        pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN));
        if (image_count > 0) {
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), image_count);
            for (int i = 0; i < image_count; ++i) {
                const PictureContent grey{"", 0, 0, 0};
                // When `pictures` is given, it must have at least image_count entries, in the
                // order of the names Im0, Im1 and so on that page_content writes.
                image = new_picture(ctx, pictures ? pictures[i] : grey);
                char name[32];
                fz_snprintf(name, sizeof name, "Im%d", i);
                pdf_dict_puts_drop(ctx, xobjects, name, pdf_add_image(ctx, doc, image));
                fz_drop_image(ctx, image);
                // Cleared so that fz_always does not drop the same image again.
                image = nullptr;
            }
        }
        insert_page(ctx, doc, resources, content, len, w, h, rotate, crop);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, resources);
        fz_drop_image(ctx, image);
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Adds one page built from `spec` to `doc`; throws std::runtime_error on failure. The guarded
// call lands in this frame, so no destructor is ever jumped over.
void add_page(fz_context* ctx, pdf_document* doc, const Page& spec)
{
    const std::string content = page_content(spec);
    // Only plain pointers and numbers go into the guarded block. The strings and vectors that own
    // the bytes stay in this frame and outlive the call.
    const char* content_c = content.c_str();
    const size_t len = content.size();
    const int images = static_cast<int>(spec.images.size());
    // What each picture shows, as content of a page of the picture's size.
    std::vector<std::string> shown;
    for (const Image& im : spec.images) {
        Page picture;
        picture.height = im.y1 - im.y0;
        // Lines start 6 points from the left at baselines 16, 34, 52 and so on from the picture's
        // top. A picture 100 points high has room for five, the last at 88; a sixth would fall at
        // 106, below the edge.
        for (std::size_t i = 0; i < im.lines.size(); ++i)
            picture.texts.push_back({6, 16 + 18.0f * float(i), im.lines[i], 12});
        // An empty string, with its length of 0, is what makes new_picture choose the plain grey.
        shown.push_back(im.lines.empty() ? "" : page_content(picture));
    }
    // Filled only after `shown` is complete: growing that vector can move its strings, and the
    // pointers taken here would then dangle.
    std::vector<PictureContent> pictures;
    for (std::size_t i = 0; i < shown.size(); ++i)
        pictures.push_back({shown[i].c_str(), shown[i].size(), spec.images[i].x1 - spec.images[i].x0,
                            spec.images[i].y1 - spec.images[i].y0});
    const PictureContent* pictures_c = pictures.data();
    // Checked before the guarded block, so the exception leaves by ordinary C++ unwinding. An
    // empty crop box means that the page has none.
    if (!spec.crop_box.empty() && spec.crop_box.size() != 4) throw std::invalid_argument("fixture: crop box needs 4");
    const float* crop = spec.crop_box.empty() ? nullptr : spec.crop_box.data();
    fz_var(crop);
    fz_var(pictures_c);
    bool failed = false;
    fz_try(ctx)
    {
        append_page(ctx, doc, content_c, len, images, spec.width, spec.height, spec.rotate, crop, pictures_c);
    }
    fz_catch(ctx)
    {
        // Only a flag is set here; the exception is thrown after the block has ended, with the
        // message that MuPDF still keeps.
        failed = true;
    }
    if (failed) throw std::runtime_error(std::string("fixture: ") + fz_caught_message(ctx));
}

// Owns one MuPDF context for the length of a function. Declared first there, it is destroyed last,
// after the documents, pages and buffers that need it have been dropped.
struct Ctx {
    fz_context* ctx;
    Ctx() : ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT))
    {
        if (!ctx) throw std::runtime_error("no MuPDF context");
        // Without registered handlers, fz_open_document would not recognise any file type.
        fz_register_document_handlers(ctx);
        // Null callbacks keep MuPDF from printing to the test output; errors still reach fz_catch.
        fz_set_warning_callback(ctx, nullptr, nullptr);
        fz_set_error_callback(ctx, nullptr, nullptr);
    }
    ~Ctx() { fz_drop_context(ctx); }
};

} // namespace

void write_pdf(const std::filesystem::path& path, const std::vector<Page>& pages,
               const std::map<std::string, std::string>& info)
{
    Ctx c;
    fz_context* ctx = c.ctx;
    pdf_document* doc = nullptr;
    bool failed = false;
    fz_try(ctx)
    {
        doc = pdf_create_document(ctx);
    }
    fz_catch(ctx)
    {
        throw std::runtime_error(fz_caught_message(ctx));
    }
    // add_page throws C++ exceptions, which MuPDF's own blocks do not catch, so an ordinary try
    // makes sure that the document is dropped before the exception goes on.
    try {
        for (const Page& p : pages)
            add_page(ctx, doc, p);
        for (const auto& [key, value] : info) {
            // Stops at the first failure, so that its message is the one reported at the end and
            // nothing is saved.
            if (failed) break;
            const char* k = key.c_str();
            const char* v = value.c_str();
            fz_try(ctx)
            {
                pdf_obj* trailer = pdf_trailer(ctx, doc);
                pdf_obj* dict = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
                // A new document may have no Info dictionary. The first entry creates it and hangs
                // it on the trailer; later entries find it there.
                if (!dict) {
                    dict = pdf_add_new_dict(ctx, doc, 8);
                    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), dict);
                }
                pdf_dict_puts_drop(ctx, dict, k, pdf_new_text_string(ctx, v));
            }
            fz_catch(ctx)
            {
                failed = true;
            }
        }
        std::string file = path.string();
        const char* file_c = file.c_str();
        if (!failed) {
            fz_try(ctx)
            {
                pdf_write_options opts = pdf_default_write_options;
                pdf_save_document(ctx, doc, file_c, &opts);
            }
            fz_catch(ctx)
            {
                failed = true;
            }
        }
    } catch (...) {
        pdf_drop_document(ctx, doc);
        throw;
    }
    // The message is copied out of the context before the document is dropped, so the cleanup
    // cannot change what is reported.
    std::string message = failed ? fz_caught_message(ctx) : "";
    pdf_drop_document(ctx, doc);
    if (failed) throw std::runtime_error("fixture: " + message);
}

void write_scanned_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages,
                       bool text_layer, const std::vector<std::vector<std::string>>& layer_lines)
{
    // Draw each page's text as vector text, render it, then place the picture on an empty page.
    Ctx c;
    fz_context* ctx = c.ctx;
    std::vector<std::string> contents, layers;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& lines = pages[p];
        // The hidden layer may say something other than the picture, as a poor OCR run would.
        // Pages beyond the end of layer_lines repeat the drawn lines.
        const auto& said = p < layer_lines.size() ? layer_lines[p] : lines;
        Page spec;
        // The picture covers the whole sheet of 612 x 792 points.
        std::string layer = "q 612 0 0 792 0 0 cm /Scan Do Q\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Baselines run 100, 140, 180 and so on from the top, and the hidden line below uses
            // the same y, so both stay on the same height.
            const float y = 100 + 40.0f * float(i);
            spec.texts.push_back({60, y, lines[i], 20});
            // Mode 3 Tr draws nothing but leaves the text selectable. The hidden text is 12 points
            // high, and 166.667 Tz stretches it to the width of the drawn 20-point line, since 12
            // x 1.66667 is 20. Drawn lines with no counterpart in `said` get no hidden text.
            if (text_layer && i < said.size())
                layer += "BT 3 Tr /F1 12 Tf 166.667 Tz 1 0 0 1 60 " + number(792 - y) + " Tm " + pdf_string(said[i]) +
                         " Tj ET\n";
        }
        contents.push_back(page_content(spec));
        layers.push_back(layer);
    }
    pdf_document* src = nullptr;
    pdf_document* out = nullptr;
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_image* image = nullptr;
    pdf_obj* resources = nullptr;
    std::string file = path.string();
    const char* file_c = file.c_str();
    const std::string* contents_data = contents.data();
    const std::string* layers_data = layers.data();
    const int page_count = static_cast<int>(contents.size());
    fz_var(src);
    fz_var(out);
    fz_var(page);
    fz_var(pix);
    fz_var(image);
    fz_var(resources);
    fz_try(ctx)
    {
        src = pdf_create_document(ctx);
        out = pdf_create_document(ctx);
        for (int i = 0; i < page_count; ++i) {
            const std::string& text = contents_data[i];
            // The text goes into `src`, which is never saved. Only its rendering reaches `out`, so
            // the drawn words are not text in the written file.
            append_page(ctx, src, text.c_str(), text.size(), 0, 612, 792, 0);

            page = fz_load_page(ctx, reinterpret_cast<fz_document*>(src), i);
            // At 200 dpi the sheet becomes 1700 x 2200 grey pixels.
            pix = fz_new_pixmap_from_page(ctx, page, fz_scale(200.0f / 72, 200.0f / 72), fz_device_gray(ctx), 0);
            fz_set_pixmap_resolution(ctx, pix, 200, 200);
            image = fz_new_image_from_pixmap(ctx, pix, nullptr);
            resources = pdf_new_dict(ctx, out, 2);
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
            pdf_dict_puts_drop(ctx, xobjects, "Scan", pdf_add_image(ctx, out, image));
            pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
            pdf_dict_puts_drop(ctx, fonts, "F1", pdf_new_dict(ctx, out, 3));
            // The dictionary was handed to `fonts` on the line before, so this pointer is borrowed
            // and must not be dropped.
            pdf_obj* f1 = pdf_dict_gets(ctx, fonts, "F1");
            pdf_dict_put(ctx, f1, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, f1, PDF_NAME(Subtype), PDF_NAME(Type1));
            // Helvetica is one of the standard PDF fonts, so naming it is enough and no font file
            // is embedded.
            pdf_dict_put_name(ctx, f1, PDF_NAME(BaseFont), "Helvetica");
            const std::string& draw = layers_data[i];
            insert_page(ctx, out, resources, draw.c_str(), draw.size(), 612, 792, 0);
            // Each page releases its objects and clears the pointers, so fz_always drops only what
            // a failure left half done.
            pdf_drop_obj(ctx, resources);
            resources = nullptr;
            fz_drop_image(ctx, image);
            image = nullptr;
            fz_drop_pixmap(ctx, pix);
            pix = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
        pdf_write_options opts = pdf_default_write_options;
        // Compresses the streams, which would otherwise hold several megabytes of raw pixels for
        // each page.
        opts.do_compress = 1;
        pdf_save_document(ctx, out, file_c, &opts);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, resources);
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
        pdf_drop_document(ctx, out);
        pdf_drop_document(ctx, src);
    }
    fz_catch(ctx)
    {
        // fz_always has already run at this point, so everything MuPDF made is released before the
        // exception leaves.
        throw std::runtime_error(std::string("fixture: ") + fz_caught_message(ctx));
    }
}

std::vector<Rect> search_page(const std::filesystem::path& path, int page_index, const std::string& needle)
{
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string file = path.string();
    const char* file_c = file.c_str();
    const char* needle_c = needle.c_str();
    fz_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_var(doc);
    fz_var(page);
    fz_quad quads[64];
    int hits = 0;
    fz_var(hits);
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, file_c);
        page = fz_load_page(ctx, doc, page_index);
        // Finds at most 64 quads; further hits are left out. A match that runs over a line end can
        // give more than one quad, so the number of rectangles need not equal the number of
        // matches.
        hits = fz_search_page(ctx, page, needle_c, nullptr, quads, 64);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        throw std::runtime_error(std::string("search: ") + fz_caught_message(ctx));
    }
    std::vector<Rect> rects;
    for (int i = 0; i < hits; ++i) {
        // A quad may be tilted; its upright bounding box is returned, in MuPDF's page space with y
        // running down from the top.
        const fz_rect r = fz_rect_from_quad(quads[i]);
        rects.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return rects;
}

// Returns path operators to be placed in a page's extra_content. The words can be seen but not
// extracted or searched, as they are filled shapes. x and y give the start of the baseline in PDF
// coordinates, y upward.
std::string outlined(const std::string& text, float x, float y, float size)
{
    Ctx c;
    fz_context* ctx = c.ctx;
    const char* t = text.c_str();
    fz_buffer* out = nullptr;
    fz_var(out);
    bool failed = false;
    fz_try(ctx)
    {
        out = fz_new_buffer(ctx, 1024);
        outline_text(ctx, out, t, x, y, size);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    if (failed) {
        fz_drop_buffer(ctx, out);
        throw std::runtime_error(std::string("fixture: ") + fz_caught_message(ctx));
    }
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, out, &data);
    // The length is passed explicitly because the buffer does not have to end in a zero byte.
    std::string result(reinterpret_cast<const char*>(data), len);
    fz_drop_buffer(ctx, out);
    return result;
}

Page chart_poster(const std::string& note)
{
    Page poster;
    poster.width = 2520;
    poster.height = 2016;
    // Everything is appended to extra_content, so y runs upward here and larger values lie higher
    // on the poster.
    std::string& c = poster.extra_content;
    const auto n = [](double v) { return number(v); };
    // A wedge of a circle as Bezier arcs of at most a quarter turn each.
    const auto wedge = [&](double cx, double cy, double r, double a0, double a1) {
        // Starts at the centre and runs out to the beginning of the arc, so that closing the path
        // gives a slice. A slice of a full turn is a disc.
        c += n(cx) + " " + n(cy) + " m " + n(cx + r * std::cos(a0)) + " " + n(cy + r * std::sin(a0)) + " l\n";
        // Angles are in radians. A full circle of 6.2832 makes four parts, since one Bezier curve
        // follows a circle closely only over a short arc.
        const int parts = static_cast<int>(std::ceil((a1 - a0) / 1.5708));
        // k is the length of the control arms as a share of the radius. For a quarter turn it is
        // 4/3 x tan(0.3927), about 0.552.
        const double step = (a1 - a0) / parts, k = 4.0 / 3 * std::tan(step / 4);
        for (int i = 0; i < parts; ++i) {
            const double b0 = a0 + step * i, b1 = b0 + step;
            // The two control points lie on the tangents at the arc's ends, forward from b0 and
            // back from b1, so neighbouring arcs join without a corner.
            c += n(cx + r * (std::cos(b0) - k * std::sin(b0))) + " " + n(cy + r * (std::sin(b0) + k * std::cos(b0))) +
                 " " + n(cx + r * (std::cos(b1) + k * std::sin(b1))) + " " +
                 n(cy + r * (std::sin(b1) - k * std::cos(b1))) + " " + n(cx + r * std::cos(b1)) + " " +
                 n(cy + r * std::sin(b1)) + " c\n";
        }
        c += "h f\n";
    };
    const auto label = [&](const std::string& text, double x, double y, double size) {
        c += outlined(text, static_cast<float>(x), static_cast<float>(y), static_cast<float>(size));
    };
    c += "0 g\n";
    label("Annual survey of the regional offices", 100, 1900, 60);
    unsigned seed = 12345;
    // A small generator with a fixed start, so every call draws the same poster. Unsigned
    // arithmetic wraps by definition, and the upper bits give steps of a thousandth from 0 to
    // 0.999; the first value is 0.236.
    const auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) / 65536 % 1000 / 1000.0; };
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) {
            // Panels are 40 points apart across and 60 apart upward. The last column ends at 2480
            // of 2520 and the upper row at 1860, below the title's baseline at 1900.
            const double x = 60 + col * 820, y = 80 + row * 920, w = 780, h = 860;
            // The panel: a rounded rectangle, lightly shaded.
            c += "0.93 g\n";
            // Four quarter discs round the corners, and the two crossing rectangles after them
            // cover the rest. The colour returns to black before the labels, which set none of
            // their own.
            wedge(x + 40, y + 40, 40, 3.1416, 4.7124);
            wedge(x + w - 40, y + 40, 40, 4.7124, 6.2832);
            wedge(x + w - 40, y + h - 40, 40, 0, 1.5708);
            wedge(x + 40, y + h - 40, 40, 1.5708, 3.1416);
            c += n(x + 40) + " " + n(y) + " " + n(w - 80) + " " + n(h) + " re f " + n(x) + " " + n(y + 40) + " " +
                 n(w) + " " + n(h - 80) + " re f\n0 g\n";
            label(std::string("Panel ") + char('A' + row * 3 + col) + ": results by quarter", x + 30, y + h - 60, 24);
            // Axes and their numbers.
            const double ox = x + 90, oy = y + 120, aw = w - 140, ah = h - 260;
            c += "0 G 2 w " + n(ox) + " " + n(oy) + " m " + n(ox + aw) + " " + n(oy) + " l S " + n(ox) + " " + n(oy) +
                 " m " + n(ox) + " " + n(oy + ah) + " l S\n";
            // The axis is 600 points high, so the numbers 0 to 100 stand 120 apart. The 5 points
            // taken off bring the middle of the digits about level with their value.
            for (int t = 0; t <= 5; ++t)
                label(std::to_string(t * 20), ox - 50, oy + ah * t / 5 - 5, 14);
            // Six panels share four chart kinds: A and E get bars, B and F discs, C a filled curve
            // and D scattered dots.
            const int kind = (row * 3 + col) % 4;
            if (kind == 0) {
                for (int b = 0; b < 12; ++b) {
                    // Each bar has a slot of 640 / 12, about 53 points, and fills 33 of them. Its
                    // height is 20 to 95 percent of the axis: the first draw, 0.236, gives 0.377 x
                    // 600, about 226 points.
                    c += (b % 2 ? "0.35 g " : "0.6 g ") + n(ox + 15 + b * aw / 12) + " " + n(oy) + " " +
                         n(aw / 12 - 20) + " " + n(ah * (0.2 + 0.75 * random())) + " re f\n";
                }
                c += "0 g\n";
                for (int q = 0; q < 4; ++q)
                    label("Q" + std::to_string(q + 1), ox + q * aw / 4 + aw / 10, oy - 35, 14);
            } else if (kind == 1) {
                double a = 0;
                for (int s = 0; s < 5; ++s) {
                    const double b = a + 6.2832 * (0.1 + 0.1 * s);
                    c += n(0.2 + 0.15 * s) + " g\n";
                    wedge(ox + aw / 2, oy + ah / 2, 250, a, s == 4 ? 6.2832 : b);
                    a = b;
                }
                c += "0 g\n";
            } else if (kind == 2) {
                // The outline starts on the axis, passes 21 points between 30 and 80 percent of
                // the height, and returns to the axis, so the fill is the area under the curve.
                c += "0.5 g " + n(ox) + " " + n(oy) + " m\n";
                for (int p = 0; p <= 20; ++p)
                    c += n(ox + aw * p / 20) + " " + n(oy + ah * (0.3 + 0.5 * random())) + " l\n";
                c += n(ox + aw) + " " + n(oy) + " l h f\n0 g\n";
            } else {
                for (int d = 0; d < 150; ++d) {
                    // Centres keep 10 points from the edges of the plot, so dots of radius 4 never
                    // touch the axes. x is drawn before y, and swapping them would change the
                    // picture.
                    const double px = ox + 10 + (aw - 20) * random(), py = oy + 10 + (ah - 20) * random();
                    wedge(px, py, 4, 0, 6.2832);
                }
            }
            // The legend: a swatch and a word for each series.
            const char* names[] = {"North", "South", "East", "West"};
            for (int l = 0; l < 4; ++l) {
                c += n(0.2 + 0.2 * l) + " g " + n(x + 40 + l * 180) + " " + n(y + 40) + " 20 20 re f 0 g\n";
                label(names[l], x + 70 + l * 180, y + 43, 16);
            }
        }
    // The note fits into a free strip of panel D, above the legend, which ends at 1060, and below
    // the horizontal axis at 1120.
    if (!note.empty()) label(note, 160, 1070, 16);
    return poster;
}

std::string extract_text(const std::filesystem::path& path)
{
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string file = path.string();
    const char* file_c = file.c_str();
    fz_document* doc = nullptr;
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_page* page = nullptr;
    fz_buffer* all = nullptr;
    fz_var(doc);
    fz_var(text);
    fz_var(dev);
    fz_var(page);
    fz_var(all);
    std::string result;
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, file_c);
        all = fz_new_buffer(ctx, 1024);
        int n = fz_count_pages(ctx, doc);
        for (int i = 0; i < n; ++i) {
            page = fz_load_page(ctx, doc, i);
            text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
            dev = fz_new_stext_device(ctx, text, nullptr);
            fz_run_page(ctx, page, dev, fz_identity, nullptr);
            // Closing the device finishes the text it has collected, so this must come before the
            // text page is read.
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            dev = nullptr;
            fz_buffer* b = fz_new_buffer_from_stext_page(ctx, text);
            fz_append_buffer(ctx, all, b);
            fz_drop_buffer(ctx, b);
            fz_drop_stext_page(ctx, text);
            text = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
        // Adds a zero byte that does not count towards the length, so the result does not contain
        // it.
        fz_terminate_buffer(ctx, all);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        // Dropped here and not in fz_always, because on success the buffer is still read below.
        fz_drop_buffer(ctx, all);
        throw std::runtime_error(std::string("extract: ") + fz_caught_message(ctx));
    }
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, all, &data);
    result.assign(reinterpret_cast<const char*>(data), len);
    fz_drop_buffer(ctx, all);
    return result;
}

// Objects are numbered from 1 in the order given, and references inside them must use those
// numbers. The trailer names object 1 as the root, so the first must be the catalog. The objects'
// contents are not checked, which allows malformed ones.
void write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
                   const std::string& trailer_extra)
{
    // The bytes above 127 in the second line tell tools that the file is binary. These two lines
    // take 15 bytes, so object 1 starts at offset 15.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the offset of the object's first byte.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes long, including the space before the
        // newline, because readers find entries by multiplying. Object 1 gives 0000000015 00000 n.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // Size counts entry 0, the head of the free list, so it is one more than the number of
    // objects.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

// Gives the shortest fixed notation that reads back as the same value: 0.5 stays 0.5 and 612 has
// no point. PDF has no exponent notation, and to_chars ignores the locale, so a decimal comma
// cannot slip in.
std::string number(double value)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

// Length counts the data alone, not the newline added before endstream: the data 0 g gives 3.
std::string stream_object(const std::string& dict_entries, const std::string& data)
{
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Maps one-byte codes to text, whatever the glyphs look like. Each pair holds a code from 0 to 255
// and its text as UTF-16BE hex digits: 65 with 0042 writes <41> <0042>, so code 65 is extracted as
// B.
std::string to_unicode_cmap(const std::vector<std::pair<int, std::string>>& codes)
{
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                       std::to_string(codes.size()) + " beginbfchar\n";
    for (const auto& [code, hex] : codes) {
        char c[8];
        std::snprintf(c, sizeof c, "<%02X>", code);
        cmap += std::string(c) + " <" + hex + ">\n";
    }
    return cmap + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end\n";
}

std::string uncompressed_bytes(const std::filesystem::path& path)
{
    const std::filesystem::path out = path.string() + ".qdf";
    // Disabling object streams brings packed objects out as plain ones, and the decode level
    // unpacks the streams, so that a plain byte search can find what they hold.
    const std::string cmd = "qpdf --qdf --object-streams=disable --decode-level=all '" + path.string() + "' '" +
                            out.string() + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // qpdf exits with 3 for warnings; the rewritten file is still complete.
    if (status != 0 && WEXITSTATUS(status) != 3) throw std::runtime_error("qpdf could not rewrite " + path.string());
    std::string bytes = read_file(out);
    std::filesystem::remove(out);
    return bytes;
}

// Returns standard output and the exit code. The status is -1 when the command could not be
// started or did not exit normally, for example when a signal ended it.
CommandOutput run_command(const std::string& command)
{
    CommandOutput out{-1, {}};
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk{};
    std::size_t n;
    // Appends by count, so zero bytes in the output are kept.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.text.append(chunk.data(), n);
    // The pipe is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string shell_quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

std::filesystem::path scratch_dir(const std::string& name)
{
    // Beside the test executable, one folder per executable, so that tests run in parallel
    // never share files.
    std::error_code ec;
    // With an error code passed in, a system without this link does not throw but falls back to
    // the temporary directory.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path root = ec ? std::filesystem::temp_directory_path() / "umbraveil-tests"
                                    : exe.parent_path() / ("scratch-" + exe.filename().string());
    std::filesystem::path dir = root / name;
    // Starts empty on every call, so files of an earlier run cannot affect a test. A second call
    // with the same name deletes what the first one's user wrote.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace fixtures
