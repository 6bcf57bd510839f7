#include "engine/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <memory>
#include <type_traits>

// The functions used from the JACK client library, looked up by name once it is opened. Only their types come from
// the headers; no symbol of the library is linked. The library is opened once and stays loaded, as the framework
// keeps its own handle to it.
struct JackMidiInput::Library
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
               && find(setInfoFunction, "jack_set_info_function");
    }

};

namespace
{
// The client library reports a missing server on stderr unless told otherwise.
void quiet(const char*) {}
} // namespace

JackMidiInput::JackMidiInput() = default;

JackMidiInput::~JackMidiInput()
{
    close();
}

bool JackMidiInput::open()
{
    if (client != nullptr)
        return true;

    static const std::unique_ptr<const Library> loaded = [] {
        auto l = std::make_unique<Library>();
        if (!l->load())
            return std::unique_ptr<const Library>();
        l->setErrorFunction(quiet);
        l->setInfoFunction(quiet);
        return std::unique_ptr<const Library>(std::move(l));
    }();
    const auto* lib = loaded.get();
    if (lib == nullptr)
        return false;

    jack_status_t status {};
    auto* c = lib->clientOpen(clientName, JackNoStartServer, &status);
    if (c == nullptr)
        return false;

    auto* p = lib->portRegister(c, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    if (p == nullptr || lib->setProcessCallback(c, &JackMidiInput::processCallback, this) != 0)
    {
        lib->clientClose(c);
        return false;
    }

    // The callback reads these, and may run as soon as the client is active.
    library = lib;
    port = p;
    if (library->activate(c) != 0)
    {
        library->clientClose(c);
        port = nullptr;
        return false;
    }

    client = c;
    return true;
}

void JackMidiInput::close() noexcept
{
    if (client == nullptr)
        return;

    auto* c = static_cast<jack_client_t*>(client);
    library->deactivate(c);
    library->clientClose(c);
    client = nullptr;
    port = nullptr;
}

bool JackMidiInput::push(const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes <= 0 || numBytes > 3)
        return false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
        return false;

    auto& slot = slots[static_cast<size_t>(size1 > 0 ? start1 : start2)];
    for (int i = 0; i < numBytes; ++i)
        slot.bytes[static_cast<size_t>(i)] = data[i];
    slot.size = numBytes;
    fifo.finishedWrite(1);
    return true;
}

int JackMidiInput::processCallback(std::uint32_t numFrames, void* self)
{
    auto& input = *static_cast<JackMidiInput*>(self);
    const auto& lib = *input.library;
    auto* buffer = lib.portGetBuffer(static_cast<jack_port_t*>(input.port), numFrames);
    if (buffer == nullptr)
        return 0;

    const auto count = lib.midiGetEventCount(buffer);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (lib.midiEventGet(&event, buffer, i) == 0)
            input.push(event.buffer, static_cast<int>(event.size));
    }
    return 0;
}
