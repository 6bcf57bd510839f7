/*
 * Checks the parsing, printing and ordering of dotted version numbers, and the reading of a
 * version out of an operating system name. Three parameterised suites each run one test body over
 * a table of cases, while plain tests cover printing and the machine the tests run on. The
 * printing tests feed on parseVersion, so a change in parsing shows up there as well.
 */
#include "update/VersionNumber.h"

#include <gtest/gtest.h>

using namespace quillfern::update;

namespace
{
// An expected value of std::nullopt means that the text must be refused.
struct ParseCase
{
    const char* text;
    OptionalVersion expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Tabs and newlines are escaped to keep a case such as "\tv1.2\n" on one line of the
// report.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << juce::String::fromUTF8(c.text).replace("\t", "\\t").replace("\n", "\\n").quoted();
}

class ParseVersionTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseVersionTest, GivesTheWrittenPartsOrNothing)
{
    const auto& c = GetParam();
    // The texts are UTF-8 bytes and two of them are not ASCII, so they are decoded explicitly
    // instead of through the plain const char* constructor.
    const auto parsed = parseVersion(juce::String::fromUTF8(c.text));

    // The assertion ends the test on a mismatch, so past this point both optionals hold a value or
    // neither does, and *parsed below is never read empty.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << "\"" << c.text << "\"";
    if (c.expected.has_value())
    {
        EXPECT_EQ(*parsed, *c.expected) << "\"" << c.text << "\"";
    }
}

// Together the cases fix the grammar: outer whitespace is dropped, one v or V may lead, then come
// one to four parts of one to six digits. The digit limit counts characters, not value: "0001.02"
// gives 1 and 2, but "1.0000000" is refused because its second part has seven digits, although its
// value is zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    ::testing::Values(
        // Versions, with the number of parts kept as written.
        ParseCase { "1.0.1", Version { 1, 0, 1 } }, ParseCase { " V2.10 ", Version { 2, 10 } },
        ParseCase { "\tv1.2\n", Version { 1, 2 } }, ParseCase { "V3", Version { 3 } }, ParseCase { "0", Version { 0 } },
        ParseCase { "999999.0", Version { 999999, 0 } }, ParseCase { "0001.02", Version { 1, 2 } },
        ParseCase { "007", Version { 7 } }, ParseCase { "1.0", Version { 1, 0 } },
        ParseCase { "1.2.3.4", Version { 1, 2, 3, 4 } },
        ParseCase { "000000.999999", Version { 0, 999999 } },
        // Not versions.
        ParseCase { "", std::nullopt }, ParseCase { "   ", std::nullopt }, ParseCase { "v", std::nullopt },
        ParseCase { "V", std::nullopt }, ParseCase { "vv1", std::nullopt }, ParseCase { "v 1", std::nullopt },
        ParseCase { "1.2-beta", std::nullopt }, ParseCase { "1,2", std::nullopt }, ParseCase { "+1", std::nullopt },
        ParseCase { "-1", std::nullopt }, ParseCase { ".1", std::nullopt }, ParseCase { "1.", std::nullopt },
        ParseCase { "1..2", std::nullopt }, ParseCase { ".", std::nullopt }, ParseCase { "1234567", std::nullopt },
        ParseCase { "1.0000000", std::nullopt }, ParseCase { "1.2.3.4.5", std::nullopt },
        ParseCase { "1 2", std::nullopt }, ParseCase { "x1", std::nullopt },
        // Digits of other scripts are not decimal digits here (Arabic-Indic one, full-width one).
        ParseCase { "\xd9\xa1", std::nullopt }, ParseCase { "\xef\xbc\x91", std::nullopt }));

struct CompareCase
{
    Version a, b;
    // Has to be exactly -1, 0 or 1, since the test compares it by equality and negates it for the
    // swapped pair.
    int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << versionToString(c.a) << " vs " << versionToString(c.b);
}

class CompareVersionsTest : public ::testing::TestWithParam<CompareCase>
{
};

TEST_P(CompareVersionsTest, OrdersPartByPartWithMissingPartsAsZero)
{
    const auto& c = GetParam();
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << versionToString(c.a) << " vs " << versionToString(c.b);
    // Swapping the arguments must flip the sign: { 1, 2 } against { 1, 10 } gives -1, so the
    // reverse must give 1, and equal pairs stay 0.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << versionToString(c.b) << " vs " << versionToString(c.a);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CompareVersionsTest,
                         ::testing::Values(CompareCase { { 1, 0 }, { 1, 0, 0 }, 0 },
                                           CompareCase { { 1, 0, 1 }, { 1, 0, 1, 0 }, 0 },
                                           CompareCase { { 1, 2 }, { 1, 10 }, -1 },
                                           CompareCase { { 2 }, { 1, 9, 9, 9 }, 1 },
                                           CompareCase { { 1, 0, 1 }, { 1, 0 }, 1 },
                                           CompareCase { { 1, 0, 0, 1 }, { 1 }, 1 },
                                           CompareCase { { 0 }, { 0, 0, 0, 0 }, 0 },
                                           CompareCase { { 999999 }, { 999998, 999999 }, 1 }));

TEST(VersionToString, PrintsPlainDecimalParts)
{
    // The parse results are dereferenced unchecked, so each text in this test must be one that
    // parseVersion accepts. "V01.2" becomes the parts 1 and 2, which loses both the prefix and the
    // leading zero.
    EXPECT_EQ(versionToString(*parseVersion("V01.2")), "1.2");
    EXPECT_EQ(versionToString(*parseVersion("0001.02")), "1.2");
    // Trailing zero parts are printed, even though 1.0.0 and 1.0 compare as equal.
    EXPECT_EQ(versionToString(*parseVersion("1.0.0")), "1.0.0");
    EXPECT_EQ(versionToString(*parseVersion("999999.0.0.7")), "999999.0.0.7");
}

struct OsNameCase
{
    const char* name;
    OptionalVersion expected;
};

void PrintTo(const OsNameCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class OsVersionTest : public ::testing::TestWithParam<OsNameCase>
{
};

TEST_P(OsVersionTest, TakesTheLastWordThatBeginsWithADigit)
{
    const auto& c = GetParam();
    const auto version = versionFromOsName(c.name);

    // Stops here on a mismatch, before either optional is dereferenced.
    ASSERT_EQ(version.has_value(), c.expected.has_value()) << c.name;
    if (c.expected.has_value())
    {
        EXPECT_EQ(*version, *c.expected) << c.name;
    }
}

// In "Windows 10 Pro" the word "Pro" does not begin with a digit, so 10 is taken. In "Windows 10
// 2H22" the word "2H22" is picked and fails to parse, and there is no step back to 10.
INSTANTIATE_TEST_SUITE_P(
    Names, OsVersionTest,
    ::testing::Values(OsNameCase { "Windows 11", Version { 11 } }, OsNameCase { "Windows 10", Version { 10 } },
                      OsNameCase { "Windows 8.1", Version { 8, 1 } }, OsNameCase { "Windows 8.0", Version { 8, 0 } },
                      OsNameCase { "Windows 7", Version { 7 } }, OsNameCase { "Windows Vista", std::nullopt },
                      OsNameCase { "Windows XP", std::nullopt }, OsNameCase { "Unknown OS", std::nullopt },
                      OsNameCase { "Linux", std::nullopt }, OsNameCase { "Mac OSX 10.15.7", Version { 10, 15, 7 } },
                      // The last digit word decides, even when it is not a version.
                      OsNameCase { "Windows 10 2H22", std::nullopt },
                      OsNameCase { "Windows 10 Pro", Version { 10 } }, OsNameCase { "", std::nullopt }));

TEST(OsVersion, AnUnknownSystemIsNothingRatherThanZero)
{
    const auto version = versionFromOsName("Windows Vista");
    EXPECT_FALSE(version.has_value());

    // Whatever this machine is, the answer is either nothing or a real version.
    if (const auto here = getOsVersion())
    {
        EXPECT_FALSE(here->empty());
    }
}
} // namespace
