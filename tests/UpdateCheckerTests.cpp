/*
 * Runs an UpdateChecker against a loopback server and checks what it shows, keeps and opens. A
 * test tells the bench what to serve and then starts a check. The worker fetches the answer, but
 * its result reaches the checker only when the message loop runs, so tests pump the loop to
 * receive a result and merely sleep to leave one queued. Parameterised suites cover the kinds of
 * answer, refused addresses, download pages and decisions. The last suite stalls a separate Python
 * server in a connection phase and measures how long a cancel or a destroyed checker holds the
 * message thread.
 */
#include "update/UpdateChecker.h"

#include "support/LoopbackScripts.h"
#include "support/UpdateTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillfern::update;
using namespace updatekit;
using State = UpdateChecker::State;

namespace
{
// A full message is a start, a reason and the matching end, so the reason lands between the
// brackets: "No answer from the update server (" + "the update server answered 404" + "). Check
// your internet connection...". The NoAnswer and BrokenOff rows have no bracketed reason and
// therefore spell out their whole sentence.
const char* const notVerifiedStart = "The update information could not be verified (";
const char* const notVerifiedEnd = "), so nothing was downloaded. Please get the latest version from the download page.";
const char* const noAnswerStart = "No answer from the update server (";
const char* const noAnswerEnd =
    "). Check your internet connection and try again, or get the latest version from the download page.";

class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before a checker exists. GoogleTest then leaves the test
        // body out, so no test reaches the null checker.
        if (! bench.serverRunning())
            GTEST_SKIP() << "no loopback socket available";
        checker = bench.makeChecker();
    }

    // Pumps the loop because the result is applied on the message thread; sleeping here would
    // leave the state at checking. Callers assert on the return value, since their later
    // expectations mean nothing while the check still runs.
    bool waitWhileChecking()
    {
        return UpdateBench::pumpUntil([this] { return checker->getState() != State::checking; });
    }

    // Waits for the worker to end without running the message loop, so that its result stays queued.
    bool waitForJobWithoutApplying()
    {
        // Waits at least 15 seconds before giving up (1500 rounds of 10 ms). Sleeping dispatches
        // no messages, which is what keeps the result in the queue.
        for (int i = 0; i < 1500 && checker->isJobRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Asks the checker again instead of looking at the loop counter, so a job that ends during
        // the last sleep still counts as ended.
        return ! checker->isJobRunning();
    }

    // Must stay declared before the checker. Members are destroyed in reverse order, so the
    // checker goes first, while the bench and the host component it was made with still exist.
    UpdateBench bench;
    std::unique_ptr<UpdateChecker> checker;
};

//==============================================================================
// What one check ends in, for each kind of answer.

enum class Served
{
    list,             // the release, signed with the build's key
    listOfAnotherKey, // the release, signed with a key the build does not hold
    changedPayload,   // signed, then another payload put in its place
    notAList,         // an answer that is no update list
    notUtf8,          // a signed list behind bytes that are not UTF-8
    tooLarge,         // one byte more than the checker reads
    status,           // an answer with the case's status and no list
    nothing,          // the connection closes without an answer
    brokenOff         // a 200 answer whose body stops short of its length
};

struct CheckCase
{
    const char* name;
    Served served;
    ListedRelease release;
    // Copied to bench.osVersion before the check; empty means the system version is unknown. With
    // a minimum of 11, the value 10 ends in a message, while the empty value still gets the update
    // offered.
    OptionalVersion os;
    // Read only in the Served::status branch of the test. In the other rows the number has no
    // influence on what is served.
    int status;
    State state;
    // Title and message are both empty in the upToDate and updateAvailable rows; only the message
    // state is expected to carry texts here.
    juce::String title;
    juce::String message;
    // Not tied to the state: a message about a missing installer still keeps "Tilvane", while a
    // failed check, or a list without this product, leaves the name empty.
    juce::String releaseName; // the release the checker keeps
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it, a failing row would be printed as raw bytes instead of its name.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lets a row state only what differs from a default ListedRelease. The change edits the local copy
// by reference: setting minOs to "11" yields the default release with just that field replaced.
ListedRelease listed(std::function<void(ListedRelease&)> change)
{
    ListedRelease r;
    change(r);
    return r;
}

// UpdateCheckerTest already brings in ::testing::Test, so the parameter is added with
// WithParamInterface. TestWithParam would bring in a second Test base.
class CheckOutcomeTest : public UpdateCheckerTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(CheckOutcomeTest, EndsInTheStateAndTextsOfTheAnswer)
{
    const auto& c = GetParam();
    auto release = c.release;
    // The rows are built before any fixture has a checker, so "Kelpmoor" stands in them for the
    // real product id and is exchanged here. "Saltmarsh" is left alone, which gives a list without
    // an entry for this checker. The payload must be made after this step, or it would carry the
    // id of the row.
    release.productId = release.productId == "Kelpmoor" ? checker->getProductId() : release.productId;
    const auto payload = payloadFor(release);

    // Each Served value has its own branch and there is no default. A new value needs a branch
    // here, otherwise nothing is set up for the check to fetch.
    switch (c.served)
    {
        case Served::list: bench.serveRelease(release); break;
        // A SigningKeys object of its own signs the same payload, so the list is well formed and
        // correctly signed, just not by the key pair in bench.keys.
        case Served::listOfAnotherKey: bench.serveList(SigningKeys().signedList(payload)); break;
        case Served::changedPayload:
        {
            auto other = release;
            // Only the hash differs, so the exchanged payload still reads as a complete list and
            // the old signature is the one thing that no longer fits.
            other.sha256 = juce::String::repeatedString("f", 64);
            // The payload is swapped in its base64 form and the signature stays. The list must
            // contain exactly this base64: where replace finds nothing it returns the text
            // unchanged, and the row would then end in updateAvailable.
            const auto text = bench.keys.signedList(payload).replace(
                juce::Base64::toBase64(payload.toRawUTF8(), payload.getNumBytesAsUTF8()),
                juce::Base64::toBase64(payloadFor(other).toRawUTF8(), payloadFor(other).getNumBytesAsUTF8()));
            bench.serveList(text);
            break;
        }
        case Served::notAList: bench.serveList("<html>Welcome</html>"); break;
        case Served::notUtf8:
            // The body is joined as a std::string because the bytes FF and FE never occur in
            // UTF-8. The row expects "not a Quillfern update manifest", not a signature error,
            // although the list behind those bytes is properly signed.
            bench.serve("/updates/manifest.json",
                        loopback::answer(200, "OK", "\xff\xfe" + bench.keys.signedList(payload).toStdString()));
            break;
        // 1048577 is 1024 * 1024 + 1. The text is all spaces, so a reader that accepted this size
        // would report that it is no manifest; the row expects the size to be reported instead.
        case Served::tooLarge: bench.serveList(juce::String::repeatedString(" ", 1048577)); break;
        case Served::status:
            // The rows use 404 and 302 and expect the same sentence with the number in it. Neither
            // the reason phrase nor the body shows up in the message, and the redirect counts as a
            // failure.
            bench.serve("/updates/manifest.json", loopback::answer(c.status, "Whatever", "no list here"));
            break;
        case Served::nothing: bench.serve("/updates/manifest.json", loopback::Reply { "" }); break;
        case Served::brokenOff:
            // The body holds 10 bytes while the answer states a length of 1000. A status of 200
            // does not help: the row expects the same text as for a connection closed without an
            // answer.
            bench.serve("/updates/manifest.json", loopback::answer(200, "OK", "{\"format\":", {}, 1000));
            break;
    }

    // The checker was made in SetUp, so the rows with a system version depend on it being looked
    // up during the check, not when the checker is constructed.
    bench.osVersion = c.os;
    checker->checkForUpdates();
    // The state has to change before checkForUpdates returns. If it were still hidden here,
    // waitWhileChecking would return at once and the expectations below would read the state from
    // before the check.
    EXPECT_EQ(checker->getState(), State::checking);
    ASSERT_TRUE(waitWhileChecking());

    EXPECT_EQ(checker->getState(), c.state);
    EXPECT_EQ(checker->getTitle(), c.title);
    EXPECT_EQ(checker->getMessage(), c.message);
    EXPECT_EQ(checker->getRelease().name, c.releaseName);
    // Exactly one: a retry after a bad answer would show up as a second request.
    EXPECT_EQ(bench.requestsFor("/updates/manifest.json"), 1);

    // The hosts of a list are kept only when the list passed.
    const bool passed = c.served == Served::list;
    // Passing is about the signature and the form of the list, not about finding an update.
    // AnotherProductOnly therefore keeps the host although it keeps no release.
    EXPECT_EQ(checker->getAllowedHosts(), passed ? juce::StringArray { listedHost } : juce::StringArray {});

    if (c.state == State::updateAvailable)
    {
        EXPECT_EQ(checker->getInstaller().url, installerAddress);
        EXPECT_EQ(checker->getInstaller().size, release.size);
    }
}

// Versions 1.0.1 and 1.0 end up to date and the default 1.1 is offered, unless the platform or the
// minimum system stands in the way. The lambda at the end turns each row's name into part of the
// test's name, so names must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, CheckOutcomeTest,
    ::testing::Values(
        CheckCase { "SameVersion", Served::list, listed([](auto& r) { r.version = "1.0.1"; }), {}, 200,
                    State::upToDate, {}, {}, "Tilvane" },
        CheckCase { "OlderVersion", Served::list, listed([](auto& r) { r.version = "1.0"; }), {}, 200, State::upToDate,
                    {}, {}, "Tilvane" },
        // Only another product is listed: up to date, and nothing of the other product is kept.
        CheckCase { "AnotherProductOnly", Served::list, listed([](auto& r) { r.productId = "Saltmarsh"; }), {}, 200,
                    State::upToDate, {}, {}, {} },
        CheckCase { "Newer", Served::list, ListedRelease {}, {}, 200, State::updateAvailable, {}, {}, "Tilvane" },
        CheckCase { "NewerWithoutThisPlatform", Served::list, listed([](auto& r) { r.platform = "win-x64"; }), {}, 200,
                    State::message, "Version 1.1 is available",
                    "There is no installer for Linux in this update yet. Please get it from the download page.",
                    "Tilvane" },
        CheckCase { "NeedsANewerSystem", Served::list, listed([](auto& r) { r.minOs = "11"; }), Version { 10 }, 200,
                    State::message, "Version 1.1 needs a newer Linux",
                    "It needs Linux 11 or later, and this computer has 10. The version you have keeps working.",
                    "Tilvane" },
        // An unknown system version never blocks an update.
        CheckCase { "UnknownSystemVersion", Served::list, listed([](auto& r) { r.minOs = "11"; }), {}, 200,
                    State::updateAvailable, {}, {}, "Tilvane" },
        CheckCase { "SignedWithAnotherKey", Served::listOfAnotherKey, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates",
                    juce::String(notVerifiedStart) + "the update list's signature does not verify" + notVerifiedEnd,
                    {} },
        CheckCase { "ChangedAfterSigning", Served::changedPayload, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates",
                    juce::String(notVerifiedStart) + "the update list's signature does not verify" + notVerifiedEnd,
                    {} },
        CheckCase { "NotAList", Served::notAList, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates",
                    juce::String(notVerifiedStart) + "not a Quillfern update manifest" + notVerifiedEnd, {} },
        CheckCase { "NotUtf8", Served::notUtf8, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates",
                    juce::String(notVerifiedStart) + "not a Quillfern update manifest" + notVerifiedEnd, {} },
        CheckCase { "TooLarge", Served::tooLarge, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates", juce::String(noAnswerStart) + "the reply was too large" + noAnswerEnd,
                    {} },
        CheckCase { "NotFound", Served::status, ListedRelease {}, {}, 404, State::message, "Couldn't check for updates",
                    juce::String(noAnswerStart) + "the update server answered 404" + noAnswerEnd, {} },
        CheckCase { "Redirect", Served::status, ListedRelease {}, {}, 302, State::message, "Couldn't check for updates",
                    juce::String(noAnswerStart) + "the update server answered 302" + noAnswerEnd, {} },
        // Said once: the fetch's own reason would only say it again.
        CheckCase { "NoAnswer", Served::nothing, ListedRelease {}, {}, 0, State::message, "Couldn't check for updates",
                    "No answer from the update server. Check your internet connection and try again, or get the "
                    "latest version from the download page.",
                    {} },
        CheckCase { "BrokenOff", Served::brokenOff, ListedRelease {}, {}, 200, State::message,
                    "Couldn't check for updates",
                    "No answer from the update server. Check your internet connection and try again, or get the "
                    "latest version from the download page.",
                    {} }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// Checks that never reach the server.

TEST_F(UpdateCheckerTest, AVersionThatDoesNotParseStopsBeforeAnyRequest)
{
    // This checker shares the bench with the fixture's own, which stays idle. The "-beta" suffix
    // is what keeps the version from parsing.
    auto badBuild = bench.makeChecker("1.0.1-beta");
    badBuild->checkForUpdates();

    // Nothing is pumped between the call and this line, so the refusal has to be set within
    // checkForUpdates. The job number 0 below shows that no job was ever started.
    EXPECT_EQ(badBuild->getState(), State::message);
    EXPECT_EQ(badBuild->getTitle(), "Couldn't check for updates");
    EXPECT_EQ(badBuild->getMessage(), "This build's version (1.0.1-beta) is not a version number.");
    EXPECT_FALSE(badBuild->isJobRunning());
    EXPECT_EQ(badBuild->getJobId(), 0);
}

struct RefusedCase
{
    const char* name;
    juce::String address;
    // False clears the public key from the services, as in a build that was given none.
    bool withKey;
    juce::String message;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedCheckTest : public UpdateCheckerTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedCheckTest, MakesNoRequest)
{
    const auto& c = GetParam();
    // A good release is ready on the server, so a check that was not refused could end in
    // updateAvailable instead of failing for some other reason.
    bench.serveRelease(ListedRelease {});

    // The services are adjusted before the checker is constructed, since they are handed over in
    // the constructor. The fixture's checker already exists and plays no part here.
    auto services = bench.services();
    services.updateListAddress = c.address;
    if (! c.withKey)
        services.publicKey.reset();

    UpdateChecker refusing("Kelpmoor", "1.0.1", bench.host, nullptr, services);
    refusing.checkForUpdates();
    // Accepts a refusal made within the call as well as one posted by a job: the wait ends as soon
    // as the state is anything but checking.
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return refusing.getState() != State::checking; }));

    EXPECT_EQ(refusing.getState(), State::message);
    EXPECT_EQ(refusing.getTitle(), "Couldn't check for updates");
    EXPECT_EQ(refusing.getMessage(), c.message);
    EXPECT_EQ(bench.requestCount(), 0u);
}

// An https address with port 8443 is refused with the same words as plain http, so the scheme
// alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCheckTest,
    ::testing::Values(
        RefusedCase { "PlainHttp", "http://downloads.quillfern.test/updates/manifest.json", true,
                      juce::String(noAnswerStart) + "the update address is not https" + noAnswerEnd },
        RefusedCase { "AnotherPort", "https://downloads.quillfern.test:8443/updates/manifest.json", true,
                      juce::String(noAnswerStart) + "the update address is not https" + noAnswerEnd },
        // Without the list's key no list can be trusted, so none is asked for.
        RefusedCase { "NoKeyInThisBuild", listAddress, false,
                      juce::String(notVerifiedStart) + "this build has no key to check the update list with"
                          + notVerifiedEnd }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// One job at a time, and only the current job's results.

TEST_F(UpdateCheckerTest, AskingAgainWhileCheckingOnlyShowsTheOverlayAgain)
{
    // The second field makes the server hold the request without an answer, so the check stays in
    // progress for as long as the test needs it.
    bench.serve("/updates/manifest.json", loopback::Reply { {}, true });

    checker->checkForUpdates();
    const auto firstJob = checker->getJobId();
    // The first request must have arrived before the second call. Only then does a count of 1 at
    // the end prove that the second call sent nothing.
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return bench.requestCount() == 1; }));

    // Hidden by hand, because the overlay is already visible during a check and the expectation
    // below would otherwise hold without the second call doing anything.
    checker->getOverlay()->setVisible(false);
    checker->checkForUpdates();

    EXPECT_EQ(checker->getJobId(), firstJob);
    EXPECT_EQ(checker->getState(), State::checking);
    EXPECT_TRUE(checker->getOverlay()->isVisible());
    // Gives a wrongly started second request time to reach the server before the count is read
    // again.
    UpdateBench::pump(100);
    EXPECT_EQ(bench.requestCount(), 1u);
}

TEST_F(UpdateCheckerTest, DismissingWhileCheckingCancelsAtOnce)
{
    bench.serve("/updates/manifest.json", loopback::Reply { {}, true });

    checker->checkForUpdates();
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return bench.requestCount() == 1; }));

    // The counter is an unsigned 32-bit number, so the difference below stays right even if it
    // wraps around to 0 in between.
    const auto started = juce::Time::getMillisecondCounter();
    checker->dismiss();
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 2000u) << "the blocked connect returns when cancelled";

    EXPECT_EQ(checker->getState(), State::hidden);
    // Checked without pumping: the worker must have ended by the time dismiss returns, not some
    // time later.
    EXPECT_FALSE(checker->isJobRunning());
    EXPECT_FALSE(checker->getOverlay()->isVisible());

    UpdateBench::pump(200);
    EXPECT_EQ(checker->getState(), State::hidden) << "a cancelled job posts nothing";
}

TEST_F(UpdateCheckerTest, AResultPostedBeforeTheDismissalIsDropped)
{
    bench.serveRelease(ListedRelease {});

    checker->checkForUpdates();
    ASSERT_TRUE(waitForJobWithoutApplying());

    // The result waits in the message queue; the dismissal changes the job number first.
    checker->dismiss();
    // Delivers the queued result after the dismissal, the moment at which a stale result could
    // still bring the checker back.
    UpdateBench::pump(200);

    EXPECT_EQ(checker->getState(), State::hidden);
    // The served list was good, so applying it would have filled in "Tilvane" and the listed host.
    // Both being empty shows that the whole result was dropped and not just its state.
    EXPECT_TRUE(checker->getRelease().name.isEmpty());
    EXPECT_TRUE(checker->getAllowedHosts().isEmpty());
}

TEST_F(UpdateCheckerTest, ANewCheckReplacesTheLastResult)
{
    bench.serve("/updates/manifest.json", loopback::answer(404, "Not Found", ""));
    checker->checkForUpdates();
    ASSERT_TRUE(waitWhileChecking());
    ASSERT_EQ(checker->getState(), State::message);

    bench.serveRelease(ListedRelease {});
    checker->checkForUpdates();
    // The old message must give way to checking at once; otherwise the wait below would end on the
    // result of the first check.
    EXPECT_EQ(checker->getState(), State::checking);
    ASSERT_TRUE(waitWhileChecking());
    EXPECT_EQ(checker->getState(), State::updateAvailable);

    // The older job's result cannot come back: a third check after a queued second result keeps only the third.
    bench.serve("/updates/manifest.json", loopback::answer(500, "Oops", ""));
    checker->checkForUpdates();
    ASSERT_TRUE(waitWhileChecking());
    EXPECT_EQ(checker->getState(), State::message);
    // The second check had stored a release and its hosts. A failed check must clear them, so that
    // a message about the failure is not paired with an older release.
    EXPECT_TRUE(checker->getRelease().name.isEmpty());
    EXPECT_TRUE(checker->getAllowedHosts().isEmpty());
}

TEST_F(UpdateCheckerTest, ClosingTheEditorWhileCheckingEndsTheJobAndAppliesNothing)
{
    bench.serve("/updates/manifest.json", loopback::Reply { {}, true });

    checker->checkForUpdates();
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return bench.requestCount() == 1; }));
    // The overlay is the one child of the host. Asserting this first gives the later count of 0
    // its meaning.
    ASSERT_EQ(bench.host.getNumChildComponents(), 1);

    const auto started = juce::Time::getMillisecondCounter();
    checker.reset();
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 2000u);
    EXPECT_EQ(bench.host.getNumChildComponents(), 0) << "the overlay leaves the editor with the checker";

    // A result of a job that ended just before the checker went is dropped: nothing is left to run it on.
    auto second = bench.makeChecker();
    bench.serveRelease(ListedRelease {});
    second->checkForUpdates();
    // The same wait as waitForJobWithoutApplying, which looks only at the fixture's checker.
    // Nothing is pumped, so the result is still queued when this checker is destroyed.
    for (int i = 0; i < 1500 && second->isJobRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    second.reset();
    // Runs the message whose checker is gone. There is no expectation after it; getting past this
    // line without touching the destroyed checker is the test.
    UpdateBench::pump(200);
}

//==============================================================================
// The primary action by state, and the download page.

struct PageCase
{
    const char* name;
    juce::String page;   // the release's page
    // True runs a real check against a 404 answer and leaves the page field unused; false hands a
    // finished decision to the checker.
    bool failedCheck;    // the check failed: no release is kept
    juce::String opened; // the address the browser gets
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadPageTest : public UpdateCheckerTest, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(DownloadPageTest, TheMessagesPrimaryActionOpensThePageAndDismisses)
{
    const auto& c = GetParam();

    if (c.failedCheck)
    {
        bench.serve("/updates/manifest.json", loopback::answer(404, "Not Found", ""));
        checker->checkForUpdates();
        ASSERT_TRUE(waitWhileChecking());
    }
    else
    {
        UpdateDecision decision;
        decision.kind = UpdateDecision::Kind::noInstaller;
        decision.release.name = "Tilvane";
        decision.release.version = { 1, 1 };
        // Set directly because a parsed list cannot deliver the http row: the manifest tests show
        // that a page without https fails the whole list. This exercises the checker's own test of
        // the address before the browser gets it.
        decision.release.page = c.page;
        UpdateCheckerTestAccess::handleCheckResult(*checker, decision, {});
    }

    ASSERT_EQ(checker->getState(), State::message);
    checker->performPrimaryAction();

    // Compares the whole array, so opening a second page would fail as well as opening the wrong
    // one.
    EXPECT_EQ(bench.pagesOpened, juce::StringArray { c.opened });
    EXPECT_EQ(checker->getState(), State::hidden);
    EXPECT_FALSE(checker->getOverlay()->isVisible());
}

// An empty page and a page over plain http both fall back to the web site, the same address a
// failed check opens.
INSTANTIATE_TEST_SUITE_P(
    Pages, DownloadPageTest,
    ::testing::Values(PageCase { "FailedCheckOpensTheWebSite", {}, true, "https://quillfern.test" },
                      PageCase { "ReleasePage", "https://quillfern.test/tilvane/1.1", false,
                                 "https://quillfern.test/tilvane/1.1" },
                      PageCase { "ReleaseWithoutPage", {}, false, "https://quillfern.test" },
                      PageCase { "PageThatIsNotHttps", "http://quillfern.test/tilvane", false,
                                 "https://quillfern.test" }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct DecisionCase
{
    const char* name;
    UpdateDecision::Kind kind;
    State state;          // after the result
    State afterPrimary;   // after the primary action (downloading starts a job)
    State afterDismissal; // after the secondary action or Escape
};

void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecisionTest : public UpdateCheckerTest, public ::testing::WithParamInterface<DecisionCase>
{
};

TEST_P(DecisionTest, EachResultLeadsOnByItsActions)
{
    const auto& c = GetParam();

    UpdateDecision decision;
    decision.kind = c.kind;
    decision.release.name = "Tilvane";
    decision.release.version = { 1, 1 };
    // Filled in for every row so that the updateAvailable row has something to download. The
    // address and size are part of the decision and do not come from a served list here.
    decision.installer.url = installerAddress;
    decision.installer.size = 1000;

    // The dismissal first: the state, then hidden.
    UpdateCheckerTestAccess::handleCheckResult(*checker, decision, Version { 10 });
    EXPECT_EQ(checker->getState(), c.state);
    EXPECT_TRUE(checker->getOverlay()->isVisible());
    checker->dismiss();
    EXPECT_EQ(checker->getState(), c.afterDismissal);
    EXPECT_FALSE(checker->getOverlay()->isVisible());

    // Then the primary action from the same state.
    UpdateCheckerTestAccess::handleCheckResult(*checker, decision, Version { 10 });
    checker->performPrimaryAction();
    EXPECT_EQ(checker->getState(), c.afterPrimary);
    // Ends the download that the updateAvailable row has just started. In the other rows the
    // checker is already hidden.
    checker->dismiss();
}

// Five kinds map to three states: notListed looks like upToDate, and noInstaller and needsNewerOs
// both become a message.
INSTANTIATE_TEST_SUITE_P(
    Decisions, DecisionTest,
    ::testing::Values(
        DecisionCase { "UpToDate", UpdateDecision::Kind::upToDate, State::upToDate, State::hidden, State::hidden },
        DecisionCase { "NotListed", UpdateDecision::Kind::notListed, State::upToDate, State::hidden, State::hidden },
        DecisionCase { "UpdateAvailable", UpdateDecision::Kind::updateAvailable, State::updateAvailable,
                       State::downloading, State::hidden },
        DecisionCase { "NoInstaller", UpdateDecision::Kind::noInstaller, State::message, State::hidden,
                       State::hidden },
        DecisionCase { "NeedsNewerOs", UpdateDecision::Kind::needsNewerOs, State::message, State::hidden,
                       State::hidden }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateCheckerTest, TheOverlayCoversTheHostAndFollowsItsSize)
{
    bench.serve("/updates/manifest.json", loopback::Reply { {}, true });
    checker->checkForUpdates();

    auto* overlay = checker->getOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getParentComponent(), &bench.host);
    EXPECT_EQ(overlay->getBounds(), bench.host.getLocalBounds());

    // The bounds are read straight after the resize, so the overlay has to follow within the call
    // and not through a later message.
    bench.host.setSize(1440, 900);
    EXPECT_EQ(overlay->getBounds(), juce::Rectangle<int>(0, 0, 1440, 900));

    // Other children of the host stay below it.
    juce::Component later;
    bench.host.addAndMakeVisible(later);
    // The check is still running, so this call starts nothing and only shows the overlay again. It
    // also has to bring it to the front: a host's last child is the topmost, so with two children
    // the overlay must move to index 1.
    checker->checkForUpdates();
    EXPECT_EQ(bench.host.getIndexOfChildComponent(overlay), bench.host.getNumChildComponents() - 1);
    bench.host.removeChildComponent(&later);
    checker->dismiss();
}
//==============================================================================
// Cancel and closing the editor end a job that a server holds in any phase at once: the message thread waits for
// the worker, and a worker that did not end would be ended by force, which aborts the host.

struct StalledJobCase
{
    const char* name;
    const char* phase; // the stall_server.py phase
    bool download;     // the installer's download instead of the check
    bool closeEditor;  // the checker goes with the editor instead of a Cancel
};

void PrintTo(const StalledJobCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledJobTest : public UpdateCheckerTest, public ::testing::WithParamInterface<StalledJobCase>
{
};

TEST_P(StalledJobTest, EndsWithinASecondAndPostsNothing)
{
    const auto& c = GetParam();
    // Fails instead of skipping, so a machine without Python does not pass these tests unnoticed.
    ASSERT_TRUE(loopback::python().isNotEmpty()) << "python3 is missing";

    loopback::ScriptServer server("stall_server.py", { c.phase });
    ASSERT_GT(server.port, 0) << "the stalling server did not start";

    // The server's news is read on a thread of its own; the server ends before that thread is joined.
    std::atomic<bool> reached { false };
    struct Watch
    {
        loopback::ScriptServer& server;
        std::thread thread;
        // Runs on every way out, including a failed ASSERT. Stopping the server releases the
        // thread from waitForLine, so the join cannot hang, and destroying a std::thread that is
        // still joinable would terminate the program.
        ~Watch()
        {
            server.stop();
            thread.join();
        }
    } watch { server, std::thread([&] { reached = server.waitForLine("reached"); }) };

    auto services = bench.services();
    const auto base = "https://127.0.0.1:" + juce::String(server.port);
    // Redirects only the connection. The update address keeps its listed host without a port,
    // because an address with another port is refused before any request. The lambda holds its own
    // copy of base, since the checker may use it after this scope's strings change.
    services.connectTo = [base](const juce::String& address) { return address.replace("https://" + listedHost, base); };
    // Held by pointer so that the test can destroy it midway. It is declared after the watch, so
    // an early return destroys the checker first, while the server is still there.
    auto stalled = std::make_unique<UpdateChecker>("Kelpmoor", "1.0.1", bench.host, nullptr, services);

    if (c.download)
    {
        // The size and hash match a real body of 1000 bytes, so the offer itself gives the
        // download no reason to fail; only the stall holds it up.
        offerInstaller(*stalled, 1000, sha256Of(loopback::bodyOf(1000)));
        stalled->performPrimaryAction();
        ASSERT_EQ(stalled->getState(), State::downloading);
    }
    else
    {
        stalled->checkForUpdates();
        ASSERT_EQ(stalled->getState(), State::checking);
    }

    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return reached.load(); }));
    // Gives a job that would fail or time out quickly the chance to do so, so that the assertion
    // below can tell a held job from one that ended without the cancel.
    UpdateBench::pump(300);
    ASSERT_TRUE(stalled->isJobRunning()) << "the job ended by itself before the cancel";

    const auto started = juce::Time::getMillisecondCounter();
    if (c.closeEditor)
        stalled.reset();
    else
        stalled->dismiss();
    // Taken before any pumping, so it covers just the time the message thread spent inside reset
    // or dismiss.
    const auto held = juce::Time::getMillisecondCounter() - started;

    EXPECT_LT(held, 1000u) << "the message thread waited for the worker";

    UpdateBench::pump(200);
    // After a close there is no checker left to ask; the time held and the folder check below are
    // what remains to verify.
    if (stalled != nullptr)
    {
        EXPECT_FALSE(stalled->isJobRunning());
        EXPECT_EQ(stalled->getState(), State::hidden) << "a cancelled job posts nothing";
    }
    EXPECT_TRUE(bench.downloadFolders().isEmpty()) << "a cancelled download leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StalledJobTest,
    ::testing::Values(StalledJobCase { "CancelInTheTcpConnect", "connect", false, false },
                      StalledJobCase { "CancelInTheTlsHandshake", "handshake", false, false },
                      StalledJobCase { "CloseInTheTlsHandshake", "handshake", false, true },
                      StalledJobCase { "CancelADownloadInTheTlsHandshake", "handshake", true, false },
                      StalledJobCase { "CloseADownloadInTheTlsHandshake", "handshake", true, true },
                      StalledJobCase { "CloseADownloadInTheTcpConnect", "connect", true, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace
