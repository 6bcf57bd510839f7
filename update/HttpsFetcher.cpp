#include "update/HttpsFetcher.h"

#include "update/AddressRule.h"

#include <optional>
#include <string_view>

namespace quillfern::update
{
namespace
{
constexpr int connectionTimeoutMs = 20000;
constexpr int memoryPieceBytes = 16384;
constexpr int filePieceBytes = 65536;
constexpr size_t fileStreamBufferBytes = 16384;

const char* const cancelledText = "cancelled";
const char* const noAnswerText = "no answer from the update server (are you online?)";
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

Fetcher::~Fetcher()
{
    deleteStream();
}

void Fetcher::cancel()
{
    cancelled.store(true);

    const juce::ScopedLock sl(lock);
    if (stream != nullptr)
        stream->cancel();
}

void Fetcher::deleteStream()
{
    const juce::ScopedLock sl(lock);
    stream.reset();
}

bool Fetcher::open(const juce::String& address, const juce::String& extraHeaders, HttpResult& result)
{
    if (cancelled.load())
    {
        result.error = cancelledText;
        return false;
    }

    juce::WebInputStream* request = nullptr;
    {
        const juce::ScopedLock sl(lock);
        // The address goes out exactly as given: the framework's parsing would re-encode its query.
        stream = std::make_unique<juce::WebInputStream>(juce::URL::createWithoutParsing(address), false);
        stream->withConnectionTimeout(connectionTimeoutMs).withNumRedirectsToFollow(0);

        if (extraHeaders.isNotEmpty())
            stream->withExtraHeaders(extraHeaders);

        if (cancelled.load())
            stream->cancel();

        request = stream.get();
    }

    // Blocks until the answer's headers arrive, the time-out passes or the stream is cancelled. The stream is only
    // replaced or deleted on this thread, so the pointer stays valid outside the lock.
    const bool connected = request->connect(nullptr);
    result.status = connected ? request->getStatusCode() : 0;

    // No status line is no answer, also when the stream counts as connected: a failed TLS handshake connects with
    // status 0. Once a status has arrived, an error of the stream means the reply broke off after its headers (a
    // short reply may have ended completely inside connect); the reading below reports that.
    if (cancelled.load())
        result.error = cancelledText;
    else if (! connected || result.status <= 0)
        result.error = noAnswerText;
    else if (result.status != 200)
        result.error = "the update server answered " + juce::String(result.status);

    if (result.error.isNotEmpty())
    {
        deleteStream();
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
        const auto got = stream->read(piece.get(), memoryPieceBytes);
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
    if (result.error.isEmpty() && stream->isError())
        result.error = noAnswerText;

    deleteStream();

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
            deleteStream();
            result.error = "could not write to " + file.getParentDirectory().getFullPathName();
            return result;
        }

        juce::HeapBlock<char> piece(filePieceBytes);

        while (! cancelled.load())
        {
            const auto got = stream->read(piece.get(), filePieceBytes);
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

        deleteStream();
    }

    if (cancelled.load())
        result.error = cancelledText;
    else if (result.error.isEmpty() && total != expectedSize)
        result.error = "the download stopped part way (" + juce::String(total) + " of " + juce::String(expectedSize)
                       + " bytes)";

    return result;
}
} // namespace quillfern::update
