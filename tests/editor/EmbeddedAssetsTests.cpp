/*
 * Checks the resources compiled into the plug-in. The name lookup must find each resource by a
 * 32-bit hash of its identifier and must agree with the switch the build generated. The background
 * PNG's header and its decoded image must have the expected size and format, and the logo SVG must
 * hold only gold-filled paths. The embedded Inter faces must become the default sans-serif for
 * fonts made by the plug-in, for framework labels and for later editors. The tests share no state
 * except the typeface registry, which is created once and then reused.
 */
#include "editor/EditorTestSupport.h"
#include "editor/EmbeddedAssets.h"
#include "editor/Palette.h"

#include "BinaryData.h"

using namespace corvel::test;

namespace
{
    // The lookup's hash: 31 * hash + byte, the byte taken as a signed 8-bit value, on 32 bits.
    juce::uint32 resourceHash (const char* name)
    {
        // Starting at zero makes the empty name hash to 0, which a check below relies on.
        juce::uint32 hash = 0;

        // Bytes above 0x7F become negative through signed char and then wrap when widened to 32
        // bits. Together with the unsigned multiply and add, the result is the sum taken modulo
        // 2^32.
        while (*name != 0)
            hash = 31 * hash + static_cast<juce::uint32> (static_cast<signed char> (*name++));

        return hash;
    }

    juce::uint32 bigEndian32 (const char* bytes)
    {
        // Reads four bytes, most significant first, which is the order PNG uses for its header
        // integers.
        return juce::ByteOrder::bigEndianInt (bytes);
    }
}

TEST (EmbeddedAssets, LookupIsByIdentifierHash)
{
    // Three hashes are fixed constants, so a change to the hash function fails the first check.
    // The logo's hash is computed, so for it only the lookup and the generated switch are really
    // tested.
    struct Case { const char* name; juce::uint32 hash; const char* data; int size; };
    const Case cases[] = {
        { "InterBold_ttf", 0xa6a0be08, BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize },
        { "InterRegular_ttf", 0xfef40867, BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize },
        { "newbg_png", 0xf55734cf, BinaryData::newbg_png, BinaryData::newbg_pngSize },
        { "corvel_svg", resourceHash ("corvel_svg"), BinaryData::corvel_svg, BinaryData::corvel_svgSize },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (resourceHash (c.name), c.hash) << c.name;
        // Size starts at -1, so a lookup that never writes it fails the size check.
        int size = -1;
        EXPECT_EQ (corvel::findEmbeddedResource (c.name, size), c.data) << c.name;
        EXPECT_EQ (size, c.size) << c.name;
        EXPECT_GT (size, 0);
    }

    // The lookup the build generated switches on exactly these values.
    const auto generated = juce::File (CORVEL_GENERATED_RESOURCE_LOOKUP).loadFileAsString();
    // toHexString gives lowercase digits with no leading zeros. The hash is therefore widened to
    // 64 bits to stay positive and padded to eight digits to match the generated case labels.
    ASSERT_TRUE (generated.contains ("getNamedResource")) << CORVEL_GENERATED_RESOURCE_LOOKUP;
    for (const auto& c : cases)
        EXPECT_TRUE (generated.contains ("case 0x" + juce::String::toHexString (static_cast<juce::int64> (c.hash)).paddedLeft ('0', 8) + ":"))
            << c.name;

    // Worked example: 'a' 97, 'b' 98 and 'c' 99 give (97 x 31 + 98) x 31 + 99 = 96354, which is
    // 0x17862.
    EXPECT_EQ (resourceHash ("abc"), 0x17862u);
    EXPECT_EQ (resourceHash (""), 0u);

    // Only the hash is compared: another name with the same hash finds the same resource.
    ASSERT_EQ (resourceHash ("oFwbg_png"), resourceHash ("newbg_png"));
    int size = 0;
    // The two names differ only in their first two characters. 'o' is one more than 'n' and 'F' is
    // 31 less than 'e', and 1 x 31^8 - 31 x 31^7 = 0, so the hashes match.
    EXPECT_EQ (corvel::findEmbeddedResource ("oFwbg_png", size), BinaryData::newbg_png);

    for (const auto* miss : { "new-bg.png", "bg_png", "bg.png", "corvel.svg", "" })
    {
        // Size is preset to a nonzero value so that each miss must clear it to 0.
        size = 7;
        EXPECT_EQ (corvel::findEmbeddedResource (miss, size), nullptr) << miss;
        EXPECT_EQ (size, 0) << miss;
    }

    size = 7;
    // A null name is also a miss, and it still clears the size.
    EXPECT_EQ (corvel::findEmbeddedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedAssets, BackgroundIsA2800By1216RgbaPng)
{
    const auto* png = BinaryData::newbg_png;
    // 33 bytes cover the 8-byte signature, the IHDR length and type, its 13 data bytes and its
    // CRC, so every offset read below lies inside the buffer.
    ASSERT_GT (BinaryData::newbg_pngSize, 33);
    EXPECT_EQ (juce::String (png + 12, 4), "IHDR");
    EXPECT_EQ (bigEndian32 (png + 16), 2800u);
    EXPECT_EQ (bigEndian32 (png + 20), 1216u);
    EXPECT_EQ (static_cast<int> (png[24]), 8);  // bits per channel
    EXPECT_EQ (static_cast<int> (png[25]), 6);  // RGBA
    EXPECT_EQ (static_cast<int> (png[28]), 0);  // not interlaced

    // The decoded image must agree with the dimensions read from the raw header.
    const auto image = corvel::loadBackgroundImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 2800);
    EXPECT_EQ (image.getHeight(), 1216);
}

TEST (EmbeddedAssets, LogoIs28GoldPathsInA759By231ViewBox)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (BinaryData::corvel_svg, BinaryData::corvel_svgSize));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("svg"));
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 759 231");

    int paths = 0;

    for (auto* element = xml->getFirstChildElement(); element != nullptr; element = element->getNextElement())
    {
        // Every top-level child must be a path. Any other element stops the test, because paths
        // nested inside it would escape the count.
        ASSERT_TRUE (element->hasTagName ("path")) << element->getTagName();
        EXPECT_EQ (element->getStringAttribute ("fill").toUpperCase(), "#D9C186");
        EXPECT_FALSE (element->hasAttribute ("stroke"));
        ++paths;
    }

    EXPECT_EQ (paths, 28);
    // Colour::toString gives eight hex digits with alpha first. Dropping the first two leaves the
    // RGB, which must equal the SVG fill.
    EXPECT_EQ (corvel::optionsGold.toString().substring (2).toUpperCase(), "D9C186");

    const auto drawable = corvel::loadLogoDrawable();
    ASSERT_NE (drawable, nullptr);
    // A width over 600 shows that the drawable kept the paths' extent rather than producing empty
    // bounds.
    EXPECT_GT (drawable->getDrawableBounds().getWidth(), 600.0f);
}

TEST (EmbeddedAssets, InterFacesBecomeTheDefaultSansSerif)
{
    // Run with JUCE_FONT_PATH pointing at a folder without Inter, so no system copy can stand in.
    auto& registry = corvel::getPluginTypefaceRegistry();
    ASSERT_TRUE (registry.facesUsable());
    EXPECT_EQ (registry.regularTypeface->getName(), "Inter");
    EXPECT_EQ (registry.boldTypeface->getName(), "Inter");
    EXPECT_EQ (registry.regularTypeface->getStyle(), "Regular");
    EXPECT_EQ (registry.boldTypeface->getStyle(), "Bold");
    // The registry is one shared instance: a second call returns the same object.
    EXPECT_EQ (&corvel::getPluginTypefaceRegistry(), &registry);

    corvel::makeInterTheDefaultSansSerif();
    // The second call must leave the default unchanged.
    corvel::makeInterTheDefaultSansSerif(); // idempotent

    for (auto bold : { false, true })
    {
        auto font = corvel::makeFont (12.0f, bold);
        const auto* face = font.getTypefacePtr().get();
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter") << bold;
        EXPECT_EQ (face->getStyle(), bold ? "Bold" : "Regular");
        EXPECT_GT (font.getStringWidthFloat ("Hello World"), 40.0f);
    }

    // Text drawn by the framework's own components resolves through the same default.
    juce::Label label ({}, "Audio input is muted");
    // A label's font is resolved through its look and feel. This checks that the default also
    // reaches framework components, not only fonts made by makeFont.
    EXPECT_EQ (label.getLookAndFeel().getTypefaceForFont (label.getFont())->getName(), "Inter");

    // A second editor reuses the registry; the faces are not created again.
    auto engine = makeEngineAs (juce::AudioProcessor::wrapperType_Standalone);
    // The face pointer is copied before any editor exists, so a registry rebuilt by an editor
    // would show up as a different pointer.
    const auto regular = registry.regularTypeface;
    {
        // The first editor is built and destroyed in its own scope, so its teardown must not drop
        // the shared faces that the second editor uses.
        Editor first (*engine);
    }
    Editor second (*engine);
    EXPECT_EQ (corvel::getPluginTypefaceRegistry().regularTypeface, regular);
}
