// The chain's state-variable filter against the framework's: same samples to the bit for both kinds, mono and
// stereo paths, fixed and per-sample cut-offs, and the state carried over block boundaries and snapped to zero.

#include "engine/TptFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
struct FilterCase
{
    const char* name;
    TptFilter::Type type;
    float resonance;
    float fromHz, toHz; // cut-off swept per sample from one to the other
    double sampleRate;
};

const FilterCase filterCases[] = {
    { "highPassFixed", TptFilter::Type::highPass, 0.70710677f, 523.2511f, 523.2511f, 48000.0 },
    { "highPassSweep", TptFilter::Type::highPass, 0.70710677f, 523.2511f, 110.0f, 44100.0 },
    { "lowPassFixed", TptFilter::Type::lowPass, 0.70710677f, 20000.0f, 20000.0f, 48000.0 },
    { "lowPassSweep", TptFilter::Type::lowPass, 0.70710677f, 20000.0f, 650.0f, 96000.0 },
    { "lowPassResonant", TptFilter::Type::lowPass, 4.0f, 3000.0f, 200.0f, 48000.0 },
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class TptFilterMatchesFramework : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(TptFilterMatchesFramework, SampleForSample)
{
    const auto& c = GetParam();
    juce::dsp::StateVariableTPTFilter<float> reference;
    reference.prepare({ c.sampleRate, 512, 2 });
    reference.setType(c.type == TptFilter::Type::highPass ? juce::dsp::StateVariableTPTFilterType::highpass
                                                          : juce::dsp::StateVariableTPTFilterType::lowpass);
    reference.setResonance(c.resonance);
    TptFilter filter;
    filter.prepare(c.sampleRate);
    filter.setType(c.type);
    filter.setResonance(c.resonance);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int blockSize = 67, numBlocks = 300;
    std::vector<float> left(blockSize), right(blockSize), refLeft(blockSize), refRight(blockSize);
    for (int b = 0; b < numBlocks; ++b)
    {
        // Every fifth block is silent, so the states decay towards the snap-to-zero range.
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<size_t>(i)] = (b % 5 == 4) ? 0.0f : noise(rng);
            right[static_cast<size_t>(i)] = (b % 5 == 4) ? 0.0f : noise(rng) * 0.5f;
        }
        refLeft = left;
        refRight = right;
        const float t = static_cast<float>(b) / numBlocks;
        const float cutoff = c.fromHz * std::pow(c.toHz / c.fromHz, t);
        if (b % 2 == 0)
        {
            // Block path: one cut-off for the block, both channels in one loop.
            reference.setCutoffFrequency(cutoff);
            filter.setCutoffFrequency(cutoff);
            for (int i = 0; i < blockSize; ++i)
            {
                refLeft[static_cast<size_t>(i)] = reference.processSample(0, refLeft[static_cast<size_t>(i)]);
                refRight[static_cast<size_t>(i)] = reference.processSample(1, refRight[static_cast<size_t>(i)]);
            }
            filter.processStereo(left.data(), right.data(), blockSize);
        }
        else
        {
            // Sample path: the cut-off moves every sample, as the door's does while it ramps.
            for (int i = 0; i < blockSize; ++i)
            {
                const float hz = cutoff * (1.0f + 0.001f * static_cast<float>(i));
                reference.setCutoffFrequency(hz);
                filter.setCutoffFrequency(hz);
                refLeft[static_cast<size_t>(i)] = reference.processSample(0, refLeft[static_cast<size_t>(i)]);
                left[static_cast<size_t>(i)] = filter.processSample(0, left[static_cast<size_t>(i)]);
                refRight[static_cast<size_t>(i)] = reference.processSample(1, refRight[static_cast<size_t>(i)]);
                right[static_cast<size_t>(i)] = filter.processSample(1, right[static_cast<size_t>(i)]);
            }
        }
        reference.snapToZero();
        filter.snapToZero();
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_TRUE(sameBits(left[static_cast<size_t>(i)], refLeft[static_cast<size_t>(i)]))
                << "block " << b << " sample " << i << " left: " << left[static_cast<size_t>(i)] << " vs "
                << refLeft[static_cast<size_t>(i)];
            ASSERT_TRUE(sameBits(right[static_cast<size_t>(i)], refRight[static_cast<size_t>(i)]))
                << "block " << b << " sample " << i << " right";
        }
    }

    // A reset starts both from silence again.
    reference.reset();
    filter.reset();
    EXPECT_TRUE(sameBits(filter.processSample(0, 0.25f), reference.processSample(0, 0.25f)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TptFilterMatchesFramework, ::testing::ValuesIn(filterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& param) { return std::string(param.param.name); });
} // namespace
