#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// A JACK MIDI input port for the Standalone, whose audio device carries no MIDI. When a JACK server runs, it opens
// a client of its own ("Tilvane MIDI", with the input port "midi_in"); its JACK process callback copies the short
// messages that arrive (three bytes at most: system-exclusive data is of no use here) into a single-producer,
// single-consumer queue, and the audio thread takes them out with drain(). Neither side allocates or locks.
//
// The JACK client library is opened at run time, never linked, and no server is ever started: without the library
// or without a running server the port is simply missing, and nothing is printed. The client is closed when the
// object is destroyed.
class JackMidiInput
{
public:
    static constexpr int queueSize = 1024; // at most queueSize - 1 messages wait between two blocks
    static constexpr const char* clientName = "Tilvane MIDI";
    static constexpr const char* portName = "midi_in";

    JackMidiInput();
    ~JackMidiInput();

    // Opens the client and its port; false (and nothing else happens) without the library or a running server.
    bool open();
    bool isOpen() const noexcept { return client != nullptr; }

    // Producer side (the JACK process thread): queues one message; false when it is empty, longer than three bytes
    // or the queue is full (the message is dropped).
    bool push(const std::uint8_t* data, int numBytes) noexcept;

    // Consumer side (the audio thread): hands every queued message to fn(const std::uint8_t* data, int numBytes),
    // oldest first.
    template <typename Fn>
    void drain(Fn&& fn) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead(fifo.getNumReady(), start1, size1, start2, size2);
        for (int i = 0; i < size1; ++i)
            deliver(start1 + i, fn);
        for (int i = 0; i < size2; ++i)
            deliver(start2 + i, fn);
        fifo.finishedRead(size1 + size2);
    }

private:
    struct Message
    {
        std::array<std::uint8_t, 3> bytes {};
        int size = 0;
    };

    template <typename Fn>
    void deliver(int index, Fn& fn) noexcept
    {
        const auto& m = slots[static_cast<size_t>(index)];
        fn(m.bytes.data(), m.size);
    }

    static int processCallback(std::uint32_t numFrames, void* self);
    void close() noexcept;

    struct Library;
    const Library* library = nullptr; // loaded once, never unloaded
    void* client = nullptr; // jack_client_t*
    void* port = nullptr;   // jack_port_t*

    juce::AbstractFifo fifo { queueSize };
    std::array<Message, queueSize> slots {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JackMidiInput)
};
