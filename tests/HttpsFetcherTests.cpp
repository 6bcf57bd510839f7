#include "update/HttpsFetcher.h"

#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quillfern::update;

namespace
{
//==============================================================================
// The address rule, on addresses alone.

struct AddressCase
{
    const char* address;
    bool allowed;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << juce::String(c.address).replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t").quoted();
}

class AllowedUrlTest : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(AllowedUrlTest, AcceptsOnlyHttpsOnTheDefaultPortToAnAllowedHost)
{
    const juce::StringArray hosts { "downloads.quillfern.com", "mirror.quillfern.com" };
    const auto& c = GetParam();
    EXPECT_EQ(isAllowedUrl(juce::String::fromUTF8(c.address), hosts), c.allowed) << juce::String(c.address).quoted();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AllowedUrlTest,
    ::testing::Values(
        // Allowed: any path, query or fragment; the port 443 written out; a host in other letter case.
        AddressCase { "https://downloads.quillfern.com/updates/manifest.json", true },
        AddressCase { "https://mirror.quillfern.com/t/Tilvane-1.1.exe", true },
        AddressCase { "https://downloads.quillfern.com:443/updates/manifest.json", true },
        AddressCase { "https://DOWNLOADS.Quillfern.COM/updates/manifest.json", true },
        AddressCase { "https://downloads.quillfern.com", true }, AddressCase { "https://downloads.quillfern.com?x=1", true },
        AddressCase { "https://downloads.quillfern.com#top", true },
        AddressCase { "https://downloads.quillfern.com/a/b?c=%20d&e=f@g#h\\i", true },
        // Refused: another scheme or its spelling.
        AddressCase { "http://downloads.quillfern.com/updates/manifest.json", false },
        AddressCase { "HTTPS://downloads.quillfern.com/updates/manifest.json", false },
        AddressCase { "Https://downloads.quillfern.com/updates/manifest.json", false },
        AddressCase { "https:/downloads.quillfern.com/updates/manifest.json", false },
        AddressCase { " https://downloads.quillfern.com/updates/manifest.json", false },
        AddressCase { "ftp://downloads.quillfern.com/x", false }, AddressCase { "", false },
        // Refused: a user name, "%" or a backslash in the authority.
        AddressCase { "https://user@downloads.quillfern.com/x", false },
        AddressCase { "https://user:secret@downloads.quillfern.com/x", false },
        AddressCase { "https://downloads.quillfern.com@evil.example/x", false },
        AddressCase { "https://downloads%2equillfern.com/x", false },
        AddressCase { "https://downloads.quillfern.com\\@evil.example/x", false },
        AddressCase { "https://evil.example\\downloads.quillfern.com/x", false },
        // Refused: white space anywhere, also in the path.
        AddressCase { "https://downloads.quillfern.com/updates/manifest json", false },
        AddressCase { "https://downloads.quillfern.com/x?q=a b", false },
        AddressCase { "https://downloads.quillfern.com/x\r\nHost: evil.example", false },
        AddressCase { "https://downloads.quillfern.com/x\n", false },
        AddressCase { "https://downloads.quillfern.com/\tx", false },
        AddressCase { "https://downloads.quillfern.com /x", false },
        // Refused: any port but 443 as written, or an empty or non-numeric one.
        AddressCase { "https://downloads.quillfern.com:8443/x", false },
        AddressCase { "https://downloads.quillfern.com:0443/x", false },
        AddressCase { "https://downloads.quillfern.com:/x", false },
        AddressCase { "https://downloads.quillfern.com:44a3/x", false },
        AddressCase { "https://downloads.quillfern.com:-443/x", false },
        AddressCase { "https://downloads.quillfern.com:443:443/x", false },
        // Refused: no host, or one that is not in the list.
        AddressCase { "https://", false }, AddressCase { "https:///x", false }, AddressCase { "https://:443/x", false },
        AddressCase { "https://evil.example/downloads.quillfern.com", false },
        AddressCase { "https://downloads.quillfern.com.evil.example/x", false },
        AddressCase { "https://evil-downloads.quillfern.com/x", false },
        AddressCase { "https://quillfern.com/x", false }, AddressCase { "https://downloads.quillfern.com./x", false },
        AddressCase { "https://[::1]/x", false }, AddressCase { "https://127.0.0.1/x", false }));

TEST(AllowedUrl, ComparesWithTheListExactly)
{
    // The list holds lower-case names; an entry in another case never matches, and no list allows nothing.
    EXPECT_FALSE(isAllowedUrl("https://Downloads.quillfern.com/x", { "Downloads.quillfern.com" }));
    EXPECT_FALSE(isAllowedUrl("https://downloads.quillfern.com/x", {}));
    EXPECT_FALSE(isAllowedUrl("https://downloads.quillfern.com/x", { "" }));
    EXPECT_TRUE(isAllowedUrl("https://a/x", { "a" }));
}

TEST(Fetcher, ACancelledFetcherMakesNoRequest)
{
    Fetcher fetcher;
    fetcher.cancel();
    EXPECT_TRUE(fetcher.isCancelled());

    // An address that could never be reached: the fetcher must not try.
    const auto memory = fetcher.fetchToMemory("https://downloads.quillfern.invalid/updates/manifest.json", 1048576);
    EXPECT_EQ(memory.status, 0);
    EXPECT_EQ(memory.error, "cancelled");
    EXPECT_EQ(memory.body.getSize(), 0u);

    const juce::TemporaryFile temp;
    const auto file = fetcher.fetchToFile("https://downloads.quillfern.invalid/x.exe", temp.getFile(), 10, {});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.error, "cancelled");
    EXPECT_FALSE(temp.getFile().exists());
}

//==============================================================================
// Fetches from a plain HTTP server on the loopback interface. The fetcher itself leaves the address rule to its
// callers, so these reach it over http; nothing leaves this machine.

using loopback::answer;
using loopback::bodyOf;
using loopback::LoopbackServer;
using loopback::Reply;

class LoopbackFetchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // These requests must go straight to the loopback server, never through a proxy of the environment.
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
    }

    void serve(LoopbackServer::Responder responder)
    {
        server = std::make_unique<LoopbackServer>(std::move(responder));
        if (! server->isRunning())
            GTEST_SKIP() << "no loopback socket available";
    }

    void serve(const std::string& bytes)
    {
        serve([bytes](const std::string&) { return Reply { bytes, false }; });
    }

    juce::File downloadFile() const { return folder.getFile().getChildFile("Tilvane-setup.exe"); }

    void SetUp() override { ASSERT_TRUE(folder.getFile().createDirectory()); }

    std::unique_ptr<LoopbackServer> server;
    juce::TemporaryFile folder;
};

struct MemoryCase
{
    const char* name;
    std::string reply;
    size_t maxBytes;
    int status;
    const char* error;
    size_t bodySize;
};

void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemoryFetchTest : public LoopbackFetchTest, public ::testing::WithParamInterface<MemoryCase>
{
};

TEST_P(MemoryFetchTest, GivesTheStatusTheBodyAndTheReason)
{
    const auto& c = GetParam();
    serve(c.reply);
    if (IsSkipped())
        return;

    Fetcher fetcher;
    const auto result = fetcher.fetchToMemory(server->url("/updates/manifest.json"), c.maxBytes);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.body.getSize(), c.bodySize);
    EXPECT_EQ(server->requests().size(), 1u) << "one request, no redirect followed";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MemoryFetchTest,
    ::testing::Values(
        MemoryCase { "Ok", answer(200, "OK", "{\"format\": 1}"), 1048576, 200, "", 13 },
        MemoryCase { "NotFound", answer(404, "Not Found", "missing"), 1048576, 404, "the update server answered 404", 0 },
        MemoryCase { "RedirectIsTheAnswer",
                     answer(302, "Found", "", "Location: http://127.0.0.1:9/elsewhere.json\r\n"), 1048576, 302,
                     "the update server answered 302", 0 },
        MemoryCase { "ServerError", answer(500, "Internal Server Error", "oops"), 1048576, 500,
                     "the update server answered 500", 0 },
        MemoryCase { "ExactlyTheLimit", answer(200, "OK", bodyOf(1048576)), 1048576, 200, "", 1048576 },
        // One byte more fails; the bytes read so far stay in the body (the limit plus the last piece at most).
        MemoryCase { "OneByteOverTheLimit", answer(200, "OK", bodyOf(1048577)), 1048576, 200,
                     "the reply was too large", 1048577 },
        MemoryCase { "FarOverTheLimit", answer(200, "OK", bodyOf(300000)), 100000, 200, "the reply was too large",
                     100000 + 16384 - (100000 % 16384) },
        MemoryCase { "EmptyBody", answer(200, "OK", ""), 1048576, 200, "", 0 },
        // A reply that breaks off after its headers is no answer; an error answer stays what it was.
        MemoryCase { "BreaksOff", answer(200, "OK", bodyOf(500), {}, 1000), 1048576, 200,
                     "no answer from the update server (are you online?)", 500 },
        MemoryCase { "NotFoundBreaksOff", answer(404, "Not Found", "mis", {}, 1000), 1048576, 404,
                     "the update server answered 404", 0 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(LoopbackFetchTest, AMemoryFetchIsAGetThatRefusesCachedAnswers)
{
    serve(answer(200, "OK", "x"));
    if (IsSkipped())
        return;

    Fetcher fetcher;
    const auto result = fetcher.fetchToMemory(server->url("/updates/manifest.json?x=1"), 1048576);
    ASSERT_EQ(result.error, "");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const juce::String request(requests[0]);
    EXPECT_TRUE(request.startsWith("GET /updates/manifest.json?x=1 HTTP/1.1\r\n")) << request;
    EXPECT_TRUE(request.containsIgnoreCase("\r\nCache-Control: no-cache\r\n")) << request;
}

TEST_F(LoopbackFetchTest, NoServerIsNoAnswer)
{
    // A socket that is bound but not listening refuses every connection to its port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        GTEST_SKIP() << "no loopback socket available";

    const auto base = "127.0.0.1:" + juce::String(ntohs(address.sin_port));

    Fetcher fetcher;
    const auto plain = fetcher.fetchToMemory("http://" + base + "/updates/manifest.json", 1048576);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.error, "no answer from the update server (are you online?)");

    const auto secure = fetcher.fetchToFile("https://" + base + "/x.exe", downloadFile(), 10, {});
    EXPECT_EQ(secure.status, 0);
    EXPECT_EQ(secure.error, "no answer from the update server (are you online?)");
    EXPECT_FALSE(downloadFile().exists());

    ::close(fd);
}

TEST_F(LoopbackFetchTest, AFailedHandshakeIsNoAnswer)
{
    // A server that speaks plain HTTP to a TLS client: the handshake fails after the connection was made.
    serve(answer(200, "OK", "not tls"));
    if (IsSkipped())
        return;

    Fetcher fetcher;
    const auto result = fetcher.fetchToMemory(server->url("/m.json").replace("http://", "https://"), 1048576);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "no answer from the update server (are you online?)");
    EXPECT_EQ(result.body.getSize(), 0u);
}

TEST_F(LoopbackFetchTest, ACancelWhileWaitingInConnectEndsTheFetch)
{
    serve([](const std::string&) { return Reply { {}, true }; });
    if (IsSkipped())
        return;

    Fetcher fetcher;
    std::atomic<bool> done { false };
    std::thread canceller([&] {
        // Waits until the request has reached the server, so that the worker is inside connect.
        for (int i = 0; i < 500 && server->requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (! done)
            fetcher.cancel();
    });

    const auto result = fetcher.fetchToMemory(server->url("/updates/manifest.json"), 1048576);
    done = true;
    canceller.join();

    EXPECT_EQ(result.error, "cancelled");
    EXPECT_EQ(result.body.getSize(), 0u);
    EXPECT_EQ(server->requests().size(), 1u);

    // A cancelled fetcher stays cancelled.
    EXPECT_EQ(fetcher.fetchToMemory(server->url("/again"), 10).error, "cancelled");
    EXPECT_EQ(server->requests().size(), 1u);
}

struct FileCase
{
    const char* name;
    std::string reply;
    juce::int64 expectedSize;
    int status;
    const char* error;
    juce::int64 sizeOnDisk; // -1: the earlier file stays as it was
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileFetchTest : public LoopbackFetchTest, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(FileFetchTest, WritesWhatArrivesAndChecksTheSize)
{
    const auto& c = GetParam();
    serve(c.reply);
    if (IsSkipped())
        return;

    // Whatever was in the file before is replaced, never appended to.
    ASSERT_TRUE(downloadFile().replaceWithText("an older download"));

    Fetcher fetcher;
    const auto result = fetcher.fetchToFile(server->url("/t/Tilvane-setup.exe"), downloadFile(), c.expectedSize, {});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.body.getSize(), 0u);

    if (c.sizeOnDisk < 0)
    {
        // Without an answer to write, the file is not touched.
        EXPECT_EQ(downloadFile().loadFileAsString(), "an older download");
        return;
    }

    ASSERT_TRUE(downloadFile().existsAsFile());
    EXPECT_EQ(downloadFile().getSize(), c.sizeOnDisk);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE(downloadFile().loadFileAsData(onDisk));
    const auto sent = bodyOf(static_cast<size_t>(c.sizeOnDisk));
    // Compared as bytes in a string: the framework's comparison of two empty blocks hands memcmp null pointers.
    EXPECT_EQ(std::string(static_cast<const char*>(onDisk.getData()), onDisk.getSize()), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, FileFetchTest,
    ::testing::Values(
        FileCase { "Complete", answer(200, "OK", bodyOf(1000)), 1000, 200, "", 1000 },
        FileCase { "SeveralPieces", answer(200, "OK", bodyOf(200000)), 200000, 200, "", 200000 },
        // The server promised 1000 bytes and hung up after 500.
        FileCase { "StopsPartWay", answer(200, "OK", bodyOf(500), {}, 1000), 1000, 200,
                   "the download stopped part way (500 of 1000 bytes)", 500 },
        FileCase { "ShorterThanListed", answer(200, "OK", bodyOf(999)), 1000, 200,
                   "the download stopped part way (999 of 1000 bytes)", 999 },
        // The first piece that passes the listed size is not written: a small file passes it at once ...
        FileCase { "LargerInItsFirstPiece", answer(200, "OK", bodyOf(2000)), 1000, 200,
                   "the download is larger than the update list says", 0 },
        // ... a larger one keeps the whole pieces before it.
        FileCase { "LargerInItsSecondPiece", answer(200, "OK", bodyOf(200000)), 100000, 200,
                   "the download is larger than the update list says", 65536 },
        FileCase { "NotFound", answer(404, "Not Found", "missing"), 1000, 404, "the update server answered 404", -1 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(LoopbackFetchTest, ReportsTheRunningTotalAndStopsWhenProgressSaysSo)
{
    serve(answer(200, "OK", bodyOf(150000)));
    if (IsSkipped())
        return;

    std::vector<juce::int64> totals;
    Fetcher fetcher;
    const auto result = fetcher.fetchToFile(server->url("/x.exe"), downloadFile(), 150000, [&](juce::int64 total) {
        totals.push_back(total);
        return true;
    });
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(totals, (std::vector<juce::int64> { 65536, 131072, 150000 }));

    // A progress callback that gives false cancels, even on the last piece, when nothing else went wrong.
    Fetcher second;
    const auto stopped = second.fetchToFile(server->url("/x.exe"), downloadFile(), 150000,
                                            [](juce::int64 total) { return total < 150000; });
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.error, "cancelled");
    EXPECT_TRUE(second.isCancelled());
    EXPECT_TRUE(downloadFile().existsAsFile()) << "the caller removes the file";
}

TEST_F(LoopbackFetchTest, CancelledWinsOverAShortDownload)
{
    serve(answer(200, "OK", bodyOf(500), {}, 1000));
    if (IsSkipped())
        return;

    Fetcher fetcher;
    const auto result = fetcher.fetchToFile(server->url("/x.exe"), downloadFile(), 1000, [](juce::int64) { return false; });
    EXPECT_EQ(result.error, "cancelled");
}

TEST_F(LoopbackFetchTest, AFolderThatCannotBeWrittenIsNamed)
{
    serve(answer(200, "OK", bodyOf(1000)));
    if (IsSkipped())
        return;

    const auto missingFolder = folder.getFile().getChildFile("not-there");
    Fetcher fetcher;
    const auto result = fetcher.fetchToFile(server->url("/x.exe"), missingFolder.getChildFile("x.exe"), 1000, {});

    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.error, "could not write to " + missingFolder.getFullPathName());
    EXPECT_FALSE(missingFolder.exists());
}
} // namespace
