// The fetcher over real TLS on loopback: a server with each kind of certificate, and the fetcher's request code as
// the update checker uses it. Only a certificate that chains to a trusted CA and names the host it is reached by,
// within its dates, may give an answer.
//
// The test CA is trusted only inside a mount namespace of one thread: the system's CA bundle is covered there by a
// copy that also holds the test CA, so the machine's trust store is never written and nothing else ever trusts the
// test CA. That takes root (CAP_SYS_ADMIN); without root the tests skip, with root they must run.

#include "update/HttpsFetcher.h"
#include "update/UpdateManifest.h"

#include "support/LoopbackScripts.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <atomic>
#include <chrono>

using namespace quillfern::update;

namespace
{
const juce::File certificates { TILVANE_TEST_SUPPORT_DIR "/tls" };
const juce::File systemBundle { "/etc/ssl/certs/ca-certificates.crt" };
const juce::String noAnswer { "no answer from the update server (are you online?)" };

// The loopback HTTPS server of tests/support/tls_server.py with one certificate, serving one body to every GET.
struct TlsServer : loopback::ScriptServer
{
    TlsServer(const juce::String& certificate, const juce::File& body)
        : ScriptServer("tls_server.py", { certificates.getChildFile(certificate).getFullPathName(),
                                          certificates.getChildFile("server-key.pem").getFullPathName(),
                                          body.getFullPathName() })
    {
    }
};

// Runs the function on a thread of its own that sees the system CA bundle with the test CA added. Gives an empty
// text, or what stopped the namespace from being made.
juce::String withTestCaTrusted(const juce::File& bundle, const std::function<void()>& function)
{
    return loopback::withFilesCovered({ { bundle, systemBundle } }, function);
}

bool bundleIsCoveredHere()
{
    return juce::File("/proc/thread-self/mountinfo").loadFileAsString().contains(" " + systemBundle.getFullPathName() + " ");
}

struct TlsCase
{
    const char* name;
    const char* certificate;
    bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

// A folder of the test's own with a CA bundle that trusts the test CA too.
class TrustedCaTest : public ::testing::Test
{
protected:
    void trustTestCa()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "trusting a test CA in a mount namespace of its own needs root";
        ASSERT_TRUE(systemBundle.existsAsFile()) << "the system CA bundle (package ca-certificates) is missing";

        ASSERT_TRUE(systemBundle.loadFileAsData(storeBefore));
        juce::MemoryBlock bundleBytes(storeBefore);
        bundleBytes.append("\n", 1);
        const auto ca = certificates.getChildFile("test-ca.pem").loadFileAsString();
        ASSERT_TRUE(ca.contains("BEGIN CERTIFICATE"));
        bundleBytes.append(ca.toRawUTF8(), ca.getNumBytesAsUTF8());
        ASSERT_TRUE(bundle.replaceWithData(bundleBytes.getData(), bundleBytes.getSize()));
    }

    void SetUp() override
    {
        ASSERT_TRUE(loopback::python().isNotEmpty()) << "python3 is missing";
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override
    {
        if (::geteuid() == 0 && storeBefore.getSize() > 0)
        {
            // The machine's trust store is as it was, and no cover of it is left in this namespace.
            juce::MemoryBlock storeAfter;
            EXPECT_TRUE(systemBundle.loadFileAsData(storeAfter));
            EXPECT_EQ(storeAfter, storeBefore);
            EXPECT_FALSE(bundleIsCoveredHere());
        }
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("tilvane-tls-" + juce::String::toHexString(juce::Random().nextInt64()));
    juce::File bundle = folder.getChildFile("ca-bundle.crt");
    juce::File body = folder.getChildFile("body.bin");
    juce::MemoryBlock storeBefore;
};

class TlsFetchTest : public TrustedCaTest, public ::testing::WithParamInterface<TlsCase>
{
protected:
    void SetUp() override
    {
        TrustedCaTest::SetUp();
        trustTestCa();
        if (IsSkipped() || HasFatalFailure())
            return;

        // Something that looks like an update list, and more than one piece of an installer.
        ASSERT_TRUE(body.replaceWithText(juce::String::repeatedString("{\"format\": \"qfl-update-manifest/1\"}\n", 3000)));
    }
};

TEST_P(TlsFetchTest, OnlyACertificateOfATrustedCaForThisHostAnswers)
{
    const auto& c = GetParam();
    TlsServer server(c.certificate, body);
    ASSERT_GT(server.port, 0) << "the TLS server did not start";

    juce::MemoryBlock expected;
    ASSERT_TRUE(body.loadFileAsData(expected));
    const auto base = "https://localhost:" + juce::String(server.port);
    const auto file = folder.getChildFile("Installer.tar.gz");

    HttpResult memory, toFile;
    const auto failure = withTestCaTrusted(bundle, [&] {
        EXPECT_TRUE(bundleIsCoveredHere());
        memory = Fetcher().fetchToMemory(base + "/updates/manifest.json", maxManifestBytes);
        toFile = Fetcher().fetchToFile(base + "/t/Installer.tar.gz", file, static_cast<juce::int64>(expected.getSize()),
                                       {});
    });
    ASSERT_TRUE(failure.isEmpty()) << "as root the test CA must be trusted in a namespace: " << failure;

    if (c.accepted)
    {
        EXPECT_EQ(memory.status, 200);
        EXPECT_EQ(memory.error, "");
        EXPECT_EQ(memory.body, expected);

        EXPECT_EQ(toFile.status, 200);
        EXPECT_EQ(toFile.error, "");
        juce::MemoryBlock onDisk;
        EXPECT_TRUE(file.loadFileAsData(onDisk));
        EXPECT_EQ(onDisk, expected);
    }
    else
    {
        for (const auto* result : { &memory, &toFile })
        {
            EXPECT_EQ(result->status, 0);
            EXPECT_EQ(result->error, noAnswer);
            EXPECT_EQ(result->body.getSize(), 0u);
        }
        EXPECT_FALSE(file.exists()) << "nothing is written for a server that was refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsFetchTest,
                         ::testing::Values(TlsCase { "IssuedByATrustedCa", "localhost.pem", true },
                                           TlsCase { "SelfSigned", "self-signed.pem", false },
                                           TlsCase { "IssuedForAnotherName", "other-name.pem", false },
                                           TlsCase { "Expired", "expired.pem", false }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
//==============================================================================
// A cancel ends a fetch that a server (or the name server) holds in any phase: the worker that waits for it must
// be able to end well within the second that the editor may wait for it.

struct StallCase
{
    const char* name;
    const char* phase;  // the stall_server.py phase
    bool trusted;       // the server speaks TLS with a certificate of the test CA (needs root)
    bool toFile;        // the installer's fetch instead of the update list's
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class FetchStallTest : public TrustedCaTest, public ::testing::WithParamInterface<StallCase>
{
protected:
    void SetUp() override
    {
        TrustedCaTest::SetUp();
        const auto& c = GetParam();
        if (c.trusted)
            trustTestCa();
        else if (juce::String(c.phase) == "dns" && ::geteuid() != 0)
            GTEST_SKIP() << "a name server of the test's own in a mount namespace needs root";
    }
};

TEST_P(FetchStallTest, ACancelEndsTheFetchWithinASecond)
{
    const auto& c = GetParam();
    const juce::String phase(c.phase);
    const bool lookup = phase == "dns";

    // The name server listens on an address of the loopback network that nothing else uses.
    juce::Random random;
    random.setSeedRandomly();
    const auto nameServer = "127.53." + juce::String(1 + random.nextInt(250)) + "." + juce::String(1 + random.nextInt(250));

    juce::StringArray arguments { phase };
    if (lookup)
        arguments.add(nameServer);
    if (c.trusted)
        arguments.addArray({ certificates.getChildFile("localhost.pem").getFullPathName(),
                             certificates.getChildFile("server-key.pem").getFullPathName() });

    loopback::ScriptServer server("stall_server.py", arguments);
    ASSERT_GT(server.port, 0) << "the stalling server did not start";

    std::vector<std::pair<juce::File, juce::File>> covers;
    if (c.trusted)
        covers.emplace_back(bundle, systemBundle);
    if (lookup)
    {
        // Only this name server, which never answers, and it is given all the time the lookup could want.
        const auto resolverSettings = folder.getChildFile("resolv.conf");
        ASSERT_TRUE(resolverSettings.replaceWithText("nameserver " + nameServer + "\noptions timeout:30 attempts:1\n",
                                                     false, false, "\n"));
        covers.emplace_back(resolverSettings, juce::File("/etc/resolv.conf"));
    }

    const auto base = lookup ? juce::String("https://stall.quillfern.test")
                             : (c.trusted ? "https://localhost:" : "https://127.0.0.1:") + juce::String(server.port);

    Fetcher fetcher;
    HttpResult result;
    std::atomic<juce::uint32> cancelledAt { 0 };
    juce::uint32 returnedAt = 0;

    std::thread canceller([&] {
        if (! server.waitForLine("reached"))
            return;
        // Well inside the phase: the request has been waiting there for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelledAt = juce::Time::getMillisecondCounter();
        fetcher.cancel();
    });

    const auto fetch = [&] {
        const auto file = folder.getChildFile("Installer.tar.gz");
        result = c.toFile ? fetcher.fetchToFile(base + "/t/Installer.tar.gz", file, 100000, {})
                          : fetcher.fetchToMemory(base + "/updates/manifest.json", maxManifestBytes);
        returnedAt = juce::Time::getMillisecondCounter();
    };

    juce::String failure;
    if (covers.empty())
        fetch();
    else
        failure = loopback::withFilesCovered(covers, fetch);

    // A server that never saw the request in its phase lets the canceller go.
    server.stop();
    canceller.join();

    ASSERT_TRUE(failure.isEmpty()) << "as root the namespace must be made: " << failure;
    ASSERT_NE(cancelledAt.load(), 0u) << "the request never reached the phase; it ended with: " << result.error;
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_LT(returnedAt - cancelledAt.load(), 1000u) << "the fetch went on after the cancel";
}

INSTANTIATE_TEST_SUITE_P(
    Phases, FetchStallTest,
    ::testing::Values(StallCase { "NameLookup", "dns", false, false },
                      StallCase { "TcpConnect", "connect", false, false },
                      StallCase { "TlsHandshake", "handshake", false, false },
                      StallCase { "TlsHandshakeOfADownload", "handshake", false, true },
                      StallCase { "WaitingForTheHeaders", "headers", true, false },
                      StallCase { "MidBody", "body", true, true },
                      StallCase { "Trickle", "trickle", true, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace
