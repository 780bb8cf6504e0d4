/*
 * Builds the window's DirectWrite text formats and measures its link rectangles with them.
 * make_text_styles reads the system font collection and resolves the text and display families
 * through choose_family. It then creates one format per STYLE_LOOKS row, stored at the index of
 * the row's TextStyle. measure_links lays out each consent piece on an unbounded line in the
 * consent format and turns the widths into three rectangles. Any DirectWrite failure in either
 * gives no result rather than a partial one.
 */
#include "window/text_styles_win32.h"

#include <limits>
#include <string_view>

#include "window/win32_text.h"

namespace norveth {

namespace {

constexpr const wchar_t* TEXT_FAMILY = L"Segoe UI Variable Text";
constexpr const wchar_t* DISPLAY_FAMILY = L"Segoe UI Variable Display";
constexpr const wchar_t* FALLBACK_FAMILY = L"Segoe UI";
// Every format gets this locale, which DirectWrite uses for language-dependent shaping and line
// breaking.
constexpr const wchar_t* LOCALE = L"en-gb";

enum class Family : unsigned char { Text, Display };

// One row of STYLE_LOOKS; size is in DIPs and wrap chooses between wrapping and a single line.
struct StyleLook {
    TextStyle style;
    Family family;
    DWRITE_FONT_WEIGHT weight;
    float size;
    bool wrap;
    DWRITE_TEXT_ALIGNMENT horizontal;
    DWRITE_PARAGRAPH_ALIGNMENT vertical;
};

// In the order they are made; the order only decides which failure is met first.
constexpr StyleLook STYLE_LOOKS[] = {
    {TextStyle::Percent, Family::Text, DWRITE_FONT_WEIGHT_NORMAL, 14, false, DWRITE_TEXT_ALIGNMENT_TRAILING,
     DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::NoticesTitle, Family::Text, DWRITE_FONT_WEIGHT_SEMI_BOLD, 14, false, DWRITE_TEXT_ALIGNMENT_LEADING,
     DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::Title, Family::Display, DWRITE_FONT_WEIGHT_SEMI_BOLD, 22, false, DWRITE_TEXT_ALIGNMENT_LEADING,
     DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::Status, Family::Text, DWRITE_FONT_WEIGHT_NORMAL, 14, true, DWRITE_TEXT_ALIGNMENT_LEADING,
     DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::Consent, Family::Text, DWRITE_FONT_WEIGHT_NORMAL, 13, false, DWRITE_TEXT_ALIGNMENT_LEADING,
     DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::PrimaryLabel, Family::Text, DWRITE_FONT_WEIGHT_SEMI_BOLD, 14, false, DWRITE_TEXT_ALIGNMENT_CENTER,
     DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::SecondaryLabel, Family::Text, DWRITE_FONT_WEIGHT_MEDIUM, 14, false, DWRITE_TEXT_ALIGNMENT_CENTER,
     DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::NoticesBody, Family::Text, DWRITE_FONT_WEIGHT_NORMAL, 13, true, DWRITE_TEXT_ALIGNMENT_LEADING,
     DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
};
// There are eight rows, each naming a different style, so every slot of TextStyles::formats gets a
// format.
static_assert(std::size(STYLE_LOOKS) == TEXT_STYLE_COUNT);

bool installed(IDWriteFontCollection& fonts, const wchar_t* name) {
    UINT32 index = 0;
    BOOL exists = FALSE;
    // FindFamilyName succeeds with exists false for a missing family, so both results must be
    // checked.
    return SUCCEEDED(fonts.FindFamilyName(name, &index, &exists)) && exists;
}

// The English name of the collection's first family, or its first name of any language.
std::optional<std::wstring> first_family(IDWriteFontCollection& fonts) {
    ComPtr<IDWriteFontFamily> family;
    ComPtr<IDWriteLocalizedStrings> names;
    if (fonts.GetFontFamilyCount() == 0 || FAILED(fonts.GetFontFamily(0, family.put())) ||
        FAILED(family->GetFamilyNames(names.put()))) {
        return std::nullopt;
    }
    UINT32 index = 0;
    BOOL exists = FALSE;
    // Without an "en-us" name, the name at index 0 is used, whatever its language.
    if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
    UINT32 length = 0;
    if (FAILED(names->GetStringLength(index, &length))) return std::nullopt;
    // The length excludes the terminator GetString writes, so a name of 8 characters needs a
    // buffer of 9, trimmed back to 8 afterwards.
    std::wstring name(length + 1, L'\0');
    if (FAILED(names->GetString(index, name.data(), length + 1))) return std::nullopt;
    name.resize(length);
    return name;
}

// The width of `text` in `format` on one unbounded line, trailing white space included.
std::optional<float> measure(IDWriteFactory& factory, IDWriteTextFormat& format, std::string_view text) {
    // A maximal width and height keep the text on one line, so the metrics give its natural width.
    constexpr float unbounded = std::numeric_limits<float>::max();
    const auto wide = widen(text);
    ComPtr<IDWriteTextLayout> layout;
    DWRITE_TEXT_METRICS metrics{};
    if (!wide ||
        FAILED(factory.CreateTextLayout(wide->c_str(), static_cast<UINT32>(wide->size()), &format, unbounded,
                                        unbounded, layout.put())) ||
        FAILED(layout->GetMetrics(&metrics))) {
        return std::nullopt;
    }
    // Trailing spaces count, so a piece that ends in a space moves the next piece right by that
    // space too.
    return metrics.widthIncludingTrailingWhitespace;
}

}  // namespace

std::optional<std::wstring> choose_family(IDWriteFontCollection& fonts, const wchar_t* wanted) {
    if (installed(fonts, wanted)) return wanted;
    if (installed(fonts, FALLBACK_FAMILY)) return FALLBACK_FAMILY;
    if (auto any = first_family(fonts)) return any;
    return FALLBACK_FAMILY;
}

std::optional<TextStyles> make_text_styles(IDWriteFactory& factory) {
    ComPtr<IDWriteFontCollection> fonts;
    // FALSE asks for the collection as it is, without checking for newly installed fonts.
    if (FAILED(factory.GetSystemFontCollection(fonts.put(), FALSE))) return std::nullopt;
    const auto text_family = choose_family(*fonts.get(), TEXT_FAMILY);
    const auto display_family = choose_family(*fonts.get(), DISPLAY_FAMILY);
    if (!text_family || !display_family) return std::nullopt;

    TextStyles styles;
    for (const StyleLook& look : STYLE_LOOKS) {
        const std::wstring& family = look.family == Family::Text ? *text_family : *display_family;
        // Formats are stored by the style's value, not by row order.
        auto& format = styles.formats[static_cast<std::size_t>(look.style)];
        if (FAILED(factory.CreateTextFormat(family.c_str(), fonts.get(), look.weight, DWRITE_FONT_STYLE_NORMAL,
                                            DWRITE_FONT_STRETCH_NORMAL, look.size, LOCALE, format.put())) ||
            FAILED(format->SetWordWrapping(look.wrap ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP)) ||
            FAILED(format->SetTextAlignment(look.horizontal)) ||
            FAILED(format->SetParagraphAlignment(look.vertical))) {
            // Formats made before the failure are released with styles by their ComPtrs.
            return std::nullopt;
        }
    }
    return styles;
}

std::optional<LinkRects> measure_links(IDWriteFactory& factory, IDWriteTextFormat& consent) {
    const auto w1 = measure(factory, consent, CONSENT_START);
    const auto w2 = measure(factory, consent, TERMS_LABEL);
    const auto w3 = measure(factory, consent, CONSENT_MIDDLE);
    const auto w4 = measure(factory, consent, PRIVACY_LABEL);
    const auto w5 = measure(factory, consent, NOTICES_LABEL);
    if (!w1 || !w2 || !w3 || !w4 || !w5) return std::nullopt;
    // Each link starts 32 DIPs plus the width of the text before it on its row and spans its
    // label's width; with w1 150 and w2 110 the terms link is {182, 204, 292, 224}. The privacy
    // link's left uses w3 alone, so the middle piece is measured from the start of its own row.
    return LinkRects{{32 + *w1, 204, 32 + *w1 + *w2, 224},
                     {32 + *w3, 224, 32 + *w3 + *w4, 244},
                     {32, 294, 32 + *w5, 314}};
}

}  // namespace norveth
