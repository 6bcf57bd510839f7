#pragma once

#include "update/UpdateManifest.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace quillfern::update
{
class UpdateChecker;

// The checker a download folder belongs to, one number for each checker of this process. A checker holds at most
// one download folder, its latest; it lets go of it when it goes (releaseDownloads), and the folder stays on disk.
using DownloadOwner = juce::uint64;

// What a download job works on, copied when it starts.
struct DownloadRequest
{
    UpdateChecker* checker = nullptr;
    PlatformInstaller installer;
    juce::String productId;
    std::vector<int> version;   // the listed release's version
    bool urlAllowed = false;    // the installer's address passed the list's allowed hosts before the job started
    juce::File updatesFolder;   // the folder that holds one folder per download
    std::function<juce::String(const juce::String&)> connectTo; // where the checked address is requested from
    DownloadOwner owner = 0;    // the checker that holds the download's folder
};

// The folder that holds the downloads: "Quillfern Updates" in the user's cache folder ($XDG_CACHE_HOME when it is
// an absolute path, else ~/.cache). It is the user's own (the shared temporary folder is not) and holds nothing
// the user needs to keep.
juce::File defaultUpdatesFolder();

// A number for a new checker; releaseDownloads ends its hold on its download folder when it goes.
DownloadOwner newDownloadOwner();
void releaseDownloads(DownloadOwner owner);

// Deletes the folders directly inside the updates folder whose name is the product id, "-" and anything, unless a
// live download holds them: one that a checker of this process holds, or one named for another process that still
// runs (the same process id with the same start, in this boot). Files and other products' folders are left alone.
// Folders of checkers and processes that are gone, and of earlier builds (which named no process), go.
void deleteEarlierDownloads(const juce::File& updatesFolder, const juce::String& productId);

// Creates the updates folder when it is missing and a fresh folder inside it for the owner's download, named the
// product id, "-", a random 64-bit number in hexadecimal, "-" and this process (the first eight digits of the boot
// id, its process id and its start time in clock ticks, each after a "-"). The owner holds it from then on, in
// place of its earlier one. Gives that folder's path even when it could not be created, so that the download that
// follows reports the folder it could not write to.
juce::File createDownloadFolder(const juce::File& updatesFolder, const juce::String& productId, DownloadOwner owner);

// The installer's file name: the product id, "-", the version, "-Setup" and the extension of the address's file
// name when it is a plain one (".deb", ".tar.gz", ...), so that the desktop opens the file with the right program.
juce::String installerFileName(const juce::String& productId, const std::vector<int>& version,
                               const juce::String& address);

// True when the file is exactly the listed installer: a file (not a folder) of the listed size whose SHA-256 is the
// listed one. The file is hashed from disk in pieces; when shouldStop gives true the hashing ends and the answer is
// false.
bool verifyDownload(const juce::File& file, const PlatformInstaller& installer,
                    const std::function<bool()>& shouldStop = {});

// Decides which pieces of a download are reported to the message thread: the first at once, then at most one every
// 80 ms, and always the last one. Times are the framework's millisecond counter, whose wrap does no harm.
class ProgressThrottle
{
public:
    static constexpr juce::uint32 intervalMs = 80;

    explicit ProgressThrottle(juce::uint32 nowMs) noexcept : lastReportMs(nowMs - 1000) {}

    bool shouldReport(juce::uint32 nowMs, juce::int64 bytesSoFar, juce::int64 expectedSize) noexcept
    {
        if (static_cast<juce::uint32>(nowMs - lastReportMs) < intervalMs && bytesSoFar != expectedSize)
            return false;

        lastReportMs = nowMs;
        return true;
    }

private:
    juce::uint32 lastReportMs;
};

// Starts the program (an absolute path, arguments[0]) with the other arguments exactly as given: no shell reads
// them. The program runs detached in a session of its own and is not waited for. True when it was started.
bool startDetached(const juce::StringArray& arguments);

// Starts an opener as startDetached does and waits for its answer, at most maxWaitMs and only while the calling
// thread is not asked to stop. True when it exits with status 0, or when it still runs at the end of the wait
// (it then runs what it opened in the foreground); false when it cannot start, exits with another status or is
// killed, or the thread is asked to stop.
bool runOpener(const juce::StringArray& arguments, int maxWaitMs);

// How long an installer's opener is given to hand the file on. Openers that find no program for a file say so at
// once ("xdg-open" exits 3).
inline constexpr int openerAnswerWaitMs = 5000;

// Opens a file or an address with the desktop's default program (xdg-open, else gio open), without a shell. With
// waitForAnswer (never on the message thread) it is true only once the opener reports that it handed the file on
// (runOpener); otherwise once the opener has started.
bool openWithDesktop(const juce::String& fileOrAddress, bool waitForAnswer = false);
} // namespace quillfern::update
