#pragma once

#include "engine/RoomConvolver.h"
#include "engine/RoomTable.h"

#include <juce_dsp/juce_dsp.h>


namespace bench
{
// The framework's convolution alone, set up as the chain sets it up (non-uniform with a 1024-sample head, the
// stretched room as a normalised stereo impulse response): the share of the chain's cost that is convolution.
class ConvolutionAlone
{
public:
    ConvolutionAlone(int room, float roomValue, double rate, int blockSize)
    {
        double declaredRate = 48000.0;
        auto impulse = RoomConvolver::makeStretchedImpulse(room, roomSizePercent(roomValue), declaredRate);
        convolution.loadImpulseResponse(std::move(impulse), declaredRate, juce::dsp::Convolution::Stereo::yes,
                                        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
        convolution.prepare({ rate, static_cast<juce::uint32>(blockSize), 2 });
        convolution.reset();
    }

    void process(float* left, float* right, int numSamples) noexcept
    {
        juce::ScopedNoDenormals noDenormals; // as the chain runs it
        float* channels[] { left, right };
        juce::dsp::AudioBlock<float> block(channels, 2, static_cast<size_t>(numSamples));
        juce::dsp::ProcessContextReplacing<float> context(block);
        convolution.process(context);
    }

private:
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { 1024 } };
};
} // namespace bench
