// The fetcher over real TLS on loopback: a server with each kind of certificate, and the framework's own request
// code as the update checker uses it. Only a certificate that chains to a trusted CA and names the host it is
// reached by, within its dates, may give an answer.
//
// The test CA is trusted only inside a mount namespace of one thread: the system's CA bundle is covered there by a
// copy that also holds the test CA, so the machine's trust store is never written and nothing else ever trusts the
// test CA. That takes root (CAP_SYS_ADMIN); without root the tests skip, with root they must run.

#include "update/HttpsFetcher.h"
#include "update/UpdateManifest.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace quillfern::update;

namespace
{
const juce::File certificates { TILVANE_TEST_SUPPORT_DIR "/tls" };
const juce::File systemBundle { "/etc/ssl/certs/ca-certificates.crt" };
const juce::String noAnswer { "no answer from the update server (are you online?)" };

juce::String python()
{
    for (const auto* candidate : { "/usr/bin/python3", "/usr/local/bin/python3" })
        if (juce::File(candidate).existsAsFile())
            return candidate;
    return {};
}

// The loopback HTTPS server of tests/support/tls_server.py with one certificate, serving one body to every GET.
class TlsServer
{
public:
    TlsServer(const juce::String& certificate, const juce::File& body)
    {
        const juce::StringArray command { python(), TILVANE_TEST_SUPPORT_DIR "/tls_server.py",
                                          certificates.getChildFile(certificate).getFullPathName(),
                                          certificates.getChildFile("server-key.pem").getFullPathName(),
                                          body.getFullPathName() };
        if (! process.start(command, juce::ChildProcess::wantStdOut))
            return;

        // The first line is the port.
        juce::String line;
        char c = 0;
        while (line.length() < 8 && process.readProcessOutput(&c, 1) == 1 && c != '\n')
            line += c;
        port = line.getIntValue();
    }

    ~TlsServer()
    {
        process.kill();
        process.waitForProcessToFinish(2000);
    }

    int port = 0;

private:
    juce::ChildProcess process;
};

// Runs the function on a thread of its own that sees the system CA bundle with the test CA added. Gives an empty
// text, or what stopped the namespace from being made.
juce::String withTestCaTrusted(const juce::File& bundle, const std::function<void()>& function)
{
    juce::String failure;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            failure = juce::String("unshare: ") + juce::String(std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = juce::String("making the mounts private: ") + juce::String(std::strerror(errno));
        else if (::mount(bundle.getFullPathName().toRawUTF8(), systemBundle.getFullPathName().toRawUTF8(), nullptr,
                         MS_BIND, nullptr)
                 != 0)
            failure = juce::String("covering the CA bundle: ") + juce::String(std::strerror(errno));
        else
            function();
    });
    worker.join();
    return failure;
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

class TlsFetchTest : public ::testing::TestWithParam<TlsCase>
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "trusting a test CA in a mount namespace of its own needs root";
        ASSERT_TRUE(systemBundle.existsAsFile()) << "the system CA bundle (package ca-certificates) is missing";
        ASSERT_TRUE(python().isNotEmpty()) << "python3 is missing";

        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(systemBundle.loadFileAsData(storeBefore));
        juce::MemoryBlock bundleBytes(storeBefore);
        bundleBytes.append("\n", 1);
        const auto ca = certificates.getChildFile("test-ca.pem").loadFileAsString();
        ASSERT_TRUE(ca.contains("BEGIN CERTIFICATE"));
        bundleBytes.append(ca.toRawUTF8(), ca.getNumBytesAsUTF8());
        ASSERT_TRUE(bundle.replaceWithData(bundleBytes.getData(), bundleBytes.getSize()));

        // Something that looks like an update list, and more than one piece of an installer.
        ASSERT_TRUE(body.replaceWithText(juce::String::repeatedString("{\"format\": \"qfl-update-manifest/1\"}\n", 3000)));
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
} // namespace
