/*
 * Tests the colour palettes, the font helper and the list of text items that the editor builds and
 * then draws. The list tests check what adding an item stores, such as upper-case text,
 * justification and halo colour. The last test draws a list through a recording context and
 * examines the glyphs it received. Typefaces come from loadEmbeddedTypefaces, or are left null to
 * reach the fallback.
 */
#include "../editor/DrawList.h"
#include "../editor/Palettes.h"
#include "../editor/Typefaces.h"
#include "support/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace
{
TEST(Palettes, BothPalettesKeepTheirOwnNearEqualColours)
{
    // The two palettes differ by as little as one step in blue, 0xf4 against 0xf5, so a value
    // taken from the wrong one is easy to miss by eye.
    EXPECT_EQ(zephel::palette().text.getARGB(), 0xfff4f4f4u);
    EXPECT_EQ(zephelkit::palette().text.getARGB(), 0xfff4f4f5u);
    EXPECT_EQ(zephel::palette().textDim.getARGB(), 0xffa9abb0u);
    EXPECT_EQ(zephelkit::palette().textDim.getARGB(), 0xffa7a9b0u);
    EXPECT_EQ(zephel::palette().accent.getARGB(), 0xffff5fa8u);
    EXPECT_EQ(zephel::palette().amber.getARGB(), 0xffffb020u);
    EXPECT_EQ(zephelkit::palette().sheen.getARGB(), 0x24ffffffu);
}

TEST(Palettes, RacingFirstCallsSeeOneFullyBuiltRecord)
{
    // Each thread writes to its own index, so the arrays need no lock, and they are read after all
    // threads have been joined.
    std::array<const zephel::Palette*, 8> editorPalettes {};
    std::array<const zephelkit::Palette*, 8> kitPalettes {};
    std::array<juce::uint32, 8> lastColours {};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < editorPalettes.size(); ++i)
        threads.emplace_back([&, i] {
            editorPalettes[i] = &zephel::palette();
            kitPalettes[i] = &zephelkit::palette();
            // Reads a colour from each record in the thread itself, while the others may still be
            // making their first call. The alpha bytes cancel in the exclusive or: the expected
            // value is 0x0021203d.
            lastColours[i] = editorPalettes[i]->divider.getARGB() ^ kitPalettes[i]->ink.getARGB();
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < editorPalettes.size(); ++i)
    {
        EXPECT_EQ(editorPalettes[i], editorPalettes[0]);
        EXPECT_EQ(kitPalettes[i], kitPalettes[0]);
        EXPECT_EQ(lastColours[i], 0xff2a2b30u ^ 0xff0b0b0du);
    }
}

TEST(MakeFont, EmbeddedFacesAreUsedAtTheRequestedHeight)
{
    const auto faces = zephel::loadEmbeddedTypefaces();
    ASSERT_NE(faces.regular, nullptr);
    ASSERT_NE(faces.bold, nullptr);
    const auto regular = zephel::makeFont(faces, false, 13.0f, 0.0f);
    const auto bold = zephel::makeFont(faces, true, 21.5f, 0.0f);
    // Compares typeface pointers, so an installed font of the same name would not pass.
    EXPECT_EQ(regular.getTypefacePtr(), faces.regular);
    EXPECT_EQ(bold.getTypefacePtr(), faces.bold);
    EXPECT_FLOAT_EQ(regular.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ(bold.getHeight(), 21.5f);
}

TEST(MakeFont, MissingFacesFallBackToTheDefaultSansSerifFont)
{
    const zephel::Typefaces none;
    for (const bool bold : { false, true })
    {
        const auto font = zephel::makeFont(none, bold, 17.0f, 0.0f);
        EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_FLOAT_EQ(font.getHeight(), 17.0f);
        EXPECT_EQ(font.isBold(), bold);
    }
}

TEST(MakeFont, ExtraKerningIsAppliedOnlyWhenNotZero)
{
    const auto faces = zephel::loadEmbeddedTypefaces();
    const struct
    {
        float kerning;
        float expected;
    } cases[] { { 0.0f, 0.0f }, { 0.12f, 0.12f }, { 0.1f, 0.1f }, { -0.05f, -0.05f } };
    for (const auto& c : cases)
    {
        // Each kerning is tried with embedded faces and with none, since both kinds of font must
        // carry it.
        EXPECT_FLOAT_EQ(zephel::makeFont(faces, false, 12.0f, c.kerning).getExtraKerningFactor(), c.expected);
        EXPECT_FLOAT_EQ(zephel::makeFont({}, true, 12.0f, c.kerning).getExtraKerningFactor(), c.expected);
    }
}

TEST(DrawList, EmptyTextsAddNothingAndTextsAreStoredInUpperCase)
{
    zephel::DrawList list;
    const juce::Font font(12.0f);
    // A default-made string is empty; both ways of adding must drop it and not store a blank item.
    zephel::addTextItem(list, {}, font, { 0, 0, 50, 10 }, juce::Colours::white, juce::Justification::centred, true);
    zephel::addCentredTextItem(list, {}, font, { 0, 0, 50, 10 }, juce::Colours::white, 4, false);
    EXPECT_TRUE(list.texts.empty());

    zephel::addTextItem(list, "Hotel bath 12%", font, { 1, 2, 50, 10 }, juce::Colours::red,
                        juce::Justification::centredRight, false);
    ASSERT_EQ(list.texts.size(), 1u);
    EXPECT_EQ(list.texts[0].text, "HOTEL BATH 12%");
    EXPECT_EQ(list.texts[0].justification, juce::Justification(juce::Justification::centredRight));
    EXPECT_EQ(list.texts[0].haloColour, juce::Colours::black.withAlpha(0.42f));
}

TEST(DrawList, CentredVariantTurnsTheHaloOnForStylesThreeToFive)
{
    // Styles 2 and 6 lie just outside the halo range. The dark flag picks the halo colour, white
    // at 0.35 or black at 0.42, and does not switch the halo on: style 6 with dark set has none.
    const struct
    {
        int style;
        bool dark;
        bool halo;
        juce::Colour haloColour;
    } cases[] {
        { 2, false, false, juce::Colours::black.withAlpha(0.42f) },
        { 3, false, true, juce::Colours::black.withAlpha(0.42f) },
        { 4, false, true, juce::Colours::black.withAlpha(0.42f) },
        { 4, true, true, juce::Colours::white.withAlpha(0.35f) },
        { 5, false, true, juce::Colours::black.withAlpha(0.42f) },
        { 6, true, false, juce::Colours::white.withAlpha(0.35f) },
    };
    for (const auto& c : cases)
    {
        zephel::DrawList list;
        zephel::addCentredTextItem(list, "-12.0 db", juce::Font(10.0f), { 0, 0, 40, 12 }, juce::Colours::white,
                                   c.style, c.dark);
        ASSERT_EQ(list.texts.size(), 1u);
        EXPECT_EQ(list.texts[0].text, "-12.0 DB");
        EXPECT_EQ(list.texts[0].justification, juce::Justification(juce::Justification::centred));
        EXPECT_EQ(list.texts[0].halo, c.halo) << "style " << c.style;
        EXPECT_EQ(list.texts[0].haloColour, c.haloColour) << "style " << c.style;
    }
}

TEST(DrawList, HaloItemsDrawFiveHaloPassesBeforeTheText)
{
    const auto faces = zephel::loadEmbeddedTypefaces();
    const auto text = juce::Colour(0xff102030u);
    const auto halo = juce::Colours::black.withAlpha(0.42f);
    for (const bool withHalo : { true, false })
    {
        zephel::DrawList list;
        // One letter gives one glyph per pass, so five halo passes and the text make six recorded
        // glyphs, or one without a halo.
        zephel::addTextItem(list, "i", zephel::makeFont(faces, true, 20.0f, 0.0f), { 10, 10, 40, 30 }, text,
                            juce::Justification::centred, withHalo);
        tilvane::test::RecordingGraphicsContext context;
        {
            juce::Graphics g(context);
            zephel::drawTextItems(g, list);
        }
        ASSERT_EQ(context.glyphs.size(), withHalo ? 6u : 1u);
        // Stops before the last glyph, which is the text; with one glyph it does not run. Writing
        // i + 1 on the left avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < context.glyphs.size(); ++i)
            EXPECT_EQ(context.glyphs[i].colour, halo);
        EXPECT_EQ(context.glyphs.back().colour, text);
        if (withHalo)
        {
            // The passes are offset by (0,1), (1,0), (-1,0), (0,-1), (0,1.6) from where the text itself lands.
            const auto& last = context.glyphs.back().transform;
            const float expected[][2] { { 0, 1 }, { 1, 0 }, { -1, 0 }, { 0, -1 }, { 0, 1.6f } };
            for (size_t i = 0; i < 5; ++i)
            {
                // Measured against the text's own glyph, so the position that centring gives
                // cancels out and the offset is left.
                EXPECT_NEAR(context.glyphs[i].transform.getTranslationX() - last.getTranslationX(),
                            expected[i][0], 1e-4);
                EXPECT_NEAR(context.glyphs[i].transform.getTranslationY() - last.getTranslationY(),
                            expected[i][1], 1e-4);
            }
        }
    }
}
} // namespace
