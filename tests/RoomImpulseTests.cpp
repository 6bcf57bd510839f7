#include "engine/RoomImpulses.h"
#include "engine/RoomTable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace
{
// Octave band of a signal by zeroing every FFT bin outside centre / sqrt 2 .. centre * sqrt 2.
std::vector<float> octaveBand(const float* samples, int length, double sampleRate, double centre)
{
    int order = 1;
    while ((1 << order) < 2 * length)
        ++order;
    const int n = 1 << order;

    std::vector<std::complex<float>> time(static_cast<size_t>(n)), spectrum(static_cast<size_t>(n));
    for (int i = 0; i < length; ++i)
        time[static_cast<size_t>(i)] = samples[i];

    juce::dsp::FFT fft(order);
    fft.perform(time.data(), spectrum.data(), false);

    const double low = centre / std::sqrt(2.0), high = centre * std::sqrt(2.0);
    for (int k = 0; k < n; ++k)
    {
        const double f = (k <= n / 2 ? k : n - k) * sampleRate / n;
        if (f < low || f > high)
            spectrum[static_cast<size_t>(k)] = 0.0f;
    }

    fft.perform(spectrum.data(), time.data(), true);
    std::vector<float> band(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        band[static_cast<size_t>(i)] = time[static_cast<size_t>(i)].real();
    return band;
}

// T30 by Schroeder backward integration: a least-squares line through the decay curve from -5 to -35 dB,
// extrapolated to 60 dB.
double t30(const std::vector<float>& band, double sampleRate)
{
    std::vector<double> energy(band.size());
    double sum = 0.0;
    for (size_t i = band.size(); i-- > 0;)
    {
        sum += static_cast<double>(band[i]) * band[i];
        energy[i] = sum;
    }

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10(energy[i] / energy[0] + 1.0e-30);
        if (db > -5.0 || db < -35.0)
            continue;
        const double t = static_cast<double>(i) / sampleRate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

juce::MemoryBlock makeWav(int channels, int length, double rate)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat format;
        auto* stream = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, rate, static_cast<unsigned>(channels), 24, {}, 0));
        juce::AudioBuffer<float> buffer(channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample(ch, i, 0.1f * static_cast<float>(ch + 1) + 0.001f * static_cast<float>(i));
        writer->writeFromAudioSampleBuffer(buffer, 0, length);
    }
    return block;
}

void expectSilentImpulse(const RoomImpulseSlot& slot)
{
    ASSERT_EQ(slot.buffer.getNumChannels(), 2);
    ASSERT_EQ(slot.buffer.getNumSamples(), 1);
    EXPECT_EQ(slot.buffer.getSample(0, 0), 0.0f);
    EXPECT_EQ(slot.buffer.getSample(1, 0), 0.0f);
    EXPECT_EQ(slot.sampleRate, 48000.0);
}
} // namespace

TEST(RoomImpulses, OutOfRangeIndexDecodesOnlyTheClampedRoom)
{
    // Runs before any other test of this binary touches room 2's neighbours: only the clamped room may decode.
    const int before0 = roomImpulseLoadCount(0), before1 = roomImpulseLoadCount(1);
    const auto& slot = getRoomImpulse(5);
    EXPECT_EQ(&slot, &getRoomImpulse(2));
    EXPECT_EQ(&getRoomImpulse(-3), &getRoomImpulse(0));
    EXPECT_EQ(roomImpulseLoadCount(1), before1);
    EXPECT_LE(roomImpulseLoadCount(0), before0 + 1);
    EXPECT_EQ(roomImpulseLoadCount(2), 1);
}

TEST(RoomImpulses, DeliveredRoomsDecodeWithTheirShapeAndDecay)
{
    struct Case
    {
        int room;
        int frames;
    };
    for (const Case& c : { Case { 0, 25254 }, Case { 1, 29192 }, Case { 2, 27266 } })
    {
        const auto& info = getRoomInfo(c.room);
        SCOPED_TRACE(info.name);
        const auto& slot = getRoomImpulse(c.room);
        ASSERT_EQ(slot.buffer.getNumChannels(), 2);
        ASSERT_EQ(slot.buffer.getNumSamples(), c.frames);
        EXPECT_EQ(slot.sampleRate, 48000.0);
        EXPECT_LE(slot.buffer.getMagnitude(0, c.frames), juce::Decibels::decibelsToGain(-1.0f) + 1.0e-6f);

        double decay = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (double centre : { 500.0, 1000.0 })
                decay += t30(octaveBand(slot.buffer.getReadPointer(ch), c.frames, slot.sampleRate, centre),
                             slot.sampleRate) / 4.0;
        EXPECT_NEAR(decay, info.rt60Seconds, 0.05 * info.rt60Seconds);

        // The late part of the two channels is decorrelated.
        const int start = static_cast<int>(0.05 * slot.sampleRate);
        double lr = 0, ll = 0, rr = 0;
        for (int i = start; i < c.frames; ++i)
        {
            const double l = slot.buffer.getSample(0, i), r = slot.buffer.getSample(1, i);
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }
        EXPECT_LT(std::abs(lr) / std::sqrt(ll * rr), 0.5);
    }
}

TEST(RoomImpulses, DecodeKeepsTheFirstTwoChannels)
{
    struct Case
    {
        int channels;
        int expectedRight; // the file channel that becomes channel 1
    };
    for (const Case& c : { Case { 1, 0 }, Case { 2, 1 }, Case { 4, 1 } })
    {
        SCOPED_TRACE(c.channels);
        const auto wav = makeWav(c.channels, 100, 44100.0);
        RoomImpulseSlot slot;
        ASSERT_TRUE(decodeRoomWav(wav.getData(), static_cast<int>(wav.getSize()), slot));
        ASSERT_EQ(slot.buffer.getNumChannels(), 2);
        ASSERT_EQ(slot.buffer.getNumSamples(), 100);
        EXPECT_EQ(slot.sampleRate, 44100.0);
        for (int i : { 0, 50, 99 })
        {
            EXPECT_NEAR(slot.buffer.getSample(0, i), 0.1f + 0.001f * static_cast<float>(i), 1.0e-6f);
            EXPECT_NEAR(slot.buffer.getSample(1, i),
                        0.1f * static_cast<float>(c.expectedRight + 1) + 0.001f * static_cast<float>(i), 1.0e-6f);
        }
    }
}

TEST(RoomImpulses, UnreadableBytesGiveTheSilentImpulse)
{
    const auto good = makeWav(2, 10, 48000.0);
    const juce::MemoryBlock header(good.getData(), 44); // a WAV header without any sample frames
    const char text[] = "RIFF but not really a wave file at all";

    struct Case
    {
        const void* data;
        int size;
        const char* what;
    };
    const Case cases[] = {
        { nullptr, 0, "missing resource" },
        { text, static_cast<int>(sizeof(text)), "not a WAV file" },
        { header.getData(), static_cast<int>(header.getSize()), "no samples" },
        { good.getData(), 12, "cut off after the RIFF header" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RoomImpulseSlot slot;
        slot.buffer.setSize(2, 5);
        slot.buffer.applyGain(0.0f);
        slot.buffer.setSample(0, 0, 1.0f);
        slot.sampleRate = 96000.0;
        decodeRoomWavOrSilence(c.data, c.size, slot);
        expectSilentImpulse(slot);
    }
}

TEST(RoomImpulses, ConcurrentFirstUseDecodesOnce)
{
    // Room 1 is decoded by none of the tests above before this point unless the whole binary runs in one process;
    // either way every caller must see the same fully decoded slot and the count stays at one.
    std::vector<const RoomImpulseSlot*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &getRoomImpulse(1); });
    for (auto& t : threads)
        t.join();

    for (const auto* slot : seen)
    {
        EXPECT_EQ(slot, seen.front());
        EXPECT_EQ(slot->buffer.getNumSamples(), 29192);
    }
    EXPECT_EQ(roomImpulseLoadCount(1), 1);
}
