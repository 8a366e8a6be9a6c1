/*
 * Turns PDF objects, streams and drawing instructions into lists of separate texts that a search
 * can judge one by one, and parses or prints single objects. Texts are first gathered C style in a
 * fz_buffer, each ended by a zero byte, because a MuPDF error jumps past C++ destructors; split
 * then makes strings of them outside the error handling. stream_texts reads a stream's bytes in
 * every encoding they seem to be in, and passes character maps to CMapReader, which decodes their
 * hex strings. stream_kind tells callers which streams are worth reading that way.
 */
#include "copies/ObjectText.h"

#include <cstring>
#include <string_view>

#include "mupdf/ContentStream.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// Limit on how far collect follows nested arrays and dictionaries, which protects the stack.
constexpr int kMaxDepth = 64;

// C style: appends each text, followed by a zero byte, to `out`.
void append_text(fz_context* ctx, fz_buffer* out, const char* text, size_t len)
{
    // An empty text would leave a lone zero byte, which split would return as an empty string.
    if (len == 0) return;
    fz_append_data(ctx, out, text, len);
    fz_append_byte(ctx, out, 0);
}

// Adds the strings, the document's own names and the dictionary keys found under `obj`, in the
// order they are stored. `skip` is a key whose entry is passed over at every level, not only the
// first.
void collect(fz_context* ctx, pdf_obj* obj, pdf_obj* skip, fz_buffer* out, int depth)
{
    if (!obj || depth > kMaxDepth) return;
    // References below the starting object are not followed, so the result covers this object
    // alone and cannot wander through the rest of the document.
    if (depth > 0 && pdf_is_indirect(ctx, obj)) return;
    if (pdf_is_string(ctx, obj)) {
        const char* text = pdf_to_text_string(ctx, obj);
        append_text(ctx, out, text, std::strlen(text));
        // A string without a byte-order mark reads as PDFDocEncoding; many producers write UTF-8.
        const char* raw = pdf_to_str_buf(ctx, obj);
        // The length is taken from the string itself, since raw bytes may contain zeros.
        const size_t len = pdf_to_str_len(ctx, obj);
        bool high = false;
        for (size_t i = 0; i < len && !high; ++i)
            high = static_cast<unsigned char>(raw[i]) >= 0x80;
        // The bytes C3 A9 read as two characters in PDFDocEncoding but as one accented "e" in
        // UTF-8, so both readings are offered. Plain ASCII reads the same either way and is added
        // once.
        if (high) append_text(ctx, out, raw, len);
    } else if (pdf_is_name(ctx, obj)) {
        // Names that MuPDF predefines are constants below PDF_LIMIT. They are PDF vocabulary
        // rather than the document's words and are left out.
        if (obj > PDF_LIMIT) {
            const char* name = pdf_to_name(ctx, obj);
            append_text(ctx, out, name, std::strlen(name));
        }
    } else if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            collect(ctx, pdf_array_get(ctx, obj, i), skip, out, depth + 1);
    } else if (pdf_is_dict(ctx, obj)) {
        // A dictionary that is already marked is being visited further up, so it is not entered
        // again.
        if (pdf_mark_obj(ctx, obj)) return;
        fz_try(ctx)
        {
            for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
                if (skip && pdf_name_eq(ctx, key, skip)) continue;
                // Keys are collected like values, because a destination or custom entry can carry
                // a text in its key.
                collect(ctx, key, skip, out, depth + 1);
                collect(ctx, pdf_dict_get_val(ctx, obj, i), skip, out, depth + 1);
            }
        }
        fz_always(ctx)
        {
            // The mark has to come off on failure too, or a later visit would take the dictionary
            // for one in progress and skip it.
            pdf_unmark_obj(ctx, obj);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
}

// Relies on append_text having ended each text with a zero byte, since strlen looks for one. For
// "ab", 0, "c", 0 the length is 5: i goes from 0 to 3 to 5 and gives "ab" and "c". A text with a
// zero byte inside comes back in several pieces.
std::vector<std::string> split(fz_context* ctx, fz_buffer* buf)
{
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    std::vector<std::string> texts;
    const char* p = reinterpret_cast<const char*>(data);
    for (size_t i = 0; i < len;) {
        const size_t n = std::strlen(p + i);
        texts.emplace_back(p + i, n);
        i += n + 1;
    }
    return texts;
}

// Reads two bytes at a time and joins surrogate pairs. A last odd byte is ignored, and a
// byte-order mark is kept as the character U+FEFF.
std::string from_utf16(const unsigned char* data, size_t len, bool big_endian)
{
    std::string out;
    out.reserve(len / 2);
    for (size_t i = 0; i + 1 < len; i += 2) {
        char32_t u = big_endian ? (data[i] << 8 | data[i + 1]) : (data[i + 1] << 8 | data[i]);
        // The low half is looked at only if both its bytes exist. D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, and the extra step of 2 moves past the second unit.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < len) {
            const char32_t low = big_endian ? (data[i + 2] << 8 | data[i + 3]) : (data[i + 3] << 8 | data[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A zero unit becomes a space, so the result contains no zero characters and the words
        // around it stay apart.
        utf8::append(out, u == 0 ? U' ' : u);
    }
    return out;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects a character that is_hex_digit accepts. Setting bit 0x20 turns capitals into small
// letters: 'B' becomes 'b', which gives 1 + 10 = 11.
int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool is_pdf_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The bytes of the hex string that starts at `data[i]` (just after its '<'), with `end` set
// just after its '>'; false when no hex string starts there.
bool read_hex_string(std::string_view data, std::size_t i, std::string& bytes, std::size_t& end)
{
    bytes.clear();
    // The first digit of a pair while it waits for its second; -1 when none is waiting.
    int high = -1;
    for (; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '>') {
            // `<414>` therefore gives the bytes 41 40.
            if (high >= 0) bytes += static_cast<char>(high << 4); // an odd last digit stands for d0
            end = i + 1;
            return true;
        }
        if (is_pdf_space(c)) continue;
        // The caller then treats the '<' as ordinary text. `bytes` may hold a partial result by
        // now, and `end` has not been set.
        if (!is_hex_digit(c)) return false;
        if (high < 0) {
            high = hex_value(c);
        } else {
            bytes += static_cast<char>(high << 4 | hex_value(c));
            high = -1;
        }
    }
    return false;
}

// The parts of a character map that list codes and what they map to.
constexpr std::string_view kSections[] = {"codespacerange", "bfchar",     "bfrange",    "cidchar",
                                          "cidrange",       "notdefchar", "notdefrange"};

// Walks a character map: the hex strings of its code lists become what they map to when read as
// UTF-16BE, and the rest, hex strings elsewhere included, stays as it is written.
class CMapReader {
public:
    // Keeps a view, not a copy: the data has to outlive the reader.
    explicit CMapReader(std::string_view data) : data_(data) {}

    // The map without its hex strings: comments, names and any other text a writer put there.
    std::string written;
    // Every hex string read as UTF-16BE, each on its own, with the destinations of a range that
    // maps to more than one character taken one by one.
    std::string mapped;

    // One pass over the data, with flags for the section it is in. From `1 beginbfchar <0041>
    // <0048> endbfchar`, `mapped` receives "A" and "H", each followed by U+FFFD, and `written`
    // receives everything but the two hex strings.
    void read()
    {
        std::string bytes;
        std::vector<std::string> range; // the hex strings of the current bfrange entry
        bool in_section = false, in_bfrange = false, in_array = false;
        for (std::size_t i = 0; i < data_.size();) {
            const char c = data_[i];
            std::size_t end = 0;
            // Hex strings count only between a section's begin and end words, and `<<` is not
            // taken for the start of one. If reading fails, the character falls through and is
            // kept in `written`.
            if (in_section && c == '<' && i + 1 < data_.size() && data_[i + 1] != '<' &&
                read_hex_string(data_, i + 1, bytes, end)) {
                // A line break stands in for the hex string, so the text before and after it does
                // not run together.
                written += '\n';
                add_mapped(bytes);
                if (in_bfrange && !in_array) {
                    range.push_back(bytes);
                    // An entry is low code, high code, destination. The destination itself has
                    // just been added, so add_range supplies only those of the following codes.
                    if (range.size() == 3) {
                        add_range(range[0], range[1], range[2]);
                        range.clear();
                    }
                }
                i = end;
                continue;
            }
            // Both characters are consumed together; otherwise the second '<' could be taken for
            // the start of a hex string in the next round.
            if (c == '<' && i + 1 < data_.size() && data_[i + 1] == '<') {
                written += "<<";
                i += 2;
                continue;
            }
            // An array of destinations, one per code: each is read on its own above.
            if (c == '[') in_array = true;
            if (c == ']') {
                in_array = false;
                // An entry with an array leaves its low and high codes in `range`. They are
                // cleared so that the next entry starts with its own low code.
                range.clear();
            }
            // compare stops at the end of the data, so a shorter remainder simply does not match.
            if (data_.compare(i, 12, "beginbfrange") == 0) in_bfrange = true;
            if (data_.compare(i, 10, "endbfrange") == 0) in_bfrange = false;
            for (std::string_view section : kSections) {
                if (data_.compare(i, 5, "begin") == 0 && data_.compare(i + 5, section.size(), section) == 0)
                    in_section = true;
                if (data_.compare(i, 3, "end") == 0 && data_.compare(i + 3, section.size(), section) == 0)
                    in_section = false;
            }
            // The section words themselves are copied too, one character per round.
            written += c;
            ++i;
        }
    }

private:
    // U+FFFD keeps what two hex strings map to apart: no pattern reads across it.
    void add_mapped(const std::string& bytes)
    {
        // Codes go through the same reading as destinations. A one-byte code has no full unit and
        // adds only the separator.
        mapped += from_utf16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
        mapped += "\xEF\xBF\xBD";
    }

    // A range maps its codes to the destination with its last byte counted up; one that maps to
    // a single character holds no text beyond the characters themselves.
    void add_range(const std::string& low, const std::string& high, std::string destination)
    {
        // Up to two bytes are one UTF-16 unit at most. Codes of different lengths, or empty ones,
        // form no range to count through.
        if (destination.size() <= 2 || low.size() != high.size() || low.empty()) return;
        const int first = static_cast<unsigned char>(low.back());
        const int last = static_cast<unsigned char>(high.back());
        // Starts one after the first code, whose destination read() has already added. For codes
        // 0005 to 0007 and the destination 00410031, "A1", this adds "A2" and "A3". Nothing is
        // added when the last byte of `high` is not above that of `low`.
        for (int code = first + 1; code <= last && code - first <= 255; ++code) {
            destination.back() = static_cast<char>(static_cast<unsigned char>(destination.back()) + 1);
            add_mapped(destination);
        }
    }

    std::string_view data_;
};

// One section word is enough, so a fragment of a map without its usual frame is recognised as
// well.
bool looks_like_cmap(std::string_view data)
{
    return data.find("begincmap") != std::string_view::npos || data.find("beginbfchar") != std::string_view::npos ||
           data.find("beginbfrange") != std::string_view::npos ||
           data.find("begincodespacerange") != std::string_view::npos;
}

struct Strings {
    content::Visitor visitor; // first, so the callbacks can find the rest
    fz_buffer* out;
};

// The bytes are passed on as the walker reports them; no font encoding is applied.
void on_string(fz_context* ctx, content::Visitor* v, const char* bytes, size_t len)
{
    append_text(ctx, reinterpret_cast<Strings*>(v)->out, bytes, len);
}

void on_dict(fz_context* ctx, content::Visitor* v, pdf_obj* dict, int64_t, int64_t)
{
    collect(ctx, dict, nullptr, reinterpret_cast<Strings*>(v)->out, 0);
}

} // namespace

// Reads one object from the start of `text`. The result belongs to the returned ObjPtr, and `text`
// is needed only during the call.
mupdf::ObjPtr parse_object(fz_context* ctx, pdf_document* doc, std::string_view text)
{
    // Pointer and length are taken out beforehand, so the code under MuPDF's error handling deals
    // in plain C values.
    const char* bytes = text.data();
    const size_t size = text.size();
    return mupdf::ObjPtr(ctx, mupdf::call(ctx, [&] {
                             fz_stream* stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes), size);
                             pdf_obj* obj = nullptr;
                             pdf_lexbuf lex;
                             pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
                             fz_try(ctx)
                             {
                                 obj = pdf_parse_stm_obj(ctx, doc, stm, &lex);
                             }
                             fz_always(ctx)
                             {
                                 // The lexer's buffer and the stream are released on success and
                                 // on failure alike.
                                 pdf_lexbuf_fin(ctx, &lex);
                                 fz_drop_stream(ctx, stm);
                             }
                             fz_catch(ctx)
                             {
                                 fz_rethrow(ctx);
                             }
                             return obj;
                         }));
}

std::string print_object(fz_context* ctx, pdf_obj* obj)
{
    // Owned outside the call, so the buffer is freed even when printing throws.
    mupdf::BufferPtr out(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 64); }));
    fz_buffer* b = out.get();
    mupdf::call(ctx, [&] {
        fz_output* o = fz_new_output_with_buffer(ctx, b);
        fz_try(ctx)
        {
            // The two flags ask for compact output and for ASCII only, so the result can be put
            // back into a content stream.
            pdf_print_obj(ctx, o, obj, 1, 1);
            // Closing writes out what the output still holds back; dropping it alone only frees
            // it.
            fz_close_output(ctx, o);
        }
        fz_always(ctx)
        {
            fz_drop_output(ctx, o);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    });
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, b, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

std::vector<std::string> direct_texts(fz_context* ctx, pdf_obj* obj, pdf_obj* skip)
{
    mupdf::BufferPtr buf(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
    fz_buffer* b = buf.get();
    // The starting object is resolved first, so a reference can be passed in; collect then stops
    // at the references inside it.
    mupdf::call(ctx, [&] { collect(ctx, pdf_resolve_indirect_chain(ctx, obj), skip, b, 0); });
    return split(ctx, b);
}

// /Contents may be one stream or an array of them, and streams shared between pages appear once in
// the set. A page without contents adds 0, which no object in use has as its number.
std::set<int> page_content_numbers(fz_context* ctx, pdf_document* doc)
{
    std::set<int> numbers;
    const int pages = mupdf::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    for (int p = 0; p < pages; ++p) {
        pdf_obj* contents =
            mupdf::call(ctx, [&] { return pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, p), PDF_NAME(Contents)); });
        const int n = mupdf::call(ctx, [&] { return pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1; });
        for (int i = 0; i < n; ++i)
            numbers.insert(mupdf::call(ctx, [&] {
                return pdf_to_num(ctx, pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents);
            }));
    }
    return numbers;
}

// The first matching test wins, so the order matters: a form or a stream with a /BBox is Content
// whatever other keys it has. The answer comes from the dictionary alone, without loading the
// data.
StreamKind stream_kind(fz_context* ctx, pdf_obj* stream)
{
    return mupdf::call(ctx, [&] {
        pdf_obj* type = pdf_dict_get(ctx, stream, PDF_NAME(Type));
        pdf_obj* subtype = pdf_dict_get(ctx, stream, PDF_NAME(Subtype));
        // Forms, appearances and tiling patterns; the only streams with a bounding box.
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) || pdf_dict_get(ctx, stream, PDF_NAME(BBox)))
            return StreamKind::Content;
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)) || pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) ||
            pdf_name_eq(ctx, type, PDF_NAME(XRef)))
            return StreamKind::Binary;
        // Font programs, colour profiles, functions and shadings.
        if (pdf_dict_get(ctx, stream, PDF_NAME(Length1)) || pdf_dict_get(ctx, stream, PDF_NAME(Length2)) ||
            pdf_name_eq(ctx, subtype, PDF_NAME(Type1C)) || pdf_name_eq(ctx, subtype, PDF_NAME(CIDFontType0C)) ||
            pdf_name_eq(ctx, subtype, PDF_NAME(OpenType)) || pdf_dict_get(ctx, stream, PDF_NAME(FunctionType)) ||
            pdf_dict_get(ctx, stream, PDF_NAME(ShadingType)) ||
            (pdf_is_int(ctx, pdf_dict_get(ctx, stream, PDF_NAME(N))) && !type))
            return StreamKind::Binary;
        // What no test recognised is treated as readable. Page contents usually end up here as
        // well, so callers need page_content_numbers to tell them apart.
        return StreamKind::Data;
    });
}

std::vector<std::string> stream_texts(fz_context* ctx, pdf_obj* stream)
{
    fz_buffer* loaded = nullptr;
    try {
        loaded = mupdf::call(ctx, [&] { return pdf_load_stream(ctx, stream); });
    } catch (const PdfError&) {
        return {};
    }
    mupdf::BufferPtr buf(ctx, loaded);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, loaded, &data);
    const std::string_view view(reinterpret_cast<const char*>(data), len);
    // The text of a character map is spelled in hex digits, where a plain search would not find
    // it.
    if (looks_like_cmap(view)) return cmap_texts(view);
    std::vector<std::string> texts{std::string(view)};
    // Counts zero bytes at even and at odd offsets. Latin text in UTF-16 has its zeros on one
    // side: even for big-endian, odd for little-endian.
    size_t zeros[2] = {0, 0};
    for (size_t i = 0; i < len; ++i)
        zeros[i % 2] += data[i] == 0;
    const bool be_mark = len >= 2 && data[0] == 0xFE && data[1] == 0xFF;
    const bool le_mark = len >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    // Without a mark, more than a quarter of the two-byte units must have their zero on this side.
    // For 00 48 00 69, "Hi", zeros[0] is 2 and 2 * 4 > 4 / 2, so it is read as big-endian too;
    // zeros[1] is 0 and fails the test below. The plain bytes stay in the list in either case.
    if (be_mark || zeros[0] * 4 > len / 2) texts.push_back(from_utf16(data, len, true));
    if (le_mark || zeros[1] * 4 > len / 2) texts.push_back(from_utf16(data, len, false));
    return texts;
}

std::vector<std::string> cmap_texts(std::string_view data)
{
    CMapReader reader(data);
    reader.read();
    // Two texts, always in this order: what was written around the hex strings, then what those
    // strings say.
    return {std::move(reader.written), std::move(reader.mapped)};
}

namespace {

// The strings `walk` reaches with the visitor it is given.
template <typename Walk> std::vector<std::string> strings_of(fz_context* ctx, Walk&& walk)
{
    mupdf::BufferPtr buf(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
    // The visitor starts with its callbacks unset, and both that are set below write into this one
    // buffer.
    Strings strings{{}, buf.get()};
    strings.visitor.on_string = on_string;
    strings.visitor.on_dict = on_dict;
    try {
        mupdf::call(ctx, [&] { walk(&strings.visitor); });
    } catch (const PdfError& e) {
        // After any other error the strings gathered up to that point are still returned.
        if (e.code() == FZ_ERROR_MEMORY) throw;
    }
    return split(ctx, buf.get());
}

} // namespace

// For a stream object still in the document; the overload below takes content that is already
// loaded.
std::vector<std::string> content_texts(fz_context* ctx, pdf_document* doc, pdf_obj* stream)
{
    return strings_of(ctx, [&](content::Visitor* v) { content::walk_stream(ctx, doc, stream, v); });
}

std::vector<std::string> content_texts(fz_context* ctx, pdf_document* doc, fz_buffer* content)
{
    return strings_of(ctx, [&](content::Visitor* v) { content::walk_buffer(ctx, doc, content, v); });
}

} // namespace umbraveil
