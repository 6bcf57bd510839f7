#include "update/HttpsFetcher.h"

#include "update/AddressRule.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quillfern::update
{
namespace
{
constexpr int connectionTimeoutMs = 20000;
constexpr int memoryPieceBytes = 16384;
constexpr int filePieceBytes = 65536;
constexpr size_t fileStreamBufferBytes = 16384;

const char* const cancelledText = "cancelled";
} // namespace

namespace
{
std::optional<juce::String> hostOf(const juce::String& address)
{
    const auto host = httpsAddressHost(std::string_view(address.toRawUTF8(), address.getNumBytesAsUTF8()));
    if (! host.has_value())
        return std::nullopt;
    return juce::String::fromUTF8(host->data(), static_cast<int>(host->size())).toLowerCase();
}
} // namespace

bool isAllowedUrl(const juce::String& address, const juce::StringArray& allowedHosts)
{
    const auto host = hostOf(address);
    return host.has_value() && allowedHosts.contains(*host, false);
}

bool isFetchableAddress(const juce::String& address)
{
    return hostOf(address).has_value();
}

//==============================================================================
// One request, driven through libcurl's multi interface on the calling thread. The wait between its steps ends when
// the network has news, when one of libcurl's own timers is due, after at most a quarter of a second, or at once
// when the fetcher is cancelled (the multi handle's wake-up). Each step then sees the cancel: the loops here test
// the flag, and libcurl's progress callback, which it calls in every phase of a transfer, ends the transfer.
class Fetcher::Transfer
{
public:
    Transfer(const juce::String& address, const juce::String& extraHeaders, const std::atomic<bool>& cancelledFlag)
        : cancelled(cancelledFlag)
    {
        if (! libraryReady())
            return;

        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr)
            return;

        for (const auto& line : juce::StringArray::fromLines(extraHeaders))
            if (line.isNotEmpty())
                if (auto* more = curl_slist_append(headers, line.toRawUTF8()))
                    headers = more;

        const auto* version = curl_version_info(CURLVERSION_NOW);
        const auto userAgent = juce::String("curl/") + (version != nullptr ? version->version : "");

        // The address goes out exactly as given. No redirect is followed: a redirect answer is the answer.
        const bool set =
            curl_easy_setopt(easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 0L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
            // The connect time-out covers the name lookup, the connect and the TLS handshake; an answer that
            // stops coming (under 100 bytes a second for as long) ends too.
            && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectionTimeoutMs)) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(connectionTimeoutMs / 1000)) == CURLE_OK
            // Ending the transfer does not wait for a name lookup that is still running: that lookup finishes on
            // libcurl's resolver thread by itself (libraryReady keeps the library loaded for it).
            && curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;

        if (set && curl_multi_add_handle(multi, easy) == CURLM_OK)
            added = true;
    }

    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    // Ends a wait of the worker at once; safe from any thread while the transfer exists.
    void wake()
    {
        if (multi != nullptr)
            curl_multi_wakeup(multi);
    }

    // Runs the request until the answer's headers are in, or it ends or is cancelled. Gives false when it could
    // not even be started.
    bool start()
    {
        if (! added)
            return false;

        while (! headersIn && ! finished && ! cancelled.load())
            step();

        return true;
    }

    // The status of the answer; 0 while there is none (also after a failed TLS handshake).
    int getStatus() const
    {
        long code = 0;
        if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
            return 0;
        return static_cast<int>(code);
    }

    // True once the transfer has ended with an error: an answer that broke off, or one that never came.
    bool isError() const { return finished && outcome != CURLE_OK; }

    // Reads up to bytesWanted bytes of the answer's body; fewer only at its end, on an error or a cancel.
    int read(char* destination, int bytesWanted)
    {
        int got = 0;

        while (got < bytesWanted && ! cancelled.load())
        {
            if (const auto available = pending.size() - pendingStart; available > 0)
            {
                const auto n = std::min(available, static_cast<size_t>(bytesWanted - got));
                std::memcpy(destination + got, pending.data() + pendingStart, n);
                pendingStart += n;
                got += static_cast<int>(n);
                continue;
            }

            pending.clear();
            pendingStart = 0;

            if (finished)
                break;

            // The body waits in libcurl while this side has a piece at hand; it goes on once that is read.
            if (paused)
            {
                paused = false;
                if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK)
                    finish(CURLE_RECV_ERROR);
                collectOutcome();
                continue;
            }

            step();
        }

        return got;
    }

private:
    static constexpr int longestWaitMs = 250;
    static constexpr size_t pendingLimit = 65536;

    static bool libraryReady()
    {
        static const bool ready = [] {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
                return false;

            // A name lookup that a cancel abandoned runs on in a thread of libcurl until the name server answers or
            // gives up. The library stays loaded for it, also when the plug-in is unloaded first (the handle is
            // never closed).
            Dl_info info {};
            if (::dladdr(reinterpret_cast<void*>(&curl_easy_init), &info) != 0 && info.dli_fname != nullptr)
                ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return true;
        }();
        return ready;
    }

    void step()
    {
        curl_multi_poll(multi, nullptr, 0, longestWaitMs, nullptr);

        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            finish(CURLE_RECV_ERROR);

        collectOutcome();
    }

    void collectOutcome()
    {
        int left = 0;
        while (const auto* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                finish(message->data.result);
    }

    void finish(CURLcode code)
    {
        if (! finished)
            outcome = code;
        finished = true;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const auto length = size * count;

        // The empty line after the headers of a final answer (not of an interim 1xx one).
        if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n'))
            if (t.getStatus() >= 200)
                t.headersIn = true;

        return length;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const auto length = size * count;

        if (t.pending.size() - t.pendingStart >= pendingLimit)
        {
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }

        t.headersIn = true;
        t.pending.insert(t.pending.end(), data, data + length);
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer*>(user)->cancelled.load() ? 1 : 0;
    }

    const std::atomic<bool>& cancelled;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;

    bool headersIn = false;
    bool finished = false;
    bool paused = false;
    CURLcode outcome = CURLE_OK;
    std::vector<char> pending; // bytes of the body that arrived and are not read yet, from pendingStart on
    size_t pendingStart = 0;

    JUCE_DECLARE_NON_COPYABLE(Transfer)
};

//==============================================================================
Fetcher::Fetcher() = default;

Fetcher::~Fetcher()
{
    deleteTransfer();
}

void Fetcher::cancel()
{
    cancelled.store(true);

    const juce::ScopedLock sl(lock);
    if (transfer != nullptr)
        transfer->wake();
}

void Fetcher::deleteTransfer()
{
    const juce::ScopedLock sl(lock);
    transfer.reset();
}

bool Fetcher::open(const juce::String& address, const juce::String& extraHeaders, HttpResult& result)
{
    if (cancelled.load())
    {
        result.error = cancelledText;
        return false;
    }

    Transfer* request = nullptr;
    {
        const juce::ScopedLock sl(lock);
        transfer = std::make_unique<Transfer>(address, extraHeaders, cancelled);
        request = transfer.get();
    }

    // Blocks until the answer's headers arrive, the time-out passes or the fetcher is cancelled (a cancel that
    // came before the request existed is seen by its first step). The request is only replaced or deleted on
    // this thread, so the pointer stays valid outside the lock.
    const bool started = request->start();
    result.status = started ? request->getStatus() : 0;

    // No status line is no answer: a failed TLS handshake ends with status 0. Once a status has arrived, an error
    // means the reply broke off after its headers (a short reply may have ended completely already); the
    // reading below reports that.
    if (cancelled.load())
        result.error = cancelledText;
    else if (! started || result.status <= 0)
        result.error = noAnswerError;
    else if (result.status != 200)
        result.error = "the update server answered " + juce::String(result.status);

    if (result.error.isNotEmpty())
    {
        deleteTransfer();
        return false;
    }

    return true;
}

HttpResult Fetcher::fetchToMemory(const juce::String& address, size_t maxBytes)
{
    HttpResult result;

    if (! open(address, "Cache-Control: no-cache\r\n", result))
        return result;

    juce::HeapBlock<char> piece(memoryPieceBytes);

    while (! cancelled.load())
    {
        const auto got = transfer->read(piece.get(), memoryPieceBytes);
        if (got <= 0)
            break;

        result.body.append(piece.get(), static_cast<size_t>(got));

        if (result.body.getSize() > maxBytes)
        {
            result.error = "the reply was too large";
            break;
        }
    }

    // A reply that broke off is not the reply.
    if (result.error.isEmpty() && transfer->isError())
        result.error = noAnswerError;

    deleteTransfer();

    if (cancelled.load())
        result.error = cancelledText;

    return result;
}

HttpResult Fetcher::fetchToFile(const juce::String& address, const juce::File& file, juce::int64 expectedSize,
                                const Progress& progress)
{
    HttpResult result;

    if (! open(address, {}, result))
        return result;

    juce::int64 total = 0;
    {
        // A file that cannot be removed would be appended to, so that counts as not writable.
        std::unique_ptr<juce::FileOutputStream> out;
        if (file.deleteFile())
            out = std::make_unique<juce::FileOutputStream>(file, fileStreamBufferBytes);

        if (out == nullptr || ! out->openedOk())
        {
            deleteTransfer();
            result.error = "could not write to " + file.getParentDirectory().getFullPathName();
            return result;
        }

        juce::HeapBlock<char> piece(filePieceBytes);

        while (! cancelled.load())
        {
            const auto got = transfer->read(piece.get(), filePieceBytes);
            if (got <= 0)
                break;

            total += got;

            if (total > expectedSize)
            {
                result.error = "the download is larger than the update list says";
                break;
            }

            if (! out->write(piece.get(), static_cast<size_t>(got)))
            {
                result.error = "could not write the download (is the disk full?)";
                break;
            }

            if (progress && ! progress(total))
                cancelled.store(true);
        }

        out->flush();

        // The last buffered bytes reach the disk only in the flush: a failure there is a failed write too.
        if (result.error.isEmpty() && out->getStatus().failed())
            result.error = "could not write the download (is the disk full?)";

        deleteTransfer();
    }

    if (cancelled.load())
        result.error = cancelledText;
    else if (result.error.isEmpty() && total != expectedSize)
        result.error = "the download stopped part way (" + juce::String(total) + " of " + juce::String(expectedSize)
                       + " bytes)";

    return result;
}
} // namespace quillfern::update
