// A small JACK client for the host checks: it sends a short tone into other clients' input ports, records what
// comes back on one of their output ports, and says whether the answer is a processed room sound: the tone while it
// plays, and a tail that goes on after it has stopped.
//
//   tilvane_jack_probe [--cc <MIDI input port> <channel> <controller> <value> [--burst <count>]] [--no-tail]
//                      <output port to record> <input port to feed>...
//
// With --cc it first sends one controller message to the MIDI input port and waits for it to take effect; with
// --burst it sends <count> messages of that controller in one period instead, the last with <value> and every one
// before it with another value. With --no-tail the answer must be the dry tone alone (no tail at all), as with the wet share
// at zero.
// Prints the levels it measured; exits 0 when the tone and the tail (or its absence) came back as asked, 1 when
// not, 2 on a JACK error.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double toneHz = 1000.0;
constexpr double toneSeconds = 0.25;
constexpr float toneAmplitude = 0.25f;
constexpr double recordSeconds = 1.5;
// The tail is measured from this long after the tone's end, well past the few periods by which the graph can
// delay the answer, so a dry copy of the tone cannot count as a tail.
constexpr double tailStartSeconds = 0.08;
constexpr double tailEndSeconds = 0.40;
constexpr double toneMinimumDb = -40.0;
constexpr double tailMinimumDb = -60.0;
// Without the wet path, what follows the tone is silence but for rounding.
constexpr double noTailMaximumDb = -100.0;

struct Probe
{
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* midiOut = nullptr;            // only with --cc
    std::vector<std::array<unsigned char, 3>> controllers; // the messages to send, in one period
    std::atomic<bool> sendController { false };
    std::atomic<bool> controllerSent { false };
    std::atomic<bool> controllerFailed { false }; // the port's buffer could not take them all
    std::vector<float> recorded; // sized before the client is activated; the callback only writes into it
    size_t toneFrames = 0;
    double sampleRate = 48000.0;
    std::atomic<bool> running { false };
    std::atomic<size_t> position { 0 };
};

int process(jack_nframes_t frames, void* arg)
{
    auto& probe = *static_cast<Probe*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe.out, frames));
    const auto* in = static_cast<const float*>(jack_port_get_buffer(probe.in, frames));
    if (probe.midiOut != nullptr)
    {
        void* midi = jack_port_get_buffer(probe.midiOut, frames);
        jack_midi_clear_buffer(midi);
        if (probe.sendController.exchange(false, std::memory_order_acq_rel))
        {
            bool written = true;
            const size_t count = probe.controllers.size();
            for (size_t i = 0; i < count && written; ++i)
                written = jack_midi_event_write(midi, static_cast<jack_nframes_t>(i * frames / count),
                                                probe.controllers[i].data(), probe.controllers[i].size())
                          == 0;
            if (written)
                probe.controllerSent.store(true, std::memory_order_release);
            else
                probe.controllerFailed.store(true, std::memory_order_release);
        }
    }
    if (! probe.running.load(std::memory_order_acquire))
    {
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = 0.0f;
        return 0;
    }
    size_t pos = probe.position.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i, ++pos)
    {
        out[i] = pos < probe.toneFrames
                     ? toneAmplitude * static_cast<float>(std::sin(2.0 * M_PI * toneHz * static_cast<double>(pos)
                                                                   / probe.sampleRate))
                     : 0.0f;
        if (pos < probe.recorded.size())
            probe.recorded[pos] = in[i];
    }
    probe.position.store(pos, std::memory_order_release);
    return 0;
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    const double mean = to > from ? sum / static_cast<double>(to - from) : 0.0;
    return mean > 0.0 ? 10.0 * std::log10(mean) : -400.0;
}
} // namespace

int main(int argc, char** argv)
{
    const char* midiPort = nullptr;
    int channel = 0, number = 0, value = 0, burst = 1;
    bool expectNoTail = false;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first)
    {
        if (std::strcmp(argv[first], "--cc") == 0 && first + 4 < argc)
        {
            midiPort = argv[first + 1];
            channel = std::atoi(argv[first + 2]);
            number = std::atoi(argv[first + 3]);
            value = std::atoi(argv[first + 4]);
            first += 4;
            if (first + 2 < argc && std::strcmp(argv[first + 1], "--burst") == 0)
            {
                burst = std::atoi(argv[first + 2]);
                first += 2;
            }
        }
        else if (std::strcmp(argv[first], "--no-tail") == 0)
            expectNoTail = true;
        else
            break;
    }
    if (argc - first < 2 || (midiPort != nullptr && (channel < 1 || channel > 16 || number < 0 || number > 127
                                                       || value < 0 || value > 127 || burst < 1)))
    {
        std::fprintf(stderr,
                     "usage: %s [--cc <MIDI input port> <channel> <controller> <value> [--burst <count>]] [--no-tail] "
                     "<output port to record> <input port to feed>...\n",
                     argv[0]);
        return 2;
    }
    jack_status_t status {};
    jack_client_t* client = jack_client_open("tilvane-probe", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf(stderr, "cannot connect to the JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 2;
    }
    Probe probe;
    probe.sampleRate = static_cast<double>(jack_get_sample_rate(client));
    probe.toneFrames = static_cast<size_t>(toneSeconds * probe.sampleRate);
    probe.recorded.assign(static_cast<size_t>(recordSeconds * probe.sampleRate), 0.0f);
    probe.out = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.in = jack_port_register(client, "back", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (midiPort != nullptr)
    {
        probe.midiOut = jack_port_register(client, "cc", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // Counting down to the value through the 127 others, so that no message but the last has its value.
        for (int i = 0; i < burst; ++i)
            probe.controllers.push_back({ static_cast<unsigned char>(0xb0 | (channel - 1)),
                                          static_cast<unsigned char>(number),
                                          static_cast<unsigned char>(i == burst - 1
                                                                         ? value
                                                                         : (value + 1 + (burst - 2 - i) % 127) % 128) });
    }
    if (probe.out == nullptr || probe.in == nullptr || (midiPort != nullptr && probe.midiOut == nullptr) || jack_set_process_callback(client, process, &probe) != 0
        || jack_activate(client) != 0)
    {
        std::fprintf(stderr, "cannot set up the probe's ports\n");
        jack_client_close(client);
        return 2;
    }
    int result = 0;
    if (jack_connect(client, argv[first], jack_port_name(probe.in)) != 0)
    {
        std::fprintf(stderr, "cannot connect %s to the probe\n", argv[first]);
        result = 2;
    }
    if (result == 0 && midiPort != nullptr && jack_connect(client, jack_port_name(probe.midiOut), midiPort) != 0)
    {
        std::fprintf(stderr, "cannot connect the probe to %s\n", midiPort);
        result = 2;
    }
    for (int i = first + 1; i < argc && result == 0; ++i)
        if (jack_connect(client, jack_port_name(probe.out), argv[i]) != 0)
        {
            std::fprintf(stderr, "cannot connect the probe to %s\n", argv[i]);
            result = 2;
        }
    if (result == 0)
    {
        // Let the connections settle, then play the tone and wait until the recording is full.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (midiPort != nullptr)
        {
            // The controller goes out in the next cycle; then its value needs a tick of the receiver's message
            // thread and the parameter's smoothing before the tone starts.
            probe.sendController.store(true, std::memory_order_release);
            const auto sendDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!probe.controllerSent.load(std::memory_order_acquire)
                   && !probe.controllerFailed.load(std::memory_order_acquire)
                   && std::chrono::steady_clock::now() < sendDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!probe.controllerSent.load(std::memory_order_acquire))
            {
                std::fprintf(stderr, "the controller message could not be sent\n");
                result = 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        probe.running.store(true, std::memory_order_release);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (probe.position.load(std::memory_order_acquire) < probe.recorded.size()
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (probe.position.load(std::memory_order_acquire) < probe.recorded.size())
        {
            std::fprintf(stderr, "the JACK server stopped calling the probe\n");
            result = 2;
        }
    }
    jack_deactivate(client);
    jack_client_close(client);
    if (result != 0)
        return result;

    const auto at = [&probe](double seconds) { return static_cast<size_t>(seconds * probe.sampleRate); };
    const double toneDb = rmsDb(probe.recorded, at(0.05), probe.toneFrames);
    const double tailDb = rmsDb(probe.recorded, probe.toneFrames + at(tailStartSeconds),
                                probe.toneFrames + at(tailEndSeconds));
    std::printf("tone back at %.1f dBFS, tail %.0f to %.0f ms after the tone at %.1f dBFS\n", toneDb,
                tailStartSeconds * 1000.0, tailEndSeconds * 1000.0, tailDb);
    if (toneDb < toneMinimumDb)
    {
        std::fprintf(stderr, "the tone did not come back (below %.0f dBFS)\n", toneMinimumDb);
        return 1;
    }
    if (expectNoTail)
    {
        if (tailDb > noTailMaximumDb)
        {
            std::fprintf(stderr, "a tail came back though none was expected (above %.0f dBFS)\n", noTailMaximumDb);
            return 1;
        }
        return 0;
    }
    if (tailDb < tailMinimumDb)
    {
        std::fprintf(stderr, "no room tail after the tone (below %.0f dBFS)\n", tailMinimumDb);
        return 1;
    }
    return 0;
}
