#pragma once

#include "support/LoopbackServer.h"
#include "update/InstallerDownload.h"
#include "update/UpdateChecker.h"
#include "update/UpdateOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace quillfern::update
{
// Reaches the checker's message-thread steps directly, for states that a served list cannot produce.
struct UpdateCheckerTestAccess
{
    static void handleCheckResult(UpdateChecker& c, const UpdateDecision& decision, const OptionalVersion& os)
    {
        c.handleCheckResult(decision, os);
    }

    static void setAllowedHosts(UpdateChecker& c, const juce::StringArray& hosts) { c.allowedHosts = hosts; }

    // The checker's figures as a state would leave them, then shown.
    struct Shown
    {
        UpdateChecker::State state = UpdateChecker::State::hidden;
        ProductRelease release;
        PlatformInstaller installer;
        juce::String title, message;
        juce::int64 bytesDownloaded = 0;
        double progress = 0.0;
    };

    static void show(UpdateChecker& c, const Shown& s)
    {
        c.state = s.state;
        c.release = s.release;
        c.installer = s.installer;
        c.title = s.title;
        c.message = s.message;
        c.bytesDownloaded = s.bytesDownloaded;
        c.progress = s.progress;
        c.updateOverlay();
    }

    // A progress report of the download, as it reaches the message thread.
    static void report(UpdateChecker& c, juce::int64 bytes, double progress)
    {
        c.bytesDownloaded = bytes;
        c.progress = progress;
        c.updateProgress();
    }
};
} // namespace quillfern::update

namespace updatekit
{
using namespace quillfern::update;

// The host name that the test lists use; requests to it go to the loopback server.
inline const juce::String listedHost { "downloads.quillfern.test" };
inline const juce::String listAddress { "https://downloads.quillfern.test/updates/manifest.json" };
inline const juce::String installerAddress { "https://downloads.quillfern.test/t/Tilvane-1.1-linux-x64.tar.gz" };

inline juce::String sha256Of(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return juce::String::toHexString(digest, static_cast<int>(sizeof(digest)), 0);
}

// A signing key made for this test run only.
struct SigningKeys
{
    Ed25519PublicKey publicKey {};
    std::array<std::uint8_t, 64> secretKey {};

    SigningKeys() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }

    // The outer update list around the payload, signed over the tag, a line feed and the payload.
    juce::String signedList(const juce::String& payload) const
    {
        juce::MemoryBlock message;
        message.append(manifestFormatTag, std::strlen(manifestFormatTag));
        message.append("\n", 1);
        message.append(payload.toRawUTF8(), payload.getNumBytesAsUTF8());

        Ed25519Signature signature {};
        crypto_sign_detached(signature.data(), nullptr, static_cast<const unsigned char*>(message.getData()),
                             message.getSize(), secretKey.data());

        return juce::String("{\"format\": \"") + manifestFormatTag + "\", \"payload\": \""
               + juce::Base64::toBase64(payload.toRawUTF8(), payload.getNumBytesAsUTF8()) + "\", \"signature\": \""
               + juce::Base64::toBase64(signature.data(), signature.size()) + "\"}";
    }
};

// One listed product with at most one installer.
struct ListedRelease
{
    juce::String productId = "Kelpmoor";
    juce::String name = "Tilvane";
    juce::String version = "1.1";
    juce::String notes = "Smoother ROOM changes.";
    juce::String page;
    bool withInstaller = true;
    juce::String platform = "linux-x64";
    juce::String url = installerAddress;
    juce::int64 size = 1000;
    juce::String sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    juce::String minOs;
};

inline juce::String payloadFor(const ListedRelease& r)
{
    auto* installer = new juce::DynamicObject();
    installer->setProperty("url", r.url);
    installer->setProperty("size", r.size);
    installer->setProperty("sha256", r.sha256);
    installer->setProperty("min_os", r.minOs);

    auto* platforms = new juce::DynamicObject();
    if (r.withInstaller)
        platforms->setProperty(r.platform, juce::var(installer));
    else
        delete installer;

    auto* product = new juce::DynamicObject();
    product->setProperty("name", r.name);
    product->setProperty("notes", r.notes);
    product->setProperty("page", r.page);
    product->setProperty("version", r.version);
    product->setProperty("platforms", juce::var(platforms));

    auto* products = new juce::DynamicObject();
    products->setProperty(r.productId, juce::var(product));

    auto* root = new juce::DynamicObject();
    root->setProperty("schema", 1);
    root->setProperty("issued", "2026-12-01T10:00:00Z");
    root->setProperty("allowed_hosts", juce::Array<juce::var> { juce::var(listedHost) });
    root->setProperty("products", juce::var(products));

    return juce::JSON::toString(juce::var(root), true);
}

// Leaves the checker offering an installer of the listed host, as a check of a list allowing the given hosts would.
inline void offerInstaller(UpdateChecker& checker, juce::int64 size, const juce::String& sha256,
                           const juce::StringArray& hosts = { listedHost })
{
    UpdateDecision decision;
    decision.kind = UpdateDecision::Kind::updateAvailable;
    decision.release.name = "Tilvane";
    decision.release.version = { 1, 1 };
    decision.installer.url = installerAddress;
    decision.installer.size = size;
    decision.installer.sha256 = sha256;
    UpdateCheckerTestAccess::handleCheckResult(checker, decision, {});
    UpdateCheckerTestAccess::setAllowedHosts(checker, hosts);
}

// A loopback server that answers by path, a host component for the overlay, a folder for the downloads and the
// checker's services pointed at all of them, with a launcher and a browser that only take notes.
class UpdateBench
{
public:
    UpdateBench()
    {
        // These requests must go straight to the loopback server, never through a proxy of the environment.
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);

        server = std::make_unique<loopback::LoopbackServer>([this](const std::string& request) { return route(request); });
        host.setSize(960, 600);
        updatesFolder = folder.getFile().getChildFile("Quillfern Updates");
    }

    ~UpdateBench()
    {
        // Drops results still queued for checkers that are gone, and lets hung connections go.
        server.reset();
        folder.getFile().deleteRecursively();
    }

    bool serverRunning() const { return server->isRunning(); }

    void serve(const std::string& path, loopback::Reply reply)
    {
        const std::lock_guard<std::mutex> guard(routeLock);
        routes[path] = std::move(reply);
    }

    void serve(const std::string& path, const std::string& answerBytes) { serve(path, loopback::Reply { answerBytes }); }

    void serveList(const juce::String& listText)
    {
        serve("/updates/manifest.json", loopback::answer(200, "OK", listText.toStdString()));
    }

    void serveRelease(const ListedRelease& release) { serveList(keys.signedList(payloadFor(release))); }

    int requestsFor(const std::string& path) const
    {
        int count = 0;
        for (const auto& request : server->requests())
            if (request.rfind("GET " + path + " ", 0) == 0)
                ++count;
        return count;
    }

    size_t requestCount() const { return server->requests().size(); }

    UpdateServices services()
    {
        UpdateServices s;
        s.updateListAddress = listAddress;
        s.websiteAddress = "https://quillfern.test";
        s.publicKey = keys.publicKey;
        s.platformId = "linux-x64";
        s.platformName = "Linux";
        s.osVersion = [this] { return osVersion; };
        const auto base = server->url("");
        s.connectTo = [base](const juce::String& address) {
            return address.replace("https://" + listedHost, base);
        };
        s.updatesFolder = updatesFolder;
        s.launchInstaller = [this](const juce::File& file) {
            launched.push_back(file);
            return useDesktopOpener ? UpdateServices().launchInstaller(file) : launchSucceeds;
        };
        s.openWebPage = [this](const juce::String& address) {
            pagesOpened.add(address);
            return true;
        };
        return s;
    }

    std::unique_ptr<UpdateChecker> makeChecker(const juce::String& version = "1.0.1")
    {
        return std::make_unique<UpdateChecker>("Kelpmoor", version, host, nullptr, services());
    }

    // Runs the message loop until done() holds or the time is up; gives done().
    static bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return done();
    }

    static void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    // The download folders now inside the updates folder.
    juce::Array<juce::File> downloadFolders() const
    {
        return updatesFolder.findChildFiles(juce::File::findDirectories, false, "*");
    }

    SigningKeys keys;
    juce::Component host;
    juce::File updatesFolder;
    OptionalVersion osVersion;
    std::vector<juce::File> launched;
    bool launchSucceeds = true;
    bool useDesktopOpener = false; // launch with the build's own launcher instead of answering launchSucceeds
    juce::StringArray pagesOpened;

private:
    loopback::Reply route(const std::string& request)
    {
        const auto start = request.find(' ');
        const auto end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
        const auto path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);

        const std::lock_guard<std::mutex> guard(routeLock);
        if (const auto found = routes.find(path); found != routes.end())
            return found->second;

        return loopback::Reply { loopback::answer(404, "Not Found", "missing") };
    }

    juce::TemporaryFile folder;
    std::mutex routeLock;
    std::map<std::string, loopback::Reply> routes;
    std::unique_ptr<loopback::LoopbackServer> server;
};
} // namespace updatekit
