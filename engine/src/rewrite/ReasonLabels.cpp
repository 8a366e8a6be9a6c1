#include "rewrite/ReasonLabels.h"

#include <algorithm>

#include "rewrite/ContentRewrite.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// Helvetica's extent above and below its baseline (its font box), per point of size: a reader's
// tool boxes a word by it, so the whole of it must stay inside the area.
constexpr float kAscent = 0.931f;
constexpr float kDescent = 0.225f;
// Codes, not prose: a large box gets a label a reader notices, not a headline.
constexpr float kLargestSize = 12.0f;

bool overlaps(const PageRect& a, const PageRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The reason as the font's single bytes (WinAnsi), or empty when a character has none.
std::string encoded(std::string_view reason)
{
    std::string bytes;
    for (char32_t c : utf8::code_points(reason)) {
        const int code = fz_windows_1252_from_unicode(static_cast<int>(c));
        if (code <= 0 || code > 255) return {};
        bytes += static_cast<char>(code);
    }
    return bytes;
}

std::string pdf_string(const std::string& bytes)
{
    static const char digits[] = "01234567";
    std::string out = "(";
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '(' || b == ')' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 32 || b > 126) {
            out += '\\';
            out += digits[(b >> 6) & 7];
            out += digits[(b >> 3) & 7];
            out += digits[b & 7];
        } else {
            out += ch;
        }
    }
    return out + ")";
}

} // namespace

std::vector<ReasonLabel> lay_out_reasons(fz_context* ctx, const std::vector<PageRect>& areas,
                                         const std::vector<std::string>& reasons)
{
    std::vector<ReasonLabel> labels;
    if (std::all_of(reasons.begin(), reasons.end(), [](const std::string& r) { return r.empty(); })) return labels;
    const mupdf::Owner<fz_font, fz_drop_font> font(
        ctx, mupdf::call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica"); }));
    fz_font* f = font.get();
    for (std::size_t i = 0; i < areas.size() && i < reasons.size(); ++i) {
        const PageRect& a = areas[i];
        if (reasons[i].empty() || encoded(reasons[i]).empty()) continue;
        float advance = 0;
        for (char32_t c : utf8::code_points(reasons[i]))
            advance += mupdf::call(
                ctx, [&] { return fz_advance_glyph(ctx, f, fz_encode_character(ctx, f, static_cast<int>(c)), 0); });
        if (!(advance > 0)) continue;
        // A margin of black all round, so the label reads as written on the box.
        const float margin = std::max(0.5f, 0.1f * std::min(a.width(), a.height()));
        const float room_w = a.width() - 2 * margin, room_h = a.height() - 2 * margin;
        const float size = std::min({room_h / (kAscent + kDescent), room_w / advance, kLargestSize});
        if (!(size >= MIN_REASON_SIZE)) continue;
        const float x0 = a.x0 + (a.width() - advance * size) / 2;
        const float baseline = (a.y0 + a.y1) / 2 + (kAscent - kDescent) * size / 2;
        ReasonLabel label{{x0, baseline - kAscent * size, x0 + advance * size, baseline + kDescent * size}, reasons[i]};
        if (std::none_of(labels.begin(), labels.end(),
                         [&](const ReasonLabel& l) { return overlaps(l.slot, label.slot); }))
            labels.push_back(std::move(label));
    }
    return labels;
}

std::string reason_instructions(fz_context* ctx, pdf_page* page, fz_matrix page_ctm,
                                const std::vector<ReasonLabel>& labels)
{
    if (labels.empty()) return {};
    pdf_document* doc = page->doc;
    // A font entry of its own under a name the page does not use, in a Font dictionary that is
    // the page's own copy: other pages may share the one it had.
    pdf_obj* fonts = mupdf::call(ctx, [&] {
        pdf_obj* resources = pdf_dict_get(ctx, page->obj, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, resources)) resources = pdf_dict_put_dict(ctx, page->obj, PDF_NAME(Resources), 2);
        pdf_obj* old_fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        pdf_obj* copy = pdf_is_dict(ctx, old_fonts) ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, old_fonts))
                                                    : pdf_new_dict(ctx, doc, 1);
        pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), copy);
        return copy;
    });
    std::string name = "Reason";
    for (int k = 1; mupdf::call(ctx, [&] { return pdf_dict_gets(ctx, fonts, name.c_str()); }); ++k)
        name = "Reason" + std::to_string(k);
    const mupdf::ObjPtr font(ctx, mupdf::call(ctx, [&] { return pdf_new_dict(ctx, doc, 4); }));
    pdf_obj* f = font.get();
    mupdf::call(ctx, [&] {
        pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, f, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, f, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(ctx, f, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        pdf_dict_puts_drop(ctx, fonts, name.c_str(), pdf_add_object(ctx, doc, f));
    });

    // White, upright as the page is shown, with every text setting stated: the page's own may
    // still stand outside its saved state.
    const fz_matrix to_pdf = fz_invert_matrix(page_ctm);
    std::string out = "q\nBT\n1 g\n0 Tc\n0 Tw\n100 Tz\n0 Ts\n0 Tr\n/" + name + " 1 Tf\n";
    for (const ReasonLabel& l : labels) {
        const float size = (l.slot.y1 - l.slot.y0) / (kAscent + kDescent);
        const float baseline = l.slot.y1 - kDescent * size;
        const fz_matrix m = fz_concat(fz_make_matrix(size, 0, 0, -size, l.slot.x0, baseline), to_pdf);
        for (float v : {m.a, m.b, m.c, m.d, m.e, m.f})
            out += number_text(v) + " ";
        out += "Tm\n" + pdf_string(encoded(l.text)) + " Tj\n";
    }
    return out + "ET\nQ\n";
}

bool reads_as_label(const ReasonLabel& label, const std::u32string& read)
{
    std::u32string expected;
    for (char32_t c : utf8::code_points(label.text))
        if (!utf8::is_space(c)) expected += c;
    std::u32string got;
    for (char32_t c : read)
        if (!utf8::is_space(c)) got += c;
    return got == expected;
}

} // namespace umbraveil
