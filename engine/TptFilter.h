#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// The topology-preserving state-variable filter for one or two channels, as a low-pass or a high-pass. Its
// arithmetic is the framework's juce::dsp::StateVariableTPTFilter<float> operation for operation (coefficients in
// the same precision, the same order of products and sums), so both give the same samples to the bit; this one is
// inlined into the chain, and its stereo loop keeps the state in registers instead of calling out per sample and
// channel, which made the filter a noticeable part of a small block's cost.
class TptFilter
{
public:
    enum class Type
    {
        lowPass,
        highPass
    };

    void prepare(double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
        update();
    }

    void setType(Type newType) noexcept { type = newType; }

    void setCutoffFrequency(float hz) noexcept
    {
        cutoffFrequency = hz;
        update();
    }

    void setResonance(float newResonance) noexcept
    {
        resonance = newResonance;
        update();
    }

    void reset() noexcept
    {
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
    }

    void snapToZero() noexcept
    {
        for (float* state : { s1, s2 })
            for (int ch = 0; ch < 2; ++ch)
                juce::dsp::util::snapToZero(state[ch]);
    }

    float processSample(int channel, float x) noexcept
    {
        return step(x, s1[channel], s2[channel], g, h, g + R2, type == Type::highPass);
    }

    // Filters two channels in place, sample by sample, with the state in locals.
    void processStereo(float* left, float* right, int numSamples) noexcept
    {
        const float gg = g, hh = h, gr = g + R2;
        const bool high = type == Type::highPass;
        float l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = step(left[i], l1, l2, gg, hh, gr, high);
            right[i] = step(right[i], r1, r2, gg, hh, gr, high);
        }
        s1[0] = l1;
        s2[0] = l2;
        s1[1] = r1;
        s2[1] = r2;
    }

private:
    // One sample through the filter with the states ls1 and ls2 and the coefficients g, h and g + R2.
    static float step(float x, float& ls1, float& ls2, float gc, float hc, float grc, bool high) noexcept
    {
        const float yHP = hc * (x - ls1 * grc - ls2);
        const float yBP = yHP * gc + ls1;
        ls1 = yHP * gc + yBP;
        const float yLP = yBP * gc + ls2;
        ls2 = yBP * gc + yLP;
        return high ? yHP : yLP;
    }

    void update() noexcept
    {
        g = static_cast<float>(std::tan(juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        R2 = static_cast<float>(1.0 / resonance);
        h = static_cast<float>(1.0 / (1.0 + R2 * g + g * g));
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    float s1[2] {}, s2[2] {};
    double sampleRate = 44100.0;
    Type type = Type::lowPass;
    float cutoffFrequency = 1000.0f;
    float resonance = static_cast<float>(1.0 / std::sqrt(2.0));
};
