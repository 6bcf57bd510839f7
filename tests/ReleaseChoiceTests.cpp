/*
 * Checks which decision chooseRelease reaches for a product list, an installed version, a platform
 * name and a system version, and which platform name linuxPlatformId gives for a machine name.
 * Small builders make the releases, installers and keyed lists, and a table of cases feeds them to
 * one parameterised test. That test compares the kind of decision first, then whether the release
 * and installer parts were copied from the list or left empty. A separate test ties the two
 * functions together by passing the name of an unsupported machine into the choice.
 */
#include "update/ReleaseChoice.h"
#include "update/UpdateChecker.h"

#include <gtest/gtest.h>

using namespace quillfern::update;
using Kind = UpdateDecision::Kind;

namespace
{
// The lookup is exact: the same id in lower case or with a suffix counts as not listed.
const juce::String productId { "Kelpmoor" };
const juce::String platformId { "win-x64" };
const Version installed { 1, 0, 1 };

// Only the minimum system varies between installers. It is passed as raw text because its parsing
// is under test too: an empty string or "eleven" sets no minimum, while " v11 " is read as 11.
PlatformInstaller installerNeeding(const char* minOs)
{
    PlatformInstaller installer;
    installer.url = "https://downloads.quillfern.com/t/Tilvane-setup.exe";
    installer.size = 1000;
    installer.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    installer.minOs = minOs;
    return installer;
}

// Leaving out the platforms gives a release that is listed but has no installer at all.
ProductRelease release(const char* id, Version version, std::map<juce::String, PlatformInstaller> platforms = {})
{
    ProductRelease r;
    r.id = id;
    r.name = "Tilvane";
    r.notes = "Smoother ROOM changes.";
    r.page = "https://quillfern.com/tilvane";
    r.version = std::move(version);
    r.platforms = std::move(platforms);
    return r;
}

// Keys each release by its own id, so the key and the id inside cannot disagree. If two releases
// share an id, the later one replaces the earlier.
std::map<juce::String, ProductRelease> listing(std::initializer_list<ProductRelease> releases)
{
    std::map<juce::String, ProductRelease> products;
    for (const auto& r : releases)
        products[r.id] = r;
    return products;
}

struct ChoiceCase
{
    const char* name;
    std::map<juce::String, ProductRelease> products;
    // std::nullopt stands for a system whose version is unknown, which must not hold back an
    // update.
    OptionalVersion osVersion;
    Kind kind;
    // True for every kind except notListed, so an up-to-date product still carries its listed
    // name, notes and version.
    bool releaseFilled;
    // True just for updateAvailable and needsNewerOs. An up-to-date decision leaves the installer
    // empty even when the list holds one.
    bool installerFilled;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseChoiceTest : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(ReleaseChoiceTest, DecidesForThisProductPlatformAndSystem)
{
    const auto& c = GetParam();
    const auto decision = chooseRelease(c.products, productId, installed, platformId, c.osVersion);

    EXPECT_EQ(decision.kind, c.kind);
    // Checked outside the branches because the installed version is reported for every kind,
    // notListed included.
    EXPECT_EQ(decision.installedVersion, installed);

    if (c.releaseFilled)
    {
        // at() throws if the id is missing, so a case that sets releaseFilled must list this exact
        // id.
        const auto& listed = c.products.at(productId);
        EXPECT_EQ(decision.release.id, productId);
        EXPECT_EQ(decision.release.name, listed.name);
        EXPECT_EQ(decision.release.notes, listed.notes);
        EXPECT_EQ(decision.release.version, listed.version);
    }
    else
    {
        EXPECT_TRUE(decision.release.id.isEmpty());
        EXPECT_TRUE(decision.release.name.isEmpty());
        EXPECT_TRUE(decision.release.version.empty());
        EXPECT_TRUE(decision.release.platforms.empty());
    }

    if (c.installerFilled)
    {
        // Likewise, a case that sets installerFilled needs an entry for this platform.
        const auto& listed = c.products.at(productId).platforms.at(platformId);
        EXPECT_EQ(decision.installer.url, listed.url);
        EXPECT_EQ(decision.installer.size, listed.size);
        EXPECT_EQ(decision.installer.sha256, listed.sha256);
        EXPECT_EQ(decision.installer.minOs, listed.minOs);
    }
    else
    {
        EXPECT_TRUE(decision.installer.url.isEmpty());
        EXPECT_EQ(decision.installer.size, 0);
    }
}

const auto win = [](const char* minOs) { return std::map<juce::String, PlatformInstaller> { { platformId, installerNeeding(minOs) } }; };

// Versions compare part by part with missing parts as zero, so system 10 is below a minimum of
// 10.0.19045 but meets a minimum of 10. The version check comes before the platform lookup:
// release 1 without installers is up to date, not noInstaller. Case names become test names, so
// they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lists, ReleaseChoiceTest,
    ::testing::Values(
        // Not newer: up to date, with what the list says about the release.
        ChoiceCase { "SameVersion", listing({ release("Kelpmoor", { 1, 0, 1 }, win("")) }), Version { 10 },
                     Kind::upToDate, true, false },
        ChoiceCase { "SameVersionWithATrailingZero", listing({ release("Kelpmoor", { 1, 0, 1, 0 }, win("")) }),
                     Version { 10 }, Kind::upToDate, true, false },
        ChoiceCase { "OlderVersion", listing({ release("Kelpmoor", { 1, 0, 0 }, win("")) }), Version { 10 },
                     Kind::upToDate, true, false },
        ChoiceCase { "OlderEvenWithoutAnInstaller", listing({ release("Kelpmoor", { 1 }) }), std::nullopt,
                     Kind::upToDate, true, false },
        // Not listed: another product only, or this id in another letter case.
        ChoiceCase { "EmptyList", {}, Version { 10 }, Kind::notListed, false, false },
        ChoiceCase { "OtherProductOnly", listing({ release("Brindlewood", { 9 }, win("")) }), Version { 10 },
                     Kind::notListed, false, false },
        ChoiceCase { "IdInOtherCase", listing({ release("kelpmoor", { 2 }, win("")) }), Version { 10 },
                     Kind::notListed, false, false },
        ChoiceCase { "IdWithEditionSuffix", listing({ release("Kelpmoor-free", { 2 }, win("")) }), Version { 10 },
                     Kind::notListed, false, false },
        // Newer but nothing for this platform.
        ChoiceCase { "NoPlatforms", listing({ release("Kelpmoor", { 1, 0, 2 }) }), Version { 10 }, Kind::noInstaller,
                     true, false },
        ChoiceCase { "OtherPlatformOnly",
                     listing({ release("Kelpmoor", { 1, 0, 2 }, { { "mac-arm64", installerNeeding("") } }) }),
                     Version { 10 }, Kind::noInstaller, true, false },
        // Newer, with an installer: the system's version against the installer's minimum.
        ChoiceCase { "NeedsEleven", listing({ release("Kelpmoor", { 1, 1 }, win("11")) }), Version { 10 },
                     Kind::needsNewerOs, true, true },
        ChoiceCase { "NeedsTen", listing({ release("Kelpmoor", { 1, 1 }, win("10")) }), Version { 10 },
                     Kind::updateAvailable, true, true },
        ChoiceCase { "NeedsABuildOfTen", listing({ release("Kelpmoor", { 1, 1 }, win("10.0.19045")) }), Version { 10 },
                     Kind::needsNewerOs, true, true },
        ChoiceCase { "HasThatBuild", listing({ release("Kelpmoor", { 1, 1 }, win("10.0.19045")) }),
                     Version { 10, 0, 19045 }, Kind::updateAvailable, true, true },
        ChoiceCase { "NewerSystem", listing({ release("Kelpmoor", { 1, 1 }, win("10")) }), Version { 11 },
                     Kind::updateAvailable, true, true },
        ChoiceCase { "UnknownSystemNeverBlocks", listing({ release("Kelpmoor", { 1, 1 }, win("11")) }), std::nullopt,
                     Kind::updateAvailable, true, true },
        ChoiceCase { "NoMinimum", listing({ release("Kelpmoor", { 1, 1 }, win("")) }), Version { 10 },
                     Kind::updateAvailable, true, true },
        ChoiceCase { "MinimumThatIsNotAVersion", listing({ release("Kelpmoor", { 1, 1 }, win("eleven")) }),
                     Version { 10 }, Kind::updateAvailable, true, true },
        ChoiceCase { "MinimumWithAPrefix", listing({ release("Kelpmoor", { 1, 1 }, win(" v11 ")) }), Version { 10 },
                     Kind::needsNewerOs, true, true },
        ChoiceCase { "NewerInTheLastPart",
                     listing({ release("Kelpmoor", { 1, 0, 1, 1 }, win("")), release("Brindlewood", { 0 }) }),
                     Version { 10 }, Kind::updateAvailable, true, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
// Only the architectures that the update list has installers for get a platform name; every other build gets
// none, and a build without a name is offered no installer even where the list holds one under any name.
TEST(PlatformName, OnlyKnownArchitecturesHaveInstallers)
{
    // Matching is exact here as well: "X86_64" and "amd64" get no name.
    const std::pair<const char*, const char*> cases[] = {
        { "x86_64", "linux-x64" }, { "aarch64", "linux-arm64" }, { "i686", "" },  { "i386", "" },
        { "armv7l", "" },          { "riscv64", "" },            { "ppc64le", "" }, { "s390x", "" },
        { "X86_64", "" },          { "amd64", "" },              { "", "" },
    };
    for (const auto& [machine, id] : cases)
        EXPECT_EQ(linuxPlatformId(machine), juce::String(id)) << machine;

#if defined(__x86_64__) && ! defined(__ILP32__)
    // Builds with 32-bit pointers on this architecture also define __x86_64__, so the second
    // condition keeps them out of this expectation.
    EXPECT_EQ(UpdateServices().platformId, "linux-x64");
#endif

    // Version 1.1 is newer than 1.0.1 and no minimum is set, so neither can decide the outcome.
    // One installer is stored under the empty name, which is just what "i686" maps to; a plain map
    // lookup would find it and offer it.
    const auto products = listing({ release("Kelpmoor", { 1, 1 },
                                            { { "", installerNeeding("") }, { "linux-x64", installerNeeding("") } }) });
    const auto decision = chooseRelease(products, productId, installed, linuxPlatformId("i686"), Version { 10 });
    EXPECT_EQ(decision.kind, Kind::noInstaller);
    EXPECT_TRUE(decision.installer.url.isEmpty());
}
} // namespace
