#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

namespace klpm
{
class RoomLoader;
}

// ROOM value (0..1, clamped) as a whole percentage 0..100, halves to even. The impulse response changes in steps of
// one percent of the ROOM range.
int roomSizePercent(float roomValue);

// Room-size factor of a whole percentage (clamped to 0..100): the ROOM stretch law applied to p / 100, so 0.70 at
// 0 %, 1.0 at 40 % and 1.45 at 100 %.
float roomStretchForPercent(int sizePercent);

// A room's impulse response as it is handed to the framework's convolution: the samples, the rate they are
// declared at, and whether the framework normalises them.
struct ConvolutionImpulse
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    bool normalise = true;
};

// The per-instance room convolution: the framework's convolution plus the hand-over of stretched impulse responses
// that the shared room loader builds. In real time the audio thread only stores the requested room and size and
// takes a finished impulse response out of the pending slot; in offline rendering it builds the impulse response
// itself, so that a change is heard in the same block.
class RoomConvolver
{
public:
    RoomConvolver();
    ~RoomConvolver();

    // Builds the room's impulse response on the calling thread, so the first block already sounds in that room.
    void prepare(double sampleRate, int blockSize, int room, float roomValue);

    // Audio thread, at the start of every chunk: records the room and size the chain asks for.
    void setRoom(int room, float roomValue) noexcept;

    // Audio thread: convolves the two-channel block in place.
    void process(const juce::dsp::AudioBlock<float>& block);

    // Clears the convolution's history once the convolver has been prepared.
    void reset();

    int getLatency() const { return convolution.getLatency(); }

    // The largest block the convolution is prepared for. Its head transforms a whole prepared block (rounded up to
    // a power of two) on every call, however few samples the call brings, so a host that announces 8192 samples
    // and sends 64 would pay for 8192 on every block. Prepared for at most this many and fed in pieces of this
    // size, it gives the same output (up to rounding) without latency, at a cost that barely depends on the
    // announced size and stays about the same for large blocks.
    static constexpr int convolutionBlockLimit = 256;

    // The room's decoded impulse response, copied, with a declared rate of the room's rate divided by the stretch:
    // a lower declared rate makes the convolution play the room longer.
    static juce::AudioBuffer<float> makeStretchedImpulse(int room, int sizePercent, double& sampleRate);

    // The stretched impulse response made ready for a convolution that processes at processingRate, so that the
    // room sounds at every rate as it does at 48 kHz. At 48 kHz it is the stretched response, which the framework
    // brings to the processing rate and then normalises to an energy of 1/64. Normalised at another rate, where
    // the same stretch of time has more (or fewer) samples, the wet level would follow the rate. There it is the
    // response the framework plays at 48 kHz, brought to the processing rate here without aliasing and scaled by
    // 48 kHz over that rate, declared at the processing rate and handed over without the framework's normalisation.
    static ConvolutionImpulse makeRoomImpulse(int room, int sizePercent, double processingRate);

    // Hands an impulse response to a framework convolution as the room convolver does: stereo, not trimmed,
    // normalised by the framework when the response asks for it.
    static void loadImpulse(juce::dsp::Convolution& convolution, ConvolutionImpulse&& impulse);

    // Runs a framework convolution, prepared for blocks of pieceSize samples, over a block of any length in
    // consecutive pieces of at most that size.
    static void processInPieces(juce::dsp::Convolution& convolution, const juce::dsp::AudioBlock<float>& block,
                                size_t pieceSize);

private:
    friend class klpm::RoomLoader;
    friend struct RoomConvolverTestAccess;

    void loadIntoConvolution(ConvolutionImpulse&& impulse);

    // Runs partitionOffset samples of silence through the freshly reset convolution (see prepare).
    void alignPartitions();

    std::shared_ptr<klpm::RoomLoader> loader;
    juce::dsp::Convolution convolution;
    std::atomic<int> requestedRoom { 0 };
    std::atomic<int> requestedSizePercent { 40 };
    std::atomic<int> appliedRoom { -1 };        // the last impulse response built (loaded, or pending)
    std::atomic<int> appliedSizePercent { -1 };
    ConvolutionImpulse pendingImpulse; // owned by the loader while hasPending is false, else by the audio thread
    std::atomic<bool> hasPending { false };
    bool prepared = false;

public:
    // The host renders offline; set by the processor before every block.
    std::atomic<bool> nonRealtime { false };

private:
    juce::dsp::ProcessSpec spec { 48000.0, 512, 2 }; // the convolution's: at most convolutionBlockLimit samples

    // Samples of silence the convolution has taken after each reset, so that the instances of a process compute
    // their tail partitions in different blocks (written by the loader under its lock, see prepare).
    int partitionOffset = 0;
    juce::AudioBuffer<float> silence; // 2 x the convolution's block size, for alignPartitions

    JUCE_DECLARE_NON_COPYABLE(RoomConvolver)
};
