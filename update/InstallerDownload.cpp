#include "update/InstallerDownload.h"

#include "update/UpdateChecker.h"
#include "update/UpdateOverlay.h"

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
 #include <linux/close_range.h>
#endif

namespace quillfern::update
{
namespace
{
constexpr int hashPieceBytes = 65536;
} // namespace

// Gives the location without creating it; createDownloadFolder makes the directory when a download
// begins. An unset or relative XDG_CACHE_HOME falls back to .cache in the home directory.
juce::File defaultUpdatesFolder()
{
    // The cache home must be an absolute path; anything else is ignored as the base directory rules say.
    juce::File cacheHome;
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable("XDG_CACHE_HOME", {});

    if (juce::File::isAbsolutePath(fromEnvironment))
        cacheHome = juce::File(fromEnvironment);
    else
        cacheHome = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");

    return cacheHome.getChildFile("Quillfern Updates");
}

namespace
{
// The first line of a file of the kernel's, or empty text.
juce::String firstLineOf(const juce::String& path)
{
    return juce::File(path).loadFileAsString().upToFirstOccurrenceOf("\n", false, false);
}

// Eight hexadecimal digits of the boot id: a process id and a start time name a process only within one boot.
const juce::String& bootMark()
{
    static const juce::String mark = [] {
        const auto id = firstLineOf("/proc/sys/kernel/random/boot_id").trim().toLowerCase();
        return id.substring(0, 8).containsOnly("0123456789abcdef") && id.length() >= 8 ? id.substring(0, 8)
                                                                                          : juce::String("0");
    }();
    return mark;
}

// When the process started, in clock ticks after the boot (the 22nd field of its stat file); nothing when there is
// no such process.
std::optional<juce::int64> startOf(juce::int64 pid)
{
    const auto stat = firstLineOf("/proc/" + juce::String(pid) + "/stat");

    // The name in parentheses may hold spaces and parentheses itself; the fields after it begin with the third.
    juce::StringArray fields;
    fields.addTokens(stat.fromLastOccurrenceOf(")", false, false), " ", {});
    fields.removeEmptyStrings();

    if (! stat.containsChar(')') || fields.size() < 20 || ! fields[19].containsOnly("0123456789"))
        return std::nullopt;
    return fields[19].getLargeIntValue();
}

struct ProcessMark
{
    juce::String boot;
    juce::int64 pid = 0;
    juce::int64 start = 0;

    juce::String toString() const { return boot + "-" + juce::String(pid) + "-" + juce::String(start); }
};

const ProcessMark& thisProcess()
{
    static const ProcessMark mark { bootMark(), static_cast<juce::int64>(::getpid()),
                                    startOf(::getpid()).value_or(0) };
    return mark;
}

// The process a download folder's name gives after the product id: "number-boot-pid-start".
std::optional<ProcessMark> processOf(const juce::String& rest)
{
    juce::StringArray parts;
    parts.addTokens(rest, "-", {});

    if (parts.size() != 4 || parts[0].isEmpty() || ! parts[0].containsOnly("0123456789abcdef") || parts[1].isEmpty()
        || ! parts[1].containsOnly("0123456789abcdef"))
        return std::nullopt;

    for (const auto& number : { parts[2], parts[3] })
        if (number.isEmpty() || number.length() > 18 || ! number.containsOnly("0123456789"))
            return std::nullopt;

    return ProcessMark { parts[1], parts[2].getLargeIntValue(), parts[3].getLargeIntValue() };
}

// The download folder that each live checker of this process holds.
std::mutex claimLock;
std::map<DownloadOwner, juce::String>& claims()
{
    static std::map<DownloadOwner, juce::String> held;
    return held;
}

bool isHeldHere(const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard(claimLock);
    for (const auto& [owner, path] : claims())
        if (path == folder.getFullPathName())
            return true;
    return false;
}

bool isHeldByALiveDownload(const juce::File& folder, const juce::String& productId)
{
    if (isHeldHere(folder))
        return true;

    const auto process = processOf(folder.getFileName().substring(productId.length() + 1));
    if (! process || process->boot != bootMark())
        return false;

    // A folder of this process that no checker holds belongs to a checker that is gone.
    if (process->pid == thisProcess().pid)
        return false;

    // The process id may have gone to a process that started later.
    return startOf(process->pid) == process->start;
}
} // namespace

DownloadOwner newDownloadOwner()
{
    static std::atomic<DownloadOwner> next { 1 };
    return next++;
}

void releaseDownloads(DownloadOwner owner)
{
    const std::lock_guard<std::mutex> guard(claimLock);
    claims().erase(owner);
}

void deleteEarlierDownloads(const juce::File& updatesFolder, const juce::String& productId)
{
    if (! updatesFolder.isDirectory())
        return;

    for (const auto& folder :
         updatesFolder.findChildFiles(juce::File::findDirectories, false, productId + "-*"))
        if (! isHeldByALiveDownload(folder, productId))
            folder.deleteRecursively();
}

juce::File createDownloadFolder(const juce::File& updatesFolder, const juce::String& productId, DownloadOwner owner)
{
    updatesFolder.createDirectory();

    juce::Random random;
    random.setSeedRandomly();

    // The folder is held before it exists, so that no clearing in another checker sees it unheld.
    const std::lock_guard<std::mutex> guard(claimLock);

    juce::File folder;
    do
        folder = updatesFolder.getChildFile(productId + "-" + juce::String::toHexString(random.nextInt64()) + "-"
                                            + thisProcess().toString());
    while (folder.exists());

    claims()[owner] = folder.getFullPathName();
    folder.createDirectory();
    return folder;
}

// Builds the name on disk from the product and version, taking nothing but a plain extension from
// the address. The query and fragment are cut first, so a slash inside them cannot be mistaken for
// the last path separator.
juce::String installerFileName(const juce::String& productId, const std::vector<int>& version,
                               const juce::String& address)
{
    const auto fileName = address.upToFirstOccurrenceOf("?", false, false)
                              .upToFirstOccurrenceOf("#", false, false)
                              .fromLastOccurrenceOf("/", false, false);

    // Only plain extensions are kept: letters and digits, one part, or two after ".tar".
    const auto plain = [](const juce::String& part) {
        return part.isNotEmpty() && part.length() <= 10
               && part.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    };

    juce::String extension;
    const auto last = fileName.fromLastOccurrenceOf(".", false, false);

    // The dot test matters because fromLastOccurrenceOf gives the whole text when there is no dot:
    // a file called "installer" would otherwise gain the extension ".installer".
    if (fileName.containsChar('.') && plain(last))
    {
        extension = "." + last;
        // For "Tilvane-1.1-linux-x64.tar.gz", last is "gz" and the stem ends in ".tar", so the
        // extension becomes ".tar.gz". A bare ".tar.gz" has a stem of just four characters and
        // keeps ".gz".
        const auto stem = fileName.dropLastCharacters(last.length() + 1);
        if (stem.endsWithIgnoreCase(".tar") && stem.length() > 4)
            extension = stem.getLastCharacters(4) + extension;
    }

    return productId + "-" + versionToString(version) + "-Setup" + extension;
}

// Gives true when the file has the listed size and SHA-256. A stop request also gives false, so
// callers must test for their own exit before they report a mismatch.
bool verifyDownload(const juce::File& file, const PlatformInstaller& expected, const std::function<bool()>& shouldStop)
{
    // The cheap size test comes first and spares hashing a file that cannot match.
    if (! file.existsAsFile() || file.getSize() != expected.size)
        return false;

    juce::FileInputStream in(file);
    if (! in.openedOk())
        return false;

    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);

    juce::HeapBlock<unsigned char> piece(hashPieceBytes);
    juce::int64 total = 0;

    for (;;)
    {
        if (shouldStop && shouldStop())
            return false;

        // End of file and a read error both end the loop; the total below tells them apart. A file
        // of 150000 bytes arrives as 65536, 65536 and 18928 bytes, then 0.
        const auto got = in.read(piece.get(), hashPieceBytes);
        if (got <= 0)
            break;

        crypto_hash_sha256_update(&hash, piece.get(), static_cast<unsigned long long>(got));
        total += got;
    }

    // A file that changed size while it was read is not the listed one.
    if (total != expected.size)
        return false;

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);

    // Group size 0 leaves out spaces between the bytes, giving 64 lower-case digits; the listed
    // digest is lower-cased to match.
    return juce::String::toHexString(digest, static_cast<int>(sizeof(digest)), 0) == expected.sha256.toLowerCase();
}

//==============================================================================
namespace
{
// What the report pipe carries from the started program's side: that its exec failed (with the errno), or, when
// its answer is awaited, how it ended (its wait status).
struct OpenerReport
{
    enum Kind : int
    {
        execFailed = 1,
        ended = 2
    };

    int kind = 0;
    int value = 0;
};

void writeReport(int fd, int kind, int value) noexcept
{
    const OpenerReport report { kind, value };
    [[maybe_unused]] const auto written = ::write(fd, &report, sizeof(report));
}

// Reads one report, or nothing when the pipe closes first. With a deadline (waitMs >= 0) it gives up once that
// passes or once the calling thread is asked to stop; timedOut then says which.
bool readReport(int fd, OpenerReport& report, int waitMs, bool& timedOut)
{
    timedOut = false;
    const auto start = juce::Time::getMillisecondCounter();
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&report);

    while (got < sizeof(report))
    {
        if (waitMs >= 0)
        {
            if (juce::Thread::currentThreadShouldExit())
                return false;

            const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - start);
            if (elapsed >= waitMs)
            {
                timedOut = true;
                return false;
            }

            pollfd readable { fd, POLLIN, 0 };
            const int ready = ::poll(&readable, 1, juce::jmin(50, waitMs - elapsed));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
        }

        const auto n = ::read(fd, bytes + got, sizeof(report) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }

    return true;
}

// Starts the program detached, in a session of its own and owned by the init process, so that nobody has to reap
// it. With answerWaitMs < 0 it counts as started once it has been executed. Otherwise a process between the two
// waits for it and reports how it ended: it counts as started when it exits with status 0, or when it still runs
// after answerWaitMs (it then runs what it opened in the foreground).
bool launch(const juce::StringArray& arguments, int answerWaitMs)
{
    if (arguments.isEmpty() || ! juce::File::isAbsolutePath(arguments[0]))
        return false;

    // Everything the child needs is made before the fork: between fork and exec only async-signal-safe calls run.
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.emplace_back(argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const bool awaitAnswer = answerWaitMs >= 0;

    // The program's end of the report pipe closes when it has been executed; a failed exec reports its errno first.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();

    if (child < 0)
    {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }

    if (child == 0)
    {
        ::close(report[0]);
        ::setsid();

        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);

        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            ::dup2(devNull, STDIN_FILENO);
            if (devNull > STDERR_FILENO)
                ::close(devNull);
        }

#if defined(CLOSE_RANGE_CLOEXEC)
        // None of the host's own descriptors reach the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif

        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);

        // When the answer is awaited, this process stays to wait for the program and report how it ended.
        pid_t program = 0;
        if (awaitAnswer)
        {
            program = ::fork();
            if (program < 0)
                ::_exit(1);
        }

        if (program == 0)
        {
            action.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &action, nullptr);

            ::execv(argv[0], argv.data());

            writeReport(report[1], OpenerReport::execFailed, errno);
            ::_exit(127);
        }

        int status = 0;
        while (::waitpid(program, &status, 0) < 0)
            if (errno != EINTR)
                ::_exit(1);

        writeReport(report[1], OpenerReport::ended, status);
        ::_exit(0);
    }

    ::close(report[1]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }

    OpenerReport answer;
    bool timedOut = false;
    const bool reported = readReport(report[0], answer, answerWaitMs, timedOut);
    ::close(report[0]);

    if (! WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;

    if (! awaitAnswer)
        return ! reported;

    if (! reported)
        return timedOut;

    return answer.kind == OpenerReport::ended && WIFEXITED(answer.value) && WEXITSTATUS(answer.value) == 0;
}
} // namespace

bool startDetached(const juce::StringArray& arguments)
{
    return launch(arguments, -1);
}

bool runOpener(const juce::StringArray& arguments, int maxWaitMs)
{
    return launch(arguments, juce::jmax(0, maxWaitMs));
}

bool openWithDesktop(const juce::String& fileOrAddress, bool waitForAnswer)
{
    const auto findProgram = [](const char* name) {
        juce::StringArray folders;
        folders.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin"), ":", {});

        for (const auto& folder : folders)
            if (juce::File::isAbsolutePath(folder))
                if (const auto program = juce::File(folder).getChildFile(name); program.existsAsFile())
                    return program.getFullPathName();

        return juce::String();
    };

    juce::StringArray arguments;
    if (const auto xdgOpen = findProgram("xdg-open"); xdgOpen.isNotEmpty())
        arguments = { xdgOpen, fileOrAddress };
    else if (const auto gio = findProgram("gio"); gio.isNotEmpty())
        arguments = { gio, "open", fileOrAddress };
    else
        return false;

    return waitForAnswer ? runOpener(arguments, openerAnswerWaitMs) : startDetached(arguments);
}

//==============================================================================
void UpdateChecker::startDownload()
{
    DownloadRequest request;
    request.checker = this;
    request.installer = installer;
    request.productId = productId;
    request.version = release.version;
    request.urlAllowed = isAllowedUrl(installer.url, allowedHosts);
    request.updatesFolder = services.updatesFolder;
    request.connectTo = services.connectTo;
    request.owner = downloadOwner;

    progress = 0.0;
    bytesDownloaded = 0;
    state = State::downloading;
    updateOverlay();

    startJob([request](Job& j) { runDownloadJob(request, j); });
}

void UpdateChecker::runDownloadJob(const DownloadRequest& request, Job& job)
{
    auto* checker = request.checker;

    if (! request.urlAllowed)
    {
        checker->postToMessageThread(job, [](UpdateChecker& c) { c.showDownloadRefused(); });
        return;
    }

    // The new folder is this checker's before the earlier ones are cleared: its own earlier download goes with the
    // downloads of checkers and processes that are gone, and those of other live checkers stay.
    const auto folder = createDownloadFolder(request.updatesFolder, request.productId, request.owner);
    deleteEarlierDownloads(request.updatesFolder, request.productId);
    const auto file = folder.getChildFile(installerFileName(request.productId, request.version, request.installer.url));

    const auto size = request.installer.size;
    ProgressThrottle throttle(juce::Time::getMillisecondCounter());

    const auto address = request.connectTo ? request.connectTo(request.installer.url) : request.installer.url;
    const auto result = job.fetcher.fetchToFile(address, file, size, [&](juce::int64 bytes) {
        if (job.threadShouldExit())
            return false;

        if (throttle.shouldReport(juce::Time::getMillisecondCounter(), bytes, size))
            checker->postToMessageThread(job, [bytes, size](UpdateChecker& c) {
                c.bytesDownloaded = bytes;
                c.progress = size > 0 ? static_cast<double>(bytes) / static_cast<double>(size) : 0.0;
                c.updateProgress();
            });

        return true;
    });

    if (job.fetcher.isCancelled())
    {
        folder.deleteRecursively();
        return;
    }

    if (result.status != 200 || result.error.isNotEmpty())
    {
        folder.deleteRecursively();
        const auto error = result.error;
        checker->postToMessageThread(job, [error](UpdateChecker& c) {
            c.showMessage("The download didn't finish", "The update could not be downloaded (" + error
                                                             + "). Nothing was installed. Try again, or get the "
                                                               "installer from the download page.");
        });
        return;
    }

    checker->postToMessageThread(job, [](UpdateChecker& c) {
        c.state = State::verifying;
        c.updateOverlay();
    });

    if (verifyDownload(file, request.installer, [&job] { return job.threadShouldExit(); }))
    {
        const auto path = file.getFullPathName();
        checker->postToMessageThread(job, [path](UpdateChecker& c) {
            c.downloadedFile = path;
            c.state = State::readyToInstall;
            c.updateOverlay();
        });
        return;
    }

    folder.deleteRecursively();

    if (! job.threadShouldExit())
        checker->postToMessageThread(job, [](UpdateChecker& c) { c.showVerificationFailure(); });
}

void UpdateChecker::startInstallerLaunch()
{
    const auto path = downloadedFile;
    const auto expected = installer;

    state = State::verifying;
    updateOverlay();

    // The opener is started here too, on the worker, since it is waited for until it has handed the file on.
    startJob([checker = this, path, expected, launcher = services.launchInstaller](Job& j) {
        const juce::File file(path);
        const bool verified = path.isNotEmpty() && verifyDownload(file, expected, [&j] {
                                  return j.threadShouldExit();
                              });

        if (j.threadShouldExit())
            return;

        const bool started = verified && file.existsAsFile() && launcher && launcher(file);

        if (j.threadShouldExit())
            return;

        checker->postToMessageThread(j, [verified, started, path](UpdateChecker& c) {
            c.finishInstallerLaunch(verified, started, path);
        });
    });
}

void UpdateChecker::finishInstallerLaunch(bool verified, bool started, const juce::String& path)
{
    const juce::File file(path);

    if (! verified)
    {
        // Only a folder of our own downloads is ever removed.
        const auto folder = file.getParentDirectory();
        if (path.isNotEmpty() && folder.isAChildOf(services.updatesFolder))
            folder.deleteRecursively();

        downloadedFile.clear();
        showVerificationFailure();
        return;
    }

    if (started)
    {
        state = State::installerOpen;
        updateOverlay();
        return;
    }

    showMessage("The installer didn't open", services.platformName + " would not start the installer. It is saved at "
                                                 + path
                                                 + " -- you can open it from there, or get it from the download page.");
}

void UpdateChecker::showVerificationFailure()
{
    showMessage("The download could not be verified",
                "It did not match the signed update information, so it was deleted and not opened. Try again, or get "
                "the installer from the download page.");
}

void UpdateChecker::showDownloadRefused()
{
    // Nothing has been fetched or deleted when this is shown, as the job tests the address first.
    showMessage("Download refused", "The installer's address is not one we trust.");
}
} // namespace quillfern::update
