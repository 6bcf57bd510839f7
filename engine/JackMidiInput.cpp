#include "engine/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace
{
// The functions used from the JACK client library, looked up by name once it is opened. Only their types come from
// the headers; no symbol of the library is linked. The library is opened once and stays loaded, as the framework
// keeps its own handle to it.
struct Library
{
    void* handle = nullptr;
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype(&::jack_midi_event_get) midiEventGet = nullptr;
    decltype(&::jack_set_error_function) setErrorFunction = nullptr;
    decltype(&::jack_set_info_function) setInfoFunction = nullptr;
    decltype(&::jack_on_shutdown) onShutdown = nullptr;

    bool load()
    {
        handle = dlopen("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return false;

        const auto find = [this](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            return function != nullptr;
        };
        return find(clientOpen, "jack_client_open") && find(clientClose, "jack_client_close")
               && find(portRegister, "jack_port_register") && find(setProcessCallback, "jack_set_process_callback")
               && find(activate, "jack_activate") && find(deactivate, "jack_deactivate")
               && find(portGetBuffer, "jack_port_get_buffer") && find(midiGetEventCount, "jack_midi_get_event_count")
               && find(midiEventGet, "jack_midi_event_get") && find(setErrorFunction, "jack_set_error_function")
               && find(setInfoFunction, "jack_set_info_function") && find(onShutdown, "jack_on_shutdown");
    }
};

// The client library reports a missing server on stderr unless told otherwise.
void quiet(const char*) {}

// The library, opened on first use; null without it. Never freed: a thread left inside the library (see
// ~JackMidiInput) may still use it while the process ends.
const Library* loadLibrary()
{
    static const Library* const loaded = []() -> const Library* {
        auto l = std::make_unique<Library>();
        if (!l->load())
            return nullptr;
        l->setErrorFunction(quiet);
        l->setInfoFunction(quiet);
        return l.release();
    }();
    return loaded;
}
} // namespace

// One client with its port. The process callback and the shutdown callback get it as their argument; it lives as
// long as its watcher, also after its server has gone (the client library may still hold the pointer).
struct JackMidiInput::Connection
{
    Queue* queue = nullptr;
    const Library* library = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<bool> serverGone { false }; // set by the shutdown callback, on a thread of the client library

    static int process(jack_nframes_t numFrames, void* self) noexcept
    {
        auto& c = *static_cast<Connection*>(self);
        auto* buffer = c.library->portGetBuffer(c.port, numFrames);
        if (buffer == nullptr)
            return 0;

        const auto count = c.library->midiGetEventCount(buffer);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};
            if (c.library->midiEventGet(&event, buffer, i) == 0)
                c.queue->push(event.buffer, static_cast<int>(event.size));
        }
        return 0;
    }

    static void shutdown(void* self) noexcept
    {
        static_cast<Connection*>(self)->serverGone.store(true, std::memory_order_release);
    }
};

// The thread's side: everything it touches is here or in the queue, both shared with the thread, so that a thread
// that the destructor had to leave behind (blocked in the client library by a frozen server) still finds them.
struct JackMidiInput::Watcher
{
    explicit Watcher(std::shared_ptr<Queue> q) : queue(std::move(q)) {}

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping)
        {
            lock.unlock();
            look();
            lock.lock();
            ++looks;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(pollMilliseconds),
                             [this] { return stopping || lookRequested; });
            lookRequested = false;
        }
        lock.unlock();

        if (live != nullptr && !live->serverGone.load(std::memory_order_acquire))
        {
            live->library->deactivate(live->client);
            live->library->clientClose(live->client);
        }
        current.store(nullptr, std::memory_order_release);

        lock.lock();
        finished = true;
        changed.notify_all();
    }

    // Forgets a client whose server has gone; opens one when there is none and a server runs.
    void look()
    {
        if (live != nullptr && live->serverGone.load(std::memory_order_acquire))
        {
            current.store(nullptr, std::memory_order_release);
            forgotten.push_back(std::move(live));
        }
        if (live == nullptr)
        {
            live = connect();
            current.store(live.get(), std::memory_order_release);
        }
    }

    std::unique_ptr<Connection> connect()
    {
        const auto* library = loadLibrary();
        if (library == nullptr)
            return nullptr;

        jack_status_t status {};
        auto* client = library->clientOpen(clientName, JackNoStartServer, &status);
        if (client == nullptr)
            return nullptr;

        auto c = std::make_unique<Connection>();
        c->queue = queue.get();
        c->library = library;
        c->client = client;
        c->port = library->portRegister(client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
        if (c->port == nullptr || library->setProcessCallback(client, &Connection::process, c.get()) != 0)
        {
            library->clientClose(client);
            return nullptr;
        }
        library->onShutdown(client, &Connection::shutdown, c.get());
        if (library->activate(client) != 0)
        {
            library->clientClose(client);
            return nullptr;
        }
        return c;
    }

    const std::shared_ptr<Queue> queue;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;      // guarded by mutex
    bool lookRequested = false; // guarded by mutex
    int looks = 0;              // guarded by mutex
    bool finished = false;      // guarded by mutex

    std::atomic<Connection*> current { nullptr }; // the live client, for isOpen
    std::unique_ptr<Connection> live;             // the thread's alone
    std::vector<std::unique_ptr<Connection>> forgotten;
};

JackMidiInput::JackMidiInput() : queue(std::make_shared<Queue>()) {}

JackMidiInput::~JackMidiInput()
{
    if (watcher == nullptr)
        return;

    std::unique_lock<std::mutex> lock(watcher->mutex);
    watcher->stopping = true;
    watcher->changed.notify_all();
    const bool closed = watcher->changed.wait_for(lock, std::chrono::milliseconds(closeWaitMilliseconds),
                                                  [this] { return watcher->finished; });
    lock.unlock();
    // A thread still inside the client library (a frozen server) is left to itself: it holds what it needs, and
    // ends the process's business with the server if the server ever answers, or with the process.
    if (closed)
        thread.join();
    else
        thread.detach();
}

bool JackMidiInput::open()
{
    if (watcher == nullptr)
    {
        watcher = std::make_shared<Watcher>(queue);
        thread = std::thread([w = watcher] { w->run(); });
    }

    std::unique_lock<std::mutex> lock(watcher->mutex);
    const int before = watcher->looks;
    watcher->lookRequested = true;
    watcher->changed.notify_all();
    watcher->changed.wait_for(lock, std::chrono::milliseconds(openWaitMilliseconds),
                              [this, before] { return watcher->looks > before; });
    lock.unlock();
    return isOpen();
}

bool JackMidiInput::isOpen() const noexcept
{
    if (watcher == nullptr)
        return false;
    const auto* c = watcher->current.load(std::memory_order_acquire);
    return c != nullptr && !c->serverGone.load(std::memory_order_acquire);
}

bool JackMidiInput::Queue::push(const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes <= 0 || numBytes > 3)
        return false;

    const bool isController = numBytes == 3 && (data[0] & 0xf0) == 0xb0;
    const int slot = isController ? ControllerOverflow::slotOf((data[0] & 0x0f) + 1, data[1] & 0x7f) : 0;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
    {
        if (!isController)
            return false;
        overflow.keep(slot, data[2] & 0x7f);
        return true;
    }

    if (isController)
        overflow.beforeQueueing(slot);
    auto& message = slots[static_cast<size_t>(size1 > 0 ? start1 : start2)];
    for (int i = 0; i < numBytes; ++i)
        message.bytes[static_cast<size_t>(i)] = data[i];
    message.size = numBytes;
    fifo.finishedWrite(1);
    return true;
}
