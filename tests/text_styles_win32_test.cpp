// The window's text styles and link rectangles, made with the real DirectWrite.
#include "window/text_styles_win32.h"

#include <gtest/gtest.h>

#include <set>

#include "window/win32_text.h"

namespace norveth {

namespace {

ComPtr<IDWriteFactory> dwrite() {
    ComPtr<IDWriteFactory> factory;
    // A failure is recorded without stopping the test, and the returned factory is then empty.
    EXPECT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                  reinterpret_cast<IUnknown**>(factory.put())),
              S_OK);
    return factory;
}

ComPtr<IDWriteFontCollection> system_fonts(IDWriteFactory& factory) {
    ComPtr<IDWriteFontCollection> fonts;
    // FALSE asks DirectWrite not to check for newly installed fonts.
    EXPECT_EQ(factory.GetSystemFontCollection(fonts.put(), FALSE), S_OK);
    return fonts;
}

std::wstring family_of(IDWriteTextFormat& format) {
    // 100 characters include the terminating NUL; a longer name fails the EXPECT.
    wchar_t name[100]{};
    EXPECT_EQ(format.GetFontFamilyName(name, 100), S_OK);
    return name;
}

// A font collection that has exactly the families it is given and nothing else to offer. COM
// interfaces have no virtual destructor; this one is never deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class NamedFamilies final : public IDWriteFontCollection {
public:
    explicit NamedFamilies(std::set<std::wstring> names) : names_(std::move(names)) {}

    // Refuses every interface, IUnknown included.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the object lives on the stack, and neither AddRef nor Release affects its
    // lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Reports no families and can hand none out, so only FindFamilyName answers anything.
    UINT32 STDMETHODCALLTYPE GetFontFamilyCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetFontFamily(UINT32, IDWriteFontFamily**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFamilyName(const WCHAR* name, UINT32* index, BOOL* exists) override {
        *index = 0;
        *exists = names_.count(name) > 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFontFromFontFace(IDWriteFontFace*, IDWriteFont**) override { return E_NOTIMPL; }

private:
    std::set<std::wstring> names_;
};
#pragma GCC diagnostic pop

struct FamilyCase {
    const char* name;
    // The families the fake collection reports as present.
    std::set<std::wstring> installed;
    const wchar_t* wanted;
    // The family that choose_family is expected to return.
    const wchar_t* chosen;
};

const FamilyCase family_cases[] = {
    {"variable family installed", {L"Segoe UI Variable Text", L"Segoe UI"}, L"Segoe UI Variable Text",
     L"Segoe UI Variable Text"},
    {"only the other variable family", {L"Segoe UI Variable Display", L"Segoe UI"}, L"Segoe UI Variable Text",
     L"Segoe UI"},
    {"neither, and nothing to fall back to", {}, L"Segoe UI Variable Display", L"Segoe UI"},
};

TEST(TextStyles, FamilyFallsBackToSegoeUi) {
    for (const auto& c : family_cases) {
        NamedFamilies fonts(c.installed);
        // choose_family's optional result is compared directly with the expected name.
        EXPECT_EQ(choose_family(fonts, c.wanted), std::wstring(c.chosen)) << c.name;
    }
}

TEST(TextStyles, WithoutSegoeUiAFamilyThatExistsIsChosen) {
    const auto factory = dwrite();
    const auto fonts = system_fonts(*factory.get());
    // Unlike the empty fake collection, the system collection here must yield a family it really
    // has.
    const auto chosen = choose_family(*fonts.get(), L"No Such Family Anywhere");
    ASSERT_TRUE(chosen);
    UINT32 index = 0;
    BOOL exists = FALSE;
    // The chosen name is looked up again in the same collection to prove that it exists there.
    ASSERT_EQ(fonts->FindFamilyName(chosen->c_str(), &index, &exists), S_OK);
    EXPECT_TRUE(exists) << narrow(*chosen);
}

struct StyleCase {
    TextStyle style;
    // True picks the family chosen for the display name, false the one for the text name; only
    // Title uses the display family.
    bool display;
    DWRITE_FONT_WEIGHT weight;
    float size;
    DWRITE_WORD_WRAPPING wrapping;
    DWRITE_TEXT_ALIGNMENT horizontal;
    DWRITE_PARAGRAPH_ALIGNMENT vertical;
};

const StyleCase style_cases[] = {
    {TextStyle::Title, true, DWRITE_FONT_WEIGHT_SEMI_BOLD, 22, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::Status, false, DWRITE_FONT_WEIGHT_NORMAL, 14, DWRITE_WORD_WRAPPING_WRAP,
     DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::Percent, false, DWRITE_FONT_WEIGHT_NORMAL, 14, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_TRAILING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::Consent, false, DWRITE_FONT_WEIGHT_NORMAL, 13, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
    {TextStyle::PrimaryLabel, false, DWRITE_FONT_WEIGHT_SEMI_BOLD, 14, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_CENTER, DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::SecondaryLabel, false, DWRITE_FONT_WEIGHT_MEDIUM, 14, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_CENTER, DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::NoticesTitle, false, DWRITE_FONT_WEIGHT_SEMI_BOLD, 14, DWRITE_WORD_WRAPPING_NO_WRAP,
     DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_CENTER},
    {TextStyle::NoticesBody, false, DWRITE_FONT_WEIGHT_NORMAL, 13, DWRITE_WORD_WRAPPING_WRAP,
     DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR},
};

TEST(TextStyles, EightStylesAsTheWindowDrawsThem) {
    const auto factory = dwrite();
    const auto fonts = system_fonts(*factory.get());
    const auto styles = make_text_styles(*factory.get());
    ASSERT_TRUE(styles);
    // Expected families come from choose_family on the same system fonts, so the test also holds
    // where the variable families are missing.
    const auto text_family = choose_family(*fonts.get(), L"Segoe UI Variable Text");
    const auto display_family = choose_family(*fonts.get(), L"Segoe UI Variable Display");
    for (const auto& c : style_cases) {
        // Styles are indexed by TextStyle, and each entry is dereferenced, so every style must
        // have been made.
        IDWriteTextFormat& format = *(*styles)[c.style];
        const auto style = static_cast<int>(c.style);
        EXPECT_EQ(family_of(format), c.display ? *display_family : *text_family) << style;
        EXPECT_EQ(format.GetFontWeight(), c.weight) << style;
        EXPECT_EQ(format.GetFontStyle(), DWRITE_FONT_STYLE_NORMAL) << style;
        EXPECT_EQ(format.GetFontStretch(), DWRITE_FONT_STRETCH_NORMAL) << style;
        // Exact float equality holds because every size in the table is a whole number.
        EXPECT_EQ(format.GetFontSize(), c.size) << style;
        EXPECT_EQ(format.GetWordWrapping(), c.wrapping) << style;
        EXPECT_EQ(format.GetTextAlignment(), c.horizontal) << style;
        EXPECT_EQ(format.GetParagraphAlignment(), c.vertical) << style;
        wchar_t locale[16]{};
        // The buffer holds 16 characters with the NUL.
        EXPECT_EQ(format.GetLocaleName(locale, 16), S_OK);
        EXPECT_STREQ(locale, L"en-gb") << style;
    }
}

float width(IDWriteFactory& factory, IDWriteTextFormat& format, const wchar_t* text, bool trailing_space) {
    ComPtr<IDWriteTextLayout> layout;
    DWRITE_TEXT_METRICS metrics{};
    // The 10000 by 10000 box is large enough that the measured width is not cut by the box.
    EXPECT_EQ(factory.CreateTextLayout(text, static_cast<UINT32>(wcslen(text)), &format, 10000, 10000, layout.put()),
              S_OK);
    EXPECT_EQ(layout->GetMetrics(&metrics), S_OK);
    // trailing_space chooses whether spaces at the end count toward the width.
    return trailing_space ? metrics.widthIncludingTrailingWhitespace : metrics.width;
}

TEST(LinkRects, LinksBeginWhereTheConsentPiecesEnd) {
    const auto factory = dwrite();
    const auto styles = make_text_styles(*factory.get());
    ASSERT_TRUE(styles);
    IDWriteTextFormat& consent = *(*styles)[TextStyle::Consent];
    const auto links = measure_links(*factory.get(), consent);
    ASSERT_TRUE(links);

    // Includes the trailing space, so the link starts after the blank that follows the text before
    // it.
    const float start = width(*factory.get(), consent, L"By installing, you agree to the Norveth ", true);
    EXPECT_GT(start, width(*factory.get(), consent, L"By installing, you agree to the Norveth ", false))
        << "the trailing space counts";
    // Each link starts 32 to the right of the width of the text before it on its line.
    EXPECT_FLOAT_EQ(links->terms.left, 32 + start);
    EXPECT_FLOAT_EQ(links->terms.width(), width(*factory.get(), consent, L"Terms of Service", true));
    EXPECT_EQ(links->terms.top, 204);
    EXPECT_EQ(links->terms.bottom, 224);

    // Privacy Policy begins a new line, so only "and acknowledge the " comes before it.
    EXPECT_FLOAT_EQ(links->privacy.left, 32 + width(*factory.get(), consent, L"and acknowledge the ", true));
    EXPECT_FLOAT_EQ(links->privacy.width(), width(*factory.get(), consent, L"Privacy Policy", true));
    EXPECT_EQ(links->privacy.top, 224);
    EXPECT_EQ(links->privacy.bottom, 244);

    // Notices starts its own line with nothing before it, so its left edge is exactly 32; it lies
    // lower, from 294 to 314.
    EXPECT_EQ(links->notices.left, 32);
    EXPECT_FLOAT_EQ(links->notices.width(), width(*factory.get(), consent, L"Third-party notices", true));
    EXPECT_EQ(links->notices.top, 294);
    EXPECT_EQ(links->notices.bottom, 314);
}

}  // namespace

}  // namespace norveth
