#include "update/SafeJson.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quillfern::update;

namespace
{
juce::String oneLine(const juce::var& v)
{
    return juce::JSON::toString(v, true);
}

juce::String repeated(const juce::String& unit, int times)
{
    return juce::String::repeatedString(unit, times);
}

// Every form of nesting that the framework's parser reads, each around whatever it may hold on the way down:
// make(depth) gives a document that the parser reads as depth levels of arrays and objects.
struct NestingCase
{
    const char* name;
    std::function<juce::String(int depth)> make;
};

void PrintTo(const NestingCase& c, std::ostream* os)
{
    *os << c.name;
}

// depth - 1 levels inside one array that first holds the given item.
std::function<juce::String(int)> afterItem(const juce::String& item)
{
    return [item](int depth) { return "[" + item + ", " + repeated("[", depth - 1) + repeated("]", depth - 1) + "]"; };
}

const NestingCase nestingCases[] = {
    { "Arrays", [](int d) { return repeated("[", d) + repeated("]", d); } },
    { "Objects", [](int d) { return repeated("{\"a\": ", d - 1) + "{}" + repeated("}", d - 1); } },
    { "ObjectsAndArrays",
      [](int d) {
          const juce::String odd(d % 2 != 0 ? "[" : ""), oddEnd(d % 2 != 0 ? "]" : "");
          return odd + repeated("{\"a\":[", d / 2) + "1" + repeated("]}", d / 2) + oddEnd;
      } },
    { "SpacesTabsAndLineBreaks", [](int d) { return repeated(" [\t\r\n", d) + repeated("\n]", d); } },
    { "AfterADoubleQuotedStringOfBrackets", afterItem("\"[[{{'\"") },
    { "AfterASingleQuotedStringHoldingADoubleQuote", afterItem("'\"'") },
    { "AfterASingleQuotedStringOfBrackets", afterItem("'[[{{\"[['") },
    { "AfterAnEscapedSingleQuote", afterItem("'\\'\"'") },
    { "AfterAnEscapedDoubleQuote", afterItem("\"\\\"'\"") },
    { "AfterAnEscapedBackslash", afterItem("\"\\\\\"") },
    { "AfterSingleQuotesInADoubleQuotedString", afterItem("\"''\"") },
    { "AfterEscapedQuotesAsUnicode", afterItem("\"\\u0022\\u0027\"") },
    { "AfterEveryOtherEscape", afterItem("'\\a\\b\\f\\n\\r\\t\\/\\q\\['") },
    { "AfterNumbersAndWords", afterItem("-1, - 2, 0.5, 1e3, 2E-2, 1., 007, true, false, null") },
    { "UnderKeysOfBracketsAndQuotes",
      [](int d) { return repeated("{\"['\\\"{\": ", d - 1) + "[]" + repeated("}", d - 1); } },
    { "InSingleQuotedValueSiblings",
      [](int d) { return repeated("{\"a\": 'x', \"b\": ", d - 1) + "{}" + repeated("}", d - 1); } },
};

class JsonNestingTest : public ::testing::TestWithParam<NestingCase>
{
};

// The limit itself reads as the framework reads it, one level more is refused, and a megabyte of nesting is refused
// without the stack running out.
TEST_P(JsonNestingTest, IsCountedAsTheParserReadsIt)
{
    const auto& c = GetParam();

    const auto atLimit = c.make(maxExternalJsonDepth);
    const auto parsed = juce::JSON::parse(atLimit);
    ASSERT_FALSE(parsed.isVoid()) << "the framework must read the case: " << atLimit;
    const auto read = parseExternalJson(atLimit);
    EXPECT_EQ(oneLine(read), oneLine(parsed)) << atLimit;

    EXPECT_TRUE(parseExternalJson(c.make(maxExternalJsonDepth + 1)).isVoid());
    EXPECT_TRUE(parseExternalJson(c.make(250000)).isVoid());
}

INSTANTIATE_TEST_SUITE_P(Forms, JsonNestingTest, ::testing::ValuesIn(nestingCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ExternalJson, AMinusReadsOnlyADigit)
{
    // The framework's parser takes any character after "-" as a digit: a closing bracket or a quote would leave it
    // nesting where the text does not, and a "-" at the end makes it read past the text.
    const int deep = 250000;
    for (const auto& text : { "[" + repeated("[-],", deep), "[-\"1," + repeated("[", deep),
                              "[-'1," + repeated("[", deep),
                              juce::String("[-]]"), juce::String("{\"a\": -}}"), juce::String("[-x]"),
                              juce::String("[-"), juce::String("[- \t") })
        EXPECT_TRUE(parseExternalJson(text).isVoid()) << text.substring(0, 40);

    EXPECT_EQ(oneLine(parseExternalJson("[- 1, -\n2.5]")), "[-1, -2.5]");
}

TEST(ExternalJson, RefusesNumbersThatTheFrameworkCannotRead)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        { "[9223372036854775807]", true },
        { "[-9223372036854775807]", true },
        { "[9223372036854775808]", false },     // beyond 64 bits
        { "[-9223372036854775808]", false },
        { "[123456789012345678901234567890]", false },
        { "[99999999999999999999.5]", false },  // summed as an integer before the point is seen
        { "[99999999999999999999e1]", false },
        { "[000000000000000000000000000001]", true },
        { "[1.2345678901234567890123456789]", true },
        { "[1e999999999]", true },              // nine exponent digits: read as infinity
        { "[1e-999999999]", true },
        { "[1e1000000000]", false },            // ten: the exponent overflows
        { "[1E+4294967297]", false },
        { "[2.5e-4294967296]", false },
        { "[1e0000000000000000000000005]", true }, // leading zeros are not significant
        { "{\"size\": 1e12345678901}", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(! parseExternalJson(c.text).isVoid(), c.accepted) << c.text;

    EXPECT_EQ(static_cast<juce::int64>(parseExternalJson("[9223372036854775807]")[0]), INT64_MAX);
    EXPECT_EQ(static_cast<double>(parseExternalJson("[1e0000000000000000000000005]")[0]), 1e5);
}

TEST(ExternalJson, ReadsWhatTheFrameworkReads)
{
    // Texts the framework takes, oddities included; each must come out as the framework reads it.
    for (const auto* text : { "{}", "[]", " \n{\"a\": [1, 2, {\"b\": null}], \"c\": 'single', \"d\": \"\\u00e9\\n\"}",
                              "[1, 2,]", "{\"a\": 1,}", "[true, false, null, 1.5, -0, 12345678901234]",
                              "[\"\\q\\'\"]", "{\"a\": 1} trailing text is not read [[[[", "[1.]", "[1.e2]" })
    {
        const auto expected = juce::JSON::parse(text);
        ASSERT_FALSE(expected.isVoid()) << text;
        EXPECT_EQ(oneLine(parseExternalJson(text)), oneLine(expected)) << text;
    }

    // Texts it refuses stay refused.
    for (const auto* text : { "", "1", "\"x\"", "[1 2]", "[1e]", "[1.5.5]", "{'a': 1}", "{\"\": 1}", "[\"\\u12\"]",
                              "[\"\\u0000\"]", "[\"open", "['open", "[\"a\\", "{\"a\" 1}", "[tru]", "[// c\n1]",
                              "[/* c */ 1]", "[,]", "[01x]" })
    {
        EXPECT_TRUE(juce::JSON::parse(text).isVoid()) << text;
        EXPECT_TRUE(parseExternalJson(text).isVoid()) << text;
    }
}

TEST(ExternalJson, TextFromBytesIsUtf8OrNothing)
{
    struct Case
    {
        std::string bytes;
        juce::String text;
    };
    const Case cases[] = {
        { "{\"a\": \"caf\xc3\xa9\"}", juce::String::fromUTF8("{\"a\": \"caf\xc3\xa9\"}") },
        { std::string("[1]\0[[[", 7), "[1]" },
        { "[1]\xf0", {} },         // cut off at the end: the framework's strings would walk past it
        { "[1]\xe2\x82", {} },
        { "[\"\xc3\x28\"]", {} },
        { "\x80[1]", {} },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(textFromUtf8(c.bytes.data(), c.bytes.size()), c.text)
            << juce::String::toHexString(c.bytes.data(), static_cast<int>(c.bytes.size()));
}
} // namespace
