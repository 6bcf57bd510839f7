#include "engine/RoomConvolver.h"

#include "engine/Parameters.h"
#include "engine/RoomImpulses.h"
#include "engine/RoomLoader.h"
#include "engine/RoomTable.h"

#include <cmath>
#include <vector>

int roomSizePercent(float roomValue)
{
    if (!(roomValue > 0.0f)) // also NaN
        roomValue = 0.0f;
    return juce::roundToInt(juce::jmin(roomValue, 1.0f) * 100.0f);
}

float roomStretchForPercent(int sizePercent)
{
    return roomStretch(static_cast<float>(juce::jlimit(0, 100, sizePercent)) / 100.0f);
}

namespace
{
// The framework convolution's head: the first 1024 samples of the room are convolved in blocks of the prepared
// size, the rest in 1024-sample partitions, each computed inside the block that completes it.
constexpr int headSize = 1024;
} // namespace

RoomConvolver::RoomConvolver()
    : loader(klpm::RoomLoader::getShared()),
      convolution(juce::dsp::Convolution::NonUniform { headSize })
{
}

RoomConvolver::~RoomConvolver()
{
    // The loader must not visit this convolver while its members are destroyed.
    loader->removeConvolver(this);
}

juce::AudioBuffer<float> RoomConvolver::makeStretchedImpulse(int room, int sizePercent, double& sampleRate)
{
    const auto& slot = getRoomImpulse(room);
    sampleRate = slot.sampleRate / static_cast<double>(roomStretchForPercent(sizePercent));
    return juce::AudioBuffer<float>(slot.buffer);
}

namespace
{
// The rate at which the rooms' levels were set: what the framework's convolution plays at 48 kHz is the room at
// every rate.
constexpr double levelRate = 48000.0;

// The response as the framework's convolution brings it from its declared rate to its processing rate: linear
// interpolation with its resampler's two-pole low-pass, to the nearest whole number of samples.
juce::AudioBuffer<float> resampleAsTheFrameworkDoes(const juce::AudioBuffer<float>& impulse, double fromRate,
                                                    double toRate)
{
    if (fromRate == toRate)
        return impulse;
    const double ratio = fromRate / toRate;
    const int length = juce::roundToInt(juce::jmax(1.0, impulse.getNumSamples() / ratio));
    juce::AudioBuffer<float> source(impulse);
    juce::MemoryAudioSource reader(source, false);
    juce::ResamplingAudioSource resampler(&reader, false, impulse.getNumChannels());
    resampler.setResamplingRatio(ratio);
    resampler.prepareToPlay(length, fromRate);
    juce::AudioBuffer<float> result(impulse.getNumChannels(), length);
    resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&result, 0, length));
    return result;
}

// The framework's normalisation of a response at its processing rate: 0.125 / sqrt(energy of the louder channel),
// or 1 when the response is nearly silent.
float frameworkNormalisation(const juce::AudioBuffer<float>& impulse)
{
    float loudest = 0.0f;
    for (int ch = 0; ch < impulse.getNumChannels(); ++ch)
    {
        const float* x = impulse.getReadPointer(ch);
        float energy = 0.0f;
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            energy += x[i] * x[i];
        loudest = juce::jmax(loudest, energy);
    }
    return loudest < 1.0e-8f ? 1.0f : 0.125f / std::sqrt(loudest);
}

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1.0e-12 * sum; ++k)
    {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// Brings a response from one rate to another without aliasing: each output sample is the input under a windowed
// sinc (Kaiser window, beta 8, 32 zero crossings on each side) whose cut-off lies at 92 % of the lower rate's
// Nyquist frequency: flat up to about 84 % of it, and about 80 dB down from that Nyquist frequency on. Samples
// keep their value (a kernel of unit gain at 0 Hz), so a response of more samples sums to more.
juce::AudioBuffer<float> resampleBandLimited(const juce::AudioBuffer<float>& in, double fromRate, double toRate)
{
    const double ratio = toRate / fromRate; // output samples per input sample
    const double narrowing = juce::jmin(1.0, ratio);
    const double cutoff = 0.46 * narrowing;      // cycles per input sample
    const double halfWidth = 32.0 / narrowing;   // input samples
    constexpr double beta = 8.0;
    constexpr int steps = 256;                   // kernel table entries per input sample

    // The kernel over 0..halfWidth input samples, read by linear interpolation.
    std::vector<float> kernel(static_cast<size_t>(std::ceil(halfWidth * steps)) + 2, 0.0f);
    const double windowScale = 1.0 / besselI0(beta);
    for (size_t i = 0; i < kernel.size(); ++i)
    {
        const double x = static_cast<double>(i) / steps;
        if (x >= halfWidth)
            break;
        const double u = 2.0 * cutoff * x;
        const double sinc = u == 0.0 ? 1.0 : std::sin(juce::MathConstants<double>::pi * u)
                                                 / (juce::MathConstants<double>::pi * u);
        const double r = x / halfWidth;
        kernel[i] = static_cast<float>(2.0 * cutoff * sinc * besselI0(beta * std::sqrt(1.0 - r * r)) * windowScale);
    }

    const int inLength = in.getNumSamples();
    const int channels = in.getNumChannels();
    const int outLength = juce::roundToInt(juce::jmax(1.0, inLength * ratio));
    juce::AudioBuffer<float> out(channels, outLength);
    out.clear();
    for (int n = 0; n < outLength; ++n)
    {
        const double centre = n / ratio;
        const int first = juce::jmax(0, static_cast<int>(std::ceil(centre - halfWidth)));
        const int last = juce::jmin(inLength - 1, static_cast<int>(std::floor(centre + halfWidth)));
        double sum[2] = { 0.0, 0.0 };
        for (int k = first; k <= last; ++k)
        {
            const double position = std::abs(centre - k) * steps;
            const auto index = static_cast<size_t>(position);
            if (index + 1 >= kernel.size())
                continue;
            const double fraction = position - static_cast<double>(index);
            const double weight = kernel[index] + (kernel[index + 1] - kernel[index]) * fraction;
            for (int ch = 0; ch < juce::jmin(channels, 2); ++ch)
                sum[ch] += weight * in.getSample(ch, k);
        }
        for (int ch = 0; ch < juce::jmin(channels, 2); ++ch)
            out.setSample(ch, n, static_cast<float>(sum[ch]));
    }
    return out;
}
} // namespace

ConvolutionImpulse RoomConvolver::makeRoomImpulse(int room, int sizePercent, double processingRate)
{
    ConvolutionImpulse impulse;
    impulse.buffer = makeStretchedImpulse(room, sizePercent, impulse.sampleRate);
    if (processingRate == levelRate || !(processingRate > 0.0))
        return impulse;

    // At another rate: the response the framework plays at 48 kHz (brought there and normalised as the framework
    // does it), brought to the processing rate without aliasing, and scaled by 48 kHz over that rate, because the
    // convolution then sums that many more (or fewer) samples over the same stretch of time. Declared at the
    // processing rate, it is neither resampled nor normalised by the framework.
    auto at48k = resampleAsTheFrameworkDoes(impulse.buffer, impulse.sampleRate, levelRate);
    const float normalisation = frameworkNormalisation(at48k);
    impulse.buffer = resampleBandLimited(at48k, levelRate, processingRate);
    impulse.buffer.applyGain(static_cast<float>(normalisation * levelRate / processingRate));
    impulse.sampleRate = processingRate;
    impulse.normalise = false;
    return impulse;
}

void RoomConvolver::loadImpulse(juce::dsp::Convolution& target, ConvolutionImpulse&& impulse)
{
    target.loadImpulseResponse(std::move(impulse.buffer), impulse.sampleRate, juce::dsp::Convolution::Stereo::yes,
                               juce::dsp::Convolution::Trim::no,
                               impulse.normalise ? juce::dsp::Convolution::Normalise::yes
                                                 : juce::dsp::Convolution::Normalise::no);
}

void RoomConvolver::processInPieces(juce::dsp::Convolution& target, const juce::dsp::AudioBlock<float>& block,
                                    size_t pieceSize)
{
    const size_t length = block.getNumSamples();
    for (size_t start = 0; start < length; start += pieceSize)
    {
        auto piece = block.getSubBlock(start, juce::jmin(pieceSize, length - start));
        juce::dsp::ProcessContextReplacing<float> context(piece);
        target.process(context);
    }
}

void RoomConvolver::loadIntoConvolution(ConvolutionImpulse&& impulse)
{
    loadImpulse(convolution, std::move(impulse));
}

void RoomConvolver::prepare(double sampleRate, int blockSize, int room, float roomValue)
{
    loader->removeConvolver(this);

    hasPending.store(false, std::memory_order_release);
    if (pendingImpulse.buffer.getNumSamples() > 0 || pendingImpulse.buffer.getNumChannels() > 0)
        pendingImpulse.buffer.setSize(0, 0);

    room = juce::jlimit(0, numRooms - 1, room);
    const int percent = roomSizePercent(roomValue);

    loadIntoConvolution(makeRoomImpulse(room, percent, sampleRate));

    blockSize = juce::jmax(blockSize, 1);
    spec = { sampleRate, static_cast<juce::uint32>(juce::jmin(blockSize, convolutionBlockLimit)), 2 };
    // The impulse response is already queued, so the convolution builds its engine for it right here.
    convolution.prepare(spec);
    convolution.reset();

    // Every instance of a host computes the 1024-sample tail partition of its room in the block that completes
    // it; instances prepared together would all do so in the same callback. Each instance therefore starts its
    // partitions at its own offset: a multiple of the host's block rounded up to a power of two, which is a
    // multiple of the head's block too (the convolution's prepared size rounded up likewise), so the head runs
    // exactly as after a reset and only the tail's partitions move, into other host blocks, without latency. The
    // loader gives each convolver the offset that the fewest registered convolvers use; the first one alone gets
    // 0. Offline rendering keeps 0, so a render does not depend on the other instances.
    if (silence.getNumSamples() != static_cast<int>(spec.maximumBlockSize))
        silence.setSize(2, static_cast<int>(spec.maximumBlockSize));
    const int hostBlock = juce::nextPowerOfTwo(blockSize);
    loader->choosePartitionOffset(*this, nonRealtime.load() ? headSize : hostBlock, headSize);
    alignPartitions();

    requestedRoom.store(room);
    appliedRoom.store(room);
    requestedSizePercent.store(percent);
    appliedSizePercent.store(percent);

    prepared = true;
    loader->addConvolver(this);
}

void RoomConvolver::setRoom(int room, float roomValue) noexcept
{
    requestedRoom.store(juce::jlimit(0, numRooms - 1, room), std::memory_order_relaxed);
    requestedSizePercent.store(roomSizePercent(roomValue), std::memory_order_relaxed);
}

void RoomConvolver::process(const juce::dsp::AudioBlock<float>& block)
{
    if (nonRealtime.load(std::memory_order_relaxed))
    {
        // Offline the audio thread builds every room itself. A response that the loader left pending (built before
        // the host went offline, or by a pass that was under way when it did) is older than what is asked for now:
        // it is dropped, never handed over, and the requested room is built here even when the loader's build named
        // the same room, so that nothing older can follow it into the convolution.
        bool dropped = false;
        if (hasPending.load(std::memory_order_acquire))
        {
            pendingImpulse.buffer.setSize(0, 0);
            hasPending.store(false, std::memory_order_release);
            dropped = true;
        }

        const int room = requestedRoom.load();
        const int percent = requestedSizePercent.load();
        if (dropped || room != appliedRoom.load() || percent != appliedSizePercent.load())
        {
            // Build here and let the convolution make its engine at once, so the change is heard in this chunk (no
            // crossfade, and the previous room's tail is dropped).
            loadIntoConvolution(makeRoomImpulse(room, percent, spec.sampleRate));
            convolution.prepare(spec);
            appliedRoom.store(room);
            appliedSizePercent.store(percent);
        }
    }
    else if (hasPending.load(std::memory_order_acquire))
    {
        // Moves the buffer into the convolution's queue; its own thread builds the engine and a later block
        // crossfades to it.
        loadIntoConvolution(std::move(pendingImpulse));
        hasPending.store(false, std::memory_order_release);
    }

    processInPieces(convolution, block, spec.maximumBlockSize);
}

void RoomConvolver::reset()
{
    if (prepared)
    {
        convolution.reset();
        alignPartitions();
    }
}

void RoomConvolver::alignPartitions()
{
    for (int left = partitionOffset; left > 0;)
    {
        const int n = juce::jmin(left, silence.getNumSamples());
        silence.clear();
        auto block = juce::dsp::AudioBlock<float>(silence).getSubBlock(0, static_cast<size_t>(n));
        juce::dsp::ProcessContextReplacing<float> context(block);
        convolution.process(context);
        left -= n;
    }
}
