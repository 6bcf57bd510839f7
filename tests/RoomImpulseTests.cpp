#include "engine/RoomImpulses.h"
#include "engine/RoomTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Octave band of a 48 kHz signal: the 6th-order Butterworth band-pass (edges centre / sqrt 2 and centre * sqrt 2,
// bilinear transform) that the impulse-response tool measures with, as three biquads run forwards in double
// precision. An FFT mask would ring and hold the decay curve near -30 dB, reading far too long.
std::vector<float> octaveBand(const float* samples, int length, double centre)
{
    struct Biquad
    {
        // Coefficients are scaled so that a0 is 1, which is why it is not stored.
        double b0, b1, b2, a1, a2;
    };
    static const Biquad band500[3] = {
        { 1.1836479367946069e-05, 2.3672958735892138e-05, 1.1836479367946069e-05, -1.9505727410282401,
          0.95475877674458398 },
        { 1.0, 0.0, -1.0, -1.9626788235691066, 0.9704548493314894 },
        { 1.0, -2.0, 1.0, -1.981546060744148, 0.98385045977258401 },
    };
    static const Biquad band1000[3] = {
        { 9.0552170599906567e-05, 0.00018110434119981313, 9.0552170599906567e-05, -1.8951091208910564,
          0.91147372538532745 },
        { 1.0, 0.0, -1.0, -1.9112655413860642, 0.94186384518141097 },
        { 1.0, -2.0, 1.0, -1.9587876131864148, 0.96792634560777202 },
    };
    // Only two bands exist: a centre below 700 selects the 500 Hz stages and anything else the 1
    // kHz ones. A further centre needs its own coefficients.
    const Biquad* stages = centre < 700.0 ? band500 : band1000;

    std::vector<double> x(samples, samples + length);
    // The stages run in series on the same array, each taking the previous stage's output as its
    // input, with the delay values starting from zero.
    for (int s = 0; s < 3; ++s)
    {
        const Biquad& q = stages[s];
        double z1 = 0.0, z2 = 0.0;
        for (auto& v : x)
        {
            const double in = v;
            const double y = q.b0 * in + z1;
            // Transposed direct form II. z1 must be updated before z2, because it needs the z2 of
            // the previous sample.
            z1 = q.b1 * in + z2 - q.a1 * y;
            z2 = q.b2 * in - q.a2 * y;
            v = y;
        }
    }
    return std::vector<float>(x.begin(), x.end());
}

// T30 by Schroeder backward integration: a least-squares line through the decay curve from -5 to -35 dB,
// extrapolated to 60 dB.
double t30(const std::vector<float>& band, double sampleRate)
{
    std::vector<double> energy(band.size());
    double sum = 0.0;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping round. Each
    // entry receives the energy from that sample to the end, so energy[0] is the total, and the
    // band must not be silent.
    for (size_t i = band.size(); i-- > 0;)
    {
        sum += static_cast<double>(band[i]) * band[i];
        energy[i] = sum;
    }

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        // The tiny offset keeps the logarithm finite where no energy is left. Such samples come
        // out at -300 dB and fall outside the range used for the line.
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
    // The slope is in dB per second and negative for a decaying room: -40 dB per second, for
    // example, gives 60 / 40 = 1.5 seconds.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// Sample i of channel ch is 0.1 * (ch + 1) + 0.001 * i, so a value tells both its channel and its
// frame. With four channels and 100 frames the peak is 0.499, which avoids clipping.
juce::MemoryBlock makeWav(int channels, int length, double rate)
{
    juce::MemoryBlock block;
    {
        // The inner scope destroys the writer before the block is returned. That completes the WAV
        // header and releases the stream, which the writer owns.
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

// The fallback is one zero sample in two channels at 48 kHz, not an empty buffer. The two size
// checks come first because the sample reads depend on them.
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
    EXPECT_EQ(roomImpulseLoadCount(2), 1);
    EXPECT_EQ(roomImpulseLoadCount(1), before1) << "looking up room 5 decoded room 1";
    EXPECT_EQ(roomImpulseLoadCount(0), before0) << "looking up room 5 decoded room 0";

    // Below the range: room 0, decoded exactly once, by this lookup or by an earlier one.
    EXPECT_EQ(&getRoomImpulse(-3), &getRoomImpulse(0));
    EXPECT_EQ(roomImpulseLoadCount(0), 1);
    EXPECT_EQ(roomImpulseLoadCount(1), before1);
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
        // A peak of -1 dB is a gain of about 0.891.
        EXPECT_LE(slot.buffer.getMagnitude(0, c.frames), juce::Decibels::decibelsToGain(-1.0f) + 1.0e-6f);

        // The mean of four measurements, two channels in two bands, hence the division by 4. It
        // may differ from the table by 5 % of the table's value.
        double decay = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (double centre : { 500.0, 1000.0 })
                decay += t30(octaveBand(slot.buffer.getReadPointer(ch), c.frames, centre), slot.sampleRate) / 4.0;
        EXPECT_NEAR(decay, info.rt60Seconds, 0.05 * info.rt60Seconds);

        // The late part of the two channels is decorrelated.
        const int start = static_cast<int>(0.05 * slot.sampleRate);
        // Sums for the normalised correlation, taken from sample 2400 (50 ms) on. Identical
        // channels would give 1 and independent ones a value near 0; the absolute value also
        // catches a channel that is merely inverted.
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

// A mono file fills both channels, and channels beyond the second are dropped. Frame 50 of a
// stereo file, for instance, must give 0.15 on the left and 0.25 on the right. The rate of 44100
// shows that the file's own rate is kept.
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
    // Begins with the right four letters, so checking that tag alone would not be enough to refuse
    // it.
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
        // The slot starts with a different length, a nonzero sample and another rate, so the check
        // fails if a failed decode leaves old contents in place.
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
    // Each thread writes its own element and the vector is not resized meanwhile, so no lock is
    // needed. The results are read after all threads have been joined.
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
