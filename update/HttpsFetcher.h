#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quillfern::update
{
// The answer of one fetch. It is a success only when status is 200 and error is empty; callers test both.
struct HttpResult
{
    int status = 0;         // the HTTP status of the answer, 0 when there was none
    juce::MemoryBlock body; // the reply of a memory fetch; empty for a file fetch
    juce::String error;     // empty on success, else a lower-case reason to be shown inside a sentence
};

// The error of a fetch that had no answer from the server, or whose answer broke off.
inline constexpr const char* noAnswerError = "no answer from the update server (are you online?)";

// True when the address may be fetched: "https://" exactly, no user name, "%", backslash or white space, the
// default port only (443 may be written out), and a host that is among the allowed hosts (lower-case names).
// Path, query and fragment are not examined beyond the white-space rule.
bool isAllowedUrl(const juce::String& address, const juce::StringArray& allowedHosts);

// True when the address passes isAllowedUrl with its own host allowed: the rule for the update list's address, a
// build setting that configure holds to the same rule (update/AddressRule.h).
bool isFetchableAddress(const juce::String& address);

// The network state of one worker job: plain GET requests that follow no redirects, with the certificate and host
// name of an https server verified. The fetches run on the worker and block it; cancel() may be called from any
// other thread and ends a fetch in every phase (name lookup, connect, TLS handshake, waiting for the answer,
// reading it) within a few milliseconds. Nothing here checks the address: callers pass only addresses that
// isAllowedUrl accepted.
class Fetcher
{
public:
    using Progress = std::function<bool(juce::int64 bytesSoFar)>;

    Fetcher();
    ~Fetcher();

    // Reads the whole reply into memory, asking the server not to answer from a cache. A reply longer than
    // maxBytes fails with "the reply was too large" (the bytes read so far are kept in the body).
    HttpResult fetchToMemory(const juce::String& address, size_t maxBytes);

    // Writes the reply to the file, which must end up holding exactly expectedSize bytes; the file is left on disk
    // in every case. progress is called with the running total after each piece and may be empty; when it gives
    // false the download is cancelled.
    HttpResult fetchToFile(const juce::String& address, const juce::File& file, juce::int64 expectedSize,
                           const Progress& progress);

    // The request step of both fetches: gives true when the server answered 200 and the request is open; otherwise
    // the result holds the status and the reason, and no request is kept.
    bool open(const juce::String& address, const juce::String& extraHeaders, HttpResult& result);

    // Sets the cancelled flag and wakes the open request, if any, which then ends. A cancelled fetcher stays
    // cancelled.
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    class Transfer;

    void deleteTransfer();

    juce::CriticalSection lock; // guards creating, waking and deleting the request; reading happens outside it
    std::unique_ptr<Transfer> transfer;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE(Fetcher)
};
} // namespace quillfern::update
