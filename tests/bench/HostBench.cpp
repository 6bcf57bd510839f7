// The cost of the built VST3 bundle inside a host: the plug-in is loaded from disk through the framework's plug-in
// hosting (as tests/host does) and timed with the same input and block loop as the linked-in chain of
// tilvane_bench, which runs this program and prints both side by side. It links none of the plug-in's code.
//
//   tilvane_host_bench [--seconds S] [--blocks 64,128] [--case room:value:duck:door]... [--trace]
//       two lines per block size and case: "case block room value duck door mean p99 worst any cold rtf proc
//       fingerprint" timed around the framework hosting's processBlock, and "plugin ..." with the same fields timed
//       around the plug-in's own process call alone (see DirectProcess.h); then "pair block room value duck door
//       plugin conv host conv" with the seconds per second of audio of the plug-in's process call and of the
//       framework's convolution alone (tests/bench/ConvolutionModule.cpp), timed in alternating stretches in this
//       process, then the same for the framework hosting's processBlock and the convolution
//   tilvane_host_bench --instances N [--blocks 256] [--seconds S]
//       N instances on one thread, each callback paced in real time; one line "many ..." (see runMany)
//   tilvane_host_bench --empty [--blocks 64,128] [--seconds S]
//       a plug-in of the same shape that does nothing: "empty block mean p99 worst any cold rtf proc parameters"

#include "../host/HostedPlugin.h"
#include "BenchCommon.h"
#include "DirectProcess.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <memory>

#include <dlfcn.h>

namespace
{
struct Options
{
    double seconds = 60.0;
    std::vector<int> blockSizes { 64 };
    std::vector<bench::ChainSetting> cases;
    int instances = 0; // 0: one instance per case, timed block by block
    bool empty = false; // time the empty plug-in instead
};

bool parseCase(const char* text, bench::ChainSetting& setting)
{
    int room = 0, duck = 0;
    float value = 0.0f, door = 0.0f;
    if (std::sscanf(text, "%d:%f:%d:%f", &room, &value, &duck, &door) != 4)
        return false;
    setting = { room, value, duck != 0, door };
    return true;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bench::ChainSetting setting;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::max(2.0, std::atof(argv[++i]));
        else if (arg == "--blocks" && hasValue)
            options.blockSizes = bench::parseIntList(argv[++i]);
        else if (arg == "--case" && hasValue && parseCase(argv[i + 1], setting))
        {
            options.cases.push_back(setting);
            ++i;
        }
        else if (arg == "--instances" && hasValue)
            options.instances = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--trace")
            bench::traceSlowBlocks() = true;
        else if (arg == "--empty")
            options.empty = true;
        else
        {
            std::fprintf(stderr, "usage: %s [--seconds S] [--blocks 64,...] [--case room:value:duck:door]... "
                                 "[--instances N] [--empty] [--trace]\n", argv[0]);
            std::exit(2);
        }
    }
    if (options.cases.empty())
        options.cases.push_back({ 1, 0.4f, false, 0.0f });
    if (options.blockSizes.empty())
        options.blockSizes.push_back(64);
    return options;
}

// The framework's convolution alone, from the module built beside this program.
class ConvolutionModule
{
public:
    ConvolutionModule()
    {
        handle = dlopen(TILVANE_BENCH_CONVOLUTION_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            std::fprintf(stderr, "cannot load %s: %s\n", TILVANE_BENCH_CONVOLUTION_MODULE, dlerror());
            std::exit(2);
        }
        create = reinterpret_cast<Create>(dlsym(handle, "tilvaneBenchConvolutionCreate"));
        process = reinterpret_cast<Process>(dlsym(handle, "tilvaneBenchConvolutionProcess"));
        destroy = reinterpret_cast<Destroy>(dlsym(handle, "tilvaneBenchConvolutionDestroy"));
        if (create == nullptr || process == nullptr || destroy == nullptr)
        {
            std::fprintf(stderr, "%s lacks its functions\n", TILVANE_BENCH_CONVOLUTION_MODULE);
            std::exit(2);
        }
    }
    // The module stays loaded: the framework copy inside it may keep threads and globals until the process ends.

    using Create = void* (*)(int, float, double, int);
    using Process = void (*)(void*, float*, float*, int);
    using Destroy = void (*)(void*);
    void* handle = nullptr;
    Create create = nullptr;
    Process process = nullptr;
    Destroy destroy = nullptr;
};

ConvolutionModule& convolutionModule()
{
    static ConvolutionModule module;
    return module;
}

void setHostParameter(juce::AudioPluginInstance& instance, const char* name, float normalised)
{
    auto* parameter = host::findParameter(instance, name);
    if (parameter == nullptr)
    {
        std::fprintf(stderr, "the hosted plug-in has no parameter \"%s\"\n", name);
        std::exit(2);
    }
    parameter->setValue(normalised);
}

// A hosted instance prepared for the block size, in the room of the setting. The values reach the plug-in with the
// next blocks; preparing again afterwards builds that room on this thread, as a host's first prepare would.
std::unique_ptr<juce::AudioPluginInstance> makeInstance(int blockSize, const bench::ChainSetting& setting)
{
    juce::String error;
    auto instance = host::createInstance(host::Format::vst3, bench::sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::fprintf(stderr, "cannot host the VST3 bundle: %s\n", error.toRawUTF8());
        std::exit(2);
    }
    instance->setNonRealtime(false);
    instance->prepareToPlay(bench::sampleRate, blockSize);
    setHostParameter(*instance, "Space", static_cast<float>(setting.room) / 2.0f);
    setHostParameter(*instance, "Room", setting.roomValue);
    setHostParameter(*instance, "Duck", setting.duck ? 1.0f : 0.0f);
    setHostParameter(*instance, "Door", setting.door);
    host::processUntil(*instance, blockSize, 50, [] { return false; });
    instance->releaseResources();
    instance->prepareToPlay(bench::sampleRate, blockSize);
    host::pumpMessages(20);
    return instance;
}

void runCases(const Options& options)
{
    const auto input = bench::makeInput(options.seconds);
    for (const int blockSize : options.blockSizes)
        for (const auto& setting : options.cases)
        {
            const auto print = [&](const char* kind, const bench::BlockResult& result) {
                std::printf("%s %d %d %.3f %d %.3f %.3f %.3f %.3f %.3f %.3f %.6f %.4f %016" PRIx64 "\n", kind, blockSize,
                            setting.room, static_cast<double>(setting.roomValue), setting.duck ? 1 : 0,
                            static_cast<double>(setting.door), result.meanMicros, result.p99Micros,
                            result.worstMicros, result.worstOfAllMicros, result.coldWorstMicros,
                            result.realTimeFactor, result.processCpuPerMinute, result.fingerprint);
                std::fflush(stdout);
            };
            {
                auto instance = makeInstance(blockSize, setting);
                juce::MidiBuffer midi;
                const auto result = bench::timeBlocks(input, blockSize, [&](juce::AudioBuffer<float>& buffer) {
                    midi.clear();
                    instance->processBlock(buffer, midi);
                });
                instance->releaseResources();
                print("case", result);
            }
            {
                // A fresh instance, so that the same input gives the same output as above.
                auto instance = makeInstance(blockSize, setting);
                bench::DirectProcess direct(*instance, bench::sampleRate, blockSize);
                if (!direct.isValid())
                {
                    std::fprintf(stderr, "cannot reach the hosted plug-in's process function\n");
                    std::exit(2);
                }
                const auto result = bench::timeBlocks(input, blockSize,
                                                      [&](juce::AudioBuffer<float>& buffer) { direct.process(buffer); });
                instance->releaseResources();
                print("plugin", result);
            }
            // The plug-in's process call, then the framework hosting's processBlock, each against the convolution
            // alone in alternating stretches.
            double seconds[2][2] {};
            for (const bool throughHost : { false, true })
            {
                auto instance = makeInstance(blockSize, setting);
                bench::DirectProcess direct(*instance, bench::sampleRate, blockSize);
                auto& module = convolutionModule();
                void* convolution = module.create(setting.room, setting.roomValue, bench::sampleRate, blockSize);
                juce::MidiBuffer midi;
                const auto pair = bench::timeInterleaved(
                    input, blockSize,
                    [&](juce::AudioBuffer<float>& buffer) {
                        if (throughHost)
                        {
                            midi.clear();
                            instance->processBlock(buffer, midi);
                        }
                        else
                            direct.process(buffer);
                    },
                    [&](juce::AudioBuffer<float>& buffer) {
                        module.process(convolution, buffer.getWritePointer(0), buffer.getWritePointer(1),
                                       buffer.getNumSamples());
                    });
                module.destroy(convolution);
                instance->releaseResources();
                seconds[throughHost ? 1 : 0][0] = pair.secondsA;
                seconds[throughHost ? 1 : 0][1] = pair.secondsB;
            }
            std::printf("pair %d %d %.3f %d %.3f %.6f %.6f %.6f %.6f\n", blockSize, setting.room,
                        static_cast<double>(setting.roomValue), setting.duck ? 1 : 0,
                        static_cast<double>(setting.door), seconds[0][0], seconds[0][1], seconds[1][0],
                        seconds[1][1]);
            std::fflush(stdout);
        }
}

// The empty plug-in (tests/bench/EmptyPlugin.cpp), timed as the cases are: the floor that the framework's
// hosting and VST3 wrapper set for a plug-in of Tilvane's shape.
void runEmpty(const Options& options)
{
    const auto input = bench::makeInput(options.seconds);
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : host::formatManager().getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile(found, TILVANE_EMPTY_VST3);
    if (found.size() != 1)
    {
        std::fprintf(stderr, "cannot find the empty plug-in at %s\n", TILVANE_EMPTY_VST3);
        std::exit(2);
    }
    for (const int blockSize : options.blockSizes)
    {
        juce::String error;
        auto instance = host::formatManager().createPluginInstance(*found.getFirst(), bench::sampleRate, blockSize,
                                                                   error);
        if (instance == nullptr)
        {
            std::fprintf(stderr, "cannot host the empty plug-in: %s\n", error.toRawUTF8());
            std::exit(2);
        }
        instance->prepareToPlay(bench::sampleRate, blockSize);
        juce::MidiBuffer midi;
        const auto result = bench::timeBlocks(input, blockSize, [&](juce::AudioBuffer<float>& buffer) {
            midi.clear();
            instance->processBlock(buffer, midi);
        });
        instance->releaseResources();
        std::printf("empty %d %.3f %.3f %.3f %.3f %.3f %.6f %.4f %d\n", blockSize, result.meanMicros, result.p99Micros,
                    result.worstMicros, result.worstOfAllMicros, result.coldWorstMicros, result.realTimeFactor,
                    result.processCpuPerMinute, instance->getParameters().size());
        std::fflush(stdout);
    }
}

void sleepUntil(double when)
{
    timespec ts {};
    ts.tv_sec = static_cast<time_t>(when);
    ts.tv_nsec = static_cast<long>((when - static_cast<double>(ts.tv_sec)) * 1.0e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
    {
    }
}

// Many instances on one audio thread, as a host with many tracks runs them: every callback processes one block in
// each instance, one after the other, and the next callback starts at its own time (the block's duration after the
// previous one), unless the previous callback overran. The instances use the case settings in turn.
void runMany(const Options& options)
{
    const int blockSize = options.blockSizes.front();
    const double period = blockSize / bench::sampleRate;
    const auto input = bench::makeInput(options.seconds);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < options.instances; ++i)
        instances.push_back(makeInstance(blockSize, options.cases[static_cast<size_t>(i) % options.cases.size()]));

    std::vector<juce::AudioBuffer<float>> buffers(instances.size(), juce::AudioBuffer<float>(2, blockSize));
    juce::MidiBuffer midi;
    const int numCallbacks = input.getNumSamples() / blockSize;
    const int warmUp = static_cast<int>(bench::sampleRate / blockSize); // one second, not counted
    std::vector<double> durations;
    durations.reserve(static_cast<size_t>(numCallbacks));

    const bool raised = bench::raisePriority(true);
    double next = bench::monotonicSeconds() + 0.01;
    double cpuStart = 0.0, wallStart = 0.0;
    for (int c = 0; c < numCallbacks; ++c)
    {
        sleepUntil(next);
        if (c == warmUp)
        {
            cpuStart = bench::threadCpuSeconds();
            wallStart = bench::monotonicSeconds();
        }
        const double t0 = bench::monotonicSeconds();
        for (size_t i = 0; i < instances.size(); ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffers[i].copyFrom(ch, 0, input, ch, c * blockSize, blockSize);
            midi.clear();
            instances[i]->processBlock(buffers[i], midi);
        }
        const double t1 = bench::monotonicSeconds();
        if (c >= warmUp)
            durations.push_back(t1 - t0);
        next = std::max(next + period, t1);
    }
    const double cpu = bench::threadCpuSeconds() - cpuStart;
    const double wall = bench::monotonicSeconds() - wallStart;
    if (raised)
        bench::raisePriority(false);

    for (auto& instance : instances)
        instance->releaseResources();

    const int overruns = static_cast<int>(std::count_if(durations.begin(), durations.end(),
                                                        [&](double d) { return d > period; }));
    const size_t n = durations.size();
    double sum = 0.0;
    for (const double d : durations)
        sum += d;
    // The durations in the order of the callbacks tell how the work is spread over the cycle of the convolution's
    // 1024-sample tail partition: the mean callback per place in that cycle.
    const size_t cycle = static_cast<size_t>(std::max(1, 1024 / blockSize));
    std::vector<double> perPlace(cycle, 0.0);
    std::vector<int> perPlaceCount(cycle, 0);
    for (size_t k = 0; k < n; ++k)
    {
        perPlace[(k + static_cast<size_t>(warmUp)) % cycle] += durations[k];
        ++perPlaceCount[(k + static_cast<size_t>(warmUp)) % cycle];
    }
    std::sort(durations.begin(), durations.end());
    std::printf("many %d %d %zu %.3f %.3f %.3f %.3f %d %.4f", options.instances, blockSize, n, sum / static_cast<double>(n) * 1e6,
                durations[static_cast<size_t>(0.99 * static_cast<double>(n - 1))] * 1e6, durations.back() * 1e6,
                period * 1e6, overruns, cpu / wall);
    for (size_t place = 0; place < cycle; ++place)
        std::printf(" %.1f", perPlaceCount[place] > 0 ? perPlace[place] / perPlaceCount[place] * 1e6 : 0.0);
    std::printf("\n");
}
} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    host::createFormatManager();
    if (options.empty)
        runEmpty(options);
    else if (options.instances > 0)
        runMany(options);
    else
        runCases(options);
    host::destroyFormatManager();
    return 0;
}
