/*
 * Reduces characters to the plain forms that matching compares, with ICU's data deciding what each
 * decomposes to. `fold` judges one character without its neighbours, so it can only report an
 * accent by kind; `plain_text` walks a whole text and joins those accents to their letters through
 * `compose`. `split` undoes one composition. The two normalizers are fetched on first use and then
 * shared, and each function that needs one has an answer for a null one.
 */
#include "text/CharFold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "text/Utf8.h"

namespace umbraveil::fold {
namespace {

bool is_dash(char32_t c)
{
    // Listed by hand because normalization would not give '-': an en dash or a minus sign has no
    // decomposition.
    return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

bool keeps_its_form(char32_t c)
{
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE)) {
    case U_DT_SUPER:
    case U_DT_SUB:
    case U_DT_FRACTION:
    case U_DT_CIRCLE:
        return true;
    default:
        return false;
    }
}

// ICU keeps its normalizers for the life of the process, and they are safe to share between
// threads; none when its data cannot be loaded, and folding then leaves characters as they are.
const UNormalizer2* normalizer(const UNormalizer2* (*get)(UErrorCode*))
{
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* n = get(&error);
    return U_SUCCESS(error) ? n : nullptr;
}

const UNormalizer2* nfkc()
{
    // Set once, even when threads race here; a failed load is remembered too, as null.
    static const UNormalizer2* instance = normalizer(unorm2_getNFKCInstance);
    return instance;
}

const UNormalizer2* nfc()
{
    static const UNormalizer2* instance = normalizer(unorm2_getNFCInstance);
    return instance;
}

Folded plain(char32_t c)
{
    Folded f;
    f.chars[0] = c;
    return f;
}

} // namespace

Folded fold(char32_t c)
{
    if (c < 0x80) return plain(c);
    const auto uc = static_cast<UChar32>(c);
    // Covers the soft hyphen too, so a word holding one still matches.
    if (u_charType(uc) == U_FORMAT_CHAR) return {Folded::Nothing, 0, {}, 0};
    if (is_dash(c)) return plain('-');
    if (u_charType(uc) == U_SPACE_SEPARATOR) return plain(' ');
    if (u_charType(uc) == U_NON_SPACING_MARK) return {Folded::Mark, 0, {}, c};

    const UNormalizer2* n = nfkc();
    if (!n || keeps_its_form(c)) return plain(c);
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, uc);
    UErrorCode status = U_ZERO_ERROR;
    // "é" is already normalized and returns here as one character, accent kept.
    if (unorm2_isNormalized(n, source, length, &status) || U_FAILURE(status)) return plain(c);
    // An expansion over 16 units makes ICU report an overflow, and the character then stays as it
    // is.
    UChar out[16];
    status = U_ZERO_ERROR;
    const int32_t written = unorm2_normalize(n, source, length, out, 16, &status);
    if (U_FAILURE(status) || written <= 0) return plain(c);

    Folded f;
    f.count = 0;
    for (int32_t i = 0; i < written; ++i) {
        // UTF-16 code units, a lead and a trail surrogate making one character; a lone surrogate
        // stands for itself.
        char32_t folded = out[i];
        if (folded >= 0xD800 && folded < 0xDC00 && i + 1 < written && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000)
            folded = 0x10000 + ((folded - 0xD800) << 10) + (char32_t{out[++i]} - 0xDC00);
        // Tested before the write, so `chars` cannot overrun: "viii" from U+2177 just fits.
        if (f.count == 4) return plain(c); // a long expansion (a spelt-out symbol) is no look-alike
        f.chars[f.count++] = is_dash(folded) ? U'-' : folded;
    }
    // A spacing accent decomposes to a space and its combining form.
    if (f.count == 2 && f.chars[0] == ' ' && u_charType(static_cast<UChar32>(f.chars[1])) == U_NON_SPACING_MARK)
        return {Folded::Accent, 0, {}, f.chars[1]};
    return f;
}

char32_t compose(char32_t base, char32_t mark)
{
    const UNormalizer2* n = nfc();
    if (!n) return 0;
    const UChar32 composed = unorm2_composePair(n, static_cast<UChar32>(base), static_cast<UChar32>(mark));
    return composed < 0 ? 0 : static_cast<char32_t>(composed);
}

bool split(char32_t c, char32_t& base, char32_t& mark)
{
    // No character below U+00C0 has a canonical decomposition.
    const UNormalizer2* n = c < 0xC0 ? nullptr : nfc();
    if (!n) return false;
    UChar pair[8];
    UErrorCode status = U_ZERO_ERROR;
    // One step only: U+1EAF gives U+0103 and U+0301, so the base may itself carry an accent.
    // Without a decomposition the length is negative.
    const int32_t length = unorm2_getRawDecomposition(n, static_cast<UChar32>(c), pair, 8, &status);
    if (U_FAILURE(status) || length < 2) return false;
    // UTF-16 code units, a lead and a trail surrogate making one character.
    int32_t i = 0;
    auto next = [&] {
        char32_t unit = pair[i++];
        if (unit >= 0xD800 && unit < 0xDC00 && i < length && pair[i] >= 0xDC00 && pair[i] < 0xE000)
            unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t{pair[i++]} - 0xDC00);
        return unit;
    };
    const char32_t first = next();
    if (i >= length) return false;
    const char32_t second = next();
    // Turns away Hangul syllables, whose second part is a letter; `base` and `mark` are then left
    // untouched.
    if (i != length || u_charType(static_cast<UChar32>(second)) != U_NON_SPACING_MARK) return false;
    base = first;
    mark = second;
    return true;
}

std::string plain_text(std::string_view text)
{
    std::u32string out;
    char32_t accent = 0; // a spacing accent waiting for its letter
    for (char32_t c : utf8::code_points(text)) {
        const Folded f = fold(c);
        switch (f.kind) {
        case Folded::Nothing:
            // A waiting accent goes on waiting, so a zero-width space does not part it from its
            // letter.
            break;
        case Folded::Mark:
            // Marks stack: "a", breve, acute becomes U+0103, then U+1EAF. A mark that composes
            // with nothing is kept by itself.
            if (const char32_t composed = out.empty() ? 0 : compose(out.back(), f.mark))
                out.back() = composed;
            else
                out += c;
            break;
        case Folded::Accent:
            if (accent) out += accent;
            // Kept as the spacing character, so that it can be written out unchanged if no letter
            // takes it.
            accent = c;
            break;
        case Folded::Plain:
            for (int i = 0; i < f.count; ++i) {
                char32_t plain = f.chars[i];
                // Only the first character of an expansion can take the accent: "´e" gives "é",
                // while "´1" stays as written.
                if (i == 0 && accent) {
                    const char32_t composed = compose(plain, fold(accent).mark);
                    if (composed)
                        plain = composed;
                    else
                        out += accent;
                    accent = 0;
                }
                out += plain;
            }
            break;
        }
    }
    // An accent that ends the text has no letter to join, and would otherwise be lost.
    if (accent) out += accent;
    std::string utf8;
    for (char32_t c : out)
        utf8::append(utf8, c);
    return utf8;
}

} // namespace umbraveil::fold
