#include "util/caption_glyphs.h"

#include "util/settings.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <utility>

namespace ad_pipeline {

namespace {

// Characters drawn as nothing whether a font has them or not: the zero-width spaces and joiners
// (U+200D glues an emoji family together), the word joiners, the byte order mark and the
// variation selectors (U+FE0F asks for an emoji's colour form).
constexpr std::array<std::pair<char32_t, char32_t>, 5> INVISIBLE{{
    {0x200B, 0x200F},
    {0x2060, 0x2064},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xE0100, 0xE01EF},
}};

// The blocks emoji come from: technical symbols (⌚), miscellaneous symbols and dingbats (❤ ✅),
// arrows and stars (⭐), and the pictographs of the supplementary planes (🔥).
constexpr std::array<std::pair<char32_t, char32_t>, 4> EMOJI_BLOCKS{{
    {0x2300, 0x23FF},
    {0x2600, 0x27BF},
    {0x2B00, 0x2BFF},
    {0x1F000, 0x1FAFF},
}};

// What the captions' own faces draw whatever else is installed: printable ASCII, Latin-1's letters
// and signs, the Cyrillic alphabets, the dashes, quotes and ellipsis of general punctuation, the
// euro and the numero sign. Texts made of these alone never ask fontconfig, which takes a while
// to read every font's coverage.
constexpr std::array<std::pair<char32_t, char32_t>, 7> EVERY_FACE{{
    {0x0020, 0x007E},
    {0x00A0, 0x00FF},
    {0x0400, 0x045F},
    {0x2010, 0x2027},
    {0x2030, 0x203A},
    {0x20AC, 0x20AC},
    {0x2116, 0x2116},
}};

template <std::size_t N>
bool within(const std::array<std::pair<char32_t, char32_t>, N>& ranges, char32_t c) {
    return std::ranges::any_of(
        ranges, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

bool invisible(char32_t c) { return within(INVISIBLE, c); }

struct CharSetRelease {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// Every character of every outline font fontconfig knows, with the fonts folder's added: what the
// renderer may fall back to for a glyph the look's face lacks. Read once, and released at exit:
// fontconfig keeps a set's parts by offset, where a leak checker cannot see them held.
const FcCharSet* drawable_characters() {
    static const std::unique_ptr<FcCharSet, CharSetRelease> characters([] {
        FcCharSet* all = FcCharSetCreate();
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (const QString fonts = FONTS_DIR(); !fonts.isEmpty())
            FcConfigAppFontAddDir(
                config, reinterpret_cast<const FcChar8*>(QFile::encodeName(fonts).constData()));
        FcPattern* outlines = FcPatternCreate();
        FcPatternAddBool(outlines, FC_OUTLINE, FcTrue);
        FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
        if (FcFontSet* found = FcFontList(config, outlines, wanted)) {
            for (int i = 0; i < found->nfont; ++i) {
                FcCharSet* font_characters = nullptr;
                if (FcPatternGetCharSet(found->fonts[i], FC_CHARSET, 0, &font_characters) ==
                    FcResultMatch)
                    FcCharSetMerge(all, font_characters, nullptr);
            }
            FcFontSetDestroy(found);
        }
        FcObjectSetDestroy(wanted);
        FcPatternDestroy(outlines);
        FcConfigDestroy(config);
        return all;
    }());
    return characters.get();
}

}  // namespace

bool drawn_by_emoji_font(char32_t c) {
    return within(EMOJI_BLOCKS, c) || c == 0x200D || c == 0xFE0E || c == 0xFE0F;
}

bool left_out_of_captions(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

std::optional<char32_t> first_undrawable(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n' || c == U'\r' || invisible(c) || left_out_of_captions(c) ||
            within(EVERY_FACE, c))
            continue;
        if (!FcCharSetHasChar(drawable_characters(), c)) return c;
    }
    return std::nullopt;
}

}  // namespace ad_pipeline
