// A page's text: its own text layer while it looks like a text page, OCR when it is a scan.
#include <algorithm>
#include <cmath>

#include "mupdf/MuPdf.h"
#include "mupdf/UndrawablePictures.h"
#include "ocr/OcrTextPage.h"
#include "text/PageText.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// Turns one page into text, from its own characters where it reads as a text page and from OCR
// where it is a scan. extract_page_text leads: read_own_text runs the page once through a
// TextAndImages device, which deals the drawing calls out to the text device and the ink survey
// while summing picture area. scanned_page_rule then judges that sum against the text. A scan has
// its text replaced by take_ocr_text; on other pages the text stays, and ink the survey reports is
// read into ink_text beside it. Both OCR routes pass prepare_ocr first, which throws when OCR
// cannot run.
PageText::PageText() = default;
PageText::PageText(PageText&&) noexcept = default;
PageText& PageText::operator=(PageText&&) noexcept = default;
PageText::~PageText() = default;

std::string plain_text(const mupdf::TextPage& page)
{
    // Pointers are sorted, not the blocks, so the text page's own linked list keeps its order.
    std::vector<fz_stext_block*> blocks;
    for (fz_stext_block* b = page.get()->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT) blocks.push_back(b);
    // Reading order: top to bottom, then left to right.
    std::stable_sort(blocks.begin(), blocks.end(), [](const fz_stext_block* a, const fz_stext_block* b) {
        // The tops are compared exactly, since a tolerance would break the strict ordering the
        // sort needs. A block at y 100.2, x 50 therefore comes after one at y 100.0, x 300; the
        // left edge decides only between equal tops.
        if (a->bbox.y0 != b->bbox.y0) return a->bbox.y0 < b->bbox.y0;
        return a->bbox.x0 < b->bbox.x0;
    });
    std::string text;
    for (const fz_stext_block* b : blocks) {
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                utf8::append(text, static_cast<char32_t>(ch->c));
            text += '\n';
        }
        // A second line end leaves an empty line between blocks; join_lines takes the run of line
        // ends as one break.
        text += '\n';
    }
    return text;
}

// Joins the lines with a space, or with nothing after a separator, whose byte offset then goes
// into `tight` in rising order. "call 555-\n0100\n" becomes "call 555-0100 " with tight = {9}, so
// a pattern sees the number whole while a caller can still tell where the line broke.
JoinedText join_lines(const std::string& page_text)
{
    JoinedText joined;
    std::string& t = joined.text;
    t.reserve(page_text.size());
    const std::size_t n = page_text.size();
    for (std::size_t i = 0; i < n;) {
        // A line at a time: the text of every page goes through here.
        std::size_t line_end = page_text.find('\n', i);
        if (line_end == std::string::npos) line_end = n;
        t.append(page_text, i, line_end - i);
        i = line_end;
        // A last line without a line end stops here and gets no space after it.
        if (i == n) break;
        while (i < n && page_text[i] == '\n')
            ++i;
        // The test looks at the end of the joined text so far, which is empty when the page text
        // opens with line ends. U+2010 and U+2011 take three bytes each in UTF-8, hence the
        // comparison of the last three.
        const bool broken_at_separator = !t.empty() && (t.back() == '-' || t.back() == '@' ||
                                                        (t.size() >= 3 && (t.compare(t.size() - 3, 3, "\u2010") == 0 ||
                                                                           t.compare(t.size() - 3, 3, "\u2011") == 0)));
        // A separator that ends the page has no next line to be joined to, so it gets the space
        // instead of an offset.
        if (broken_at_separator && i < n)
            joined.tight.push_back(t.size());
        else if (t.empty() || t.back() != ' ') // a line that ends in its own space needs no second
            t += ' ';
    }
    return joined;
}

int word_count(const mupdf::TextPage& page)
{
    int words = 0;
    for (fz_stext_block* b = page.get()->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            // Starts afresh on each line, because a line end is no character here: without it the
            // last word of one line and the first of the next would count as one. A word broken
            // over two lines counts as two.
            bool in_word = false;
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                bool space = utf8::is_space(static_cast<char32_t>(ch->c));
                if (!space && !in_word) ++words;
                in_word = !space;
            }
        }
    }
    return words;
}

namespace {

// Counts words at each step from space to non-space, as word_count does, but from a string, so it
// still works when no text page can be had.
int whitespace_pieces(const std::string& text)
{
    int pieces = 0;
    bool in_piece = false;
    for (char32_t cp : utf8::code_points(text)) {
        const bool space = utf8::is_space(cp);
        if (!space && !in_piece) ++pieces;
        in_piece = !space;
    }
    return pieces;
}

// Counts code points, not bytes, so the limits in scanned_page_rule mean characters: "é é" gives
// 2, though it is five bytes long.
std::size_t compact_length(const std::string& text)
{
    std::size_t count = 0;
    for (char32_t cp : utf8::code_points(text))
        if (!utf8::is_space(cp)) ++count;
    return count;
}

// Adds up, as MuPDF draws the page, the area that placed images cover on it, and hands the text
// on to a structured-text device when there is one: one run of the page gives both.
struct TextAndImages {
    // Must stay the first member: MuPDF hands the callbacks an fz_device pointer, and they cast it
    // back to TextAndImages.
    fz_device super;
    fz_device* text; // may be null
    fz_device* ink;  // surveys the ink the text may not explain; may be null
    fz_rect page;
    int found;
    // A plain sum in which overlapping pictures count twice, so it can exceed the page's area;
    // read_page caps the share.
    double covered;
};

void add_image(fz_context*, TextAndImages* dev, const fz_image* image, fz_matrix ctm)
{
    if (mupdf::is_undrawable(image)) return; // nobody sees it; a redaction that reaches it fails
    // Set before clipping, so a picture placed wholly off the page is found but covers nothing.
    dev->found = 1;
    // MuPDF draws an image in the unit square mapped by `ctm`, so this is its bounding box; a
    // rotated picture counts for more than its own area. Clipping to the page makes a picture 400
    // points wide, placed at x 412 on a page 612 wide, count for 200.
    fz_rect box = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), dev->page);
    if (!fz_is_empty_rect(box)) dev->covered += double(box.x1 - box.x0) * double(box.y1 - box.y0);
}

fz_device* ink_of(fz_device* dev)
{
    return reinterpret_cast<TextAndImages*>(dev)->ink;
}

void image_fill(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
{
    // Pictures go to the sum and the survey; the text device is not given them.
    add_image(ctx, reinterpret_cast<TextAndImages*>(dev), image, ctm);
    // A picture that cannot be decoded draws nothing, so it holds no ink to read.
    if (fz_device* i = ink_of(dev); i && !mupdf::is_undrawable(image)) i->fill_image(ctx, i, image, ctm, alpha, params);
}

void image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs, const float* color,
                float alpha, fz_color_params params)
{
    add_image(ctx, reinterpret_cast<TextAndImages*>(dev), image, ctm);
    if (fz_device* i = ink_of(dev); i && !mupdf::is_undrawable(image))
        i->fill_image_mask(ctx, i, image, ctm, cs, color, alpha, params);
}

void path_fill(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params)
{
    if (fz_device* i = ink_of(dev)) i->fill_path(ctx, i, path, even_odd, ctm, cs, color, alpha, params);
}

fz_device* text_of(fz_device* dev)
{
    return reinterpret_cast<TextAndImages*>(dev)->text;
}

void text_fill(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params)
{
    fz_device* t = text_of(dev);
    // The hook is called directly, which adds no try level as fz_fill_text would, but also loses
    // that function's test for a missing hook, so the test is made here.
    if (t && t->fill_text) t->fill_text(ctx, t, text, ctm, cs, color, alpha, params);
    if (fz_device* i = ink_of(dev)) i->fill_text(ctx, i, text, ctm, cs, color, alpha, params);
}

void text_stroke(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    fz_device* t = text_of(dev);
    if (t && t->stroke_text) t->stroke_text(ctx, t, text, stroke, ctm, cs, color, alpha, params);
    if (fz_device* i = ink_of(dev)) i->stroke_text(ctx, i, text, stroke, ctm, cs, color, alpha, params);
}

void text_clip(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    fz_device* t = text_of(dev);
    // The survey is not told of clips: a clip paints nothing itself, and what is painted through
    // it arrives by a call of its own. The characters still matter to the text device.
    if (t && t->clip_text) t->clip_text(ctx, t, text, ctm, scissor);
}

void text_clip_stroke(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    fz_device* t = text_of(dev);
    if (t && t->clip_stroke_text) t->clip_stroke_text(ctx, t, text, stroke, ctm, scissor);
}

void text_ignore(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    fz_device* t = text_of(dev);
    if (t && t->ignore_text) t->ignore_text(ctx, t, text, ctm);
    // Invisible text, such as the layer laid under a scan, also reaches the survey, so both
    // devices learn of the same characters.
    if (fz_device* i = ink_of(dev)) i->ignore_text(ctx, i, text, ctm);
}

// Runs the whole page once into `text` (null: images only) and adds up the images; `ink`, when
// given, surveys the same run. The run nests as deep as the page's forms, so no try level of our
// own is added around it.
ImagePresence read_page(mupdf::Page& page, fz_device* text, fz_device* ink = nullptr)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    const fz_rect bounds = page.bounds();
    auto* dev = mupdf::call(ctx, [&] { return fz_new_derived_device(ctx, TextAndImages); });
    // Owns the device from here on, so a run that throws still drops it. `text` and `ink` remain
    // the caller's to drop.
    mupdf::DevicePtr owner(ctx, &dev->super);
    dev->super.fill_image = image_fill;
    dev->super.fill_image_mask = image_mask;
    dev->super.fill_text = text_fill;
    dev->super.stroke_text = text_stroke;
    dev->super.clip_text = text_clip;
    dev->super.clip_stroke_text = text_clip_stroke;
    dev->super.ignore_text = text_ignore;
    // Without a survey the hook stays null and MuPDF passes over the page's paths.
    if (ink) dev->super.fill_path = path_fill;
    dev->text = text;
    dev->ink = ink;
    dev->page = bounds;
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, &dev->super);
        // Closing lets a device finish its output, so it has to happen before the text page or the
        // survey is read. The outer device goes first, as it feeds the other two.
        fz_close_device(ctx, &dev->super);
        if (text) fz_close_device(ctx, text);
        if (ink) fz_close_device(ctx, ink);
    });
    // The floor of 1 keeps an empty page box from dividing by zero. Two pictures that each fill
    // the page sum to 2.0 and are reported as 1.0.
    const double area = std::max(1.0, double(bounds.x1 - bounds.x0) * double(bounds.y1 - bounds.y0));
    return {dev->found != 0, std::min(1.0, dev->covered / area)};
}

// Counts the images the resources list, without drawing them, so one that is listed but never
// placed counts too. The depth limit ends the descent when a form's resources lead back to the
// form itself.
int count_referenced_images(fz_context* ctx, pdf_obj* resources, int depth)
{
    if (!resources || depth > 8) return 0;
    int count = 0;
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    // A missing XObject entry has length 0, so the loop is skipped.
    int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Image)))
            ++count;
        else if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)))
            count += count_referenced_images(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth + 1);
    }
    return count;
}

} // namespace

ImagePresence page_image_presence(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    try {
        return read_page(page, nullptr);
    } catch (const std::exception&) {
    }
    try {
        pdf_page* pp = page.pdf();
        int images =
            pp ? mupdf::call(ctx, [&] { return count_referenced_images(ctx, pdf_page_resources(ctx, pp), 0); }) : 0;
        // Where the images lie is unknown on this route, so one listed image stands for full
        // coverage; otherwise the coverage test in scanned_page_rule would rule the page out.
        return {images > 0, images > 0 ? 1.0 : 0.0};
    } catch (const std::exception&) {
        // With nothing known of its pictures, the page is treated as a text page.
        return {false, 0.0};
    }
}

// The tests run from cheap to dear, and `words` is called only when the others leave the matter
// open. At coverage 0.6, 15 characters make a scan; 30 characters make one in three words but not
// in four. At coverage 0.1, 15 characters are enough for a text page.
bool scanned_page_rule(const ImagePresence& presence, const std::string& native_text, const std::function<int()>& words)
{
    if (!presence.image_found) return false;
    const std::size_t compact = compact_length(native_text);
    // Must precede the coverage test: on a page with no characters, even a small picture may hold
    // the only text.
    if (compact == 0) return true;
    if (presence.coverage < 0.25) return false;
    if (compact < 20) return true;
    int count;
    try {
        count = words();
    } catch (const std::exception&) {
        count = whitespace_pieces(native_text);
    }
    return count < 4;
}

bool page_needs_ocr(mupdf::Page& page, const std::string& native_text)
{
    // Building a text page to count words costs another pass over the page, so it waits inside the
    // callback until the rule asks for it.
    return scanned_page_rule(page_image_presence(page), native_text,
                             [&] { return word_count(mupdf::whole_page_text(page, 0)); });
}

PageText read_own_text(mupdf::Page& page, bool& scanned, bool keep_glyphs)
{
    PageText result;
    // Ligatures are expanded so that "ﬁ" matches "fi"; the page is run whole, annotations and
    // widgets included, so text that a form field or a comment shows is found too. The same run
    // adds up the pictures on the page.
    fz_context* ctx = page.ctx();
    const fz_rect bounds = page.bounds();
    mupdf::TextPagePtr text(ctx, mupdf::call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    fz_stext_page* t = text.get();
    // With no flags set, FZ_STEXT_PRESERVE_LIGATURES is off, which is what expands the ligatures.
    fz_stext_options options{};
    // Declared after the text page and before the recorder, so the locals are dropped in reverse:
    // the recorder first, then the device it feeds.
    mupdf::DevicePtr device(ctx, mupdf::call(ctx, [&] { return fz_new_stext_device(ctx, t, &options); }));
    // The same run records the glyphs it draws, for the check after applying.
    mupdf::DevicePtr recorder(ctx, keep_glyphs ? mupdf::call(ctx, [&] { return new_glyph_recorder(ctx, device.get()); })
                                               : nullptr);
    mupdf::DevicePtr survey(ctx, mupdf::call(ctx, [&] { return new_ink_survey_device(ctx); }));
    ImagePresence images;
    try {
        // When glyphs are kept, the recorder stands in front of the text device. read_page then
        // closes only the recorder, so the text device is closed separately before plain_text
        // reads its page.
        images = read_page(page, keep_glyphs ? recorder.get() : device.get(), survey.get());
        if (keep_glyphs) mupdf::call(ctx, [&] { fz_close_device(ctx, device.get()); }); // behind the recorder
    } catch (const PdfError& e) {
        // A picture MuPDF cannot load, say: the page cannot be read, let alone redacted.
        throw mupdf::page_failure(page, "could not be drawn", e);
    }
    if (keep_glyphs) result.drawn = recorded_glyphs(recorder.get());
    result.ink = take_ink_survey(survey.get());
    result.native_text_page = std::make_unique<mupdf::TextPage>(std::move(text));
    result.text = plain_text(*result.native_text_page);

    const mupdf::TextPage& native = *result.native_text_page;
    result.has_images = images.image_found;
    // The text page just built is counted, so no further run of the page is needed.
    scanned = scanned_page_rule(images, result.text, [&] { return word_count(native); });
    return result;
}

// Returns only when both the language data and the OCR code are there; otherwise it throws. The
// data is looked for first, so its absence is what gets reported when both are missing.
OcrLanguages prepare_ocr(const LogCallback& log_callback, OcrReason reason)
{
    const bool scan = reason == OcrReason::ScannedPage;
    OcrLanguages ocr;
    ocr.languages = RedactionEngine::_ocr_languages();
    const std::optional<std::string> directory = RedactionEngine::_find_tessdata(ocr.languages);
    if (!directory)
        throw OCRUnavailableError(std::string(scan ? "This PDF contains scanned image pages"
                                                   : "This PDF shows text in pictures or drawn shapes that only OCR "
                                                     "can read") +
                                  ", but Tesseract OCR language data (" + ocr.languages +
                                  ") was not found. Install Tesseract OCR with the requested language data, then "
                                  "restart Umbraveil.");
    ocr.directory = *directory;
    RedactionEngine::_log(log_callback, std::string(scan ? "  Image-only page detected"
                                                         : "  Pictures or drawn text without a text layer found") +
                                            "; running local OCR (" + ocr.languages + ")...");
    if (!ocr_compiled_in())
        throw OCRUnavailableError("This copy of Umbraveil was built without OCR, so scanned pages cannot be read. "
                                  "Install a release of Umbraveil built with Tesseract OCR support, then restart "
                                  "Umbraveil.");
    return ocr;
}

namespace {

std::unique_ptr<mupdf::TextPage> read_by_ocr(const std::string& languages, const std::string& what,
                                             const std::function<mupdf::TextPage()>& read)
{
    try {
        // The reading happens inside the try, so `read` must do its work when called. Only
        // OcrEngineError is turned into advice about the installation, with the original exception
        // attached; others pass through unchanged.
        return std::make_unique<mupdf::TextPage>(read());
    } catch (const OcrEngineError& e) {
        // Only Tesseract's own failures point at its installation; a page that MuPDF cannot
        // draw fails as any other damaged page does.
        throw OCRUnavailableError("OCR could not process " + what + ". Confirm that Tesseract OCR and its " +
                                      languages + " language data are installed. Details: " + e.what(),
                                  std::current_exception());
    }
}

} // namespace

void take_ocr_text(PageText& text, const std::string& languages, const std::function<mupdf::TextPage()>& read)
{
    // Assigned only after a successful read, so a throw leaves the page's own text in place. The
    // native text page is kept beside the OCR one.
    text.ocr_text_page = read_by_ocr(languages, "a scanned page", read);
    text.text = plain_text(*text.ocr_text_page);
    text.used_ocr = true;
}

void take_ink_text(PageText& text, const std::string& languages, const std::function<mupdf::TextPage()>& read)
{
    // Unlike take_ocr_text, this leaves `text` and `used_ocr` alone: the page's own text remains
    // the main one, and the ink's text is kept apart.
    text.ink_text_page = read_by_ocr(languages, "a picture or drawn text on a page", read);
    text.ink_text = plain_text(*text.ink_text_page);
}

PageText extract_page_text(mupdf::Page& page, const LogCallback& log_callback, bool keep_glyphs)
{
    bool scanned = false;
    PageText result = read_own_text(page, scanned, keep_glyphs);
    if (!scanned) {
        if (result.ink.empty()) return result;
        // Tile by tile, each tile's pixels dropped once read; OCR is announced at the first tile
        // that shows anything.
        InkPieces pieces(page, result.ink);
        // Shared with the reading callback below, which carries on where this search stops. If
        // tiles 0 and 1 are blank and tile 2 shows something, `first` is tile 2 and `next` is 3,
        // so no tile is drawn twice.
        std::size_t next = 0;
        OcrImage first;
        while (next < pieces.size() && first.samples.empty())
            first = pieces.draw(next++);
        // All tiles were blank, so the page is done without asking for Tesseract or its data.
        if (first.samples.empty()) return result;
        const OcrLanguages ocr = prepare_ocr(log_callback, OcrReason::UnexplainedInk);
        take_ink_text(result, ocr.languages, [&] {
            // One reader serves all tiles of the page, so the language data is loaded for the
            // page, not for each tile.
            OcrReader reader(ocr.languages, ocr.directory);
            std::vector<OcrImage> drawn;
            std::vector<RecognisedPagePtr> read;
            for (OcrImage image = std::move(first);;) {
                // Blank tiles are left out of both lists, so `read` and `drawn` stay in step,
                // entry for entry.
                if (!image.samples.empty()) {
                    read.push_back(reader.read(image));
                    // Must follow the read, which needs the pixels; the rest of the image record
                    // is kept for placing the text on the page.
                    image.samples = {};
                    drawn.push_back(std::move(image));
                }
                if (next >= pieces.size()) break;
                image = pieces.draw(next++);
            }
            // Borrowed pointers in the order of `drawn`; `read` owns the results and has to live
            // until pieces_text_page returns.
            std::vector<const RecognisedPage*> recognised;
            for (const RecognisedPagePtr& r : read)
                recognised.push_back(r.get());
            return pieces_text_page(page.ctx(), page.bounds(), drawn, recognised);
        });
        return result;
    }
    const OcrLanguages ocr = prepare_ocr(log_callback);
    // A scan is read whole by OCR, so the ink survey's findings are not used on this route.
    take_ocr_text(result, ocr.languages, [&] { return build_ocr_text_page(page, ocr.languages, ocr.directory); });
    return result;
}

bool RedactionEngine::has_ocr_support()
{
    // Tells only whether OCR was built in; whether the language data is installed is found out in
    // prepare_ocr.
    return ocr_compiled_in();
}

} // namespace umbraveil
