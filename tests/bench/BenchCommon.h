// What the two benchmark programs share: the input signal, the clocks, the timed block loop and the fingerprint of
// the output. tilvane_bench (the chain linked in, the framework's convolution alone, fconvolver) and
// tilvane_host_bench (the built bundles hosted through the framework's plug-in hosting) feed the same samples in
// the same blocks, so their figures and output fingerprints stand side by side.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

namespace bench
{
constexpr double sampleRate = 48000.0;

inline double monotonicSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1.0e-9;
}

inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1.0e-9;
}

inline double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1.0e-6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Audio threads run with a real-time priority in a host; the timed loop does the same when allowed, so that other
// work on this machine shows up less in the worst block. Only the measuring thread is raised, and only while it
// measures: the threads the plug-in starts run at normal priority.
inline bool raisePriority(bool raise)
{
    sched_param param {};
    param.sched_priority = raise ? 70 : 0;
    return pthread_setschedparam(pthread_self(), raise ? SCHED_FIFO : SCHED_OTHER, &param) == 0;
}

inline std::string loadAverage()
{
    std::string text;
    if (FILE* file = std::fopen("/proc/loadavg", "r"))
    {
        char line[128] = {};
        if (std::fgets(line, sizeof line, file) != nullptr)
            text = line;
        std::fclose(file);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Stereo noise at about -12 dBFS with a slow loudness swell, so that the meters, filters and the ducker see a
// signal that moves; the same samples go to every program that is measured.
inline juce::AudioBuffer<float> makeInput(double seconds)
{
    const int n = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> input(2, n);
    std::mt19937 rng(20240605u);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    for (int i = 0; i < n; ++i)
    {
        const auto swell = static_cast<float>(0.6 + 0.4 * std::sin(2.0 * juce::MathConstants<double>::pi * 0.5 * i / sampleRate));
        input.setSample(0, i, noise(rng) * swell);
        input.setSample(1, i, noise(rng) * swell);
    }
    return input;
}

// FNV-1a over the bits of every output sample of the timed pass: equal fingerprints mean bit-identical output.
class Fingerprint
{
public:
    void add(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* samples = buffer.getReadPointer(ch);
            for (int i = 0; i < numSamples; ++i)
            {
                std::uint32_t bits = 0;
                std::memcpy(&bits, samples + i, sizeof bits);
                hash = (hash ^ bits) * 1099511628211ull;
            }
        }
    }

    std::uint64_t value() const noexcept { return hash; }

private:
    std::uint64_t hash = 14695981039346656037ull;
};

struct BlockResult
{
    double meanMicros = 0.0;
    double p99Micros = 0.0;
    double worstMicros = 0.0;      // the smallest of the passes' worst blocks
    double worstOfAllMicros = 0.0; // the largest block of any pass
    double coldWorstMicros = 0.0;  // the largest block right after a pause (smallest over the passes)
    double realTimeFactor = 0.0;     // audio thread CPU seconds per second of audio
    double processCpuPerMinute = 0.0; // every thread of the process, per minute of audio
    std::uint64_t fingerprint = 0;    // of the output of the timed pass
    bool measured = false;
};

// --trace: also reads the thread's CPU clock around every block (two more system calls per block) and prints the
// eight slowest blocks with their CPU time and their place in a 16-block cycle (the framework convolution's
// 1024-sample tail partition completes once every 16 blocks of 64), which tells computing from waiting.
inline bool& traceSlowBlocks()
{
    static bool trace = false;
    return trace;
}

// Feeds the input through a block processor: one second of warm-up (caches, the convolution's first tail passes),
// a pause in which the plug-in's threads can finish anything still queued, then one timed pass over the whole
// input, whose output the fingerprint covers.
template <typename Process>
BlockResult timeBlocks(const juce::AudioBuffer<float>& input, int blockSize, Process&& process)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    const int total = input.getNumSamples();
    const auto copyIn = [&](int start, int n) {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input, ch, start, n);
    };

    for (int start = 0; start + blockSize <= std::min(total, static_cast<int>(sampleRate)); start += blockSize)
    {
        copyIn(start, blockSize);
        process(buffer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // After the pause the first blocks find the caches cold and the core slowed down: the first tail partitions
    // then take up to twice their usual time. Those blocks are timed apart ("cold"), over 16 tail cycles (a
    // third of a second), before the timed pass, which measures the plug-in running on as in a host.
    double coldWorst = 0.0;
    const bool raisedForRewarm = raisePriority(true);
    for (int start = 0; start + blockSize <= std::min(total, 16 * 1024); start += blockSize)
    {
        copyIn(start, blockSize);
        const double t0 = monotonicSeconds();
        process(buffer);
        coldWorst = std::max(coldWorst, monotonicSeconds() - t0);
    }
    if (raisedForRewarm)
        raisePriority(false);

    const int numBlocks = total / blockSize;
    const double audioSeconds = numBlocks * blockSize / sampleRate;
    std::vector<double> durations(static_cast<size_t>(numBlocks));
    std::vector<double> cpuDurations(static_cast<size_t>(numBlocks));
    const bool trace = traceSlowBlocks();
    Fingerprint fingerprint;

    const bool raised = raisePriority(true);
    const double cpuStart = threadCpuSeconds();
    const double processStart = processCpuSeconds();
    double fingerprintSeconds = 0.0;
    for (int b = 0; b < numBlocks; ++b)
    {
        copyIn(b * blockSize, blockSize);
        const double c0 = trace ? threadCpuSeconds() : 0.0;
        const double t0 = monotonicSeconds();
        process(buffer);
        const double t1 = monotonicSeconds();
        durations[static_cast<size_t>(b)] = t1 - t0;
        if (trace)
            cpuDurations[static_cast<size_t>(b)] = threadCpuSeconds() - c0;
        fingerprint.add(buffer, blockSize);
        fingerprintSeconds += monotonicSeconds() - t1;
    }
    // The fingerprint is the measuring loop's own work: its time is taken out of the audio thread's CPU figure.
    const double cpu = threadCpuSeconds() - cpuStart - fingerprintSeconds;
    const double processCpu = processCpuSeconds() - processStart - fingerprintSeconds;
    if (raised)
        raisePriority(false);

    if (trace)
    {
        std::vector<int> order(static_cast<size_t>(numBlocks));
        for (int i = 0; i < numBlocks; ++i)
            order[static_cast<size_t>(i)] = i;
        std::partial_sort(order.begin(), order.begin() + std::min(8, numBlocks), order.end(),
                          [&](int a, int b) { return durations[static_cast<size_t>(a)] > durations[static_cast<size_t>(b)]; });
        for (int k = 0; k < std::min(8, numBlocks); ++k)
        {
            const auto i = static_cast<size_t>(order[static_cast<size_t>(k)]);
            std::fprintf(stderr, "  block %6d (%2d of each 16): wall %6.1f us, thread CPU %6.1f us\n",
                         order[static_cast<size_t>(k)], order[static_cast<size_t>(k)] % 16, durations[i] * 1e6,
                         cpuDurations[i] * 1e6);
        }
        std::vector<double> sortedCpu = cpuDurations;
        std::sort(sortedCpu.begin(), sortedCpu.end());
        std::fprintf(stderr, "  thread CPU per block: worst %.1f us, p99 %.1f us\n", sortedCpu.back() * 1e6,
                     sortedCpu[static_cast<size_t>(0.99 * (numBlocks - 1))] * 1e6);
    }

    BlockResult result;
    double sum = 0.0;
    for (const double d : durations)
        sum += d;
    std::sort(durations.begin(), durations.end());
    result.meanMicros = sum / numBlocks * 1.0e6;
    result.p99Micros = durations[static_cast<size_t>(0.99 * (numBlocks - 1))] * 1.0e6;
    result.worstMicros = result.worstOfAllMicros = durations.back() * 1.0e6;
    result.realTimeFactor = cpu / audioSeconds;
    result.processCpuPerMinute = processCpu / audioSeconds * 60.0;
    result.coldWorstMicros = coldWorst * 1.0e6;
    result.fingerprint = fingerprint.value();
    result.measured = true;
    return result;
}

// Two block processors timed in alternating stretches of the same input (about a quarter of a second each), each
// processor going through the whole input in order on a buffer of its own. A change in the machine's speed during
// the run (other work, the host of a virtual machine) then weighs on both alike, so their ratio holds where two
// separate runs can differ by half. Each time is the sum of the wall-clock times of its blocks, at real-time
// priority when allowed.
struct PairResult
{
    double secondsA = 0.0, secondsB = 0.0; // per second of audio
};

template <typename ProcessA, typename ProcessB>
PairResult timeInterleaved(const juce::AudioBuffer<float>& input, int blockSize, ProcessA&& processA,
                           ProcessB&& processB)
{
    juce::AudioBuffer<float> bufferA(2, blockSize), bufferB(2, blockSize);
    const int numBlocks = input.getNumSamples() / blockSize;
    const int warmUp = std::min(numBlocks, static_cast<int>(sampleRate) / blockSize);
    const int stretch = std::max(1, static_cast<int>(0.25 * sampleRate) / blockSize);
    const auto run = [&](auto& process, juce::AudioBuffer<float>& buffer, int block) {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input, ch, block * blockSize, blockSize);
        const double t0 = monotonicSeconds();
        process(buffer);
        return monotonicSeconds() - t0;
    };
    // One second of each untimed (caches, the convolutions' first tail passes), then both again from the start.
    for (int b = 0; b < warmUp; ++b)
    {
        run(processA, bufferA, b);
        run(processB, bufferB, b);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double timeA = 0.0, timeB = 0.0;
    const bool raised = raisePriority(true);
    for (int start = 0; start < numBlocks; start += stretch)
    {
        const int end = std::min(numBlocks, start + stretch);
        for (int b = start; b < end; ++b)
            timeA += run(processA, bufferA, b);
        for (int b = start; b < end; ++b)
            timeB += run(processB, bufferB, b);
    }
    if (raised)
        raisePriority(false);
    const double audioSeconds = numBlocks * blockSize / sampleRate;
    return { timeA / audioSeconds, timeB / audioSeconds };
}

// Several passes over the input: the machine is shared, and other work only ever adds time, so each figure is the
// smallest over the passes (the worst block too); the largest block of any pass is kept as well.
inline void mergePass(BlockResult& total, const BlockResult& pass)
{
    if (!total.measured)
    {
        total = pass;
        return;
    }
    total.meanMicros = std::min(total.meanMicros, pass.meanMicros);
    total.p99Micros = std::min(total.p99Micros, pass.p99Micros);
    total.worstMicros = std::min(total.worstMicros, pass.worstMicros);
    total.worstOfAllMicros = std::max(total.worstOfAllMicros, pass.worstOfAllMicros);
    total.coldWorstMicros = std::min(total.coldWorstMicros, pass.coldWorstMicros);
    total.realTimeFactor = std::min(total.realTimeFactor, pass.realTimeFactor);
    total.processCpuPerMinute = std::min(total.processCpuPerMinute, pass.processCpuPerMinute);
    if (total.fingerprint != pass.fingerprint)
        total.fingerprint = 0; // two passes disagree: not a stable output
}

// One measured case: a room, a ROOM value and the two stages that cost something when on.
struct ChainSetting
{
    int room = 0;
    float roomValue = 0.4f;
    bool duck = false;
    float door = 0.0f;
};

inline std::vector<int> parseIntList(const char* text)
{
    std::vector<int> values;
    const std::string s(text);
    size_t start = 0;
    while (start <= s.size())
    {
        const size_t comma = std::min(s.find(',', start), s.size());
        const int value = std::atoi(s.substr(start, comma - start).c_str());
        if (value > 0)
            values.push_back(value);
        start = comma + 1;
    }
    return values;
}
} // namespace bench
