#include "update/UpdateChecker.h"

#include "update/InstallerDownload.h"
#include "update/SafeJson.h"
#include "update/UpdateOverlay.h"
#include "update/UpdateSettings.h"

namespace quillfern::update
{
namespace
{
// The longest time the message thread waits for a worker to end. Thread::stopThread kills a thread
// by force when this runs out, so a job body has to notice its exit flag well before.
constexpr int stopTimeoutMs = 8000;

const char* const checkFailedTitle = "Couldn't check for updates";

const char* const tryAgainAdvice =
    "Check your internet connection and try again, or get the latest version from the download page.";

// The fetch's reasons stand inside the sentence; its own "no answer" would only say the sentence again.
juce::String noAnswerMessage(const juce::String& reason)
{
    if (reason == noAnswerError)
        return juce::String("No answer from the update server. ") + tryAgainAdvice;
    return "No answer from the update server (" + reason + "). " + tryAgainAdvice;
}

juce::String notVerifiedMessage(const juce::String& reason)
{
    return "The update information could not be verified (" + reason
           + "), so nothing was downloaded. Please get the latest version from the download page.";
}

// The processor architecture this build runs on, as the kernel names it; empty for one the update list never names.
const char* thisMachine()
{
#if defined(__x86_64__) && ! defined(__ILP32__)
    return "x86_64";
#elif defined(__aarch64__) && ! defined(__ILP32__)
    return "aarch64";
#else
    return "";
#endif
}
} // namespace

juce::String linuxPlatformId(const juce::String& machine)
{
    if (machine == "x86_64")
        return "linux-x64";
    if (machine == "aarch64")
        return "linux-arm64";
    return {};
}

UpdateServices::UpdateServices()
    : updateListAddress(updateListUrl()),
      websiteAddress(makerWebsiteUrl()),
      publicKey(updatePublicKey()),
      platformId(linuxPlatformId(thisMachine())),
      platformName("Linux"),
      osVersion(getOsVersion),
      connectTo([](const juce::String& address) { return address; }),
      updatesFolder(defaultUpdatesFolder()),
      launchInstaller([](const juce::File& file) { return openWithDesktop(file.getFullPathName(), true); }),
      openWebPage([](const juce::String& address) { return openWithDesktop(address); })
{
}

//==============================================================================
UpdateChecker::Job::Job(Body b, int jobNumber) : juce::Thread("Quillfern updater"), id(jobNumber), body(std::move(b))
{
}

UpdateChecker::Job::~Job()
{
    // The checker stops the thread before it deletes a job; this only covers a job that was never started.
    stopThread(stopTimeoutMs);
}

void UpdateChecker::Job::run()
{
    // Calling an empty std::function would throw on the worker thread.
    if (body)
        body(*this);
}

//==============================================================================
UpdateChecker::UpdateChecker(const juce::String& productCode, const juce::String& version, juce::Component& hostComponent,
                             juce::LookAndFeel* lf, UpdateServices s)
    : services(std::move(s)),
      productId(productCode + productEditionSuffix()),
      currentVersion(version),
      host(hostComponent),
      lookAndFeel(lf),
      downloadOwner(newDownloadOwner())
{
    host.addComponentListener(this);
}

UpdateChecker::~UpdateChecker()
{
    cancelJob();
    host.removeComponentListener(this);

    if (overlay != nullptr)
        host.removeChildComponent(overlay.get());

    // The downloaded installer stays on disk; the next download of any checker may clear it.
    releaseDownloads(downloadOwner);

    // Results still in the message queue find no checker and are dropped.
    masterReference.clear();
    job.reset();
    overlay.reset();
}

// A new check is refused in these states, and dismiss cancels the job only in them.
bool UpdateChecker::isBusy() const noexcept
{
    return state == State::checking || state == State::downloading || state == State::verifying;
}

void UpdateChecker::checkForUpdates()
{
    if (isBusy())
    {
        updateOverlay();
        return;
    }

    // A version that cannot be parsed cannot be compared with a release, so no job is started for
    // it.
    const auto installed = parseVersion(currentVersion);
    if (! installed)
    {
        showMessage(checkFailedTitle, "This build's version (" + currentVersion + ") is not a version number.");
        return;
    }

    // Drops what an earlier check found. With an empty release the button of a failure message
    // opens the general website and not the page of a release from the check before.
    release = {};
    installer = {};
    allowedHosts.clear();
    downloadedFile.clear();

    state = State::checking;
    updateOverlay();

    // The worker gets copies, so later changes to the checker cannot race with it. The checker
    // pointer stays usable because the destructor stops the job before the members go.
    CheckRequest request;
    request.checker = this;
    request.updateListAddress = services.updateListAddress;
    request.publicKey = services.publicKey;
    request.platformId = services.platformId;
    // Without a function the version stays empty, and chooseRelease then skips the test of the
    // lowest system version.
    request.osVersion = services.osVersion ? services.osVersion() : std::nullopt;
    request.productId = productId;
    request.installedVersion = *installed;
    request.connectTo = services.connectTo;

    startJob([request](Job& j) { runCheckJob(request, j); });
}

void UpdateChecker::runCheckJob(const CheckRequest& request, Job& job)
{
    auto* checker = request.checker;
    const auto fail = [&](juce::String failTitle, juce::String failText) {
        checker->postToMessageThread(job, [failTitle, failText](UpdateChecker& c) { c.showMessage(failTitle, failText); });
    };

    // The list itself may come only from its own host.
    if (! isFetchableAddress(request.updateListAddress))
    {
        fail(checkFailedTitle, noAnswerMessage("the update address is not https"));
        return;
    }

    // A build without the list's key can trust no list, so it does not ask for one.
    if (! request.publicKey)
    {
        fail(checkFailedTitle, notVerifiedMessage("this build has no key to check the update list with"));
        return;
    }

    const auto reply = job.fetcher.fetchToMemory(
        request.connectTo ? request.connectTo(request.updateListAddress) : request.updateListAddress, maxManifestBytes);

    if (job.fetcher.isCancelled() || job.threadShouldExit())
        return;

    if (reply.status != 200 || reply.error.isNotEmpty())
    {
        fail(checkFailedTitle, noAnswerMessage(reply.error));
        return;
    }

    // A reply that is not UTF-8 is no update list; the reader then says so.
    const auto list = parseManifest(textFromUtf8(reply.body.getData(), reply.body.getSize()), *request.publicKey);

    if (list.error != ManifestResult::ok)
    {
        fail(checkFailedTitle, notVerifiedMessage(list.message));
        return;
    }

    const auto decision = chooseRelease(list.manifest.products, request.productId, request.installedVersion,
                                        request.platformId, request.osVersion);
    const auto hosts = list.manifest.allowedHosts;
    const auto osVersion = request.osVersion;

    checker->postToMessageThread(job, [decision, hosts, osVersion](UpdateChecker& c) {
        c.allowedHosts = hosts;
        c.handleCheckResult(decision, osVersion);
    });
}

// Runs on the message thread. The release and installer are kept even when nothing is offered,
// because the texts below and the download page button read them.
void UpdateChecker::handleCheckResult(const UpdateDecision& decision, const OptionalVersion& osVersion)
{
    release = decision.release;
    installer = decision.installer;

    const auto v = versionToString(release.version);
    const auto& platform = services.platformName;

    switch (decision.kind)
    {
        // A product missing from the list is shown as up to date. Its release is empty, and the
        // version text made from it above is not used.
        case UpdateDecision::Kind::upToDate:
        case UpdateDecision::Kind::notListed:
            state = State::upToDate;
            break;

        case UpdateDecision::Kind::updateAvailable:
            // Nothing is downloaded yet; that waits for performPrimaryAction.
            state = State::updateAvailable;
            break;

        case UpdateDecision::Kind::noInstaller:
            title = "Version " + v + " is available";
            message = "There is no installer for " + platform + " in this update yet. Please get it from the download page.";
            state = State::message;
            break;

        // With a minimum of "5.15" and a system at 5.10 the text reads "It needs Linux 5.15 or
        // later, and this computer has 5.10." chooseRelease gives this kind only when the system
        // version is known, so the test below just guards the dereference.
        case UpdateDecision::Kind::needsNewerOs:
            title = "Version " + v + " needs a newer " + platform;
            message = "It needs " + platform + " " + installer.minOs + " or later";
            if (osVersion)
                message << ", and this computer has " << versionToString(*osVersion);
            message << ". The version you have keeps working.";
            state = State::message;
            break;
    }

    updateOverlay();
}

void UpdateChecker::showMessage(const juce::String& newTitle, const juce::String& newMessage)
{
    title = newTitle;
    message = newMessage;
    state = State::message;
    updateOverlay();
}

//==============================================================================
void UpdateChecker::startJob(Job::Body body)
{
    // Stops and waits for the previous worker, so two jobs never overlap. With job 3 still held,
    // cancelJob moves the number to 4 and the new job becomes 5, and whatever job 3 posted is
    // dropped.
    cancelJob();
    ++jobId;
    job = std::make_unique<Job>(std::move(body), jobId);
    job->startThread();
}

void UpdateChecker::cancelJob()
{
    // A job that has finished is still held here until the next start or cancel, so null means
    // that there is none to stop.
    if (job == nullptr)
        return;

    // The fetcher's cancel makes a blocked connect or read return at once, so the worker ends well within the wait.
    job->signalThreadShouldExit();
    job->fetcher.cancel();
    job->stopThread(stopTimeoutMs);
    job.reset();
    // Moves the number on even when no new job follows, so that results posted before the worker
    // stopped are ignored when the queue reaches them.
    ++jobId;
}

void UpdateChecker::postToMessageThread(const Job& fromJob, std::function<void(UpdateChecker&)> function)
{
    // Called from the worker. The number is copied because the Job may be deleted before the
    // message runs, and the weak reference is resolved on the message thread, where the checker is
    // also destroyed, so it cannot vanish between the test and the call.
    juce::MessageManager::callAsync([weak = selfReference, id = fromJob.id, fn = std::move(function)] {
        if (auto* checker = weak.get())
            if (checker->jobId == id)
                fn(*checker);
    });
}

//==============================================================================
void UpdateChecker::dismiss()
{
    // This holds the message thread until the worker has ended, which the fetcher's cancel keeps
    // short.
    if (isBusy())
        cancelJob();

    state = State::hidden;

    if (overlay != nullptr)
        overlay->setVisible(false);
}

void UpdateChecker::performPrimaryAction()
{
    switch (state)
    {
        case State::updateAvailable:
            startDownload();
            break;

        case State::readyToInstall:
            startInstallerLaunch();
            break;

        case State::message:
        {
            // parseManifest accepts only an empty page or an https one, so this falls back to the
            // website when the release names no page or when the check failed and the release is
            // empty.
            const auto page = release.page.startsWith("https://") ? release.page : services.websiteAddress;
            if (services.openWebPage)
                services.openWebPage(page);
            dismiss();
            break;
        }

        // In the busy states this makes the button a cancel button, since dismiss ends the job.
        case State::hidden:
        case State::checking:
        case State::upToDate:
        case State::downloading:
        case State::verifying:
        case State::installerOpen:
            dismiss();
            break;
    }
}

// Brings the overlay in line with the state and has to follow each change of it. The overlay is
// created at the first call, so an editor that never checks for updates has none.
void UpdateChecker::updateOverlay()
{
    if (overlay == nullptr)
    {
        overlay = std::make_unique<Overlay>(*this);
        if (lookAndFeel != nullptr)
            overlay->setLookAndFeel(lookAndFeel);
    }

    if (state == State::hidden)
    {
        overlay->setVisible(false);
        return;
    }

    // A child of the host itself, not of its scaled content, so that it keeps its pixel sizes.
    if (overlay->getParentComponent() != &host)
        host.addChildComponent(*overlay);

    // The bounds are set first so that the overlay does not appear at an old size. The false
    // passed to toFront raises it above its siblings without taking the keyboard focus.
    overlay->setBounds(host.getLocalBounds());
    overlay->setVisible(true);
    overlay->toFront(false);
    overlay->refresh();
}

void UpdateChecker::updateProgress()
{
    if (overlay != nullptr)
        overlay->updateProgress();
}

void UpdateChecker::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // A mere move needs nothing, because the overlay's bounds are relative to the host.
    if (&component == &host && wasResized && overlay != nullptr)
        overlay->setBounds(host.getLocalBounds());
}
} // namespace quillfern::update
