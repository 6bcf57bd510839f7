#pragma once

#include "engine/ControllerOverflow.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// A JACK MIDI input port for the Standalone, whose audio device carries no MIDI. While a JACK server runs, it keeps
// a client of its own ("Tilvane MIDI", with the input port "midi_in"); its JACK process callback copies the short
// messages that arrive (three bytes at most: system-exclusive data is of no use here) into a single-producer,
// single-consumer queue, and the audio thread takes them out with drain(). Neither side allocates or locks.
//
// The JACK client library is opened at run time, never linked, and no server is ever started: without the library
// or without a running server the port is simply missing, and nothing is printed. A thread of its own does all the
// work with the client: twice a second it looks for a server (without starting one) while it has no client, so the
// port appears when JACK starts after the Standalone and comes back when the server restarts. When the server goes
// away, the client is forgotten without a call into it (the client library cannot close a client of a server that
// is gone once it has reached a new server). The thread closes the client when the object is destroyed; the
// destructor waits for that at most closeWaitMilliseconds, so a frozen server cannot hold up quitting.
class JackMidiInput
{
public:
    static constexpr int queueSize = 1024; // at most queueSize - 1 messages wait between two blocks
    static constexpr const char* clientName = "Tilvane MIDI";
    static constexpr const char* portName = "midi_in";
    static constexpr int pollMilliseconds = 500;
    static constexpr int openWaitMilliseconds = 1000;
    static constexpr int closeWaitMilliseconds = 500;

    JackMidiInput();
    ~JackMidiInput();

    // Starts keeping the port (once; later calls look for a server at once), and says whether it is open now. Waits
    // at most openWaitMilliseconds for the look.
    bool open();
    // True while the client is connected to a server that has not gone away.
    bool isOpen() const noexcept;

    // Producer side (the JACK process thread): queues one message; false when it is empty or longer than three
    // bytes, or when it finds the queue full and is not a controller. A controller that finds the queue full is
    // kept aside as that controller's newest value.
    bool push(const std::uint8_t* data, int numBytes) noexcept { return queue->push(data, numBytes); }

    // Consumer side (the audio thread): hands every queued message to fn(const std::uint8_t* data, int numBytes),
    // oldest first, then, once it is empty, as a controller message each, the newest values of controllers that
    // found it full.
    template <typename Fn>
    void drain(Fn&& fn) noexcept
    {
        queue->drain(fn);
    }

private:
    struct Message
    {
        std::array<std::uint8_t, 3> bytes {};
        int size = 0;
    };

    // The queue outlives this object as long as a client may still call into it (see Watcher).
    struct Queue
    {
        bool push(const std::uint8_t* data, int numBytes) noexcept;

        template <typename Fn>
        void drain(Fn& fn) noexcept
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead(fifo.getNumReady(), start1, size1, start2, size2);
            for (int i = 0; i < size1; ++i)
                deliver(start1 + i, fn);
            for (int i = 0; i < size2; ++i)
                deliver(start2 + i, fn);
            fifo.finishedRead(size1 + size2);

            if (fifo.getNumReady() == 0)
                overflow.take([&fn](int slot, int value) {
                    const std::uint8_t message[] = {
                        static_cast<std::uint8_t>(0xb0 | (ControllerOverflow::channelOf(slot) - 1)),
                        static_cast<std::uint8_t>(ControllerOverflow::numberOf(slot)), static_cast<std::uint8_t>(value)
                    };
                    fn(message, 3);
                });
        }

        template <typename Fn>
        void deliver(int index, Fn& fn) noexcept
        {
            const auto& m = slots[static_cast<size_t>(index)];
            fn(m.bytes.data(), m.size);
        }

        juce::AbstractFifo fifo { queueSize };
        std::array<Message, queueSize> slots {};
        ControllerOverflow overflow;
    };

    struct Connection;
    struct Watcher;

    std::shared_ptr<Queue> queue;
    std::shared_ptr<Watcher> watcher;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JackMidiInput)
};
