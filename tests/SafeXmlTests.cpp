#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "engine/SafeXml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock blob(const std::string& text, std::optional<juce::uint32> lengthField = std::nullopt)
{
    juce::MemoryBlock block;
    const juce::uint32 magic = 0x21324356;
    const auto length = lengthField.value_or(static_cast<juce::uint32>(text.size()));
    block.append(&magic, 4);
    block.append(&length, 4);
    block.append(text.data(), text.size());
    block.append("", 1);
    return block;
}
} // namespace

// Each refused text once made the framework's parser or number reader crash, hang or misbehave (found by fuzzing);
// each accepted one is its ordinary neighbour.
TEST(ExternalXml, RefusesWhatTheParserCannotTakeSafely)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "<K><P id=\"mix\" value=\"1\"/></K>", true },
        { "<?xml version=\"1.0\"?><?other x?><!-- note --><K a=\"1\"/>", true }, // instructions before the root
        { "<!DOCTYPE K [<!ENTITY a \"x&a;\">]><K>&a;</K>", false },             // entity naming itself
        { "<!doctype K><K/>", false },
        { "<K>l<?j?>r</K>", false },                                            // instruction in the content
        { "<K><Q<?x?>a=\"1\"/></K>", false },                                    // ... or inside a tag
        { "<K note=\"a &lt;? b\"/>", true },                                     // an escaped one is text
        { "<K><P id=\"room\" id=\"mix\"/></K>", false },                           // repeated attribute
        { "<K><P id=\"room\"/><P id=\"mix\"/></K>", true },
        { "<K v=\"5e1234567890\"/>", false },                                    // exponent overflows an int
        { "<K v=\" -.5E+00012345678901\"/>", false },
        { "<K v=\"5e123456789\"/>", true },                                      // nine digits fit
        { "<K v=\"5e0000000000001\"/>", true },                                  // leading zeros do not count
        { "<K name=\"Take e1234567890\" other=\"1.2.3e99999999999\"/>", true },   // not read as numbers
        { "<K><P value=\"1e1234567890\"/></K>", false },                         // a parameter's value is
        { "<K presetName=\"1e1234567890\"><P id=\"1e9999999999\"/></K>", true }, // names are never numbers
        { "<K><a><a><a/></a></a></K>", true },
        // References: the five named ones and characters by number pass; anything else the parser misreads.
        { "<K a=\"&amp;&LT;&gt;&quot;&apos;&#60;&#x3C;&#9;\">&amp;&#x1F600;&#1114111;</K>", true },
        { "<K>&#x", false },          // read past the end of the text
        { "<K a=\"&#x", false },
        { "<K>&nbsp;</K>", false },    // swallows text up to the next ";"
        { "<K>&amp</K>", false },
        { "<K a=\"&#x\"/>", false },  // swallows the closing quote
        { "<K>&#;</K>", false },
        { "<K>&#0;</K>", false },
        { "<K>&#xD800;</K>", false },
        { "<K>&#x110000;</K>", false },
        { "<K>&#12345678;</K>", false },
        { "<K><!-- & --><![CDATA[ & ]]></K>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseExternalXml(juce::String::fromUTF8(c.text)) != nullptr, c.accepted) << c.text;

    // The same attribute under another spelling: the value tree reads "base64:" attributes as binary properties.
    const auto encoded = juce::MemoryBlock("x", 1).toBase64Encoding();
    EXPECT_EQ(parseExternalXml("<K><P value=\"1\" base64:value=\"" + encoded + "\"/></K>"), nullptr);
    EXPECT_NE(parseExternalXml("<K><P base64:value=\"" + encoded + "\"/></K>"), nullptr);

    // Nesting: the limit itself passes, one level more is refused; "/" and ">" inside values do not count.
    const auto nested = [](int depth, const char* attributes) {
        juce::String text;
        for (int i = 0; i < depth; ++i)
            text << "<a" << attributes << ">";
        for (int i = 0; i < depth; ++i)
            text << "</a>";
        return text;
    };
    EXPECT_NE(parseExternalXml(nested(maxExternalXmlDepth, "")), nullptr);
    EXPECT_EQ(parseExternalXml(nested(maxExternalXmlDepth + 1, "")), nullptr);
    EXPECT_NE(parseExternalXml(nested(maxExternalXmlDepth, " x=\"/>\" y='/'")), nullptr);
    EXPECT_EQ(parseExternalXml(nested(maxExternalXmlDepth + 1, " x=\"/>\"")), nullptr);
    EXPECT_EQ(parseExternalXml(nested(maxExternalXmlDepth + 1, " <!-- c --> ")), nullptr);

    // Nesting the parser follows although XML would not: it must be counted the parser's way.
    const auto repeated = [](const char* head, const char* unit, int times) {
        juce::String text(head);
        for (int i = 0; i < times; ++i)
            text << unit;
        return text;
    };
    const int deep = maxExternalXmlDepth + 1;
    EXPECT_EQ(parseExternalXml(repeated("<K><a \"", "<b>", deep)), nullptr);      // a quote that opens no value
    EXPECT_EQ(parseExternalXml(repeated("<K>", "< b>", deep)), nullptr);           // space before the name
    EXPECT_EQ(parseExternalXml(repeated("<K>", "<b x=\"1\" >t", deep)), nullptr);
    EXPECT_NE(parseExternalXml(repeated("<K>", "<b x=\"/>\"/>", 1000) + "</K>"), nullptr); // siblings
}

TEST(ExternalXml, StrictUtf8)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases {
        { "plain", true },           { "caf\xc3\xa9", true },         { "\xe2\x82\xac", true },
        { "\xf0\x9f\x8e\xb5", true }, { "\xf4\x8f\xbf\xbf", true },   { std::string("a\0b", 3), true },
        { "\xc3", false },            { "\xe2\x82", false },           { "\xc1\x8e", false }, // cut off, overlong
        { "\xe0\x80\xaf", false },    { "\xf0\x80\x80\xaf", false },  { "\xed\xa0\x80", false }, // overlong, surrogate
        { "\xf4\x90\x80\x80", false }, { "\xf8\x88\x80\x80\x80", false }, { "\x80", false },
        { "\xc3\x28", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStrictUtf8(c.bytes.data(), c.bytes.size()), c.valid)
            << juce::String::toHexString(c.bytes.data(), static_cast<int>(c.bytes.size()));
}

TEST(ExternalXml, StateBlobsWithUnsafeTextChangeNothing)
{
    KLPMProcessor processor;
    processor.parameters.getParameter(ParameterIds::mix)->setValueNotifyingHost(0.5f);
    juce::MemoryBlock before;
    processor.getStateInformation(before);

    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Kelpmoor program=\"3\">"
                             "<PARAM id=\"mix\" value=\"1.0\"/></Kelpmoor>";
    // A two-byte sequence cut off by the length field: the framework's reader would hand it on unchecked.
    const std::string cut = "<?xml version=\"1.0\"?> <Kelpmoor program=\"3\"><PARAM id=\"mix\" value=\"1\"/></Kelpmoor>"
                            "\xc3";
    const std::vector<juce::MemoryBlock> refused {
        blob(cut),
        blob("<Kelpmoor program=\"3\">l<?j?>r<PARAM id=\"mix\" value=\"1.0\"/></Kelpmoor>"),
        blob("<!DOCTYPE Kelpmoor [<!ENTITY a \"x&a;\">]><Kelpmoor>&a;</Kelpmoor>"),
        blob("<Kelpmoor program=\"3\"><PARAM id=\"room\" id=\"mix\" value=\"1.0\"/></Kelpmoor>"),
        blob("<Kelpmoor program=\"3\"><PARAM id=\"mix\" value=\"1e99999999999\"/></Kelpmoor>"),
        blob("<Kelpmoor program=\"3\"><\xc1\x8e/><PARAM id=\"mix\" value=\"1.0\"/></Kelpmoor>"), // overlong 'N'
    };
    for (const auto& data : refused)
    {
        EXPECT_EQ(KLPMProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize())), nullptr);
        processor.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        juce::MemoryBlock after;
        processor.getStateInformation(after);
        EXPECT_EQ(after, before);
    }

    // The framework's own checks still hold, and a good blob is read.
    auto topBit = blob(good, 0x80000000u | static_cast<juce::uint32>(good.size()));
    EXPECT_EQ(KLPMProcessor::getXmlFromBinary(topBit.getData(), static_cast<int>(topBit.getSize())), nullptr);
    EXPECT_EQ(KLPMProcessor::getXmlFromBinary(blob(good).getData(), 8), nullptr);
    const auto data = blob(good);
    const auto xml = KLPMProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Kelpmoor");
    processor.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_EQ(processor.parameters.getParameter(ParameterIds::mix)->getValue(), 1.0f);
}
