// Measures the cost of the whole chain (the processor's processBlock in real-time mode) for every room at three
// ROOM values and five block sizes at 48 kHz stereo; beside it the same chain as the built VST3 bundle hosted
// through the framework's plug-in hosting (tilvane_host_bench, run as a child program on the same input), the
// framework's convolution alone, and fconvolver, a zero-latency partitioned convolver, on the same input and
// impulse response as the floor that plain convolution can reach. Then many hosted instances on one thread, paced
// in real time.
//
//   TilvaneBench [--seconds S] [--repeat N] [--blocks 32,64,...] [--case room:value]... [--fconvolver PATH]
//                [--workdir DIR] [--no-fconvolver] [--no-host] [--instances N] [--instance-block B]
//                [--instance-seconds S] [--chain-only] [--fingerprints] [--announce N] [--no-announced] [--trace]

#include "BenchCommon.h"
#include "ConvolutionAlone.h"
#include "engine/KLPMProcessor.h"
#include "engine/RoomConvolver.h"
#include "engine/RoomTable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using bench::sampleRate;
constexpr float roomValues[] = { 0.0f, 0.4f, 1.0f };

struct Options
{
    double seconds = 60.0;
    int repeats = 3;
    std::vector<int> blockSizes { 32, 64, 128, 512, 2048 };
    std::vector<std::pair<int, float>> cases; // empty: every room at every value of roomValues
    std::string fconvolver = "/usr/bin/fconvolver";
    std::string hostBench = TILVANE_HOST_BENCH;
    std::string workDir;
    bool runFconvolver = true;
    bool runHosted = true;
    int instances = 32;
    int instanceBlock = 256;
    double instanceSeconds = 20.0;
    bool chainOnly = false; // for profiling: only the chain, no reference measurements
    bool fingerprints = false; // print the output fingerprint of every case, to compare builds
    int announce = 0;          // prepare every case for blocks of at least this many samples (0: the block size)
    bool runAnnounced = true;  // the paired runs of a host that announces 8192 samples and sends fewer
};

// The largest block that many hosts announce, whatever they then send.
constexpr int largeAnnouncedBlock = 8192;

using ChainSetting = bench::ChainSetting;
using ChainResult = bench::BlockResult;

void setParameter(KLPMProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter(id);
    if (parameter == nullptr)
    {
        std::fprintf(stderr, "no parameter \"%s\"\n", id);
        std::exit(2);
    }
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// A processor set to the case and prepared, in real-time mode, for blocks of up to announcedBlock samples.
void prepareChain(KLPMProcessor& processor, int announcedBlock, const ChainSetting& setting)
{
    setParameter(processor, "space", static_cast<float>(setting.room));
    setParameter(processor, "room", setting.roomValue);
    setParameter(processor, "duck", setting.duck ? 1.0f : 0.0f);
    setParameter(processor, "door", setting.door);
    processor.setNonRealtime(false);
    processor.setPlayConfigDetails(2, 2, sampleRate, announcedBlock);
    processor.prepareToPlay(sampleRate, announcedBlock); // builds the selected room on this thread
}

ChainResult measureChain(const juce::AudioBuffer<float>& input, int blockSize, const ChainSetting& setting,
                         int announcedBlock = 0)
{
    KLPMProcessor processor;
    prepareChain(processor, std::max(blockSize, announcedBlock), setting);

    juce::MidiBuffer midi;
    auto result = bench::timeBlocks(input, blockSize,
                                    [&](juce::AudioBuffer<float>& buffer) { processor.processBlock(buffer, midi); });
    processor.releaseResources();
    return result;
}

// Blocks of blockSize samples through the chain prepared for that size and through the chain prepared for
// largeAnnouncedBlock, timed in alternating stretches: the cost of a host that announces more than it sends.
bench::PairResult measureAnnounced(const juce::AudioBuffer<float>& input, int blockSize, const ChainSetting& setting)
{
    KLPMProcessor asSent, asAnnounced;
    prepareChain(asSent, blockSize, setting);
    prepareChain(asAnnounced, largeAnnouncedBlock, setting);
    juce::MidiBuffer midi;
    return bench::timeInterleaved(
        input, blockSize, [&](juce::AudioBuffer<float>& buffer) { asSent.processBlock(buffer, midi); },
        [&](juce::AudioBuffer<float>& buffer) { asAnnounced.processBlock(buffer, midi); });
}

// The framework's convolution alone (ConvolutionAlone.h), timed as the chain is.
ChainResult measureConvolutionAlone(const juce::AudioBuffer<float>& input, int blockSize, int room, float roomValue)
{
    bench::ConvolutionAlone convolution(room, roomValue, sampleRate, blockSize);
    return bench::timeBlocks(input, blockSize, [&](juce::AudioBuffer<float>& buffer) {
        convolution.process(buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumSamples());
    });
}

// ------------------------------------------------------------------------------------------------------------
// fconvolver

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int bitsPerSample)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    if (!static_cast<juce::FileOutputStream*>(stream.get())->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(buffer.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

// The impulse response the chain's convolution plays for a room and ROOM value: the room's samples declared at
// its rate divided by the stretch, brought to the processing rate (stretch times as many samples). Linear
// interpolation is enough here: only the length drives the cost of the convolution.
juce::AudioBuffer<float> makeChainImpulse(int room, float roomValue)
{
    double declaredRate = 48000.0;
    const auto stretched = RoomConvolver::makeStretchedImpulse(room, roomSizePercent(roomValue), declaredRate);
    const double factor = sampleRate / declaredRate;
    const int n = std::max(1, static_cast<int>(std::lround(stretched.getNumSamples() * factor)));
    juce::AudioBuffer<float> out(2, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        const int src = std::min(ch, stretched.getNumChannels() - 1);
        for (int i = 0; i < n; ++i)
        {
            const double pos = i / factor;
            const int i0 = std::min(static_cast<int>(pos), stretched.getNumSamples() - 1);
            const int i1 = std::min(i0 + 1, stretched.getNumSamples() - 1);
            const auto frac = static_cast<float>(pos - i0);
            const float a = stretched.getSample(src, i0), b = stretched.getSample(src, i1);
            out.setSample(ch, i, a + (b - a) * frac);
        }
    }
    out.applyGain(0.125f / std::max(1.0e-9f, out.getRMSLevel(0, 0, n) * std::sqrt(static_cast<float>(n))));
    return out;
}

struct ChildCost
{
    bool ok = false;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
};

// Runs a program without a shell and returns its CPU time (all its threads, user and system).
ChildCost runTimed(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    ChildCost cost;
    pid_t pid = 0;
    const double t0 = bench::monotonicSeconds();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return cost;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.wallSeconds = bench::monotonicSeconds() - t0;
    const auto toSeconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1.0e-6; };
    cost.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

struct FconvolverResult
{
    bool ok = false;
    double cpuPerMinute = 0.0; // startup (reading the impulse, planning) removed
    double startupSeconds = 0.0;
    int partition = 0;
};

// fconvolver's cost per minute of stereo audio with its smallest partition at the block size (at least 64, its
// minimum), so that it too runs without latency at that block size. The fixed startup cost is removed by timing
// a one-second input as well.
FconvolverResult measureFconvolver(const Options& options, const juce::File& dir, const juce::File& longInput,
                                   const juce::File& shortInput, double longSeconds, const juce::File& impulse,
                                   int impulseLength, int blockSize)
{
    FconvolverResult result;
    result.partition = std::max(64, blockSize);
    const juce::File config = dir.getChildFile("bench-" + juce::String(result.partition) + ".conf");
    juce::String text;
    text << "/convolver/new 2 2 " << result.partition << " " << juce::jmax(impulseLength, result.partition) << " 1.0\n"
         << "/impulse/read 1 1 1 0 0 0 1 " << impulse.getFullPathName() << "\n"
         << "/impulse/read 2 2 1 0 0 0 2 " << impulse.getFullPathName() << "\n";
    if (!config.replaceWithText(text))
        return result;

    const juce::File output = dir.getChildFile("fconvolver-out.wav");
    const auto run = [&](const juce::File& in) {
        output.deleteFile();
        return runTimed({ options.fconvolver, config.getFullPathName().toStdString(), in.getFullPathName().toStdString(),
                          output.getFullPathName().toStdString() });
    };

    // Best of three for each length: the machine is shared, and the floor is what we compare against.
    ChildCost bestLong, bestShort;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto l = run(longInput);
        const auto s = run(shortInput);
        if (!l.ok || !s.ok)
            return result;
        if (!bestLong.ok || l.cpuSeconds < bestLong.cpuSeconds)
            bestLong = l;
        if (!bestShort.ok || s.cpuSeconds < bestShort.cpuSeconds)
            bestShort = s;
    }
    result.ok = true;
    result.cpuPerMinute = std::max(0.0, bestLong.cpuSeconds - bestShort.cpuSeconds) / (longSeconds - 1.0) * 60.0;
    result.startupSeconds = bestShort.cpuSeconds;
    output.deleteFile();
    return result;
}

// Runs a program without a shell and returns what it wrote to its standard output (its errors go to ours).
bool runForOutput(const std::vector<std::string>& args, std::string& output)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2] = { -1, -1 };
    if (pipe(pipeEnds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0)
    {
        close(pipeEnds[0]);
        return false;
    }
    char chunk[4096];
    for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) != 0;)
    {
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(chunk, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The CPU of a measurement over that of the convolution alone; -1 when either is missing.
double overConvolution(const ChainResult& result, const ChainResult& convolution)
{
    return result.measured && convolution.measured && convolution.realTimeFactor > 0.0
               ? result.realTimeFactor / convolution.realTimeFactor
               : -1.0;
}

// The middle value (the mean of the two middle ones for an even count); -1 for none.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

using CaseKey = std::tuple<int, int, int, int, int>; // block, room, ROOM x 1000, duck, DOOR x 1000

CaseKey keyOf(int blockSize, const ChainSetting& s)
{
    return { blockSize, s.room, static_cast<int>(std::lround(s.roomValue * 1000.0f)), s.duck ? 1 : 0,
             static_cast<int>(std::lround(s.door * 1000.0f)) };
}

struct HostedResults
{
    ChainResult framework; // timed around the framework hosting's processBlock
    ChainResult plugin;    // timed around the plug-in's own process call
    double pairRatio = -1.0; // the process call over the convolution alone, timed in alternating stretches
    double hostPairRatio = -1.0; // the same for the framework hosting's processBlock
};

// One pass of the hosted VST3 over every case; the results by case.
std::map<CaseKey, HostedResults> measureHosted(const Options& options, const std::vector<int>& blockSizes,
                                             const std::vector<ChainSetting>& settings)
{
    std::map<CaseKey, HostedResults> results;
    std::vector<std::string> args { options.hostBench, "--seconds", std::to_string(options.seconds), "--blocks" };
    std::string blocks;
    for (const int b : blockSizes)
        blocks += (blocks.empty() ? "" : ",") + std::to_string(b);
    args.push_back(blocks);
    for (const auto& s : settings)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%d:%.4f:%d:%.4f", s.room, static_cast<double>(s.roomValue), s.duck ? 1 : 0,
                      static_cast<double>(s.door));
        args.insert(args.end(), { "--case", text });
    }
    if (bench::traceSlowBlocks())
        args.push_back("--trace");

    std::string output;
    if (!runForOutput(args, output))
    {
        std::fprintf(stderr, "the host benchmark %s failed; hosted figures are missing\n", options.hostBench.c_str());
        return results;
    }
    for (const auto& line : juce::StringArray::fromLines(juce::String(output)))
    {
        int block = 0, room = 0, duck = 0;
        float value = 0.0f, door = 0.0f;
        ChainResult r;
        double pluginSeconds = 0.0, convSeconds = 0.0, hostSeconds = 0.0, hostConvSeconds = 0.0;
        if (std::sscanf(line.toRawUTF8(), "pair %d %d %f %d %f %lf %lf %lf %lf", &block, &room, &value, &duck, &door,
                        &pluginSeconds, &convSeconds, &hostSeconds, &hostConvSeconds) == 9)
        {
            auto& entry = results[keyOf(block, { room, value, duck != 0, door })];
            if (convSeconds > 0.0)
                entry.pairRatio = pluginSeconds / convSeconds;
            if (hostConvSeconds > 0.0)
                entry.hostPairRatio = hostSeconds / hostConvSeconds;
            continue;
        }
        char kind[16] = {}, fingerprint[32] = {};
        if (std::sscanf(line.toRawUTF8(), "%15s %d %d %f %d %f %lf %lf %lf %lf %lf %lf %lf %31s", kind, &block, &room,
                        &value, &duck, &door, &r.meanMicros, &r.p99Micros, &r.worstMicros, &r.worstOfAllMicros,
                        &r.coldWorstMicros, &r.realTimeFactor, &r.processCpuPerMinute, fingerprint) != 14)
            continue;
        r.fingerprint = std::strtoull(fingerprint, nullptr, 16);
        r.measured = true;
        auto& entry = results[keyOf(block, { room, value, duck != 0, door })];
        if (std::strcmp(kind, "case") == 0)
            entry.framework = r;
        else if (std::strcmp(kind, "plugin") == 0)
            entry.plugin = r;
    }
    return results;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int room = 0;
        float value = 0.0f;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::max(2.0, std::atof(argv[++i]));
        else if (arg == "--repeat" && hasValue)
            options.repeats = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--blocks" && hasValue)
            options.blockSizes = bench::parseIntList(argv[++i]);
        else if (arg == "--case" && hasValue && std::sscanf(argv[i + 1], "%d:%f", &room, &value) == 2)
        {
            options.cases.emplace_back(juce::jlimit(0, numRooms - 1, room), value);
            ++i;
        }
        else if (arg == "--fconvolver" && hasValue)
            options.fconvolver = argv[++i];
        else if (arg == "--workdir" && hasValue)
            options.workDir = argv[++i];
        else if (arg == "--trace")
            bench::traceSlowBlocks() = true;
        else if (arg == "--no-fconvolver")
            options.runFconvolver = false;
        else if (arg == "--fingerprints")
            options.fingerprints = true;
        else if (arg == "--announce" && hasValue)
            options.announce = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--no-announced")
            options.runAnnounced = false;
        else if (arg == "--no-host")
            options.runHosted = false;
        else if (arg == "--instances" && hasValue)
            options.instances = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--instance-block" && hasValue)
            options.instanceBlock = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--instance-seconds" && hasValue)
            options.instanceSeconds = std::max(3.0, std::atof(argv[++i]));
        else if (arg == "--chain-only")
        {
            options.chainOnly = true;
            options.runFconvolver = false;
            options.runHosted = false;
            options.instances = 0;
        }
        else
        {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--repeat N] [--blocks 32,64,...] [--case room:value]... "
                         "[--fconvolver PATH] [--workdir DIR] [--no-fconvolver] [--no-host] [--instances N] "
                         "[--instance-block B] [--instance-seconds S] [--chain-only] [--fingerprints] [--announce N] "
                         "[--no-announced] [--trace]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (!juce::File(options.hostBench).existsAsFile())
    {
        if (options.runHosted || options.instances > 0)
            std::printf("The host benchmark %s is missing; hosted figures are skipped.\n", options.hostBench.c_str());
        options.runHosted = false;
        options.instances = 0;
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const bool canRaise = bench::raisePriority(true);
    if (canRaise)
        bench::raisePriority(false);
    const std::string priority = canRaise ? "SCHED_FIFO 70 while timed" : "at normal priority (SCHED_FIFO not permitted)";
    const auto input = bench::makeInput(options.seconds);

    std::printf("Tilvane benchmark: the whole chain (processBlock, real time) at %.0f Hz stereo, %.0f s of noise per "
                "case, audio thread %s, %u cores\n",
                sampleRate, options.seconds, priority.c_str(), std::thread::hardware_concurrency());
#if JUCE_DSP_USE_STATIC_FFTW || JUCE_DSP_USE_SHARED_FFTW
    std::printf("FFT of the framework's convolution: FFTW\n");
#else
    std::printf("FFT of the framework's convolution: the framework's own\n");
#endif
    std::printf("Load average before: %s\n", bench::loadAverage().c_str());
    std::printf("%d passes over all cases; every figure is the smallest over the passes (other work on the machine only "
                "adds time),\nexcept \"any us\", the largest block of any pass. Block times are wall-clock per "
                "processBlock, in microseconds;\n\"cold\": the largest block of the third of a second right after a 100 ms pause (caches cold), not\nin the other figures. s/min = audio-thread CPU seconds per minute of stereo audio. "
                "chain = the processor linked in; VST3 = the built bundle\nhosted through the framework's plug-in "
                "hosting (host and wrapper included); conv = the framework's convolution alone,\nset up as the chain "
                "sets it up; V/c = VST3 s/min / conv s/min; fconv = fconvolver's CPU per minute on the same input\n"
                "and impulse response (smallest partition = block size, at least 64; startup removed; best of 3); "
                "same = the chain's and\nthe VST3's outputs are bit-identical (fingerprints of every output sample).\n",
                options.repeats);

    // fconvolver's inputs: the same noise, long and one second, as 32-bit float WAV files.
    juce::File dir = options.workDir.empty() ? juce::File::getSpecialLocation(juce::File::tempDirectory)
                                                   .getChildFile("tilvane-bench")
                                             : juce::File(options.workDir);
    bool haveFconvolver = options.runFconvolver && juce::File(options.fconvolver).existsAsFile();
    juce::File longInput = dir.getChildFile("input.wav"), shortInput = dir.getChildFile("input-1s.wav");
    if (haveFconvolver)
    {
        dir.createDirectory();
        juce::AudioBuffer<float> oneSecond(2, static_cast<int>(sampleRate));
        for (int ch = 0; ch < 2; ++ch)
            oneSecond.copyFrom(ch, 0, input, ch, 0, oneSecond.getNumSamples());
        haveFconvolver = writeWav(longInput, input, 32) && writeWav(shortInput, oneSecond, 32);
        if (!haveFconvolver)
            std::printf("Cannot write fconvolver's input files in %s; fconvolver skipped.\n",
                        dir.getFullPathName().toRawUTF8());
    }
    else if (options.runFconvolver)
        std::printf("fconvolver not found at %s (Debian package jconvolver); the reference floor is skipped.\n",
                    options.fconvolver.c_str());

    struct Row
    {
        int blockSize;
        ChainSetting setting;
        ChainResult chain;
        ChainResult hosted;   // the framework hosting's processBlock
        ChainResult inPlugin; // the plug-in's own process call
        std::vector<double> pairRatios;     // one per pass
        std::vector<double> hostPairRatios; // one per pass
        ChainResult convolution;
        FconvolverResult reference;
        int impulseLength;
        double emptyRealTimeFactor = -1.0; // the empty plug-in's at this block size, once measured
    };
    std::vector<Row> rows, everyStageRows;
    std::vector<ChainSetting> caseSettings;
    if (options.cases.empty())
    {
        for (int room = 0; room < numRooms; ++room)
            for (const float roomValue : roomValues)
                caseSettings.push_back({ room, roomValue, false, 0.0f });
    }
    else
        for (const auto& [room, roomValue] : options.cases)
            caseSettings.push_back({ room, roomValue, false, 0.0f });
    // Every stage on: DUCK and a half-closed door, in the largest room at its largest size.
    const ChainSetting everyStage { 2, 1.0f, true, 0.5f };
    for (const int blockSize : options.blockSizes)
    {
        for (const auto& setting : caseSettings)
            rows.push_back({ blockSize, setting, {}, {}, {}, {}, {}, {}, {}, 0, -1.0 });
        if (!options.chainOnly)
            everyStageRows.push_back({ blockSize, everyStage, {}, {}, {}, {}, {}, {}, {}, 0, -1.0 });
    }
    std::vector<ChainSetting> hostedSettings = caseSettings;
    if (!options.chainOnly)
        hostedSettings.push_back(everyStage);

    // The empty plug-in of the same shape, hosted the same way, per block size: the hosting's and the wrapper's
    // own cost.
    std::map<int, ChainResult> emptyPlugin;
    int emptyParameterCount = 0;

    // A host that announces 8192 samples and sends fewer: each case at 64, 512 and 2048 samples, prepared for the
    // block it is sent and for 8192, in alternating stretches.
    struct AnnouncedRow
    {
        int blockSize;
        ChainSetting setting;
        std::vector<double> ratios;       // announced 8192 over announced as sent, one per pass
        double sentPerMinute = -1.0;      // s/min prepared for the block sent (smallest over the passes)
        double announcedPerMinute = -1.0; // s/min prepared for 8192
    };
    std::vector<AnnouncedRow> announcedRows;
    if (options.runAnnounced)
        for (const int blockSize : { 64, 512, 2048 })
            for (const auto& setting : caseSettings)
                announcedRows.push_back({ blockSize, setting, {}, -1.0, -1.0 });

    // The passes run over all cases in turn, so that a burst of other work on the machine does not spoil every
    // pass of one case.
    for (int pass = 0; pass < options.repeats; ++pass)
    {
        std::fprintf(stderr, "pass %d of %d\n", pass + 1, options.repeats);
        for (auto& row : rows)
        {
            bench::mergePass(row.chain, measureChain(input, row.blockSize, row.setting, options.announce));
            if (!options.chainOnly)
                bench::mergePass(row.convolution,
                                 measureConvolutionAlone(input, row.blockSize, row.setting.room, row.setting.roomValue));
            if (pass == 0)
            {
                const auto impulse = makeChainImpulse(row.setting.room, row.setting.roomValue);
                row.impulseLength = impulse.getNumSamples();
                const juce::File impulseFile = dir.getChildFile("ir.wav");
                if (haveFconvolver && writeWav(impulseFile, impulse, 32))
                    row.reference = measureFconvolver(options, dir, longInput, shortInput, options.seconds,
                                                      impulseFile, row.impulseLength, row.blockSize);
            }
        }
        for (auto& row : announcedRows)
        {
            const auto pair = measureAnnounced(input, row.blockSize, row.setting);
            if (pair.secondsA > 0.0)
                row.ratios.push_back(pair.secondsB / pair.secondsA);
            const auto smaller = [](double kept, double seconds) {
                return kept < 0.0 ? seconds * 60.0 : std::min(kept, seconds * 60.0);
            };
            row.sentPerMinute = smaller(row.sentPerMinute, pair.secondsA);
            row.announcedPerMinute = smaller(row.announcedPerMinute, pair.secondsB);
        }
        for (auto& row : everyStageRows)
        {
            bench::mergePass(row.chain, measureChain(input, row.blockSize, row.setting));
            if (pass == 0)
                row.impulseLength = makeChainImpulse(row.setting.room, row.setting.roomValue).getNumSamples();
        }
        if (options.runHosted)
        {
            std::string output;
            std::vector<std::string> args { options.hostBench, "--empty", "--seconds", std::to_string(options.seconds),
                                            "--blocks" };
            std::string blocks;
            for (const int b : options.blockSizes)
                blocks += (blocks.empty() ? "" : ",") + std::to_string(b);
            args.push_back(blocks);
            if (runForOutput(args, output))
                for (const auto& line : juce::StringArray::fromLines(juce::String(output)))
                {
                    int block = 0;
                    ChainResult r;
                    if (std::sscanf(line.toRawUTF8(), "empty %d %lf %lf %lf %lf %lf %lf %lf %d", &block, &r.meanMicros,
                                    &r.p99Micros, &r.worstMicros, &r.worstOfAllMicros, &r.coldWorstMicros,
                                    &r.realTimeFactor, &r.processCpuPerMinute, &emptyParameterCount) == 9)
                    {
                        r.measured = true;
                        bench::mergePass(emptyPlugin[block], r);
                    }
                }
            const auto hosted = measureHosted(options, options.blockSizes, hostedSettings);
            for (auto* list : { &rows, &everyStageRows })
                for (auto& row : *list)
                    if (const auto found = hosted.find(keyOf(row.blockSize, row.setting)); found != hosted.end())
                    {
                        if (found->second.framework.measured)
                            bench::mergePass(row.hosted, found->second.framework);
                        if (found->second.plugin.measured)
                            bench::mergePass(row.inPlugin, found->second.plugin);
                        if (found->second.pairRatio > 0.0)
                            row.pairRatios.push_back(found->second.pairRatio);
                        if (found->second.hostPairRatio > 0.0)
                            row.hostPairRatios.push_back(found->second.hostPairRatio);
                    }
        }
    }

    const auto sameText = [](const Row& row) {
        if (!row.hosted.measured)
            return "-";
        if (row.chain.fingerprint == 0 || row.hosted.fingerprint == 0)
            return "unstable";
        return row.chain.fingerprint == row.hosted.fingerprint ? "yes" : "NO";
    };
    std::printf("\n%6s %-15s %4s %6s |%21s %17s %6s |%21s %17s %6s |%6s %8s %5s |%6s %5s %s\n", "", "", "", "",
                "chain", "", "", "VST3", "", "", "conv", "", "", "fconv", "", "");
    std::printf("%6s %-15s %4s %6s |%7s %7s %8s %8s %8s %6s |%7s %7s %8s %8s %8s %6s |%6s %8s %5s |%6s %5s %s\n",
                "block", "room", "ROOM", "taps", "mean", "p99", "worst", "any", "cold", "s/min", "mean", "p99", "worst",
                "any", "cold", "s/min", "s/min", "worst", "V/c", "s/min", "ratio", "same");
    const auto printRow = [&](const Row& row, const char* name) {
        const double perMinute = row.chain.realTimeFactor * 60.0;
        const double hostedPerMinute = row.hosted.realTimeFactor * 60.0;
        const double convPerMinute = row.convolution.realTimeFactor * 60.0;
        std::printf("%6d %-15s %4.1f %6d |%7.2f %7.2f %8.2f %8.2f %8.2f %6.3f |", row.blockSize, name,
                    static_cast<double>(row.setting.roomValue), row.impulseLength, row.chain.meanMicros,
                    row.chain.p99Micros, row.chain.worstMicros, row.chain.worstOfAllMicros, row.chain.coldWorstMicros,
                    perMinute);
        if (row.hosted.measured)
            std::printf("%7.2f %7.2f %8.2f %8.2f %8.2f %6.3f |", row.hosted.meanMicros, row.hosted.p99Micros,
                        row.hosted.worstMicros, row.hosted.worstOfAllMicros, row.hosted.coldWorstMicros,
                        hostedPerMinute);
        else
            std::printf("%7s %7s %8s %8s %8s %6s |", "-", "-", "-", "-", "-", "-");
        if (row.convolution.measured)
            std::printf("%6.3f %8.2f ", convPerMinute, row.convolution.worstMicros);
        else
            std::printf("%6s %8s ", "-", "-");
        if (const double ratio = overConvolution(row.hosted, row.convolution); ratio >= 0.0)
            std::printf("%5.2f |", ratio);
        else
            std::printf("%5s |", "-");
        if (row.reference.ok)
            std::printf("%6.3f %5.2f", row.reference.cpuPerMinute,
                        row.reference.cpuPerMinute > 0.0 ? perMinute / row.reference.cpuPerMinute : 0.0);
        else
            std::printf("%6s %5s", "-", "-");
        std::printf(" %s\n", sameText(row));
    };
    for (const auto& row : rows)
        printRow(row, getRoomInfo(row.setting.room).name);
    if (!everyStageRows.empty())
    {
        std::printf("Every stage on (DUCK on, DOOR 0.5), %s at ROOM 1:\n", getRoomInfo(2).name);
        for (const auto& row : everyStageRows)
            printRow(row, "every stage");
    }

    // The same bundle timed around its own process call: the chain and the wrapper, without the framework
    // hosting's own work around the call.
    if (options.runHosted)
    {
        std::printf("\nInside the plug-in: the VST3 timed around its own process call (the chain and the wrapper, as a "
                    "host's per-plug-in meter\nshows them; the framework hosting's own work around each call is left "
                    "out); P/c = its s/min / conv s/min from the runs\nabove; pair = the same ratio timed in one "
                    "program, the process call and the convolution alone in alternating stretches\nof a quarter "
                    "second (median of the passes; a change in the machine's speed weighs on both alike); host pair = the same for "
                    "the\nframework hosting's processBlock:\n");
        std::printf("%6s %-15s %4s |%7s %7s %8s %8s %6s |%5s %5s %5s %s\n", "block", "room", "ROOM", "mean", "p99",
                    "worst", "cold", "s/min", "P/c", "pair", "host", "same");
        for (const auto* list : { &rows, &everyStageRows })
            for (const auto& row : *list)
            {
                if (!row.inPlugin.measured)
                    continue;
                std::printf("%6d %-15s %4.1f |%7.2f %7.2f %8.2f %8.2f %6.3f |", row.blockSize,
                            list == &rows ? getRoomInfo(row.setting.room).name : "every stage",
                            static_cast<double>(row.setting.roomValue), row.inPlugin.meanMicros,
                            row.inPlugin.p99Micros, row.inPlugin.worstMicros, row.inPlugin.coldWorstMicros,
                            row.inPlugin.realTimeFactor * 60.0);
                if (const double ratio = overConvolution(row.inPlugin, row.convolution); ratio >= 0.0)
                    std::printf("%5.2f", ratio);
                else
                    std::printf("%5s", "-");
                for (const auto* ratios : { &row.pairRatios, &row.hostPairRatios })
                    if (!ratios->empty())
                        std::printf(" %5.2f", median(*ratios));
                    else
                        std::printf(" %5s", "-");
                const bool same = row.inPlugin.fingerprint != 0 && row.inPlugin.fingerprint == row.chain.fingerprint;
                std::printf(" %s\n", row.inPlugin.fingerprint == 0 ? "unstable" : same ? "yes" : "NO");
            }
    }

    for (auto* list : { &rows, &everyStageRows })
        for (auto& row : *list)
            if (const auto e = emptyPlugin.find(row.blockSize); e != emptyPlugin.end())
                row.emptyRealTimeFactor = e->second.realTimeFactor;
    if (!emptyPlugin.empty())
    {
        std::printf("\nThe hosting and VST3 wrapper alone: an empty plug-in of the same shape (%d parameters as the host "
                    "sees them, MIDI in),\nhosted the same way:\n", emptyParameterCount);
        for (const auto& [block, r] : emptyPlugin)
            std::printf("  %5d-sample blocks: mean %.2f us, p99 %.2f us, worst %.2f us, %.3f s/min\n", block,
                        r.meanMicros, r.p99Micros, r.worstMicros, r.realTimeFactor * 60.0);
        std::printf("  V-e/c = (VST3 s/min - empty s/min) / conv s/min: the chain with what the wrapper does for it\n");
        for (const auto* list : { &rows, &everyStageRows })
            for (const auto& row : *list)
                if (const auto e = emptyPlugin.find(row.blockSize);
                    e != emptyPlugin.end() && row.hosted.measured && row.convolution.measured
                    && row.convolution.realTimeFactor > 0.0)
                    std::printf("  %5d %-15s %.1f  V-e/c %.2f\n", row.blockSize,
                                list == &rows ? getRoomInfo(row.setting.room).name : "every stage",
                                static_cast<double>(row.setting.roomValue),
                                (row.hosted.realTimeFactor - e->second.realTimeFactor) / row.convolution.realTimeFactor);
    }

    // The same input gives the same fingerprints for the same output: two builds compare bit for bit.
    if (options.fingerprints)
    {
        std::printf("\nOutput fingerprints (chain linked in; the VST3's where it differs):\n");
        for (const auto* list : { &rows, &everyStageRows })
            for (const auto& row : *list)
            {
                std::printf("  %5d %d %.2f %d %.2f %016" PRIx64, row.blockSize, row.setting.room,
                            static_cast<double>(row.setting.roomValue), row.setting.duck ? 1 : 0,
                            static_cast<double>(row.setting.door), row.chain.fingerprint);
                if (row.hosted.measured && row.hosted.fingerprint != row.chain.fingerprint)
                    std::printf("  VST3 %016" PRIx64, row.hosted.fingerprint);
                std::printf("\n");
            }
    }

    if (!announcedRows.empty())
    {
        std::printf("\nAnnounced 8192, sent fewer: the chain prepared for the block it is sent (as sent) and for %d "
                    "samples (8192), timed\nin alternating stretches of a quarter second; wall-clock seconds of the "
                    "audio thread per minute of audio (smallest\nover the passes) and their ratio (median of the "
                    "passes):\n", largeAnnouncedBlock);
        std::printf("%6s %-15s %4s |%8s %8s %6s\n", "block", "room", "ROOM", "as sent", "8192", "ratio");
        for (const auto& row : announcedRows)
            std::printf("%6d %-15s %4.1f |%8.3f %8.3f %6.2f\n", row.blockSize, getRoomInfo(row.setting.room).name,
                        static_cast<double>(row.setting.roomValue), row.sentPerMinute, row.announcedPerMinute,
                        median(row.ratios));
    }

    // Many instances on one thread, paced in real time, as a host with many tracks runs them.
    if (options.instances > 0)
    {
        std::vector<std::string> args { options.hostBench, "--instances", std::to_string(options.instances),
                                        "--blocks", std::to_string(options.instanceBlock), "--seconds",
                                        std::to_string(options.instanceSeconds) };
        for (const auto& s : caseSettings)
        {
            char text[64];
            std::snprintf(text, sizeof text, "%d:%.4f:0:0", s.room, static_cast<double>(s.roomValue));
            args.insert(args.end(), { "--case", text });
        }
        std::string output;
        int count = 0, block = 0, overruns = 0;
        size_t callbacks = 0;
        double mean = 0.0, p99 = 0.0, worst = 0.0, budget = 0.0, share = 0.0;
        int consumed = 0;
        if (runForOutput(args, output)
            && std::sscanf(output.c_str(), "many %d %d %zu %lf %lf %lf %lf %d %lf%n", &count, &block, &callbacks, &mean,
                           &p99, &worst, &budget, &overruns, &share, &consumed) == 9)
        {
            std::printf("\n%d hosted VST3 instances on one thread (the cases above in turn), %d-sample blocks paced in "
                        "real time, %.0f s:\n", count, block, options.instanceSeconds);
            std::printf("  callback mean %.1f us, p99 %.1f us, worst %.1f us (budget %.1f us); %d of %zu callbacks "
                        "overran (%.2f %%); %.1f %% of a core\n", mean, p99, worst, budget, overruns, callbacks,
                        100.0 * overruns / static_cast<double>(std::max<size_t>(1, callbacks)), share * 100.0);
            std::printf("  mean callback by place in the 1024-sample tail cycle (us):%s", output.c_str() + consumed);
        }
        else
            std::printf("\nThe many-instance run failed.\n");
    }

    // The targets: beat the best peer at 512 (0.45 s/min at its best) and 128 (0.83 s/min) samples, and keep the
    // worst 64-sample block under a quarter of its duration; hosted as a VST3, cost at most 1.25 times the
    // framework's convolution alone on the same room and block size: the chain and the wrapper add at most a
    // quarter. That is judged inside the plug-in's process call; the framework hosting's processBlock, which adds
    // the host's own work per block, is shown beside it.
    // The peer targets were set on a 29,000-tap stereo impulse response: they are judged on the measured case
    // nearest to that length (CAFE RESTROOM as measured, 29192 taps), and shown for the worst case of all as well.
    const auto nearestTo29000Taps = [&](int blockSize) {
        const Row* nearest = nullptr;
        for (const auto& row : rows)
            if (row.blockSize == blockSize
                && (nearest == nullptr || std::abs(row.impulseLength - 29000) < std::abs(nearest->impulseLength - 29000)))
                nearest = &row;
        return nearest;
    };
    bool allMet = true;
    struct Target
    {
        const char* text;
        int blockSize;
        double limit;
        double (*value)(const Row&); // negative: not measured
        const char* unit;
        bool counts = true; // false: shown for information, not part of the verdict
    };
    const auto perMinute = [](const Row& row) { return row.chain.realTimeFactor * 60.0; };
    const auto worstBlock = [](const Row& row) { return row.chain.worstMicros; };
    const auto hostedWorstBlock = [](const Row& row) { return row.hosted.measured ? row.hosted.worstMicros : -1.0; };
    const auto coldBlock = [](const Row& row) { return std::max(row.chain.coldWorstMicros, row.hosted.coldWorstMicros); };
    const auto hostedOverConv = [](const Row& row) { return overConvolution(row.hosted, row.convolution); };
    const auto pluginOverConv = [](const Row& row) { return median(row.pairRatios); };
    const auto hostOverConvPaired = [](const Row& row) { return median(row.hostPairRatios); };
    const auto pluginOverConvApart = [](const Row& row) { return overConvolution(row.inPlugin, row.convolution); };
    const auto chainOverConv = [](const Row& row) {
        return row.hosted.measured && row.convolution.measured && row.convolution.realTimeFactor > 0.0
                       && row.emptyRealTimeFactor >= 0.0
                   ? (row.hosted.realTimeFactor - row.emptyRealTimeFactor) / row.convolution.realTimeFactor
                   : -1.0;
    };
    const Target targets[] = {
        { "CPU per minute at 512-sample blocks below 0.45 s (peer 0.45-0.66 s)", 512, 0.45, perMinute, "s " },
        { "CPU per minute at 128-sample blocks below 0.83 s (peer 0.83 s)", 128, 0.83, perMinute, "s " },
        { "worst 64-sample block below 333 us (a quarter of 1333 us)", 64, 333.3, worstBlock, "us" },
        { "hosted VST3: worst 64-sample block below 333 us", 64, 333.3, hostedWorstBlock, "us" },
        { "(information) worst 64-sample block right after a pause, caches cold", 64, 333.3, coldBlock, "us", false },
        { "hosted VST3, its process call, 64-sample blocks: at most 1.25 x conv alone", 64, 1.25, pluginOverConv, "x " },
        { "hosted VST3, its process call, 128-sample blocks: at most 1.25 x conv alone", 128, 1.25, pluginOverConv, "x " },
        { "hosted VST3, its process call, 512-sample blocks: at most 1.25 x conv alone", 512, 1.25, pluginOverConv, "x " },
        { "(information) the same from separate runs, 64-sample blocks", 64, 1.25, pluginOverConvApart, "x ", false },
        { "(information) the same from separate runs, 128-sample blocks", 128, 1.25, pluginOverConvApart, "x ", false },
        { "(information) the same from separate runs, 512-sample blocks", 512, 1.25, pluginOverConvApart, "x ", false },
        { "(information) with the framework hosting's own work, paired, 64 samples", 64, 1.25, hostOverConvPaired, "x ", false },
        { "(information) with the framework hosting's own work, paired, 128 samples", 128, 1.25, hostOverConvPaired, "x ", false },
        { "(information) with the framework hosting's own work, paired, 512 samples", 512, 1.25, hostOverConvPaired, "x ", false },
        { "(information) with the framework hosting's own work, 64-sample blocks", 64, 1.25, hostedOverConv, "x ", false },
        { "(information) with the framework hosting's own work, 128-sample blocks", 128, 1.25, hostedOverConv, "x ", false },
        { "(information) with the framework hosting's own work, 512-sample blocks", 512, 1.25, hostedOverConv, "x ", false },
        { "(information) that less the empty plug-in's cost, 64-sample blocks", 64, 1.25, chainOverConv, "x ", false },
        { "(information) that less the empty plug-in's cost, 128-sample blocks", 128, 1.25, chainOverConv, "x ", false },
        { "(information) that less the empty plug-in's cost, 512-sample blocks", 512, 1.25, chainOverConv, "x ", false },
    };
    for (const bool worstOfAll : { false, true })
    {
        std::printf(worstOfAll ? "\nThe same limits, worst case over rooms and ROOM values:\n"
                               : "\nTargets (on the case nearest a 29,000-tap impulse response):\n");
        for (const auto& t : targets)
        {
            double value = -1.0;
            if (!worstOfAll)
            {
                if (const auto* row = nearestTo29000Taps(t.blockSize))
                    value = t.value(*row);
            }
            else
                for (const auto& row : rows)
                    if (row.blockSize == t.blockSize)
                        value = std::max(value, t.value(row));
            if (value < 0.0)
            {
                std::printf("  %-72s not measured\n", t.text);
                continue;
            }
            const bool met = value <= t.limit;
            if (t.counts)
                allMet = allMet && met;
            std::printf("  %-72s %9.3f %s  %s\n", t.text, value, t.unit, met ? "met" : t.counts ? "MISSED" : "over");
        }
    }
    // A host that announces a large maximum and sends small blocks pays at most 1.3 times what it pays when it
    // announces what it sends; the larger blocks are shown beside it.
    for (const int blockSize : { 64, 512, 2048 })
    {
        double worst = -1.0;
        for (const auto& row : announcedRows)
            if (row.blockSize == blockSize && !row.ratios.empty())
                worst = std::max(worst, median(row.ratios));
        char text[96];
        std::snprintf(text, sizeof text, "%s%d-sample blocks, 8192 announced: at most 1.3 x announced %d",
                      blockSize == 64 ? "" : "(information) ", blockSize, blockSize);
        if (worst < 0.0)
        {
            std::printf("  %-72s not measured\n", text);
            continue;
        }
        const bool met = worst <= 1.3;
        if (blockSize == 64)
            allMet = allMet && met;
        std::printf("  %-72s %9.3f x   %s\n", text, worst, met ? "met" : blockSize == 64 ? "MISSED" : "over");
    }
    std::printf("Load average after: %s\n", bench::loadAverage().c_str());
    return allMet ? 0 : 1;
}
