/*
 * Follows an installer from a listed address to a started program: when progress is reported, how
 * the file and its folder are named, which old folders are cleared, how the file is proved, and
 * how a program is started. The earlier tests call those functions directly on temporary folders.
 * The later ones drive an UpdateChecker made by an UpdateBench against a loopback server, and
 * there the order counts: serve a reply, offer the installer, perform the primary action, then
 * pump until the checker is neither downloading nor verifying. The same primary action downloads,
 * then proves and launches, then closes, or opens the download page after a failure, so each test
 * depends on the state left by its previous step.
 */
#include "update/InstallerDownload.h"

#include "support/ScopedEnvironment.h"
#include "support/UpdateTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawnProgram passes it on so that a child gets the
// same environment as the tests.
extern char** environ;

using namespace quillfern::update;
using namespace updatekit;
using State = UpdateChecker::State;

namespace
{
// The bench's replies are served under this path. Its extension matches the one the tests expect
// on the saved file, -Setup.tar.gz.
const std::string installerPath = "/t/Tilvane-1.1-linux-x64.tar.gz";

//==============================================================================
// Which pieces reach the message thread.

struct ThrottleStep
{
    // A reading of the millisecond counter, not a time since startMs, so it may wrap past 32 bits
    // in the middle of a case.
    juce::uint32 atMs;
    // The total received so far, not the length of this piece; a total equal to the case's size
    // marks the last piece.
    juce::int64 bytes;
    bool reported;
};

// One run of a throttle. The steps are in time order and build on each other, because a step's
// answer depends on when the last report was made.
struct ThrottleCase
{
    const char* name;
    juce::uint32 startMs;
    // The full size of the download. With 0 no piece counts as the last one, and the spacing alone
    // decides.
    juce::int64 size;
    std::vector<ThrottleStep> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it the struct would be shown as raw bytes.
void PrintTo(const ThrottleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressThrottleTest : public ::testing::TestWithParam<ThrottleCase>
{
};

TEST_P(ProgressThrottleTest, ReportsTheFirstPieceThenEveryEightyMillisecondsAndTheLast)
{
    const auto& c = GetParam();
    // One throttle goes through all the steps of a case. A new one for each step would forget the
    // last report and lose the spacing.
    ProgressThrottle throttle(c.startMs);

    for (const auto& step : c.steps)
        EXPECT_EQ(throttle.shouldReport(step.atMs, step.bytes, c.size), step.reported)
            << "at " << step.atMs << " ms with " << step.bytes << " bytes";
}

// In "Steady" the report at 5000 holds back 5079, which is 79 ms later, and lets 5080 through; the
// count then starts again, so 5159 waits and 5160 is reported. "CounterWraps" starts 32 ms before
// the wrap: 0x2f is 47 ms after it, 79 in all, and 0x30 makes 80. That works only if the
// difference is taken in unsigned 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Timings, ProgressThrottleTest,
    ::testing::Values(
        ThrottleCase { "Steady", 5000, 1000,
                       { { 5000, 100, true }, { 5010, 200, false }, { 5079, 300, false }, { 5080, 400, true },
                         { 5159, 500, false }, { 5160, 600, true } } },
        // The last piece is reported however soon it follows, and more than once if it comes twice.
        ThrottleCase { "LastPieceAlways", 5000, 1000, { { 5000, 500, true }, { 5001, 1000, true }, { 5002, 1000, true } } },
        // A counter that wraps around its 32 bits keeps the spacing.
        ThrottleCase { "CounterWraps", 0xffffffe0u, 1000,
                       { { 0xffffffe0u, 10, true }, { 0xfffffff0u, 20, false }, { 0x0000002fu, 30, false },
                         { 0x00000030u, 40, true } } },
        ThrottleCase { "NoSize", 5000, 0, { { 5000, 10, true }, { 5040, 20, false }, { 5080, 30, true } } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ProgressThrottle, AFastDownloadReportsAtMostTwelveTimesASecond)
{
    // A piece every millisecond for one second.
    ProgressThrottle throttle(0);
    int reports = 0;
    // Both ends are included, so 1001 pieces of one byte arrive and the piece at 1000 ms completes
    // the 1001 bytes.
    for (juce::uint32 ms = 0; ms <= 1000; ++ms)
        reports += throttle.shouldReport(ms, ms + 1, 1001) ? 1 : 0;

    // Reports spaced 80 ms apart fall at 0, 80 and so on up to 960, which makes 13, and the last
    // piece at 1000 ms is reported although only 40 ms have passed: 14.
    EXPECT_LE(reports, 14);
    EXPECT_GE(reports, 12);
}

//==============================================================================
// Names and folders.

struct FileNameCase
{
    const char* address;
    const char* name;
};

class InstallerFileNameTest : public ::testing::TestWithParam<FileNameCase>
{
};

// The product and the version are handed in by the caller, so the address can influence nothing
// but the extension of the name on disk.
TEST_P(InstallerFileNameTest, KeepsOnlyAPlainExtensionOfTheAddress)
{
    const auto& c = GetParam();
    EXPECT_EQ(installerFileName("Kelpmoor", { 1, 1, 0 }, c.address), c.name) << c.address;
}

// The query and the fragment are cut off before the extension is looked for: "amd64.deb?sig=abc#x"
// gives .deb, while "get?file=x.deb" gives none. A double extension such as .tar.gz stays whole,
// without the digits of "1.1" before it, and keeps its case. An extension with shell characters or
// a space, or one that is too long, is dropped altogether rather than shortened or cleaned up.
INSTANTIATE_TEST_SUITE_P(
    Addresses, InstallerFileNameTest,
    ::testing::Values(FileNameCase { "https://d.test/t/Tilvane-1.1.tar.gz", "Kelpmoor-1.1.0-Setup.tar.gz" },
                      FileNameCase { "https://d.test/t/Tilvane-1.1.TAR.xz", "Kelpmoor-1.1.0-Setup.TAR.xz" },
                      FileNameCase { "https://d.test/t/tilvane_1.1_amd64.deb?sig=abc#x", "Kelpmoor-1.1.0-Setup.deb" },
                      FileNameCase { "https://d.test/t/Tilvane.exe", "Kelpmoor-1.1.0-Setup.exe" },
                      FileNameCase { "https://d.test/t/Tilvane", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/t/Tilvane.", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/t/.tar", "Kelpmoor-1.1.0-Setup.tar" },
                      FileNameCase { "https://d.test/t/Tilvane.$(id)", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/t/Tilvane.a b", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/t/Tilvane.verylongextension", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/t/a.deb/..", "Kelpmoor-1.1.0-Setup" },
                      FileNameCase { "https://d.test/get?file=x.deb", "Kelpmoor-1.1.0-Setup" }));

// Gives each test an updates folder inside a temporary folder of its own, so that clearing
// downloads can't reach the user's real cache.
class DownloadFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(updates.createDirectory()); }
    // The temporary file object deletes just its own path when it goes, which does not work for a
    // folder with something in it, so the tree is removed here.
    void TearDown() override { root.getFile().deleteRecursively(); }

    // This only picks an unused path; nothing exists there until SetUp makes the folders.
    juce::TemporaryFile root;
    // Its initialiser reads root, so it has to stay declared after it.
    juce::File updates = root.getFile().getChildFile("Quillfern Updates");
};

TEST_F(DownloadFolderTest, EarlierDownloadsOfThisProductGoAndNothingElse)
{
    // The dash after the product decides: "Kelpmoor-" goes even with nothing after it, and
    // "Kelpmoor-old" goes with its contents, but plain "Kelpmoor" stays, as does the folder of
    // another product.
    for (const auto* name : { "Kelpmoor-1f2e3d", "Kelpmoor-", "Kelpmoor-old/inner", "Saltmarsh-1f2e3d", "Kelpmoor" })
        ASSERT_TRUE(updates.getChildFile(name).createDirectory());
    ASSERT_TRUE(updates.getChildFile("Kelpmoor-1f2e3d/Kelpmoor-1.1-Setup.deb").replaceWithText("x"));
    // Has the right prefix but is a file, so it must survive the clearing.
    ASSERT_TRUE(updates.getChildFile("Kelpmoor-notes.txt").replaceWithText("a file, not a download folder"));

    // A link named like a download goes, but what it points at stays.
    const auto outside = root.getFile().getChildFile("outside");
    ASSERT_TRUE(outside.createDirectory());
    ASSERT_TRUE(outside.getChildFile("keep.txt").replaceWithText("keep"));
    // If the clearing followed the link instead of removing it, keep.txt outside the updates
    // folder would be lost.
    ASSERT_TRUE(outside.createSymbolicLink(updates.getChildFile("Kelpmoor-link"), true));

    deleteEarlierDownloads(updates, "Kelpmoor");

    juce::StringArray left;
    for (const auto& f : updates.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        left.add(f.getFileName());
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with a fixed list.
    left.sort(false);

    EXPECT_EQ(left, (juce::StringArray { "Kelpmoor", "Kelpmoor-notes.txt", "Saltmarsh-1f2e3d" }));
    EXPECT_TRUE(outside.getChildFile("keep.txt").existsAsFile());
}

// The boot this machine runs in and the start of a process, as the kernel tells them: the mark that a download
// folder's name carries of the process it belongs to.
juce::String bootMark()
{
    // The first 8 characters are the group before the first dash of the boot id, so this part of
    // the mark holds no dash itself and a mark can be split at its dashes.
    return juce::File("/proc/sys/kernel/random/boot_id").loadFileAsString().trim().substring(0, 8).toLowerCase();
}

// Builds the text "boot-pid-start" for a running process. A startOffset of -1 gives the mark of a
// process that had the same pid but started one clock tick earlier, which is how a test imitates a
// pid that was used again.
juce::String processMark(int pid, juce::int64 startOffset = 0)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    juce::StringArray fields;
    // The program's name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last closing bracket. The first one after it is field 3, at index 0,
    // which puts field 22 at index 19.
    fields.addTokens(stat.fromLastOccurrenceOf(")", false, false), " ", {});
    fields.removeEmptyStrings();
    // The fields after the name begin with the third; the start time is the 22nd.
    return bootMark() + "-" + juce::String(pid) + "-" + juce::String(fields[19].getLargeIntValue() + startOffset);
}

// Starts a program without a shell and gives its pid, or 0 if it could not be started. The first
// argument is the name the program sees for itself. The child belongs to the caller, who has to
// wait for it.
int spawnProgram(const char* path, std::vector<const char*> arguments)
{
    // The argument array must end with a null pointer; the vector is a copy, so the caller's list
    // is not changed.
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, path, nullptr, nullptr, const_cast<char**>(arguments.data()), environ) != 0)
        return 0;
    return pid;
}

TEST_F(DownloadFolderTest, OnlyFoldersOfProcessesThatAreGoneAreCleared)
{
    // Stands for another program that still holds a download. It sleeps for a minute, far longer
    // than the test needs, and is killed once the folders have been listed.
    const int live = spawnProgram("/bin/sleep", { "sleep", "60" });
    ASSERT_GT(live, 0);
    // This one ends at once and is waited for below, because a process that nobody has waited for
    // keeps its entry under /proc and would still look present.
    const int gone = spawnProgram("/bin/true", { "true" });
    ASSERT_GT(gone, 0);
    int status = 0;
    ::waitpid(gone, &status, 0);

    // The mark has to be read while the process runs, since its start time comes from its entry
    // under /proc.
    const auto ofLiveProcess = "Kelpmoor-1a2b-" + processMark(live);
    ASSERT_TRUE(updates.getChildFile(ofLiveProcess).createDirectory());
    ASSERT_TRUE(updates.getChildFile(ofLiveProcess + "/Kelpmoor-1.1-Setup.deb").replaceWithText("verified"));

    // Each of these folders must go, and each differs from the kept one in a single respect. In
    // the folder of another boot the pid and start time are those of the live process, so only the
    // boot part can give it away; the choice between zeros and ones makes sure that part differs
    // from this machine's.
    for (const auto& name : {
             // The pid now belongs to a process that started later: the one that made the folder is gone.
             "Kelpmoor-2b3c-" + processMark(live, -1),
             "Kelpmoor-3c4d-" + bootMark() + "-" + juce::String(gone) + "-1234",
             // A folder of another boot.
             "Kelpmoor-4d5e-" + juce::String(bootMark() == "00000000" ? "11111111" : "00000000") + "-"
                 + processMark(live).fromFirstOccurrenceOf("-", false, false),
             // Of this process, and no checker holds it.
             "Kelpmoor-5e6f-" + processMark(::getpid()),
             // Of an earlier build, which named no process.
             juce::String("Kelpmoor-1f2e3d") })
        ASSERT_TRUE(updates.getChildFile(name).createDirectory());

    deleteEarlierDownloads(updates, "Kelpmoor");

    juce::StringArray left;
    for (const auto& f : updates.findChildFiles(juce::File::findDirectories, false, "*"))
        left.add(f.getFileName());

    ::kill(live, SIGKILL);
    ::waitpid(live, &status, 0);

    // Exactly one folder may be left, so the joined text is just its name; a wrongly kept folder
    // would show up by name in the failure.
    EXPECT_EQ(left.joinIntoString(", "), ofLiveProcess);
    EXPECT_TRUE(updates.getChildFile(ofLiveProcess + "/Kelpmoor-1.1-Setup.deb").existsAsFile());
}

TEST_F(DownloadFolderTest, AFreshFolderIsMadeEachTimeAndTheUpdatesFolderWithIt)
{
    // Neither this folder nor its parent exists yet, so the first call has to make the whole path.
    const auto missing = root.getFile().getChildFile("not yet/Quillfern Updates");
    // Both folders are made for one owner, since the hold on a folder belongs to the owner: making
    // the second moves the hold away from the first.
    const auto owner = newDownloadOwner();
    const auto first = createDownloadFolder(missing, "Kelpmoor", owner);
    const auto second = createDownloadFolder(missing, "Kelpmoor", owner);

    for (const auto& folder : { first, second })
    {
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_EQ(folder.getParentDirectory(), missing);
        const auto name = folder.getFileName();
        EXPECT_TRUE(name.startsWith("Kelpmoor-")) << name;
        // A random number, then the process it belongs to.
        const auto number = name.fromFirstOccurrenceOf("-", false, false).upToFirstOccurrenceOf("-", false, false);
        // Lower-case hex without padding. The check for a leading 0 also rules out the number zero
        // itself.
        EXPECT_TRUE(number.isNotEmpty() && number.containsOnly("0123456789abcdef") && ! number.startsWith("0")) << name;
        // The whole layout is product, number, boot, pid and start time. The last three let a
        // later clearing tell whether the process that made the folder still runs.
        EXPECT_EQ(name, "Kelpmoor-" + number + "-" + processMark(::getpid()));
    }

    EXPECT_NE(first, second);

    // The owner holds only its latest folder: the first goes with the next clearing, the second stays.
    deleteEarlierDownloads(missing, "Kelpmoor");
    EXPECT_FALSE(first.exists());
    EXPECT_TRUE(second.isDirectory());
    releaseDownloads(owner);
}

TEST(DefaultUpdatesFolder, IsInTheUsersCacheFolder)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const tilvane::test::ScopedEnvironment cacheHome("XDG_CACHE_HOME", std::string("/var/cache-of-tester"));
    EXPECT_EQ(defaultUpdatesFolder(), juce::File("/var/cache-of-tester/Quillfern Updates"));

    // A relative cache home is not a cache home.
    cacheHome.set(std::string("relative/cache"));
    EXPECT_EQ(defaultUpdatesFolder(), home.getChildFile(".cache/Quillfern Updates"));

    // With no variable at all the answer is the same as for a relative one: .cache in the home
    // folder.
    cacheHome.set(std::nullopt);
    EXPECT_EQ(defaultUpdatesFolder(), home.getChildFile(".cache/Quillfern Updates"));
}

//==============================================================================
// The proof that a file is the listed one.

struct VerifyCase
{
    const char* name;
    std::string content;        // what is on disk
    juce::int64 listedSize;
    juce::String listedSha256;
    // Comes before exists: a folder is made in the file's place, and the content is not written.
    bool asFolder;
    // With this and asFolder both false nothing is put on disk, so the path is missing.
    bool exists;
    bool verified;
};

void PrintTo(const VerifyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Its 150000 bytes are the size written out in the cases below, and the altered, longer and
// shorter contents are all derived from it.
const std::string listedContent = loopback::bodyOf(150000);

class VerifyDownloadTest : public DownloadFolderTest, public ::testing::WithParamInterface<VerifyCase>
{
};

TEST_P(VerifyDownloadTest, PassesOnlyTheListedFile)
{
    const auto& c = GetParam();
    const auto file = updates.getChildFile("Kelpmoor-1.1-Setup.tar.gz");

    if (c.asFolder)
    {
        ASSERT_TRUE(file.createDirectory());
    }
    else if (c.exists)
    {
        ASSERT_TRUE(file.replaceWithData(c.content.data(), c.content.size()));
    }

    // Only the size and the checksum are filled in; they are what the file is compared with.
    PlatformInstaller listed;
    listed.size = c.listedSize;
    listed.sha256 = c.listedSha256;

    EXPECT_EQ(verifyDownload(file, listed), c.verified);
}

// "OneByteChanged" keeps the size, so only the checksum can refuse it. "AFolder" lists size 0 and
// the checksum of nothing, so that neither number can be the reason for the refusal: it must come
// from the path not being a file. An empty listed checksum refuses the file instead of skipping
// the comparison, and upper-case hex counts as equal.
INSTANTIATE_TEST_SUITE_P(
    Files, VerifyDownloadTest,
    ::testing::Values(
        VerifyCase { "Listed", listedContent, 150000, sha256Of(listedContent), false, true, true },
        VerifyCase { "ListedInUpperCase", listedContent, 150000, sha256Of(listedContent).toUpperCase(), false, true,
                     true },
        VerifyCase { "OneByteChanged", std::string(listedContent).replace(70000, 1, "#"), 150000,
                     sha256Of(listedContent), false, true, false },
        VerifyCase { "OneByteMore", listedContent + "x", 150000, sha256Of(listedContent), false, true, false },
        // The size is checked first, so a file of another size is refused even with its own checksum.
        VerifyCase { "ShorterWithItsOwnChecksum", listedContent.substr(0, 149999), 150000,
                     sha256Of(listedContent.substr(0, 149999)), false, true, false },
        VerifyCase { "Missing", listedContent, 150000, sha256Of(listedContent), false, false, false },
        VerifyCase { "AFolder", "", 0, sha256Of(""), true, false, false },
        VerifyCase { "NoListedChecksum", listedContent, 150000, {}, false, true, false }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(DownloadFolderTest, HashingStopsWhenTheJobMustEnd)
{
    const auto file = updates.getChildFile("Kelpmoor-1.1-Setup.tar.gz");
    // Large enough to be read in at least four pieces; a smaller file could be hashed to the end
    // before the stop below is reached.
    const auto content = loopback::bodyOf(1000000);
    ASSERT_TRUE(file.replaceWithData(content.data(), content.size()));

    PlatformInstaller listed;
    listed.size = 1000000;
    listed.sha256 = sha256Of(content);

    int asked = 0;
    // The callback says no three times and yes on the fourth call, so three pieces are hashed and
    // then the check gives false, although the file is the listed one.
    EXPECT_FALSE(verifyDownload(file, listed, [&] { return ++asked > 3; }));
    EXPECT_EQ(asked, 4) << "the stop is asked before each piece";
    // The same file passes when nothing stops the job, which shows that the false above came from
    // the stop and not from the content.
    EXPECT_TRUE(verifyDownload(file, listed, [] { return false; }));
}

//==============================================================================
// Downloads through the checker, from a loopback server.

class InstallerDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a checker that was never made is
        // not used.
        if (! bench.serverRunning())
            GTEST_SKIP() << "no loopback socket available";
        checker = bench.makeChecker();
    }

    // The checker offers this installer, as a check of a list allowing the given hosts would leave it.
    void offer(juce::int64 size, const juce::String& sha256, const juce::StringArray& hosts = { listedHost })
    {
        offerInstaller(*checker, size, sha256, hosts);
        ASSERT_EQ(checker->getState(), State::updateAvailable);
    }

    // Pumps messages while it waits, since the checker's state moves on through the message
    // thread. It waits out both working states because one job goes from downloading to verifying;
    // waiting for the first alone would return half way.
    bool waitWhileWorking()
    {
        return UpdateBench::pumpUntil([this] {
            return checker->getState() != State::downloading && checker->getState() != State::verifying;
        });
    }

    // Serves the content and downloads it as the listed installer; gives the state it ends in.
    State download(const std::string& content)
    {
        bench.serve(installerPath, loopback::answer(200, "OK", content));
        // Size and checksum are computed from the very content that is served, so a download by
        // this helper is expected to verify.
        offer(static_cast<juce::int64>(content.size()), sha256Of(content));
        checker->performPrimaryAction();
        // The state must change inside the call, before any message is pumped. If it still were
        // updateAvailable here, waitWhileWorking would return at once with nothing done.
        EXPECT_EQ(checker->getState(), State::downloading);
        EXPECT_TRUE(waitWhileWorking());
        return checker->getState();
    }

    UpdateBench bench;
    // Declared after the bench, so it is destroyed before it and the bench that made it is still
    // there while the checker shuts down.
    std::unique_ptr<UpdateChecker> checker;
};

const juce::String didNotFinish { "The download didn't finish" };
// Also tells InstallerLaunchTest which message to expect: this title goes with a deleted file, the
// other one with a file that is kept.
const juce::String notVerifiedTitle { "The download could not be verified" };
const juce::String notVerifiedText { "It did not match the signed update information, so it was deleted and not opened. "
                                     "Try again, or get the installer from the download page." };

juce::String notDownloaded(const juce::String& reason)
{
    return "The update could not be downloaded (" + reason
           + "). Nothing was installed. Try again, or get the installer from the download page.";
}

// Goes through the primary action three times: the first downloads and verifies, the second
// verifies again and launches, the third closes the overlay.
TEST_F(InstallerDownloadTest, AListedInstallerIsDownloadedVerifiedAndStartedOnRequest)
{
    const auto content = loopback::bodyOf(300000);
    ASSERT_EQ(download(content), State::readyToInstall);

    const juce::File file(checker->getDownloadedFile());
    EXPECT_EQ(file.getFileName(), checker->getProductId() + "-1.1-Setup.tar.gz");
    // Two levels up is the updates folder, because each download lies in a folder of its own
    // inside it.
    EXPECT_EQ(file.getParentDirectory().getParentDirectory(), bench.updatesFolder);
    juce::MemoryBlock onDisk;
    ASSERT_TRUE(file.loadFileAsData(onDisk));
    EXPECT_EQ(onDisk, juce::MemoryBlock(content.data(), content.size()));

    // The last progress report carries the full size.
    EXPECT_EQ(checker->getBytesDownloaded(), 300000);
    EXPECT_DOUBLE_EQ(checker->getProgress(), 1.0);
    EXPECT_TRUE(bench.launched.empty()) << "nothing starts before the user asks";

    checker->performPrimaryAction();
    // The second action begins with a new check of the file and not with the launch, and it says
    // so before it returns.
    EXPECT_EQ(checker->getState(), State::verifying);
    ASSERT_TRUE(waitWhileWorking());

    EXPECT_EQ(checker->getState(), State::installerOpen);
    ASSERT_EQ(bench.launched.size(), 1u);
    EXPECT_EQ(bench.launched[0], file);
    EXPECT_TRUE(file.existsAsFile()) << "a started installer stays until the next download";

    checker->performPrimaryAction();
    EXPECT_EQ(checker->getState(), State::hidden);
}

struct FailedDownloadCase
{
    const char* name;
    // The answer as it goes over the connection. An empty one stands for a server that gives no
    // HTTP answer.
    std::string reply;
    juce::int64 listedSize;
    juce::String listedSha256;
    juce::String title;
    juce::String message;
};

void PrintTo(const FailedDownloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedDownloadTest : public InstallerDownloadTest, public ::testing::WithParamInterface<FailedDownloadCase>
{
};

TEST_P(FailedDownloadTest, LeavesNothingBehindAndStartsNothing)
{
    const auto& c = GetParam();
    bench.serve(installerPath, c.reply);
    offer(c.listedSize, c.listedSha256);

    checker->performPrimaryAction();
    ASSERT_TRUE(waitWhileWorking());

    EXPECT_EQ(checker->getState(), State::message);
    EXPECT_EQ(checker->getTitle(), c.title);
    EXPECT_EQ(checker->getMessage(), c.message);
    EXPECT_TRUE(checker->getDownloadedFile().isEmpty());
    // The text after << is evaluated only when the check fails, so there is a first folder to name
    // whenever it is reached.
    EXPECT_TRUE(bench.downloadFolders().isEmpty()) << bench.downloadFolders()[0].getFullPathName();

    // Not even a later primary action starts anything: it opens the download page.
    checker->performPrimaryAction();
    EXPECT_TRUE(bench.launched.empty());
    EXPECT_EQ(bench.pagesOpened, juce::StringArray { "https://quillfern.test" });
}

const std::string thousand = loopback::bodyOf(1000);

// "TenBytesShort" announces 1000 bytes but sends 990, so it fails as an incomplete transfer before
// any checksum matters. "LargerThanListed" is a complete and valid answer of 2000 bytes, refused
// because the list says 1000. In "WrongChecksum" the size is right, so it alone gets as far as the
// verification and its different title.
INSTANTIATE_TEST_SUITE_P(
    Downloads, FailedDownloadTest,
    ::testing::Values(
        FailedDownloadCase { "TenBytesShort", loopback::answer(200, "OK", loopback::bodyOf(990), {}, 1000), 1000,
                             sha256Of(thousand), didNotFinish,
                             notDownloaded("the download stopped part way (990 of 1000 bytes)") },
        FailedDownloadCase { "LargerThanListed", loopback::answer(200, "OK", loopback::bodyOf(2000)), 1000,
                             sha256Of(thousand), didNotFinish,
                             notDownloaded("the download is larger than the update list says") },
        FailedDownloadCase { "NotFound", loopback::answer(404, "Not Found", ""), 1000, sha256Of(thousand),
                             didNotFinish, notDownloaded("the update server answered 404") },
        FailedDownloadCase { "NoAnswer", "", 1000, sha256Of(thousand), didNotFinish,
                             notDownloaded("no answer from the update server (are you online?)") },
        // The right size with another checksum is never opened.
        FailedDownloadCase { "WrongChecksum", loopback::answer(200, "OK", thousand), 1000,
                             sha256Of(loopback::bodyOf(999) + "!"), notVerifiedTitle, notVerifiedText }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(InstallerDownloadTest, AnAddressTheListDoesNotAllowIsRefusedBeforeAnythingHappens)
{
    // An ordinary download would clear a folder with this name, so finding it afterwards shows
    // that the refusal comes before the clearing.
    ASSERT_TRUE(bench.updatesFolder.getChildFile("Kelpmoor-1f2e3d").createDirectory());
    bench.serve(installerPath, loopback::answer(200, "OK", thousand));
    // The list allows just this other host, so the offered installer's own address is not among
    // the allowed ones.
    offer(1000, sha256Of(thousand), { "mirror.quillfern.test" });

    checker->performPrimaryAction();
    ASSERT_TRUE(waitWhileWorking());

    EXPECT_EQ(checker->getState(), State::message);
    EXPECT_EQ(checker->getTitle(), "Download refused");
    EXPECT_EQ(checker->getMessage(), "The installer's address is not one we trust.");
    EXPECT_EQ(bench.requestCount(), 0u);
    ASSERT_EQ(bench.downloadFolders().size(), 1) << "earlier downloads are not touched";
    EXPECT_EQ(bench.downloadFolders()[0].getFileName(), "Kelpmoor-1f2e3d");
}

TEST_F(InstallerDownloadTest, ASecondDownloadReplacesTheFirstAndLeavesOtherProductsAlone)
{
    const auto other = bench.updatesFolder.getChildFile("Saltmarsh-77");
    ASSERT_TRUE(other.createDirectory());

    ASSERT_EQ(download(thousand), State::readyToInstall);
    const juce::File first(checker->getDownloadedFile());

    const auto content = loopback::bodyOf(2000);
    ASSERT_EQ(download(content), State::readyToInstall);
    const juce::File second(checker->getDownloadedFile());

    EXPECT_FALSE(first.getParentDirectory().exists());
    EXPECT_TRUE(second.existsAsFile());
    EXPECT_TRUE(other.isDirectory());
    // One folder is the second download's and the other is Saltmarsh's; the bench counts the
    // folders of all products.
    EXPECT_EQ(bench.downloadFolders().size(), 2);
}

// Both checkers run in one process, so their folders carry the same process mark. What keeps the
// first download is that its checker still holds it, not that the process is alive.
TEST_F(InstallerDownloadTest, TwoInstancesKeepEachOthersDownloads)
{
    ASSERT_EQ(download(thousand), State::readyToInstall);
    const juce::File first(checker->getDownloadedFile());

    // A second plug-in instance in the same process downloads too.
    auto second = bench.makeChecker();
    const auto content = loopback::bodyOf(2000);
    bench.serve(installerPath, loopback::answer(200, "OK", content));
    offerInstaller(*second, 2000, sha256Of(content));
    second->performPrimaryAction();
    ASSERT_TRUE(UpdateBench::pumpUntil([&] {
        return second->getState() != State::downloading && second->getState() != State::verifying;
    }));
    ASSERT_EQ(second->getState(), State::readyToInstall);
    // Kept as a file of its own because the checker that knows the path is destroyed further down.
    const juce::File secondFile(second->getDownloadedFile());

    EXPECT_TRUE(first.existsAsFile()) << "the first instance's verified installer is gone";
    EXPECT_EQ(bench.downloadFolders().size(), 2);

    // The first instance still opens its own installer.
    checker->performPrimaryAction();
    ASSERT_TRUE(waitWhileWorking());
    EXPECT_EQ(checker->getState(), State::installerOpen) << checker->getMessage();
    ASSERT_EQ(bench.launched.size(), 1u);
    EXPECT_EQ(bench.launched[0], first);

    // Once the second instance is gone, its download is the next download's to clear, with the first's own.
    second.reset();
    EXPECT_TRUE(secondFile.existsAsFile()) << "a closed editor leaves its installer where it is";
    // This download clears two folders: the first instance's earlier one, and the second
    // instance's, which nobody holds any more.
    ASSERT_EQ(download(thousand), State::readyToInstall);
    ASSERT_EQ(bench.downloadFolders().size(), 1);
    EXPECT_EQ(bench.downloadFolders()[0], juce::File(checker->getDownloadedFile()).getParentDirectory());
}

struct LaunchCase
{
    const char* name;
    // Run between the download and the launch. Left empty, the file stays as it was downloaded.
    std::function<void(const juce::File&)> changeOnDisk;
    bool launchSucceeds;
    State state;
    juce::String title;
    // Whether the launcher was called at all, even if it then failed: in
    // "TheDesktopDoesNotStartIt" this is true although the state is message.
    bool launched;
    bool keptOnDisk;
};

void PrintTo(const LaunchCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallerLaunchTest : public InstallerDownloadTest, public ::testing::WithParamInterface<LaunchCase>
{
};

TEST_P(InstallerLaunchTest, TheFileIsProvedAgainJustBeforeItStarts)
{
    const auto& c = GetParam();
    ASSERT_EQ(download(thousand), State::readyToInstall);
    const juce::File file(checker->getDownloadedFile());

    // Calling an empty std::function would throw, so the cases without a change are passed over.
    if (c.changeOnDisk)
        c.changeOnDisk(file);
    bench.launchSucceeds = c.launchSucceeds;

    checker->performPrimaryAction();
    ASSERT_TRUE(waitWhileWorking());

    EXPECT_EQ(checker->getState(), c.state);
    EXPECT_EQ(checker->getTitle(), c.title);
    EXPECT_EQ(bench.launched.size(), c.launched ? 1u : 0u);
    // The folder goes together with a file that fails the proof, but stays when only the launch
    // failed, because the message then sends the user to the file.
    EXPECT_EQ(file.getParentDirectory().isDirectory(), c.keptOnDisk);

    // An empty title means that the installer opened, and then there is no message to compare.
    if (c.title == notVerifiedTitle)
    {
        EXPECT_EQ(checker->getMessage(), notVerifiedText);
        EXPECT_TRUE(checker->getDownloadedFile().isEmpty());
    }
    else if (c.title.isNotEmpty())
    {
        EXPECT_EQ(checker->getMessage(), "Linux would not start the installer. It is saved at " + file.getFullPathName()
                                             + " -- you can open it from there, or get it from the download page.");
    }
}

// "SameSizeOtherBytes" can be caught only by hashing again, "GrewByOneByte" already by its size. A
// removed file gets the same title as a changed one, because a missing file can't be proved
// either.
INSTANTIATE_TEST_SUITE_P(
    Launches, InstallerLaunchTest,
    ::testing::Values(
        LaunchCase { "Unchanged", {}, true, State::installerOpen, {}, true, true },
        LaunchCase { "TheDesktopDoesNotStartIt", {}, false, State::message, "The installer didn't open", true, true },
        LaunchCase { "SameSizeOtherBytes",
                     [](const juce::File& f) {
                         // A copy, since thousand is shared with other tests and is also what the
                         // listed checksum was made from.
                         auto bytes = thousand;
                         bytes[500] = '#';
                         f.replaceWithData(bytes.data(), bytes.size());
                     },
                     true, State::message, notVerifiedTitle, false, false },
        LaunchCase { "GrewByOneByte", [](const juce::File& f) { f.appendText("x"); }, true, State::message,
                     notVerifiedTitle, false, false },
        LaunchCase { "Removed", [](const juce::File& f) { f.deleteFile(); }, true, State::message, notVerifiedTitle,
                     false, false }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The build's own launcher with a stand-in for xdg-open on PATH: one that finds no program for the file (it exits 3
// as xdg-open does) leaves the path shown; one that hands the file on opens the installer.
TEST_F(InstallerDownloadTest, TheInstallerCountsAsOpenOnlyWhenTheOpenerSaysSo)
{
    juce::TemporaryFile folderHolder;
    const auto bin = folderHolder.getFile().getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory());
    const auto got = folderHolder.getFile().getChildFile("got.txt");
    // PATH holds this one folder, so an xdg-open installed on the machine can't be found. The
    // script still runs, as it names /bin/sh by its full path.
    const tilvane::test::ScopedEnvironment path("PATH", bin.getFullPathName().toStdString());
    bench.useDesktopOpener = true;

    for (const auto& [exitStatus, state] : { std::pair { 3, State::message }, std::pair { 0, State::installerOpen } })
    {
        const auto opener = bin.getChildFile("xdg-open");
        // The last arguments ask for plain text without a byte order mark and with "\n" line ends;
        // a mark in front of #! or a carriage return after /bin/sh would keep the script from
        // starting.
        ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + got.getFullPathName() + "'\nexit "
                                               + juce::String(exitStatus) + "\n",
                                           false, false, "\n"));
        ASSERT_TRUE(opener.setExecutePermission(true));
        // What is read further down must have been written in this round, not left over from the
        // previous one.
        got.deleteFile();

        ASSERT_EQ(download(thousand), State::readyToInstall);
        const juce::File file(checker->getDownloadedFile());
        checker->performPrimaryAction();
        ASSERT_TRUE(waitWhileWorking());

        EXPECT_EQ(got.loadFileAsString(), file.getFullPathName() + "\n") << "the opener got the installer";
        EXPECT_EQ(checker->getState(), state) << exitStatus;
        EXPECT_TRUE(file.existsAsFile());
        if (state == State::message)
        {
            EXPECT_EQ(checker->getTitle(), "The installer didn't open");
            EXPECT_EQ(checker->getMessage(), "Linux would not start the installer. It is saved at "
                                                 + file.getFullPathName()
                                                 + " -- you can open it from there, or get it from the download page.");
        }
    }
    folderHolder.getFile().deleteRecursively();
}

TEST_F(InstallerDownloadTest, DismissingMidDownloadCancelsItAndLeavesNothing)
{
    // Half the installer, then the server keeps the connection open without sending more.
    bench.serve(installerPath, loopback::Reply { loopback::answer(200, "OK", loopback::bodyOf(100000), {}, 200000),
                                                 false, true });
    offer(200000, sha256Of(loopback::bodyOf(200000)));

    checker->performPrimaryAction();
    // Waits for the first progress report, so the dismissal comes when the body is under way and
    // there is a folder on disk to remove.
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return checker->getBytesDownloaded() > 0; }));
    EXPECT_EQ(checker->getState(), State::downloading);
    ASSERT_EQ(bench.downloadFolders().size(), 1);

    const auto started = juce::Time::getMillisecondCounter();
    // The folder must be gone when this returns, with no messages pumped in between, so dismiss
    // has to wait for the job to end. The time limit shows that it doesn't wait for the silent
    // server.
    checker->dismiss();
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 2000u);

    EXPECT_EQ(checker->getState(), State::hidden);
    EXPECT_FALSE(checker->getOverlay()->isVisible());
    EXPECT_TRUE(bench.downloadFolders().isEmpty()) << "the cancelled job removes its folder before it ends";

    // Gives a late message from the cancelled job time to arrive; it must not bring the overlay
    // back.
    UpdateBench::pump(200);
    EXPECT_EQ(checker->getState(), State::hidden) << "no message follows a cancel";
    EXPECT_TRUE(bench.launched.empty());
}

TEST_F(InstallerDownloadTest, ClosingTheEditorMidDownloadLeavesNothing)
{
    bench.serve(installerPath, loopback::Reply { loopback::answer(200, "OK", loopback::bodyOf(100000), {}, 200000),
                                                 false, true });
    offer(200000, sha256Of(loopback::bodyOf(200000)));

    checker->performPrimaryAction();
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return checker->getBytesDownloaded() > 0; }));

    // Destroys the checker while its job is still waiting for the second half of the body.
    checker.reset();
    // Delivers whatever the job had already posted, now that the checker it was meant for is gone.
    UpdateBench::pump(100);
    EXPECT_TRUE(bench.downloadFolders().isEmpty());
    EXPECT_TRUE(bench.launched.empty());
}

//==============================================================================
// Starting a program without a shell.

TEST(StartDetached, HandsEveryArgumentOverAsItIs)
{
    const juce::File touch("/usr/bin/touch");
    if (! touch.existsAsFile())
        GTEST_SKIP() << "no touch program";

    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE(folder.createDirectory());

    // Text that a shell would expand, split or end.
    const juce::String name = "a b;$(touch pwned)`touch pwned2`\"'|&>x";
    const auto target = folder.getChildFile(name);

    ASSERT_TRUE(startDetached({ touch.getFullPathName(), target.getFullPathName() }));

    // startDetached does not wait for the program, so the file is looked for every 10 ms for up to
    // 5 seconds.
    for (int i = 0; i < 500 && ! target.existsAsFile(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_TRUE(target.existsAsFile());
    juce::StringArray made;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        made.add(f.getFileName());
    // The folder may hold exactly this name. Had the argument been split at its first space, a
    // file called "a" would be here instead.
    EXPECT_EQ(made, juce::StringArray { name });
    folder.deleteRecursively();
}

TEST(StartDetached, ReportsAProgramThatCannotStart)
{
    // A program that can't be started must be reported to the caller, not just end unseen in the
    // child.
    EXPECT_FALSE(startDetached({ "/nonexistent/opener", "x" }));
    EXPECT_FALSE(startDetached({ "touch", "x" })) << "only an absolute program path is run";
    EXPECT_FALSE(startDetached({}));

    // A newly written file has no execute permission, so this is a valid script that still may not
    // be run.
    const juce::TemporaryFile notAProgram;
    ASSERT_TRUE(notAProgram.getFile().replaceWithText("#!/bin/sh\ntouch pwned\n", false, false, "\n"));
    EXPECT_FALSE(startDetached({ notAProgram.getFile().getFullPathName() })) << "a file that may not be run";
}

TEST(RunOpener, WaitsForTheAnswerAsLongAsItMay)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE(folder.createDirectory());
    // Writes a small shell script with the given body, makes it executable and gives its full
    // path, as only an absolute path is run.
    const auto script = [&](const char* name, const char* body) {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithText(juce::String("#!/bin/sh\n") + body + "\n", false, false, "\n"));
        EXPECT_TRUE(file.setExecutePermission(true));
        return file.getFullPathName();
    };

    EXPECT_TRUE(runOpener({ script("fine", "exit 0") }, 5000));
    EXPECT_FALSE(runOpener({ script("fails", "exit 4") }, 5000));
    // A program ended by a signal has no exit status of its own and must not pass for one that
    // ended with 0.
    EXPECT_FALSE(runOpener({ script("killed", "kill -9 $$") }, 5000));
    EXPECT_FALSE(runOpener({ "/nonexistent/opener" }, 5000));

    // One that still runs when the wait ends holds what it opened in the foreground: it has started.
    const auto started = juce::Time::getMillisecondCounter();
    // The script sleeps for 3 seconds and the wait is 300 ms. The limit of 2500 ms on the next
    // line leaves room for a slow machine but still shows that the script's end was not awaited.
    EXPECT_TRUE(runOpener({ script("stays", "sleep 3") }, 300));
    EXPECT_LT(juce::Time::getMillisecondCounter() - started, 2500u);
    folder.deleteRecursively();
}

// The desktop's opener gets the file or address as its one argument; a stand-in opener on PATH writes down what it
// was given.
struct OpenerCase
{
    const char* name;
    std::vector<const char*> programs; // stand-ins put on PATH
    bool opened;
    // The word TARGET is replaced by the real target before the comparison; empty means that no
    // opener is expected to run.
    juce::String arguments; // what the opener got, one per line
    bool waitForAnswer = false;
    // Counts only together with waitForAnswer; otherwise a program that could be started is
    // enough.
    int exitStatus = 0; // how the stand-ins end once they have written down what they got
};

void PrintTo(const OpenerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Changes PATH for the whole process, so the old value is saved before each test and put back
// after it.
class OpenWithDesktopTest : public ::testing::TestWithParam<OpenerCase>
{
protected:
    void SetUp() override
    {
        savedPath = juce::SystemStats::getEnvironmentVariable("PATH", {});
        ASSERT_TRUE(bin.createDirectory());
    }

    void TearDown() override
    {
        ::setenv("PATH", savedPath.toRawUTF8(), 1);
        folder.getFile().deleteRecursively();
    }

    juce::String savedPath;
    juce::TemporaryFile folder;
    juce::File bin = folder.getFile().getChildFile("bin");
    juce::File got = folder.getFile().getChildFile("got.txt");
};

// PATH begins with a relative entry, which must not keep the search from reaching the absolute
// folder behind it.
TEST_P(OpenWithDesktopTest, HandsTheTargetToTheFirstOpenerFound)
{
    const auto& c = GetParam();
    for (const auto* program : c.programs)
    {
        const auto file = bin.getChildFile(program);
        // Appends one line for each argument, so a split target would show as extra lines, and a
        // second opener that was run as well would add its own lines to the same file.
        ASSERT_TRUE(file.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                             + got.getFullPathName() + "'; done\nexit " + juce::String(c.exitStatus)
                                             + "\n",
                                         false, false, "\n"));
        ASSERT_TRUE(file.setExecutePermission(true));
    }
    ::setenv("PATH", ("relative/bin:" + bin.getFullPathName()).toRawUTF8(), 1);

    const juce::String target = "https://quillfern.test/a b?x=$(touch pwned)&y=`id`";
    EXPECT_EQ(openWithDesktop(target, c.waitForAnswer), c.opened);

    if (c.arguments.isNotEmpty())
    {
        // Without waiting for the answer, openWithDesktop may return before the script has written
        // anything.
        for (int i = 0; i < 500 && ! got.existsAsFile(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The file exists as soon as its first line is being written. For gio that line is "open",
        // so a short pause lets the line with the target follow.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(got.loadFileAsString(), c.arguments.replace("TARGET", target));
    }

    // If a shell had expanded the target, its touch would have left this file in the working
    // directory.
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
    EXPECT_FALSE(bin.getChildFile("pwned").exists());
}

// xdg-open comes first when both are there, and gio needs the word "open" before the target. In
// "XdgOpenWithoutAProgramForIt" gio is on PATH too, yet the expected text holds just the one line
// from xdg-open: once an opener has been found and fails, the next is not tried.
INSTANTIATE_TEST_SUITE_P(
    Openers, OpenWithDesktopTest,
    ::testing::Values(OpenerCase { "XdgOpen", { "xdg-open", "gio" }, true, "TARGET\n" },
                      OpenerCase { "GioWithoutXdgOpen", { "gio" }, true, "open\nTARGET\n" },
                      OpenerCase { "None", {}, false, {} },
                      // Awaiting the answer: only an opener that exits with 0 has handed the file on; xdg-open
                      // exits 3 when no program takes the file.
                      OpenerCase { "XdgOpenThatHandsItOn", { "xdg-open", "gio" }, true, "TARGET\n", true, 0 },
                      OpenerCase { "XdgOpenWithoutAProgramForIt", { "xdg-open", "gio" }, false, "TARGET\n", true, 3 },
                      OpenerCase { "GioThatFails", { "gio" }, false, "open\nTARGET\n", true, 1 },
                      OpenerCase { "NoneAwaited", {}, false, {}, true, 0 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace
