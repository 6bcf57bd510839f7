#include "support/AudioThreadGuard.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
// A direct DFT of a real signal, as the reference.
std::vector<std::complex<double>> directDft(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> result(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < n; ++i)
            result[k] += static_cast<double>(x[i])
                         * std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * static_cast<double>(k * i)
                                               / static_cast<double>(n));
    return result;
}
} // namespace

// The framework's FFT runs on FFTW through plans of our own; every way the convolution calls it must give the
// transform, on arrays of any alignment, in place.
TEST(Fft, RealTransformsInPlaceOnUnalignedArraysMatchTheDft)
{
    for (int order : { 1, 4, 8, 10, 11 })
    {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        juce::dsp::FFT fft(order);

        std::vector<float> signal(static_cast<size_t>(n));
        juce::Random random(order);
        for (auto& s : signal)
            s = random.nextFloat() * 2.0f - 1.0f;
        const auto reference = directDft(signal);

        // One float past an aligned start: the worst alignment the framework may hand over.
        std::vector<float> storage(static_cast<size_t>(2 * n + 1));
        float* data = storage.data() + 1;
        std::copy(signal.begin(), signal.end(), data);

        fft.performRealOnlyForwardTransform(data, false);
        for (int k = 0; k < n; ++k)
        {
            EXPECT_NEAR(data[2 * k], reference[static_cast<size_t>(k)].real(), 1.0e-3 * n) << k;
            EXPECT_NEAR(data[2 * k + 1], reference[static_cast<size_t>(k)].imag(), 1.0e-3 * n) << k;
        }

        fft.performRealOnlyInverseTransform(data);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(data[i], signal[static_cast<size_t>(i)], 1.0e-4f) << i;
    }
}

TEST(Fft, ComplexTransformMatchesTheDft)
{
    const int order = 9, n = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<juce::dsp::Complex<float>> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    std::vector<float> realPart(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in[static_cast<size_t>(i)] = realPart[static_cast<size_t>(i)] = std::sin(0.37f * static_cast<float>(i));

    const auto reference = directDft(realPart);
    fft.perform(in.data(), out.data(), false);
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR(std::abs(std::complex<double>(out[static_cast<size_t>(k)]) - reference[static_cast<size_t>(k)]),
                    0.0, 1.0e-3 * n)
            << k;

    fft.perform(out.data(), in.data(), true);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(in[static_cast<size_t>(i)].real(), realPart[static_cast<size_t>(i)], 1.0e-4f) << i;
}

TEST(Fft, TransformsAllocateNothingOnceCreated)
{
    if (!audiothread::hooksAvailable())
        GTEST_SKIP() << "allocation hooks are off in sanitizer builds";

    for (int order : { 8, 10, 11, 14 })
    {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        juce::dsp::FFT fft(order);
        std::vector<float> storage(static_cast<size_t>(2 * n + 1), 0.25f);
        juce::HeapBlock<float> aligned(static_cast<size_t>(2 * n), true);
        std::vector<juce::dsp::Complex<float>> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));

        audiothread::resetCounts();
        {
            audiothread::Scope audio;
            fft.performRealOnlyForwardTransform(storage.data() + 1, true);
            fft.performRealOnlyInverseTransform(storage.data() + 1);
            fft.performRealOnlyForwardTransform(aligned.getData(), true);
            fft.performRealOnlyInverseTransform(aligned.getData());
            fft.perform(in.data(), out.data(), false);
        }
        const auto counts = audiothread::counts();
        EXPECT_EQ(counts.allocations, 0) << audiothread::firstEventTrace();
        EXPECT_EQ(counts.frees, 0);
    }
}

// The real transforms read an array aligned like FFTW's own arrays in place and copy any other array first; both
// ways give the same bits, so the convolution's output does not depend on where its buffers lie.
TEST(Fft, RealTransformsGiveTheSameBitsOnAlignedAndUnalignedArrays)
{
    for (int order : { 6, 8, 11 })
    {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        juce::dsp::FFT fft(order);

        juce::HeapBlock<float> aligned(static_cast<size_t>(2 * n), true);
        std::vector<float> storage(static_cast<size_t>(2 * n + 1));
        float* unaligned = storage.data() + 1;
        juce::Random random(order + 100);
        for (int i = 0; i < n; ++i)
            aligned[i] = unaligned[i] = random.nextFloat() * 2.0f - 1.0f;

        fft.performRealOnlyForwardTransform(aligned.getData(), false);
        fft.performRealOnlyForwardTransform(unaligned, false);
        EXPECT_EQ(std::memcmp(aligned.getData(), unaligned, sizeof(float) * static_cast<size_t>(2 * n)), 0);

        fft.performRealOnlyInverseTransform(aligned.getData());
        fft.performRealOnlyInverseTransform(unaligned);
        EXPECT_EQ(std::memcmp(aligned.getData(), unaligned, sizeof(float) * static_cast<size_t>(n)), 0);
    }
}
