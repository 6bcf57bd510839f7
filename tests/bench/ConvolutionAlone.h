#pragma once

#include "engine/RoomConvolver.h"
#include "engine/RoomTable.h"

#include <juce_dsp/juce_dsp.h>


namespace bench
{
// The framework's convolution alone, set up as the chain sets it up (non-uniform with a 1024-sample head, the
// stretched room as the room convolver hands it over, prepared for at most RoomConvolver::convolutionBlockLimit
// samples and fed in pieces of that size): the share of the chain's cost that is convolution.
class ConvolutionAlone
{
public:
    ConvolutionAlone(int room, float roomValue, double rate, int blockSize)
    {
        RoomConvolver::loadImpulse(convolution, RoomConvolver::makeRoomImpulse(room, roomSizePercent(roomValue), rate));
        pieceSize = juce::jlimit(1, RoomConvolver::convolutionBlockLimit, blockSize);
        convolution.prepare({ rate, static_cast<juce::uint32>(pieceSize), 2 });
        convolution.reset();
    }

    void process(float* left, float* right, int numSamples) noexcept
    {
        juce::ScopedNoDenormals noDenormals; // as the chain runs it
        float* channels[] { left, right };
        const juce::dsp::AudioBlock<float> block(channels, 2, static_cast<size_t>(numSamples));
        RoomConvolver::processInPieces(convolution, block, static_cast<size_t>(pieceSize));
    }

private:
    int pieceSize = 1;
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { 1024 } };
};
} // namespace bench
