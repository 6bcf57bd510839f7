/*
 * Runs a small HTTP server on its own thread, so network code can be tested against scripted
 * answers, including silent and stalled ones. The constructor binds a free port and starts the
 * worker, which accepts a client, reads the request head, records it, asks the responder for a
 * Reply and sends that. Tests check isRunning, build addresses with url and read the recorded
 * requests under a lock. The stop flag ends the worker's loops, and the destructor joins it.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP server on the loopback interface for the network tests: it answers each request with what the
// responder gives, one connection at a time. Nothing leaves this machine.
namespace loopback
{
struct Reply
{
    std::string bytes; // the whole answer, status line and headers included
    // Takes precedence: bytes and holdAfterSending are then ignored.
    bool hang = false; // accept the request and never answer
    bool holdAfterSending = false; // send the bytes, then keep the connection open without sending more
};

// A negative contentLength means the body's real size; zero or more is sent as given. A 10-byte
// body with contentLength 100 thus announces 90 bytes that never come. Each extra header must end
// in its own CRLF, because the blank line follows directly.
inline std::string answer(int status, const std::string& reason, const std::string& body, const std::string& extraHeaders = {},
                   long long contentLength = -1)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: "
           + std::to_string(contentLength >= 0 ? contentLength : static_cast<long long>(body.size()))
           + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

inline std::string bodyOf(size_t size)
{
    std::string body(size, '\0');
    // Steps seven letters at a time, giving a, h, o, v, c and so on; the pattern repeats every 26
    // bytes, so a shifted or cut body is noticeable.
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + static_cast<char>((i * 7) % 26));
    return body;
}

class LoopbackServer
{
public:
    using Responder = std::function<Reply(const std::string& request)>;

    explicit LoopbackServer(Responder r) : responder(std::move(r))
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one; getsockname below reads back which.
        address.sin_port = 0;
        socklen_t length = sizeof(address);

        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(listenFd, 8) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;

        boundPort = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        stop = true;
        // Joins before closing the listening socket, which the worker still polls. After a failed
        // setup there is no thread to join.
        if (worker.joinable())
            worker.join();
        if (listenFd >= 0)
            ::close(listenFd);
    }

    // The port stays 0 when any setup step failed, so it doubles as the success flag.
    bool isRunning() const { return boundPort != 0; }
    juce::String url(const char* path) const { return "http://127.0.0.1:" + juce::String(boundPort) + path; }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> guard(requestLock);
        return received;
    }

private:
    static bool waitFor(int fd, short events, int ms)
    {
        pollfd p { fd, events, 0 };
        // False on a timeout or a poll error. A hang-up also counts as ready, and the recv or send
        // that follows reports it.
        return ::poll(&p, 1, ms) > 0;
    }

    void run()
    {
        while (! stop)
        {
            // The short wait lets the loop look at stop again about every 20 ms while no client
            // comes.
            if (! waitFor(listenFd, POLLIN, 20))
                continue;

            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client < 0)
                continue;

            // While this is empty the client has 5000 ms to send something; after that a pause of
            // 200 ms ends the reading.
            std::string request;
            char buffer[4096];
            // Reads the request's head; a client that is not speaking HTTP (a TLS handshake) gets the answer once
            // it pauses.
            while (request.find("\r\n\r\n") == std::string::npos
                   && waitFor(client, POLLIN, request.empty() ? 5000 : 200))
            {
                const auto got = ::recv(client, buffer, sizeof(buffer), 0);
                // Zero means the client closed its side, negative an error; what has arrived is
                // still recorded and answered.
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }

            {
                // The lock is released before the responder runs, so a responder may call
                // requests() itself. Recording comes before sending, so a client that has its
                // answer finds its request listed.
                const std::lock_guard<std::mutex> guard(requestLock);
                received.push_back(request);
            }

            const auto reply = responder(request);

            if (reply.hang)
            {
                // Holds the connection until the client gives up or the server stops.
                while (! stop)
                {
                    if (waitFor(client, POLLIN, 20) && ::recv(client, buffer, sizeof(buffer), 0) <= 0)
                        break;
                }
            }
            else
            {
                size_t sent = 0;
                while (sent < reply.bytes.size() && waitFor(client, POLLOUT, 5000))
                {
                    // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
                    // closed connection into an error return instead of a SIGPIPE that would end
                    // the test program.
                    const auto n = ::send(client, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }

                while (reply.holdAfterSending && ! stop)
                {
                    // Incoming data is read and dropped; only a close or an error ends the hold
                    // early.
                    if (waitFor(client, POLLIN, 20) && ::recv(client, buffer, sizeof(buffer), 0) <= 0)
                        break;
                }
            }

            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    Responder responder;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stop { false };
    std::thread worker;
    mutable std::mutex requestLock;
    std::vector<std::string> received;
};
} // namespace loopback
