#pragma once

#include "update/HttpsFetcher.h"
#include "update/ReleaseChoice.h"
#include "update/UpdateManifest.h"
#include "update/VersionNumber.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillfern::update
{
struct DownloadRequest;

// The update list's name for the installers of a Linux build on the given processor architecture (as the kernel
// names it: "x86_64", "aarch64"), or empty text for an architecture that the list has no installers for; a build
// without a name is offered none.
juce::String linuxPlatformId(const juce::String& machine);

// How the checker reaches the world. The defaults are this build's settings and this platform's services; the
// editor takes them as they are, tests put their own server, folder and launcher in.
struct UpdateServices
{
    UpdateServices();

    juce::String updateListAddress;              // the signed update list (an https address)
    juce::String websiteAddress;                 // the download page when a release names none
    std::optional<Ed25519PublicKey> publicKey;   // the list's key; without one no list is trusted
    juce::String platformId;                     // the key of this platform's installers in the list; empty: none
    juce::String platformName;                   // how the messages name this platform ("Linux")
    std::function<OptionalVersion()> osVersion;  // read on the message thread when a check starts
    // Where a checked address is requested from: the address itself, unless a test sends it to a local server.
    // Every rule (https, allowed hosts, the signature) is applied to the address as listed, never to this one.
    std::function<juce::String(const juce::String& address)> connectTo;
    juce::File updatesFolder;                    // holds one folder per download
    // Called on the worker thread; true only when the installer was handed on and started.
    std::function<bool(const juce::File& installer)> launchInstaller;
    std::function<bool(const juce::String& address)> openWebPage;      // the download page in the browser
};

// The user-started update check: asks the signed update list whether a newer release of this product exists,
// downloads its installer, proves it is the listed file and starts it. One job at a time runs on a worker thread
// of its own; its results come back to the message thread, where everything else of the checker lives. The
// checker shows itself in an overlay that covers the host component (the editor) and follows its size.
class UpdateChecker : private juce::ComponentListener
{
public:
    enum class State : int
    {
        hidden = 0,
        checking = 1,
        upToDate = 2,
        updateAvailable = 3,
        downloading = 4,
        verifying = 5,
        readyToInstall = 6,
        installerOpen = 7,
        message = 8
    };

    class Overlay;

    // The worker thread of one check, download or verification.
    class Job : public juce::Thread
    {
    public:
        using Body = std::function<void(Job&)>;

        Job(Body body, int id);
        ~Job() override;

        void run() override;

        const int id;
        Fetcher fetcher;

    private:
        Body body;

        JUCE_DECLARE_NON_COPYABLE(Job)
    };

    // What a check job works on, copied when it starts; the job reads nothing else of the checker.
    struct CheckRequest
    {
        UpdateChecker* checker = nullptr;
        juce::String updateListAddress;
        std::optional<Ed25519PublicKey> publicKey;
        juce::String platformId;
        OptionalVersion osVersion;
        juce::String productId;
        std::vector<int> installedVersion;
        std::function<juce::String(const juce::String&)> connectTo;
    };

    // productCode is the code name under which the update list lists this product (the build's edition suffix is
    // added to it); version is this build's version text. The overlay covers host; it draws with lookAndFeel when
    // one is given, else with the host's (which it inherits as the host's child).
    UpdateChecker(const juce::String& productCode, const juce::String& version, juce::Component& host,
                  juce::LookAndFeel* lookAndFeel, UpdateServices services = {});
    ~UpdateChecker() override;

    // The editor's one entry point ("Check for updates…"). While a check, download or verification runs, it only
    // shows the overlay again.
    void checkForUpdates();

    // The overlay's two buttons and its Escape key.
    void performPrimaryAction();
    void dismiss();

    State getState() const noexcept { return state; }
    const juce::String& getProductId() const noexcept { return productId; }
    const juce::String& getCurrentVersion() const noexcept { return currentVersion; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    const ProductRelease& getRelease() const noexcept { return release; }
    const PlatformInstaller& getInstaller() const noexcept { return installer; }
    const juce::StringArray& getAllowedHosts() const noexcept { return allowedHosts; }
    const juce::String& getDownloadedFile() const noexcept { return downloadedFile; }
    double getProgress() const noexcept { return progress; }
    juce::int64 getBytesDownloaded() const noexcept { return bytesDownloaded; }
    int getJobId() const noexcept { return jobId; }
    bool isJobRunning() const noexcept { return job != nullptr && job->isThreadRunning(); }
    Overlay* getOverlay() const noexcept { return overlay.get(); }

private:
    friend class Overlay;
    friend struct UpdateCheckerTestAccess;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    void startJob(Job::Body body);
    void cancelJob();
    void postToMessageThread(const Job& job, std::function<void(UpdateChecker&)> function);
    void updateOverlay();
    void updateProgress();
    void handleCheckResult(const UpdateDecision& decision, const OptionalVersion& osVersion);
    void showMessage(const juce::String& newTitle, const juce::String& newMessage);
    bool isBusy() const noexcept;

    // The download, its verification and the launch (InstallerDownload.cpp).
    void startDownload();
    void startInstallerLaunch();
    void finishInstallerLaunch(bool verified, bool started, const juce::String& path);
    void showVerificationFailure();
    void showDownloadRefused();

    static void runCheckJob(const CheckRequest& request, Job& job);
    static void runDownloadJob(const DownloadRequest& request, Job& job);

    const UpdateServices services;
    const juce::String productId;
    const juce::String currentVersion;
    juce::Component& host;
    juce::LookAndFeel* const lookAndFeel;

    State state = State::hidden;
    ProductRelease release;
    PlatformInstaller installer;
    juce::StringArray allowedHosts;
    juce::String downloadedFile;
    double progress = 0.0;
    juce::int64 bytesDownloaded = 0;
    juce::String title, message;

    std::unique_ptr<Overlay> overlay;
    std::unique_ptr<Job> job;
    int jobId = 0;
    const juce::uint64 downloadOwner; // the number under which this checker holds its download folder

    JUCE_DECLARE_WEAK_REFERENCEABLE(UpdateChecker)
    const juce::WeakReference<UpdateChecker> selfReference { this };

    JUCE_DECLARE_NON_COPYABLE(UpdateChecker)
};
} // namespace quillfern::update
