#include "rewrite/ContentRewrite.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "copies/ObjectText.h"

namespace umbraveil {
namespace {

using StreamPtr = mupdf::Owner<fz_stream, fz_drop_stream>;
using ImagePtr = mupdf::Owner<fz_image, fz_drop_image>;
void drop_font(fz_context* ctx, pdf_font_desc* font)
{
    pdf_drop_font(ctx, font);
}
using FontPtr = mupdf::Owner<pdf_font_desc, drop_font>;

// Pages that nest forms deeper than FormDrawing allows are refused before they get here; this
// only bounds the recursion should one slip through (the check after applying reports any text
// that stays in deeper forms).
constexpr int max_form_depth = 64;

class LexBuffer {
public:
    explicit LexBuffer(fz_context* ctx) : ctx_(ctx) { pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL); }
    ~LexBuffer() { pdf_lexbuf_fin(ctx_, &buf); }
    LexBuffer(const LexBuffer&) = delete;
    LexBuffer& operator=(const LexBuffer&) = delete;
    pdf_lexbuf buf;

private:
    fz_context* ctx_;
};

// The part of the graphics state that places glyphs; q and Q save and restore all of it, and
// none of it ends with a text object.
struct TextState {
    float char_space = 0, word_space = 0, scale = 1, leading = 0, size = -1, rise = 0;
    pdf_font_desc* font = nullptr;
};

struct GState {
    fz_matrix ctm = fz_identity;
    TextState text;
    float line_width = 1;
};

// One subpath of the path being built: from its `m` or `re` up to the next, as the operators
// (operands included) that built it, and every point they name, control points too, in the user
// space of the time.
struct Subpath {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<fz_point> points;
};

struct Operand {
    enum Kind { Number, Name, String, ArrayOpen, ArrayClose, Dict, Other } kind;
    double number = 0;
    std::string bytes; // a name without its slash, or a string's decoded bytes
    int64_t start = 0; // where the token begins, white space before it included
    int64_t end = 0;
};

struct Edit {
    int64_t start, end;
    std::string text;
};

// A string operand: literal when every byte is printable, hexadecimal otherwise.
std::string string_text(const std::string& bytes)
{
    const auto printable = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 32 && c < 127; });
    std::string out;
    if (printable) {
        out += '(';
        for (char c : bytes) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return out;
    }
    static const char hex[] = "0123456789ABCDEF";
    out += '<';
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    out += '>';
    return out;
}

// Whether two text or line matrices place text alike, to far below what a reader sees.
bool same_matrix(const fz_matrix& a, const fz_matrix& b)
{
    constexpr float close = 1e-4f;
    return std::fabs(a.a - b.a) < close && std::fabs(a.b - b.b) < close && std::fabs(a.c - b.c) < close &&
           std::fabs(a.d - b.d) < close && std::fabs(a.e - b.e) < close && std::fabs(a.f - b.f) < close;
}

bool same_axes(const fz_matrix& a, const fz_matrix& b)
{
    return same_matrix(fz_make_matrix(a.a, a.b, a.c, a.d, 0, 0), fz_make_matrix(b.a, b.b, b.c, b.d, 0, 0));
}

// How far `to` lies from `from` in `from`'s own text space, when both share their axes.
bool text_offset(const fz_matrix& from, const fz_matrix& to, float& x, float& y)
{
    const float det = from.a * from.d - from.b * from.c;
    if (!same_axes(from, to) || std::fabs(det) < 1e-12f) return false;
    const float dx = to.e - from.e, dy = to.f - from.f;
    x = (dx * from.d - dy * from.c) / det;
    y = (dy * from.a - dx * from.b) / det;
    return true;
}

// Whether `to` lies on the line of `from`, `along` text-space units further on.
bool along_line(const fz_matrix& from, const fz_matrix& to, float& along)
{
    float y = 0;
    return text_offset(from, to, along, y) && std::fabs(y) < 1e-3f;
}

// The one operator that moves the line matrix from `from` to `to`: a Td when their axes agree,
// a Tm otherwise.
std::string move_text(const fz_matrix& from, const fz_matrix& to)
{
    float x = 0, y = 0;
    if (text_offset(from, to, x, y)) return number_text(x) + " " + number_text(y) + " Td";
    return number_text(to.a) + " " + number_text(to.b) + " " + number_text(to.c) + " " + number_text(to.d) + " " +
           number_text(to.e) + " " + number_text(to.f) + " Tm";
}

// Whether a property list gives a text that a reader takes in place of the glyphs it marks.
// C-style.
int substitutes_text(fz_context* ctx, pdf_obj* list)
{
    return pdf_is_dict(ctx, list) && (pdf_dict_get(ctx, list, PDF_NAME(ActualText)) ||
                                      pdf_dict_get(ctx, list, PDF_NAME(Alt)) || pdf_dict_get(ctx, list, PDF_NAME(E)));
}

// A property list written inline (`written`, as the content has it) or named in the resources,
// as an inline list without the texts that stand for its glyphs.
std::string without_substitutes(fz_context* ctx, pdf_document* doc, const std::string* written, pdf_obj* named)
{
    mupdf::ObjPtr copy = written ? parse_object(ctx, doc, *written)
                                 : mupdf::ObjPtr(ctx, mupdf::call(ctx, [&] { return pdf_copy_dict(ctx, named); }));
    pdf_obj* list = copy.get();
    mupdf::call(ctx, [&] {
        pdf_dict_del(ctx, list, PDF_NAME(ActualText));
        pdf_dict_del(ctx, list, PDF_NAME(Alt));
        pdf_dict_del(ctx, list, PDF_NAME(E));
    });
    return print_object(ctx, list);
}

// A copy of a resource dictionary whose XObject entries can be changed without changing what any
// other page or form draws. C-style.
pdf_obj* private_resources(fz_context* ctx, pdf_obj* resources)
{
    pdf_obj* copy = resources ? pdf_copy_dict(ctx, resources) : pdf_new_dict(ctx, nullptr, 4);
    fz_try(ctx)
    {
        if (pdf_obj* xobjects = pdf_dict_get(ctx, copy, PDF_NAME(XObject)))
            pdf_dict_put_drop(ctx, copy, PDF_NAME(XObject), pdf_copy_dict(ctx, xobjects));
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

bool meets(const RedactedAreas& areas, const fz_rect& box)
{
    if (fz_is_empty_rect(box)) return false;
    return areas.index.any(box.y0, box.y1,
                           [&](const fz_rect& r) { return !fz_is_empty_rect(fz_intersect_rect(box, r)); });
}

bool holds(const RedactedAreas& areas, fz_point p)
{
    return areas.index.any(p.y, p.y,
                           [&](const fz_rect& r) { return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1; });
}

bool quad_meets(const RedactedAreas& areas, const fz_quad& drawn)
{
    for (const fz_quad& q : areas.quads)
        if (fz_is_quad_intersecting_quad(drawn, q)) return true;
    return false;
}

// The operators that build, paint or end a path, or set how wide its strokes are.
enum class PathOp { None, Move, Rect, Line, Curve, ShortCurve, Close, Clip, Stroke, Fill, Width, State };

PathOp path_operator(const std::string& k)
{
    if (k.empty() || k.size() > 2) return PathOp::None;
    const char second = k.size() == 2 ? k[1] : 0;
    switch (k[0]) {
    case 'm':
        return second ? PathOp::None : PathOp::Move;
    case 'r':
        return second == 'e' ? PathOp::Rect : PathOp::None;
    case 'l':
        return second ? PathOp::None : PathOp::Line;
    case 'c':
        return second ? PathOp::None : PathOp::Curve;
    case 'v':
    case 'y':
        return second ? PathOp::None : PathOp::ShortCurve;
    case 'h':
        return second ? PathOp::None : PathOp::Close;
    case 'W':
        return !second || second == '*' ? PathOp::Clip : PathOp::None;
    case 'S':
    case 's':
        return second ? PathOp::None : PathOp::Stroke;
    case 'B':
    case 'b':
        return !second || second == '*' ? PathOp::Stroke : PathOp::None;
    case 'f':
        return !second || second == '*' ? PathOp::Fill : PathOp::None;
    case 'F':
    case 'n':
        return second ? PathOp::None : PathOp::Fill;
    case 'w':
        return second ? PathOp::None : PathOp::Width;
    case 'g':
        return second == 's' ? PathOp::State : PathOp::None;
    default:
        return PathOp::None;
    }
}

// One text-showing operator's glyphs and numbers, as a TJ array rebuilt without some glyphs.
// What comes before its first kept glyph (`lead`) and after its last one (the pending number) is
// kept apart: a gap that reaches into the operators around it is closed by one move of its own.
struct ShownText {
    std::string body; // from the first kept glyph on: "(...) -120 (...)"
    std::string pending_string;
    double pending_number = 0;
    double lead = 0; // the numbers before the first kept glyph, removed advances included
    bool changed = false;
    bool glyphs = false;                   // it shows any glyph at all
    bool kept_any = false;                 // any glyph stays
    bool removed_first = false;            // a glyph goes before the first that stays (or all go)
    bool removed_last = false;             // a glyph goes after the last that stays
    fz_matrix first_kept_tm = fz_identity; // the text matrix where the first kept glyph is drawn
    fz_matrix after_kept_tm = fz_identity; // and just past the last one's advance

    void flush_string()
    {
        if (!pending_string.empty()) body += string_text(pending_string);
        pending_string.clear();
    }
    void keep(const unsigned char* code, int len, const fz_matrix& tm)
    {
        if (!kept_any) {
            kept_any = true;
            lead = pending_number;
            pending_number = 0;
            first_kept_tm = tm;
        } else if (pending_number != 0) {
            flush_string();
            body += number_text(pending_number);
            pending_number = 0;
        }
        removed_last = false;
        pending_string.append(reinterpret_cast<const char*>(code), std::size_t(len));
    }
    void remove(double thousandths)
    {
        if (!kept_any) removed_first = true;
        removed_last = true;
        changed = true;
        move(thousandths);
    }
    void move(double thousandths) { pending_number += thousandths; }
    // The operator rebuilt with `lead_number` before its first kept glyph and, with `trailing`,
    // the numbers after its last one.
    std::string finish(double lead_number, bool trailing)
    {
        std::string out = "[";
        if (lead_number != 0) out += number_text(lead_number);
        flush_string();
        out += body;
        if (trailing && pending_number != 0) out += number_text(pending_number);
        return out + "] TJ";
    }
};

// The boxes of a page's gaps, collected as its glyphs are placed. A box runs along the line from
// where the pen stood after the kept glyph before the gap (or from the first removed glyph, at a
// line's start) to where the kept glyph after it begins (or to the last removed glyph's end), and
// over the height of the removed glyphs and of the areas they lie under; a gap over two lines
// gets a box on each. Its edges are those of kept glyphs or of the item, which a reader sees
// anyway, never those of a removed letter or word.
class GapBoxes {
public:
    explicit GapBoxes(std::vector<GapBox>& out) : out_(out) {}
    GapBoxes(const GapBoxes&) = delete;
    GapBoxes& operator=(const GapBoxes&) = delete;

    // A removed glyph drawn at `at` (its text matrix times the CTM), `width` long and from `y0`
    // to `y1` there; `area` is one it lies under, in page space.
    void removed(const fz_matrix& at, float width, float y0, float y1, const std::vector<fz_rect>& areas)
    {
        fz_rect reach = fz_make_rect(0, y0, width, y1); // the glyph and its areas, here
        bool inverted = false;
        fz_matrix back = fz_identity;
        for (const fz_rect& area : areas) {
            // The glyphs of one item mostly lie under the same area: it is placed once per box.
            if (open_ && std::find_if(placed_.begin(), placed_.end(), [&](const fz_rect& p) {
                             return p.x0 == area.x0 && p.y0 == area.y0 && p.x1 == area.x1 && p.y1 == area.y1;
                         }) != placed_.end())
                continue;
            if (!inverted) back = fz_invert_matrix(at);
            inverted = true;
            const fz_rect local = fz_transform_rect(area, back);
            // An area much taller than the line (one drawn over a paragraph) is drawn as it is,
            // and covers the glyph itself.
            if (local.y1 - local.y0 > 2 * (y1 - y0)) {
                close();
                return;
            }
            reach = fz_union_rect(reach, local);
        }
        float x = 0, y = 0;
        if (open_ && !(text_offset(cur_.frame, at, x, y) && std::fabs(y) < 0.01f)) close();
        if (!open_) {
            open_ = true;
            cur_.frame = at;
            x = 0;
            float start = 0;
            const bool after_pen =
                pen_ && text_offset(at, fz_pre_translate(fz_concat(pen_tm_, pen_ctm_), pen_end_, 0), start, y) &&
                std::fabs(y) < 0.01f && start <= 0;
            cur_.rect = fz_make_rect(after_pen ? start : 0, y0, width, y1);
            removed_end_ = width;
        }
        // Every area a removed glyph lies under is inside the box: the check after applying
        // takes a plain box that holds an area for what blacks it out.
        reach = fz_translate_rect(reach, x, 0);
        removed_end_ = std::max(removed_end_, reach.x1);
        cur_.rect = fz_union_rect(cur_.rect, reach);
        placed_.insert(placed_.end(), areas.begin(), areas.end());
    }
    // A kept glyph drawn with text matrix `tm` and `ctm`, the pen `pen_end` further along after it.
    // Kept glyphs are most of a page: what they cost is a copy, until a removed glyph asks.
    void kept(const fz_matrix& tm, const fz_matrix& ctm, float pen_end)
    {
        if (open_) {
            float x = 0, y = 0;
            if (text_offset(cur_.frame, fz_concat(tm, ctm), x, y) && std::fabs(y) < 0.01f)
                removed_end_ = std::max(removed_end_, x);
            close();
        }
        pen_ = true;
        pen_tm_ = tm;
        pen_ctm_ = ctm;
        pen_end_ = pen_end;
    }
    // The content ends: nothing kept follows. Text objects do not end a box: a line set one word
    // per object has its gaps across them.
    void end_line()
    {
        close();
        pen_ = false;
    }

private:
    void close()
    {
        if (!open_) return;
        cur_.rect.x1 = std::max(cur_.rect.x1, removed_end_);
        out_.push_back(cur_);
        open_ = false;
        placed_.clear();
    }

    std::vector<GapBox>& out_;
    std::vector<fz_rect> placed_; // the areas inside the open box
    bool open_ = false;
    GapBox cur_{};
    float removed_end_ = 0;
    // Where the pen stood after the last kept glyph: `pen_end_` along its text matrix.
    bool pen_ = false;
    fz_matrix pen_tm_ = fz_identity, pen_ctm_ = fz_identity;
    float pen_end_ = 0;
};

class Rewriter {
public:
    Rewriter(fz_context* ctx, pdf_document* doc, const RedactedAreas& areas, ImageRedactor redact_image)
        : ctx_(ctx), doc_(doc), areas_(areas), redact_image_(redact_image)
    {
        for (const fz_quad& q : areas.quads)
            reach_ = std::max(reach_, shape_slack(fz_rect_from_quad(q)));
    }

    struct Result {
        std::string content;
        bool changed = false;
        int underflow = 0; // Q without a q of its own
        int depth = 0;     // q left open at the end
        bool in_text = false;
    };

    Result rewrite(const std::string& content, pdf_obj* resources, const GState& start, int form_depth);

private:
    pdf_font_desc* font(pdf_obj* resources, const std::string& name);
    std::string add_resource(pdf_obj* resources, pdf_obj* ref);
    float line_width(pdf_obj* resources, const std::string& name, float current);
    void show(GState& gs, fz_matrix& tm, const std::vector<const Operand*>& items, ShownText& out, GapBoxes& boxes);
    bool glyph_goes(pdf_font_desc* font, int gid, fz_matrix trm, float advance, std::vector<fz_rect>* met);
    std::string load_stream(pdf_obj* stream);
    std::optional<std::string> redacted_picture(fz_image* image, fz_matrix ctm, pdf_obj* resources);

    fz_context* ctx_;
    pdf_document* doc_;
    const RedactedAreas& areas_;
    ImageRedactor redact_image_;
    float reach_ = 0; // the most an area's slack reaches beyond it
    std::map<pdf_obj*, FontPtr> fonts_;
    FontPtr fallback_font_;
    std::vector<fz_rect> met_; // the areas a glyph lies under
public:
    std::vector<GapBox> gap_boxes;
    std::vector<fz_rect> blanked_pictures;

private:
    int next_name_ = 1;
};

std::string Rewriter::load_stream(pdf_obj* stream)
{
    mupdf::BufferPtr buf(ctx_, mupdf::call(ctx_, [&] { return pdf_load_stream(ctx_, stream); }));
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx_, buf.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

// What a picture that an area meets becomes: nothing (an empty name) when an area covers it all,
// or a new picture with the covered pixels blanked, by the name it was given in `resources`;
// nullopt when it stays as it was.
std::optional<std::string> Rewriter::redacted_picture(fz_image* image, fz_matrix ctm, pdf_obj* resources)
{
    fz_context* ctx = ctx_;
    pdf_document* doc = doc_;
    int wholly = 0;
    const RedactedAreas& areas = areas_;
    ImageRedactor redact = redact_image_;
    ImagePtr blanked(ctx, mupdf::call(ctx, [&] { return redact(ctx, areas, ctm, image, &wholly); }));
    if (wholly) return std::string();
    if (!blanked) return std::nullopt;
    blanked_pictures.push_back(fz_transform_rect(fz_unit_rect, ctm));
    fz_image* b = blanked.get();
    mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_add_image(ctx, doc, b); }));
    return add_resource(resources, ref.get());
}

pdf_font_desc* Rewriter::font(pdf_obj* resources, const std::string& name)
{
    fz_context* ctx = ctx_;
    pdf_document* doc = doc_;
    const char* key = name.c_str();
    pdf_obj* obj =
        mupdf::call(ctx, [&] { return pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), key); });
    obj = mupdf::call(ctx, [&] { return pdf_resolve_indirect(ctx, obj); });
    auto it = fonts_.find(obj);
    if (obj && it != fonts_.end()) return it->second.get();
    FontPtr loaded;
    if (obj) {
        try {
            loaded = FontPtr(ctx, mupdf::call(ctx, [&] { return pdf_load_font(ctx, doc, resources, obj); }));
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
        }
    }
    if (!loaded) {
        // MuPDF draws text whose font is missing or broken in a stand-in; so must the widths be.
        if (!fallback_font_)
            fallback_font_ = FontPtr(ctx, mupdf::call(ctx, [&] { return pdf_load_hail_mary_font(ctx, doc); }));
        return fallback_font_.get();
    }
    pdf_font_desc* f = loaded.get();
    fonts_.emplace(obj, std::move(loaded));
    return f;
}

std::string Rewriter::add_resource(pdf_obj* resources, pdf_obj* ref)
{
    fz_context* ctx = ctx_;
    pdf_obj* xobjects = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, resources, PDF_NAME(XObject)); });
    if (!xobjects) xobjects = mupdf::call(ctx, [&] { return pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4); });
    std::string name;
    for (;;) {
        name = "Rd" + std::to_string(next_name_++);
        const char* key = name.c_str();
        if (!mupdf::call(ctx, [&] { return pdf_dict_gets(ctx, xobjects, key); })) break;
    }
    const char* key = name.c_str();
    mupdf::call(ctx, [&] { pdf_dict_puts(ctx, xobjects, key, ref); });
    return name;
}

// The line width after `/name gs`: the state's /LW when it sets one.
float Rewriter::line_width(pdf_obj* resources, const std::string& name, float current)
{
    fz_context* ctx = ctx_;
    const char* key = name.c_str();
    pdf_obj* lw = mupdf::call(ctx, [&] {
        pdf_obj* state = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(ExtGState)), key);
        return pdf_dict_get(ctx, state, PDF_NAME(LW));
    });
    if (!mupdf::call(ctx, [&] { return pdf_is_number(ctx, lw); })) return current;
    return mupdf::call(ctx, [&] { return pdf_to_real(ctx, lw); });
}

// A glyph goes when it is part of what was found (its centre, where text extraction places the
// character, lies in an area) or when its own ink reaches well under an area. Glyph boxes run
// from the font's ascender to its descender, taller than lines set at 1.2 times their size are
// apart, so an area over one line meets the boxes of the lines beside it; their ink stays clear
// of it but for the tips of descenders, which is why the ink is trimmed before the test: a tenth
// off each side along the line, a fifth off the top and bottom.
bool Rewriter::glyph_goes(pdf_font_desc* font, int gid, fz_matrix trm, float advance, std::vector<fz_rect>* met)
{
    fz_font* f = font->font;
    const float asc = fz_font_ascender(ctx_, f), desc = fz_font_descender(ctx_, f);
    const fz_point centre = fz_transform_point(fz_make_point(advance / 2, (asc + desc) / 2), trm);
    if (met) {
        // The areas it lies under, for the box of its gap, in the same pass.
        bool in = false;
        areas_.index.any(centre.y, centre.y, [&](const fz_rect& r) {
            if (centre.x > r.x0 && centre.x < r.x1 && centre.y > r.y0 && centre.y < r.y1) {
                met->push_back(r);
                in = true;
            }
            return false;
        });
        if (in) return true;
    } else if (holds(areas_, centre)) {
        return true;
    }
    fz_rect ink = fz_empty_rect;
    fz_context* ctx = ctx_;
    try {
        ink = mupdf::call(ctx, [&] { return fz_bound_glyph(ctx, f, gid, fz_identity); });
    } catch (const PdfError& e) {
        if (e.code() == FZ_ERROR_MEMORY) throw;
        // Without an outline to bound, the box of its advance stands in.
        ink = fz_make_rect(0, desc, advance, asc);
    }
    if (fz_is_empty_rect(ink) || fz_is_infinite_rect(ink)) return false;
    const float w = ink.x1 - ink.x0, h = ink.y1 - ink.y0;
    ink.x0 += w / 10;
    ink.x1 -= w / 10;
    ink.y0 += h / 5;
    ink.y1 -= h / 5;
    const fz_rect placed = fz_transform_rect(ink, trm);
    if (!meets(areas_, placed)) return false;
    if (met)
        areas_.index.any(placed.y0, placed.y1, [&](const fz_rect& r) {
            if (!fz_is_empty_rect(fz_intersect_rect(placed, r))) met->push_back(r);
            return false;
        });
    return true;
}

// Places the glyphs of a text-showing operator as MuPDF's interpreter does, and rebuilds it
// without those that go. A removed glyph leaves its whole advance, character and word spacing
// included, as a TJ number; such a number is scaled by the font size and horizontal scaling as
// the glyph's advance is, so the next glyph lands where it was.
void Rewriter::show(GState& gs, fz_matrix& tm, const std::vector<const Operand*>& items, ShownText& out,
                    GapBoxes& boxes)
{
    const TextState& ts = gs.text;
    pdf_font_desc* font = ts.font;
    for (const Operand* item : items) {
        if (item->kind == Operand::Number) {
            const float adjust = -float(item->number) * 0.001f * ts.size;
            tm = font && font->wmode ? fz_pre_translate(tm, 0, adjust) : fz_pre_translate(tm, adjust * ts.scale, 0);
            out.move(item->number);
            continue;
        }
        if (item->kind != Operand::String) continue;
        auto* s = reinterpret_cast<const unsigned char*>(item->bytes.data());
        const unsigned char* end = s + item->bytes.size();
        while (s < end) {
            unsigned int cpt = 0;
            int len = 1;
            int cid = -1;
            if (font) {
                len = pdf_decode_cmap(font->encoding, const_cast<unsigned char*>(s), const_cast<unsigned char*>(end),
                                      &cpt);
                if (len < 1) len = 1;
                cid = pdf_lookup_cmap(font->encoding, cpt);
            }
            float advance = 0; // in glyph space
            float shift = 0;   // along the line, in unscaled text space
            bool goes = false;
            if (font && cid >= 0) {
                fz_matrix tsm = fz_make_matrix(ts.size * ts.scale, 0, 0, ts.size, 0, ts.rise);
                if (font->wmode) {
                    const pdf_vmtx v = pdf_lookup_vmtx(ctx_, font, cid);
                    tsm.e -= v.x * std::fabs(ts.size) * 0.001f;
                    tsm.f -= v.y * ts.size * 0.001f;
                    advance = v.w * 0.001f;
                } else {
                    advance = static_cast<float>(pdf_lookup_hmtx(ctx_, font, cid).w) * 0.001f;
                }
                const fz_matrix trm = fz_concat(fz_concat(tsm, tm), gs.ctm);
                const int gid = pdf_font_cid_to_gid(ctx_, font, cid);
                shift = advance * ts.size + ts.char_space;
                // A glyph of no size shows nothing and cannot be removed by a TJ number.
                met_.clear();
                goes = ts.size != 0 && glyph_goes(font, gid, trm, font->wmode ? 1.0f : advance, &met_);
                if (font->wmode) {
                    // Vertical lines get no gap boxes: their areas are drawn as they are.
                } else if (goes) {
                    // Along the line, in the text matrix's own units.
                    const float asc = fz_font_ascender(ctx_, font->font), desc = fz_font_descender(ctx_, font->font);
                    const float y0 = std::min(desc, asc) * ts.size + ts.rise,
                                y1 = std::max(desc, asc) * ts.size + ts.rise;
                    boxes.removed(fz_concat(tm, gs.ctm), advance * ts.size * ts.scale, y0, y1, met_);
                } else {
                    boxes.kept(tm, gs.ctm, (shift + (cpt == 32 && len == 1 ? ts.word_space : 0)) * ts.scale);
                }
            }
            if (cpt == 32 && len == 1) shift += ts.word_space;
            out.glyphs = true;
            if (goes)
                out.remove(-double(shift) * 1000.0 / double(ts.size));
            else
                out.keep(s, len, tm);
            tm = font && font->wmode ? fz_pre_translate(tm, 0, shift) : fz_pre_translate(tm, shift * ts.scale, 0);
            if (!goes) out.after_kept_tm = tm;
            s += len;
        }
    }
}

Rewriter::Result Rewriter::rewrite(const std::string& content, pdf_obj* resources, const GState& start, int form_depth)
{
    fz_context* ctx = ctx_;
    pdf_document* doc = doc_;
    Result result;
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const std::size_t size = content.size();
    StreamPtr stream(ctx, mupdf::call(ctx, [&] { return fz_open_memory(ctx, data, size); }));
    fz_stream* stm = stream.get();
    LexBuffer lex(ctx);
    pdf_lexbuf* buf = &lex.buf;

    GState gs = start;
    std::vector<GState> saved;
    std::vector<Operand> ops;
    std::vector<Edit> edits;
    std::set<std::string> drawn_names, replaced_names; // XObjects drawn as they are, and those replaced
    fz_matrix tm = fz_identity, tlm = fz_identity;
    bool in_text = false;
    // The path being built, until an operator paints or ends it: its first `subpaths` entries
    // (the rest keep their storage for the next path).
    std::vector<Subpath> path;
    std::size_t subpaths = 0;
    bool clips = false; // W or W* came before that operator

    auto number = [&](std::size_t from_top) -> float {
        if (ops.size() < from_top) return 0;
        const Operand& o = ops[ops.size() - from_top];
        return o.kind == Operand::Number ? float(o.number) : 0;
    };
    auto has = [&](std::size_t count) {
        if (ops.size() < count) return false;
        for (std::size_t i = ops.size() - count; i < ops.size(); ++i)
            if (ops[i].kind != Operand::Number) return false;
        return true;
    };
    auto next_line = [&](float tx, float ty) {
        tlm = fz_pre_translate(tlm, tx, ty);
        tm = tlm;
    };
    // A path-building operator with `operands` numbers; `starts` when it begins a subpath.
    // Points are kept as written: MuPDF places the whole path with the matrix in force when it is
    // painted, and so is it judged here.
    auto build = [&](bool starts, std::size_t operands, int64_t op_start, int64_t op_end) {
        if (starts || subpaths == 0) {
            if (subpaths == path.size()) path.emplace_back();
            path[subpaths].ranges.clear();
            path[subpaths].points.clear();
            ++subpaths;
        }
        Subpath& sub = path[subpaths - 1];
        const std::size_t given = std::min(operands, ops.size());
        sub.ranges.emplace_back(given ? ops[ops.size() - given].start : op_start, op_end);
        for (std::size_t i = operands; i >= 2; i -= 2)
            sub.points.push_back(fz_make_point(number(i), number(i - 1)));
    };
    // Where the token that `at` reaches begins: what is taken out of a path leaves the white
    // space before it, so that everything kept stays byte for byte.
    auto token_begins = [&](int64_t at) {
        while (std::size_t(at) < content.size() && std::strchr(" \t\r\n\f", content[std::size_t(at)]) &&
               content[std::size_t(at)] != 0)
            ++at;
        return at;
    };
    // At a painting operator (or `n`): the subpaths whose ink lies under an area are taken out,
    // and every other byte of the path stays. When none is left, the operator becomes `n`; a path
    // that was also a clip then clips to the areas themselves instead, so that nothing drawn
    // later shows outside them where the clip hid it before, and no outline of what was under
    // them is written.
    auto paint = [&](bool strokes, const std::string& keyword, int64_t op_start, int64_t op_end) {
        const std::size_t count = subpaths;
        subpaths = 0;
        const bool clipping = clips;
        clips = false;
        if (count == 0) return;
        const float spread = strokes ? stroke_spread(gs.line_width, gs.ctm) : 0;
        std::vector<fz_rect> under; // the area each going subpath lies under, in order
        std::vector<const Subpath*> going;
        for (std::size_t k = 0; k < count; ++k) {
            const Subpath& sub = path[k];
            if (sub.points.empty()) continue;
            fz_rect ink = fz_empty_rect;
            for (const fz_point& p : sub.points)
                ink = fz_include_point_in_rect(ink, fz_transform_point(p, gs.ctm));
            ink = fz_expand_rect(ink, spread);
            fz_rect area = fz_empty_rect;
            if (!areas_.index.any(ink.y0 - reach_, ink.y1 + reach_, [&](const fz_rect& r) {
                    if (!shape_lies_under(ink, r)) return false;
                    area = r;
                    return true;
                }))
                continue;
            going.push_back(&sub);
            under.push_back(area);
        }
        if (going.empty()) return;
        const bool all = going.size() == count;
        std::string clip_path;
        if (all && clipping) {
            const fz_matrix to_user = fz_invert_matrix(gs.ctm);
            const bool invertible = std::fabs(gs.ctm.a * gs.ctm.d - gs.ctm.b * gs.ctm.c) > 1e-12f;
            std::vector<fz_rect> written;
            for (const fz_rect& r : under) {
                if (std::any_of(written.begin(), written.end(), [&](const fz_rect& w) {
                        return w.x0 == r.x0 && w.y0 == r.y0 && w.x1 == r.x1 && w.y1 == r.y1;
                    }))
                    continue;
                written.push_back(r);
                if (!invertible) {
                    clip_path = " 0 0 0 0 re"; // nothing is drawn under such a matrix anyway
                    break;
                }
                const fz_quad q = fz_transform_quad(fz_quad_from_rect(r), to_user);
                const fz_point corners[] = {q.ll, q.lr, q.ur, q.ul};
                for (std::size_t i = 0; i < 4; ++i)
                    clip_path += " " + number_text(corners[i].x) + " " + number_text(corners[i].y) + (i ? " l" : " m");
                clip_path += " h";
            }
        }
        for (const Subpath* sub : going)
            for (const auto& [from, to] : sub->ranges) {
                edits.push_back({token_begins(from), to, clip_path});
                clip_path.clear();
            }
        if (all && keyword != "n") edits.push_back({token_begins(op_start), op_end, "n"});
    };
    // A gap is a run of removed glyphs and of the operators between them. Everything in it that
    // only places or shows removed glyphs (a line move, a text matrix, a glyph-less TJ, a show of
    // removed glyphs alone) is taken out, and the next kept glyph is reached by one move from
    // where the last kept glyph ended: no pen stop, operand or number inside the gap tells how
    // wide any removed glyph or word was. Operators since the last kept glyph wait in `run`
    // until the next show tells whether they were part of a gap.
    struct RunOp {
        int64_t start, end;
        std::optional<std::string> rewrite; // what it becomes when it stays, when that differs
        std::string gone;                   // what it becomes when the gap takes it (" aw Tw ac Tc" of a ")
    };
    std::vector<RunOp> run;
    GapBoxes boxes(gap_boxes);
    // The line matrix as the written operators leave it: after a gap closed by a line move it is
    // where the kept glyph begins, not where the line began, and the next line operator is
    // restated from it.
    fz_matrix written_tlm = fz_identity;
    // Where the written text stands just past the last kept glyph (or at BT).
    fz_matrix from_tm = fz_identity, from_tlm = fz_identity;
    bool gap = false;
    int gap_parts = 0; // operators the open gap took out, or the one it ends
    // The gap's one part as it was written before gaps were closed (one TJ number at the end of
    // a show): put back when the gap ends its text object with that part alone.
    std::optional<std::pair<std::size_t, std::string>> single_part;

    // Marked content whose property list gives a text to read in place of its glyphs (/ActualText,
    // /Alt, /E): when any of its glyphs goes, the list loses that text, which would otherwise
    // still tell what was drawn there.
    struct Marked {
        int64_t start = 0, end = 0; // the property list's operand, when it has such a text
        bool inline_list = false;
        pdf_obj* named = nullptr; // a list named in the resources
        bool removed = false;     // a glyph inside went
    };
    std::vector<Marked> marks;
    auto end_marked = [&] {
        const Marked m = marks.back();
        marks.pop_back();
        if (!m.removed) return;
        if (!marks.empty()) marks.back().removed = true;
        if (!m.inline_list && !m.named) return;
        const std::string list = content.substr(std::size_t(m.start), std::size_t(m.end - m.start));
        edits.push_back(
            {m.start, m.end, " " + without_substitutes(ctx, doc, m.inline_list ? &list : nullptr, m.named)});
    };

    auto keep_run = [&] {
        for (const RunOp& r : run)
            if (r.rewrite) edits.push_back({r.start, r.end, *r.rewrite});
        run.clear();
    };
    auto take_run = [&] {
        for (const RunOp& r : run)
            edits.push_back({r.start, r.end, r.gone});
        gap_parts += int(run.size());
        run.clear();
    };
    // The text object ends (or another begins) with the gap still open: nothing kept comes after
    // it, so nothing has to reach past it.
    auto end_text_object = [&] {
        if (gap && gap_parts == 1 && single_part) {
            edits[single_part->first].text = single_part->second;
            keep_run();
        } else if (gap) {
            take_run();
        } else {
            keep_run();
        }
        gap = false;
        gap_parts = 0;
        single_part.reset();
    };
    // A line operator moves the line matrix to `next`; restated as a move from where the written
    // operators left it when that is not where the true line began.
    auto line_operator = [&](const fz_matrix& next, int64_t op_start, int64_t op_end, const std::string& before) {
        std::optional<std::string> rewrite;
        if (!same_matrix(written_tlm, tlm)) rewrite = " " + before + move_text(written_tlm, next);
        run.push_back({op_start, op_end, rewrite, ""});
        written_tlm = next;
    };
    // Rewrites a text-showing operator from `first` on. `line` is what ' and " do before showing
    // (their line move, and the spacing " sets), `spacing` the part of it that is no move.
    auto show_text = [&](std::vector<const Operand*> items, int64_t first, int64_t op_end, bool moves_line,
                         const std::string& spacing) {
        std::string line = spacing;
        if (moves_line) {
            const fz_matrix next = fz_pre_translate(tlm, 0, -gs.text.leading);
            line += same_matrix(written_tlm, tlm) ? "T* " : move_text(written_tlm, next) + " ";
            written_tlm = next;
            tlm = tm = next;
        }
        const bool line_restated = moves_line && line != spacing + "T* ";
        ShownText shown;
        show(gs, tm, items, shown, boxes);
        if (shown.changed && !marks.empty()) marks.back().removed = true;
        if (!shown.glyphs) {
            const std::string gone = spacing.empty() ? "" : " " + spacing.substr(0, spacing.size() - 1);
            run.push_back(
                {first, op_end,
                 line_restated ? std::optional<std::string>(" " + line + shown.finish(shown.lead, true)) : std::nullopt,
                 gone});
            return;
        }
        std::string head = line; // what comes before the array
        double lead = shown.lead;
        bool edit = shown.changed || line_restated;
        if (gap || shown.removed_first) {
            const bool fresh = !gap && run.empty();
            if (!gap) {
                gap = true;
                gap_parts = 0;
                single_part.reset();
            }
            take_run();
            if (!shown.kept_any) {
                edits.push_back({first, op_end, spacing.empty() ? "" : " " + spacing.substr(0, spacing.size() - 1)});
                if (++gap_parts == 1) single_part.emplace(edits.size() - 1, " " + line + shown.finish(lead, true));
                return;
            }
            if (fresh) {
                // Removed glyphs open the operator right after a kept one: its first number is the
                // whole gap already.
            } else if (gap_parts == 1 && single_part && !shown.removed_first && lead == 0 && !moves_line) {
                // The gap is the one number of the operator before.
                edits[single_part->first].text = single_part->second;
            } else {
                const fz_matrix target = shown.first_kept_tm;
                const TextState& ts = gs.text;
                float along = 0;
                head = spacing;
                edit = true;
                if (same_matrix(from_tlm, tlm) && !(ts.font && ts.font->wmode) && ts.size * ts.scale != 0 &&
                    along_line(from_tm, target, along)) {
                    lead = -double(along) * 1000.0 / double(ts.size * ts.scale);
                    written_tlm = from_tlm;
                } else {
                    head += move_text(from_tlm, target) + " ";
                    lead = 0;
                    written_tlm = target;
                }
            }
            gap = false;
            gap_parts = 0;
            single_part.reset();
        } else {
            keep_run();
        }
        if (shown.removed_last) {
            edits.push_back({first, op_end, " " + head + shown.finish(lead, false)});
            gap = true;
            gap_parts = 1;
            single_part.emplace(edits.size() - 1, " " + head + shown.finish(lead, true));
            from_tm = shown.after_kept_tm;
            from_tlm = written_tlm;
            return;
        }
        if (edit) edits.push_back({first, op_end, " " + head + shown.finish(lead, true)});
        from_tm = tm;
        from_tlm = written_tlm;
    };

    for (;;) {
        const int64_t token_start = fz_tell(ctx, stm);
        pdf_token tok;
        try {
            tok = mupdf::call(ctx, [&] { return pdf_lex(ctx, stm, buf); });
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            tok = PDF_TOK_ERROR;
        }
        const int64_t token_end = fz_tell(ctx, stm);
        if (tok == PDF_TOK_EOF) break;
        Operand op{Operand::Other, 0, {}, token_start, token_end};
        switch (tok) {
        case PDF_TOK_INT:
            op.kind = Operand::Number;
            op.number = double(buf->i);
            break;
        case PDF_TOK_REAL:
            op.kind = Operand::Number;
            op.number = double(buf->f);
            break;
        case PDF_TOK_NAME:
            op.kind = Operand::Name;
            op.bytes.assign(buf->scratch, buf->len);
            break;
        case PDF_TOK_STRING:
            op.kind = Operand::String;
            op.bytes.assign(buf->scratch, buf->len);
            break;
        case PDF_TOK_OPEN_ARRAY:
            op.kind = Operand::ArrayOpen;
            break;
        case PDF_TOK_CLOSE_ARRAY:
            op.kind = Operand::ArrayClose;
            break;
        case PDF_TOK_OPEN_DICT: {
            op.kind = Operand::Dict;
            try {
                mupdf::ObjPtr dict(ctx, mupdf::call(ctx, [&] { return pdf_parse_dict(ctx, doc, stm, buf); }));
                if (substitutes_text(ctx, dict.get())) op.bytes = "substitute";
            } catch (const PdfError& e) {
                if (e.code() == FZ_ERROR_MEMORY) throw;
            }
            op.end = fz_tell(ctx, stm);
            break;
        }
        case PDF_TOK_ERROR:
            ops.clear();
            continue;
        default:
            break;
        }
        if (tok != PDF_TOK_KEYWORD) {
            ops.push_back(std::move(op));
            continue;
        }

        const std::string keyword = buf->scratch;
        if (keyword == "true" || keyword == "false" || keyword == "null") {
            ops.push_back(std::move(op));
            continue;
        }
        if (const PathOp path_op = path_operator(keyword); path_op != PathOp::None) {
            switch (path_op) {
            case PathOp::Move:
                build(true, 2, token_start, token_end);
                break;
            case PathOp::Rect: {
                build(true, 0, token_start, token_end);
                const float x = number(4), y = number(3), w = number(2), h = number(1);
                Subpath& sub = path[subpaths - 1];
                sub.ranges.back().first = ops.size() >= 4 ? ops[ops.size() - 4].start : token_start;
                sub.points.insert(sub.points.end(), {fz_make_point(x, y), fz_make_point(x + w, y),
                                                     fz_make_point(x + w, y + h), fz_make_point(x, y + h)});
                break;
            }
            case PathOp::Line:
                build(false, 2, token_start, token_end);
                break;
            case PathOp::Curve:
                build(false, 6, token_start, token_end);
                break;
            case PathOp::ShortCurve:
                build(false, 4, token_start, token_end);
                break;
            case PathOp::Close:
                build(false, 0, token_start, token_end);
                break;
            case PathOp::Clip:
                clips = true;
                break;
            case PathOp::Stroke:
                paint(true, keyword, token_start, token_end);
                break;
            case PathOp::Fill:
                paint(false, keyword, token_start, token_end);
                break;
            case PathOp::Width:
                if (has(1)) gs.line_width = number(1);
                break;
            case PathOp::State:
                if (!ops.empty() && ops.back().kind == Operand::Name)
                    gs.line_width = line_width(resources, ops.back().bytes, gs.line_width);
                break;
            case PathOp::None:
                break;
            }
        } else if (keyword == "q") {
            saved.push_back(gs);
        } else if (keyword == "Q") {
            if (saved.empty()) {
                ++result.underflow;
            } else {
                gs = saved.back();
                saved.pop_back();
            }
        } else if (keyword == "cm" && has(6)) {
            gs.ctm =
                fz_concat(fz_make_matrix(number(6), number(5), number(4), number(3), number(2), number(1)), gs.ctm);
        } else if (keyword == "BT") {
            end_text_object();
            in_text = true;
            tm = tlm = written_tlm = from_tm = from_tlm = fz_identity;
        } else if (keyword == "ET") {
            end_text_object();
            in_text = false;
        } else if (keyword == "Tc" && has(1)) {
            gs.text.char_space = number(1);
        } else if (keyword == "Tw" && has(1)) {
            gs.text.word_space = number(1);
        } else if (keyword == "Tz" && has(1)) {
            gs.text.scale = number(1) / 100;
        } else if (keyword == "TL" && has(1)) {
            gs.text.leading = number(1);
        } else if (keyword == "Ts" && has(1)) {
            gs.text.rise = number(1);
        } else if (keyword == "Tf" && ops.size() >= 2 && ops[ops.size() - 2].kind == Operand::Name) {
            gs.text.size = number(1);
            gs.text.font = font(resources, ops[ops.size() - 2].bytes);
        } else if (keyword == "Td" && has(2)) {
            line_operator(fz_pre_translate(tlm, number(2), number(1)), ops[ops.size() - 2].start, token_end, "");
            next_line(number(2), number(1));
        } else if (keyword == "TD" && has(2)) {
            gs.text.leading = -number(1);
            line_operator(fz_pre_translate(tlm, number(2), number(1)), ops[ops.size() - 2].start, token_end,
                          number_text(gs.text.leading) + " TL ");
            next_line(number(2), number(1));
        } else if (keyword == "Tm" && has(6)) {
            tm = tlm = fz_make_matrix(number(6), number(5), number(4), number(3), number(2), number(1));
            run.push_back({ops[ops.size() - 6].start, token_end, std::nullopt, ""});
            written_tlm = tlm;
        } else if (keyword == "T*") {
            line_operator(fz_pre_translate(tlm, 0, -gs.text.leading), token_start, token_end, "");
            next_line(0, -gs.text.leading);
        } else if (keyword == "Tj" && !ops.empty() && ops.back().kind == Operand::String) {
            show_text({&ops.back()}, ops.back().start, token_end, false, "");
        } else if (keyword == "'" && !ops.empty() && ops.back().kind == Operand::String) {
            show_text({&ops.back()}, ops.back().start, token_end, true, "");
        } else if (keyword == "\"" && ops.size() >= 3 && ops.back().kind == Operand::String) {
            const Operand& aw = ops[ops.size() - 3];
            const Operand& ac = ops[ops.size() - 2];
            gs.text.word_space = aw.kind == Operand::Number ? float(aw.number) : 0;
            gs.text.char_space = ac.kind == Operand::Number ? float(ac.number) : 0;
            show_text({&ops.back()}, aw.start, token_end, true,
                      number_text(gs.text.word_space) + " Tw " + number_text(gs.text.char_space) + " Tc ");
        } else if (keyword == "TJ") {
            std::size_t open = ops.size();
            while (open > 0 && ops[open - 1].kind != Operand::ArrayOpen)
                --open;
            if (open > 0) {
                std::vector<const Operand*> items;
                for (std::size_t i = open; i < ops.size(); ++i)
                    items.push_back(&ops[i]);
                show_text(items, ops[open - 1].start, token_end, false, "");
            }
        } else if (keyword == "BMC" || keyword == "BDC") {
            Marked m;
            if (keyword == "BDC" && !ops.empty()) {
                const Operand& props = ops.back();
                if (props.kind == Operand::Dict && !props.bytes.empty()) {
                    m.start = props.start;
                    m.end = props.end;
                    m.inline_list = true;
                } else if (props.kind == Operand::Name) {
                    const char* key = props.bytes.c_str();
                    pdf_obj* named = mupdf::call(ctx, [&] {
                        return pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Properties)), key);
                    });
                    if (mupdf::call(ctx, [&] { return substitutes_text(ctx, named); })) {
                        m.start = props.start;
                        m.end = props.end;
                        m.named = named;
                    }
                }
            }
            marks.push_back(m);
        } else if (keyword == "EMC") {
            if (!marks.empty()) end_marked();
        } else if (keyword == "Do" && !ops.empty() && ops.back().kind == Operand::Name) {
            const Operand& name = ops.back();
            const char* key = name.bytes.c_str();
            pdf_obj* xobj = mupdf::call(
                ctx, [&] { return pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), key); });
            pdf_obj* subtype = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)); });
            if (subtype == PDF_NAME(Form) && form_depth < max_form_depth) {
                const fz_matrix matrix = mupdf::call(ctx, [&] { return pdf_xobject_matrix(ctx, xobj); });
                const fz_rect bbox = mupdf::call(ctx, [&] { return pdf_xobject_bbox(ctx, xobj); });
                GState inner = gs;
                inner.ctm = fz_concat(matrix, gs.ctm);
                bool replaced = false;
                if (meets(areas_, fz_transform_rect(bbox, inner.ctm))) {
                    pdf_obj* own = mupdf::call(ctx, [&] { return pdf_xobject_resources(ctx, xobj); });
                    pdf_obj* inherited = own ? own : resources;
                    mupdf::ObjPtr private_res(ctx, mupdf::call(ctx, [&] { return private_resources(ctx, inherited); }));
                    Result drawn = rewrite(load_stream(xobj), private_res.get(), inner, form_depth + 1);
                    if (drawn.changed) {
                        // This drawing of the form gets a copy of its own: another drawing of
                        // the same form, elsewhere, covers other things.
                        mupdf::ObjPtr copy(ctx, mupdf::call(ctx, [&] { return pdf_copy_dict(ctx, xobj); }));
                        pdf_obj* dict = copy.get();
                        const std::string& bytes = drawn.content;
                        pdf_obj* res = private_res.get();
                        // A form that uses its drawer's resources finds itself among them: its
                        // copy must not keep the form as it was, redacted text and all, in the
                        // file. Drawing itself, it would draw nothing anyway.
                        if (!own)
                            mupdf::call(ctx, [&] {
                                pdf_obj* names = pdf_dict_get(ctx, res, PDF_NAME(XObject));
                                for (int i = pdf_dict_len(ctx, names) - 1; i >= 0; --i)
                                    if (!pdf_objcmp(ctx, pdf_dict_get_val(ctx, names, i), xobj))
                                        pdf_dict_del(ctx, names, pdf_dict_get_key(ctx, names, i));
                            });
                        mupdf::BufferPtr form_data(ctx, mupdf::call(ctx, [&] {
                                                       pdf_dict_put(ctx, dict, PDF_NAME(Resources), res);
                                                       pdf_dict_del(ctx, dict, PDF_NAME(Filter));
                                                       pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
                                                       pdf_dict_del(ctx, dict, PDF_NAME(Length));
                                                       return fz_new_buffer_from_copied_data(
                                                           ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                           bytes.size());
                                                   }));
                        fz_buffer* b = form_data.get();
                        mupdf::ObjPtr ref(ctx, mupdf::call(ctx, [&] { return pdf_add_stream(ctx, doc, b, dict, 0); }));
                        edits.push_back({name.start, name.end, " /" + add_resource(resources, ref.get())});
                        replaced = true;
                    }
                }
                (replaced ? replaced_names : drawn_names).insert(name.bytes);
            } else if (subtype == PDF_NAME(Image)) {
                std::optional<std::string> replacement;
                if (quad_meets(areas_, fz_transform_quad(fz_quad_from_rect(fz_unit_rect), gs.ctm))) {
                    ImagePtr image(ctx, mupdf::call(ctx, [&] { return pdf_load_image(ctx, doc, xobj); }));
                    replacement = redacted_picture(image.get(), gs.ctm, resources);
                }
                if (replacement && replacement->empty())
                    edits.push_back({name.start, token_end, " "});
                else if (replacement)
                    edits.push_back({name.start, name.end, " /" + *replacement});
                (replacement ? replaced_names : drawn_names).insert(name.bytes);
            } else {
                drawn_names.insert(name.bytes);
            }
        } else if (keyword == "BI") {
            // The picture's entries up to ID, its data, and EI; MuPDF's own reader decides where
            // the data ends.
            mupdf::ObjPtr dict(ctx, mupdf::call(ctx, [&] { return pdf_parse_dict(ctx, doc, stm, buf); }));
            pdf_obj* d = dict.get();
            ImagePtr image(ctx, mupdf::call(ctx, [&] {
                               int c = fz_read_byte(ctx, stm);
                               if (c == '\r' && fz_peek_byte(ctx, stm) == '\n') fz_read_byte(ctx, stm);
                               return pdf_load_inline_image(ctx, doc, resources, d, stm);
                           }));
            mupdf::call(ctx, [&] {
                int c = fz_read_byte(ctx, stm);
                while (c != EOF) {
                    if (c == 'E' && fz_peek_byte(ctx, stm) == 'I') {
                        fz_read_byte(ctx, stm);
                        c = fz_peek_byte(ctx, stm);
                        if (c == EOF || c <= 32 || c == '/' || c == '<') break;
                    }
                    c = fz_read_byte(ctx, stm);
                }
            });
            const int64_t image_end = fz_tell(ctx, stm);
            std::optional<std::string> replacement;
            if (quad_meets(areas_, fz_transform_quad(fz_quad_from_rect(fz_unit_rect), gs.ctm)))
                replacement = redacted_picture(image.get(), gs.ctm, resources);
            // A blanked picture is drawn by name from here on: the new pixels have no inline form
            // that every reader takes.
            if (replacement)
                edits.push_back({token_start, image_end, replacement->empty() ? " " : " /" + *replacement + " Do"});
        }
        ops.clear();
    }

    // What was replaced everywhere it was drawn leaves the resources, so that it leaves the file.
    for (const std::string& name : replaced_names) {
        if (drawn_names.count(name)) continue;
        const char* key = name.c_str();
        mupdf::call(ctx, [&] { pdf_dict_dels(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), key); });
    }
    end_text_object();
    boxes.end_line();
    while (!marks.empty())
        end_marked();
    result.in_text = in_text;
    result.depth = int(saved.size());
    result.changed = !edits.empty();
    // A path's subpaths are taken out when it is painted, after the operators that came later
    // were edited in a stream that broke the rules; the edits never overlap.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    int64_t at = 0;
    for (const Edit& e : edits) {
        result.content.append(content, std::size_t(at), std::size_t(e.start - at));
        result.content += e.text;
        at = e.end;
    }
    result.content.append(content, std::size_t(at), std::string::npos);
    return result;
}

// Collects, per subpath, the box of its points placed with the matrix of the call, and asks of
// each whether it lies under an area. Runs inside MuPDF's device calls: plain data only.
// The cell of a tiling pattern: MuPDF runs its content once, placed at the pattern's origin, and
// the device repeats what it drew every `xstep` and `ystep` over `area`, all in pattern space.
struct Tile {
    fz_rect area;
    float xstep, ystep;
    fz_matrix ctm, inverse;
};

constexpr int kTileDepth = 4;

struct ShapeFinder {
    fz_device super;
    fz_device* target;
    const RectIndex* areas;
    float reach; // the most an area's slack reaches beyond it
    int found;
    Tile tiles[kTileDepth];
    int depth; // tiles begun and not ended; those beyond kTileDepth are judged as the last kept
};

struct SubpathWalk {
    const ShapeFinder* finder;
    const Tile* tile; // the points are in the tile's pattern space when set
    fz_matrix ctm;
    float spread;
    fz_rect ink;
    fz_point points[5]; // the first few, placed: enough to tell a rectangle
    int npoints;
    int curved;
    int clip; // the path is a clip
    int under;
};

// A clip that is a rectangle, or a rectangle under any matrix: the box of a form, of an
// annotation's appearance, of a group, or what the rewrite left in place of a clip that lay under
// an area. It shows nothing by itself and has no outline that could be read.
bool plain_clip(const SubpathWalk& w)
{
    if (!w.clip || w.curved || w.npoints < 4 || w.npoints > 5) return false;
    const fz_point* p = w.points;
    constexpr float close = 0.05f;
    if (w.npoints == 5 && (std::fabs(p[4].x - p[0].x) > close || std::fabs(p[4].y - p[0].y) > close)) return false;
    return std::fabs(p[0].x + p[2].x - p[1].x - p[3].x) < close && std::fabs(p[0].y + p[2].y - p[1].y - p[3].y) < close;
}

// A box over an area: a filled parallelogram with nothing but its corners (a rectangle under any
// matrix) that holds the whole area. It hides the area and shows no outline of what was there.
bool boxes_area(const SubpathWalk& w, const fz_rect& area)
{
    if (w.curved || w.npoints < 4 || w.npoints > 5) return false;
    constexpr float close = 0.05f; // what writing the box's numbers to a thousandth loses, and more
    if (area.x0 < w.ink.x0 - close || area.x1 > w.ink.x1 + close || area.y0 < w.ink.y0 - close ||
        area.y1 > w.ink.y1 + close)
        return false;
    const fz_point* p = w.points;
    if (w.npoints == 5 && (std::fabs(p[4].x - p[0].x) > close || std::fabs(p[4].y - p[0].y) > close)) return false;
    if (std::fabs(p[0].x + p[2].x - p[1].x - p[3].x) > close || std::fabs(p[0].y + p[2].y - p[1].y - p[3].y) > close)
        return false;
    const fz_quad q = {p[3], p[2], p[0], p[1]};
    for (fz_point c : {fz_make_point(area.x0, area.y0), fz_make_point(area.x1, area.y0),
                       fz_make_point(area.x0, area.y1), fz_make_point(area.x1, area.y1)}) {
        // Each corner of the area, moved a hair towards its centre, lies inside.
        c.x += c.x == area.x0 ? close : -close;
        c.y += c.y == area.y0 ? close : -close;
        if (!fz_is_point_inside_quad(c, q)) return false;
    }
    return true;
}

// Whether any repetition of a cell's subpath, whose points span `cell` in pattern space, lies
// under `area`. Only the repetitions near the area are tried; when there are too many of them to
// try, the subpath counts as lying under it.
bool repeated_under(const Tile& tile, const fz_rect& cell, float spread, const fz_rect& area)
{
    const float reach = 2 + (area.y1 - area.y0);
    const fz_rect near = fz_transform_rect(fz_expand_rect(area, reach), tile.inverse);
    const auto span = [](float lo, float hi, float cell_lo, float cell_hi, float step, long& first, long& last) {
        const float s = std::fabs(step);
        if (s < 1e-3f) {
            first = last = 0;
            return;
        }
        first = long(std::floor((lo - cell_hi) / s)) - 1;
        last = long(std::ceil((hi - cell_lo) / s)) + 1;
    };
    long i0, i1, j0, j1;
    span(near.x0, near.x1, cell.x0, cell.x1, tile.xstep, i0, i1);
    span(near.y0, near.y1, cell.y0, cell.y1, tile.ystep, j0, j1);
    if (!(i1 - i0 <= 4096 && j1 - j0 <= 4096 && (i1 - i0 + 1) * (j1 - j0 + 1) <= 65536)) return true;
    const float xs = std::fabs(tile.xstep), ys = std::fabs(tile.ystep);
    for (long i = i0; i <= i1; ++i)
        for (long j = j0; j <= j1; ++j) {
            const fz_rect repeated = fz_translate_rect(cell, float(i) * xs, float(j) * ys);
            if (fz_is_empty_rect(fz_intersect_rect(repeated, tile.area))) continue;
            const fz_rect placed = fz_expand_rect(fz_transform_rect(repeated, tile.ctm), spread);
            if (shape_lies_under(placed, area)) return true;
        }
    return false;
}

// Whether a whole repetition of a cell's subpath is drawn clear of every area: what the same
// pattern draws under a box is then shown as it is elsewhere on the page (a dotted or hatched
// background), and the box hides nothing of it that a reader cannot see anyway. Only the first
// repetitions are tried.
bool shown_elsewhere(const Tile& tile, const fz_rect& cell, float spread, const RectIndex& areas)
{
    const float xs = std::fabs(tile.xstep), ys = std::fabs(tile.ystep);
    const auto first = [](float area_lo, float cell_lo, float s) {
        return s < 1e-3f ? 0L : long(std::ceil((area_lo - cell_lo) / s));
    };
    const long i0 = first(tile.area.x0, cell.x0, xs), j0 = first(tile.area.y0, cell.y0, ys);
    int tried = 0;
    for (long j = j0; tried < 256; ++j) {
        const fz_rect row = fz_translate_rect(cell, 0, float(j) * ys);
        if (row.y1 > tile.area.y1 || (ys < 1e-3f && j > j0)) break;
        for (long i = i0; tried < 256; ++i, ++tried) {
            const fz_rect repeated = fz_translate_rect(row, float(i) * xs, 0);
            if (repeated.x1 > tile.area.x1 || (xs < 1e-3f && i > i0)) break;
            const fz_rect placed = fz_expand_rect(fz_transform_rect(repeated, tile.ctm), spread);
            const bool covered = areas.any(NAN, NAN, [&](const fz_rect& area) {
                return !fz_is_empty_rect(fz_intersect_rect(placed, fz_expand_rect(area, shape_slack(area))));
            });
            if (!covered) return true;
        }
    }
    return false;
}

void end_walked_subpath(SubpathWalk* w)
{
    if (plain_clip(*w)) {
        // nothing to look for
    } else if (w->npoints > 0 && w->tile) {
        const RectIndex& areas = *w->finder->areas;
        if (areas.any(NAN, NAN,
                      [&](const fz_rect& area) { return repeated_under(*w->tile, w->ink, w->spread, area); }) &&
            !shown_elsewhere(*w->tile, w->ink, w->spread, areas))
            ++w->under;
    } else if (w->npoints > 0) {
        const fz_rect ink = fz_expand_rect(w->ink, w->spread);
        const ShapeFinder* f = w->finder;
        const RectIndex& areas = *f->areas;
        // Areas overlap (one item found by two categories): a box is exempt under all of them.
        if (areas.any(ink.y0 - f->reach, ink.y1 + f->reach,
                      [&](const fz_rect& area) { return shape_lies_under(ink, area); }) &&
            !(w->spread == 0 &&
              areas.any(w->ink.y0 - 1, w->ink.y1 + 1, [&](const fz_rect& area) { return boxes_area(*w, area); })))
            ++w->under;
    }
    w->ink = fz_empty_rect;
    w->npoints = 0;
    w->curved = 0;
}

void walk_point(SubpathWalk* w, float x, float y)
{
    const fz_point p = fz_transform_point(fz_make_point(x, y), w->ctm);
    w->ink = fz_include_point_in_rect(w->ink, p);
    if (w->npoints < 5) w->points[w->npoints] = p;
    ++w->npoints;
}

void walk_move(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<SubpathWalk*>(arg);
    end_walked_subpath(w);
    walk_point(w, x, y);
}

void walk_line(fz_context*, void* arg, float x, float y)
{
    walk_point(static_cast<SubpathWalk*>(arg), x, y);
}

void walk_curve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3)
{
    auto* w = static_cast<SubpathWalk*>(arg);
    w->curved = 1;
    walk_point(w, x1, y1);
    walk_point(w, x2, y2);
    walk_point(w, x3, y3);
}

void walk_close(fz_context*, void*) {}

void walk_quad(fz_context*, void* arg, float x1, float y1, float x2, float y2)
{
    auto* w = static_cast<SubpathWalk*>(arg);
    w->curved = 1;
    walk_point(w, x1, y1);
    walk_point(w, x2, y2);
}

void walk_rect(fz_context*, void* arg, float x0, float y0, float x1, float y1)
{
    auto* w = static_cast<SubpathWalk*>(arg);
    end_walked_subpath(w);
    walk_point(w, x0, y0);
    walk_point(w, x1, y0);
    walk_point(w, x1, y1);
    walk_point(w, x0, y1);
}

void find_shapes(fz_context* ctx, fz_device* dev, const fz_path* path, fz_matrix ctm, float spread, int clip)
{
    auto* f = reinterpret_cast<ShapeFinder*>(dev);
    if (f->areas->empty()) return;
    static const fz_path_walker walker = {walk_move, walk_line, walk_curve, walk_close,
                                          walk_quad, walk_quad, walk_quad,  walk_rect};
    const Tile* tile = f->depth > 0 ? &f->tiles[std::min(f->depth, kTileDepth) - 1] : nullptr;
    SubpathWalk w{f, tile, tile ? fz_concat(ctm, tile->inverse) : ctm, spread, fz_empty_rect, {}, 0, 0, clip, 0};
    fz_walk_path(ctx, path, &walker, &w);
    end_walked_subpath(&w);
    f->found += w.under;
}

void finder_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                      const float*, float, fz_color_params)
{
    find_shapes(ctx, dev, path, ctm, 0, 0);
}

void finder_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    find_shapes(ctx, dev, path, ctm, stroke_spread(stroke ? stroke->linewidth : 1, ctm), 0);
}

void finder_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect)
{
    find_shapes(ctx, dev, path, ctm, 0, 1);
}

void finder_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect)
{
    find_shapes(ctx, dev, path, ctm, stroke_spread(stroke ? stroke->linewidth : 1, ctm), 0);
}

int finder_begin_tile(fz_context*, fz_device* dev, fz_rect area, fz_rect, float xstep, float ystep, fz_matrix ctm, int)
{
    auto* f = reinterpret_cast<ShapeFinder*>(dev);
    if (f->depth < kTileDepth) f->tiles[f->depth] = Tile{area, xstep, ystep, ctm, fz_invert_matrix(ctm)};
    ++f->depth;
    return 0; // not drawn before: MuPDF runs the cell's content
}

void finder_end_tile(fz_context*, fz_device* dev)
{
    auto* f = reinterpret_cast<ShapeFinder*>(dev);
    if (f->depth > 0) --f->depth;
}

fz_device* finder_target(fz_device* dev)
{
    return reinterpret_cast<ShapeFinder*>(dev)->target;
}

void finder_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params)
{
    if (fz_device* t = finder_target(dev)) fz_fill_text(ctx, t, text, ctm, cs, color, alpha, params);
}

void finder_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    if (fz_device* t = finder_target(dev)) fz_stroke_text(ctx, t, text, stroke, ctm, cs, color, alpha, params);
}

void finder_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    if (fz_device* t = finder_target(dev)) fz_clip_text(ctx, t, text, ctm, scissor);
}

void finder_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect scissor)
{
    if (fz_device* t = finder_target(dev)) fz_clip_stroke_text(ctx, t, text, stroke, ctm, scissor);
}

void finder_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    if (fz_device* t = finder_target(dev)) fz_ignore_text(ctx, t, text, ctm);
}

} // namespace

std::string number_text(double value)
{
    // Fixed notation (PDF has no exponent), a full stop whatever the locale; no "-0", "nan" or
    // "inf".
    const double thousandths = std::round(value * 1000); // a thousandth is far below what a reader sees
    double v = thousandths / 1000;
    if (!std::isfinite(v) || v == 0) v = 0;
    // The shortest text that reads back as v is the number's own digits, as long as they are
    // far fewer than a double holds: written from the whole thousandths, which costs a fraction
    // of the general conversion that a rewritten page calls for each number it writes.
    if (v != 0 && std::fabs(thousandths) < 1e12) {
        const auto whole = static_cast<long long>(std::fabs(thousandths));
        char buf[32];
        char* end = buf + sizeof buf;
        char* p = end;
        long long fraction = whole % 1000;
        int places = 3;
        while (places > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        for (int i = 0; i < places; ++i, fraction /= 10)
            *--p = static_cast<char>('0' + fraction % 10);
        if (places > 0) *--p = '.';
        long long integer = whole / 1000;
        do {
            *--p = static_cast<char>('0' + integer % 10);
            integer /= 10;
        } while (integer != 0);
        if (thousandths < 0) *--p = '-';
        return std::string(p, end);
    }
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, result.ptr);
}

float shape_slack(const fz_rect& area)
{
    return 1 + (area.y1 - area.y0) / 10;
}

bool shape_lies_under(const fz_rect& ink, const fz_rect& area)
{
    if (fz_is_empty_rect(ink) || fz_is_empty_rect(area)) return false;
    const float slack = shape_slack(area);
    // It must also reach under the area itself: a full stop drawn as a shape just after a
    // redacted number lies within the margin but is no part of it, and stays.
    const bool meets = ink.x1 >= area.x0 && ink.x0 <= area.x1 && ink.y1 >= area.y0 && ink.y0 <= area.y1;
    return meets && ink.x0 >= area.x0 - slack && ink.x1 <= area.x1 + slack && ink.y0 >= area.y0 - slack &&
           ink.y1 <= area.y1 + slack;
}

float stroke_spread(float line_width, fz_matrix ctm)
{
    return std::fabs(line_width) / 2 * fz_matrix_expansion(ctm);
}

fz_device* new_shape_finder(fz_context* ctx, fz_device* target, const RectIndex& areas)
{
    auto* f = fz_new_derived_device(ctx, ShapeFinder);
    f->super.fill_path = finder_fill_path;
    f->super.stroke_path = finder_stroke_path;
    f->super.clip_path = finder_clip_path;
    f->super.clip_stroke_path = finder_clip_stroke_path;
    f->super.fill_text = finder_fill_text;
    f->super.stroke_text = finder_stroke_text;
    f->super.clip_text = finder_clip_text;
    f->super.clip_stroke_text = finder_clip_stroke_text;
    f->super.ignore_text = finder_ignore_text;
    f->super.begin_tile = finder_begin_tile;
    f->super.end_tile = finder_end_tile;
    f->target = target;
    f->areas = &areas;
    areas.any(NAN, NAN, [&](const fz_rect& area) {
        f->reach = std::max(f->reach, shape_slack(area));
        return false;
    });
    return &f->super;
}

int shapes_under_areas(fz_device* finder)
{
    return reinterpret_cast<ShapeFinder*>(finder)->found;
}

RewrittenContent rewrite_page_content(fz_context* ctx, pdf_page* page, const RedactedAreas& areas,
                                      ImageRedactor redact_image)
{
    pdf_document* doc = page->doc;
    pdf_obj* page_obj = page->obj;
    mupdf::BufferPtr all(ctx, mupdf::call(ctx, [&] {
                             fz_stream* stm =
                                 pdf_open_contents_stream(ctx, doc, pdf_dict_get(ctx, page_obj, PDF_NAME(Contents)));
                             fz_buffer* b = nullptr;
                             fz_try(ctx)
                             {
                                 b = fz_read_all(ctx, stm, 4096);
                             }
                             fz_always(ctx)
                             {
                                 fz_drop_stream(ctx, stm);
                             }
                             fz_catch(ctx)
                             {
                                 fz_rethrow(ctx);
                             }
                             return b;
                         }));
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, all.get(), &data);
    const std::string content(reinterpret_cast<const char*>(data), len);

    // The page gets resources of its own: what it no longer draws leaves them, and other pages
    // may share the ones it had.
    pdf_obj* resources = mupdf::call(ctx, [&] {
        pdf_obj* res = private_resources(ctx, pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources)));
        pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Resources), res);
        return res;
    });

    Rewriter rewriter(ctx, doc, areas, redact_image);
    const Rewriter::Result r = rewriter.rewrite(content, resources, GState{}, 0);

    // Wrapped so that whatever state the page leaves behind, even a Q without its q, what comes
    // after draws in the page's own coordinates.
    RewrittenContent out;
    out.changed = r.changed;
    out.gap_boxes = std::move(rewriter.gap_boxes);
    out.blanked_pictures = std::move(rewriter.blanked_pictures);
    for (int i = 0; i <= r.underflow; ++i)
        out.content += "q\n";
    out.content += r.content;
    out.content += "\n";
    if (r.in_text) out.content += "ET\n";
    for (int i = 0; i <= r.depth; ++i)
        out.content += "Q\n";
    return out;
}

} // namespace umbraveil
