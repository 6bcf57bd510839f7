#include "update/InstallerDownload.h"

#include "update/UpdateChecker.h"
#include "update/UpdateOverlay.h"

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

void deleteEarlierDownloads(const juce::File& updatesFolder, const juce::String& productId)
{
    if (! updatesFolder.isDirectory())
        return;

    for (const auto& folder :
         updatesFolder.findChildFiles(juce::File::findDirectories, false, productId + "-*"))
        folder.deleteRecursively();
}

juce::File createDownloadFolder(const juce::File& updatesFolder, const juce::String& productId)
{
    updatesFolder.createDirectory();

    juce::Random random;
    random.setSeedRandomly();

    auto folder = updatesFolder.getChildFile(productId + "-" + juce::String::toHexString(random.nextInt64()));
    if (folder.exists())
        folder = updatesFolder.getNonexistentChildFile(folder.getFileName(), {}, false);

    folder.createDirectory();
    return folder;
}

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

    if (fileName.containsChar('.') && plain(last))
    {
        extension = "." + last;
        const auto stem = fileName.dropLastCharacters(last.length() + 1);
        if (stem.endsWithIgnoreCase(".tar") && stem.length() > 4)
            extension = stem.getLastCharacters(4) + extension;
    }

    return productId + "-" + versionToString(version) + "-Setup" + extension;
}

bool verifyDownload(const juce::File& file, const PlatformInstaller& expected, const std::function<bool()>& shouldStop)
{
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

    deleteEarlierDownloads(request.updatesFolder, request.productId);
    const auto folder = createDownloadFolder(request.updatesFolder, request.productId);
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
    showMessage("Download refused", "The installer's address is not one we trust.");
}
} // namespace quillfern::update
