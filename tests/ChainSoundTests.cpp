// The wired chain judged by its sound: known signals go through the whole engine, with a single unit sample
// standing in for the room, and what comes out is compared with the chain's laws worked out here on their own
// (filter responses from their analogue prototypes and the cookbook shelf, the mixing law, the ducker's detector,
// the ramp lengths).

#include "engine/EngineParameters.h"
#include "engine/ReverbEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using Signal = std::vector<float>;

constexpr double pi = juce::MathConstants<double>::pi;
constexpr double rate48k = 48000.0;

// The convolution normalises every impulse response to an energy of 1/64, so a single unit sample plays at 0.125.
constexpr double standInGain = 0.125;

// HOTEL BATHROOM's loudness trim, the room every case below plays in.
constexpr double hotelTrimDb = 5.41;

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

double gainToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// ---------------------------------------------------------------------------------------------------------------
// The chain's laws, written out independently of the engine

double doorCutoffLaw(double door, double fs)
{
    return std::min(0.45 * fs, 20000.0 * std::pow(0.0325, door));
}

double doorGainDbLaw(double door)
{
    const double table[] = { 0.0, 0.32, 0.83, 1.39, 1.64 };
    const double x = door * 4.0;
    const int i = std::min(static_cast<int>(x), 3);
    return table[i] + (table[i + 1] - table[i]) * (x - i);
}

double wetHighPassLaw(double door)
{
    return 523.2511 * std::pow(0.21022412, door);
}

// Wet level at ROOM 0.4 (size term 0 dB) in the given room.
double wetLevelDbLaw(double trimDb, double door)
{
    return trimDb + 12.0 + 0.0 + 5.0 * door;
}

double tileDbLaw(double tile)
{
    return tile <= 0.8 ? tile / 0.8 * 18.0 - 18.0 : (tile - 0.8) / 0.2 * 4.0;
}

// Dry and wet weights of the sine (-3 dB) mixing law.
double dryWeight(double mix)
{
    return std::sin(0.5 * pi * (1.0 - mix));
}

double wetWeight(double mix)
{
    return std::sin(0.5 * pi * mix);
}

// A second-order state-variable stage is the bilinear image of its analogue prototype with the cut-off prewarped:
// at f the prototype sees s = j tan(pi f / fs) / tan(pi fc / fs).
Complex prototypeS(double f, double fc, double fs)
{
    return { 0.0, std::tan(pi * f / fs) / std::tan(pi * fc / fs) };
}

Complex lowPass(double f, double fc, double q, double fs)
{
    const auto s = prototypeS(f, fc, fs);
    return 1.0 / (s * s + s / q + 1.0);
}

Complex highPass(double f, double fc, double q, double fs)
{
    const auto s = prototypeS(f, fc, fs);
    return s * s / (s * s + s / q + 1.0);
}

Complex biquadAt(double f, double fs, const std::array<double, 6>& c) // b0 b1 b2 a0 a1 a2
{
    const Complex z1 = std::polar(1.0, -2.0 * pi * f / fs);
    return (c[0] + c[1] * z1 + c[2] * z1 * z1) / (c[3] + c[4] * z1 + c[5] * z1 * z1);
}

// The audio cookbook's high shelf: gain A^2 above f0, 1 below, slope set by Q.
Complex highShelf(double f, double f0, double q, double gainDb, double fs)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / fs;
    const double cosW = std::cos(w0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(a) * std::sin(w0) / (2.0 * q);
    return biquadAt(f, fs,
                    { a * ((a + 1) + (a - 1) * cosW + twoSqrtAAlpha), -2.0 * a * ((a - 1) + (a + 1) * cosW),
                      a * ((a + 1) + (a - 1) * cosW - twoSqrtAAlpha), (a + 1) - (a - 1) * cosW + twoSqrtAAlpha,
                      2.0 * ((a - 1) - (a + 1) * cosW), (a + 1) - (a - 1) * cosW - twoSqrtAAlpha });
}

// What the chain should do to a tone of frequency f: the door stage, then (wet) the room, the tile shelf at 3 kHz,
// the DOOR-dependent high-pass and the wet level, mixed by the sine law.
struct Expected
{
    Complex dry, wet;
};

Expected expectedResponse(double f, const EngineParameters& p, double fs, double trimDb = hotelTrimDb)
{
    const double door = p.door;
    const double q = 1.0 / std::sqrt(2.0);
    const Complex doorStage =
        door > 0.0 ? dbToGain(doorGainDbLaw(door)) * lowPass(f, doorCutoffLaw(door, fs), q, fs) : Complex(1.0);
    const Complex wet = doorStage * standInGain * highShelf(f, 3000.0, 0.7071, tileDbLaw(p.tile), fs)
                        * highPass(f, wetHighPassLaw(door), q, fs)
                        * dbToGain(wetLevelDbLaw(trimDb, door));
    return { doorStage, wet };
}

Complex mixed(const Expected& e, double mix)
{
    return dryWeight(mix) * e.dry + wetWeight(mix) * e.wet;
}

// ---------------------------------------------------------------------------------------------------------------
// Signals and the rig

Signal impulse(int length, float amplitude = 1.0f)
{
    Signal s(static_cast<size_t>(length), 0.0f);
    s[0] = amplitude;
    return s;
}

Signal tone(int length, double frequency, double amplitude, double fs = rate48k, double phase = 0.0)
{
    Signal s(static_cast<size_t>(length));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / fs + phase));
    return s;
}

Signal constant(int length, float value)
{
    return Signal(static_cast<size_t>(length), value);
}

// The spectrum of a response at one frequency.
Complex spectrumAt(const Signal& h, double f, double fs)
{
    Complex sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * pi * f * static_cast<double>(n) / fs);
    return sum;
}

double rms(const Signal& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

EngineParameters settings(float door, float tile, float mix)
{
    EngineParameters p;
    p.door = door;
    p.tile = tile;
    p.mix = mix;
    return p;
}

// One engine, prepared for stereo, with a single unit sample in both channels standing in for the room.
class ChainRig
{
public:
    explicit ChainRig(const EngineParameters& p, int blockSize = 512, double fs = rate48k) : hostBlock(blockSize)
    {
        engine.prepare(fs, blockSize, 2, p);
        juce::AudioBuffer<float> unit(2, 1);
        unit.setSample(0, 0, 1.0f);
        unit.setSample(1, 0, 1.0f);
        RoomConvolverTestAccess::standInRoom(engine.roomConvolver, std::move(unit));
    }

    // The signal goes into both channels; host blocks of the prepared size. Returns both output channels.
    std::array<Signal, 2> run(const Signal& signal, const EngineParameters& p) { return run(signal, signal, p); }

    // A signal of its own in each channel.
    std::array<Signal, 2> run(const Signal& left, const Signal& right, const EngineParameters& p)
    {
        std::array<Signal, 2> out { left, right };
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(hostBlock))
        {
            const int length = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(hostBlock)));
            float* channels[] = { out[0].data() + start, out[1].data() + start };
            juce::AudioBuffer<float> view(channels, 2, length);
            engine.process(view, p);
        }
        return out;
    }

    ReverbEngine engine;

private:
    int hostBlock;
};

std::string describe(const EngineParameters& p)
{
    return "door " + std::to_string(p.door) + " tile " + std::to_string(p.tile) + " mix " + std::to_string(p.mix);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TILE, DOOR and the wet high-pass: the chain's response to an impulse at chosen frequencies

struct ResponseCase
{
    float door, tile, mix;
    double sampleRate;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << "door " << c.door << ", tile " << c.tile << ", mix " << c.mix << " at " << c.sampleRate << " Hz";
}

class ChainResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(ChainResponse, MatchesTheStagesLawsAtChosenFrequencies)
{
    const auto c = GetParam();
    const auto p = settings(c.door, c.tile, c.mix);
    ChainRig rig(p, 512, c.sampleRate);
    const auto out = rig.run(impulse(16384), p);

    const double cutoff = doorCutoffLaw(c.door, c.sampleRate);
    const double frequencies[] = { 40.0,   110.0,  240.0,   523.2511, 650.0,         1000.0,      2000.0,
                                   3000.0, 6000.0, 12000.0, 18000.0,  cutoff * 0.99, cutoff * 0.5 };
    for (const double f : frequencies)
    {
        const double expected = gainToDb(std::abs(mixed(expectedResponse(f, p, c.sampleRate), c.mix)));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(gainToDb(std::abs(spectrumAt(out[static_cast<size_t>(ch)], f, c.sampleRate))), expected,
                        0.02)
                << describe(p) << " at " << f << " Hz, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WetPath, ChainResponse,
    ::testing::Values(ResponseCase { 0.0f, 0.8f, 1.0f, rate48k },  // flat shelf, high-pass at 523.25 Hz
                      ResponseCase { 0.0f, 0.0f, 1.0f, rate48k },  // shelf -18 dB above 3 kHz
                      ResponseCase { 0.0f, 1.0f, 1.0f, rate48k },  // shelf +4 dB
                      ResponseCase { 0.5f, 0.4f, 1.0f, rate48k },  // door at 3.6 kHz, high-pass at 240 Hz, -9 dB
                      ResponseCase { 1.0f, 0.8f, 1.0f, rate48k },  // door at 650 Hz, high-pass at 110 Hz
                      ResponseCase { 1.0f, 0.0f, 1.0f, 44100.0 }));

INSTANTIATE_TEST_SUITE_P(
    DryPath, ChainResponse,
    ::testing::Values(ResponseCase { 0.0f, 0.8f, 0.0f, rate48k },   // door open: the dry signal is the input
                      ResponseCase { 0.25f, 0.0f, 0.0f, rate48k },  // 8.5 kHz, +0.32 dB
                      ResponseCase { 0.6f, 0.8f, 0.0f, rate48k },   // 2.5 kHz, +1.054 dB
                      ResponseCase { 1.0f, 0.8f, 0.0f, rate48k },   // 650 Hz, +1.64 dB
                      ResponseCase { 0.001f, 0.8f, 0.0f, 44100.0 })); // limited to 0.45 x 44100 = 19845 Hz

// ---------------------------------------------------------------------------------------------------------------
// MIX: the dry and the wet weight, read back from the chain's response by a least-squares fit over frequencies

struct MixCase
{
    float mix, door, tile;
};

void PrintTo(const MixCase& c, std::ostream* os)
{
    *os << "mix " << c.mix << ", door " << c.door << ", tile " << c.tile;
}

class MixingLaw : public ::testing::TestWithParam<MixCase>
{
};

TEST_P(MixingLaw, DryAndWetWeightsFollowTheSineLaw)
{
    const auto c = GetParam();
    const auto p = settings(c.door, c.tile, c.mix);
    ChainRig rig(p);
    const auto out = rig.run(impulse(16384), p);

    // Fit out = dry weight x dry response + wet weight x wet response (two real weights) over many frequencies.
    double dd = 0.0, ww = 0.0, dw = 0.0, md = 0.0, mw = 0.0;
    for (double f = 20.0; f < 20000.0; f *= 1.25)
    {
        const auto e = expectedResponse(f, p, rate48k);
        const auto m = spectrumAt(out[0], f, rate48k);
        dd += std::norm(e.dry);
        ww += std::norm(e.wet);
        dw += std::real(e.dry * std::conj(e.wet));
        md += std::real(m * std::conj(e.dry));
        mw += std::real(m * std::conj(e.wet));
    }
    const double det = dd * ww - dw * dw;
    const double dryFit = (md * ww - mw * dw) / det;
    const double wetFit = (mw * dd - md * dw) / det;

    EXPECT_NEAR(dryFit, dryWeight(c.mix), 1.0e-3) << "dry weight at MIX " << c.mix;
    EXPECT_NEAR(wetFit, wetWeight(c.mix), 1.0e-3) << "wet weight at MIX " << c.mix;
}

INSTANTIATE_TEST_SUITE_P(SineLaw, MixingLaw,
                         ::testing::Values(MixCase { 0.0f, 0.0f, 0.8f },   // dry 1, wet 0
                                           MixCase { 0.35f, 0.0f, 0.8f },  // dry 0.8526, wet 0.5225
                                           MixCase { 1.0f, 0.0f, 0.8f },   // dry 0, wet 1
                                           MixCase { 0.35f, 0.75f, 0.2f })); // the weights hold behind the door too

// ---------------------------------------------------------------------------------------------------------------
// The wet meter: the peak of the wet signal that goes to the mixer, whatever MIX, OUTPUT and ENGAGE do after it

struct WetMeterCase
{
    float mix, outputDb;
    bool bypass;
};

void PrintTo(const WetMeterCase& c, std::ostream* os)
{
    *os << "mix " << c.mix << ", output " << c.outputDb << " dB" << (c.bypass ? ", bypassed" : "");
}

class WetMeter : public ::testing::TestWithParam<WetMeterCase>
{
};

TEST_P(WetMeter, ReadsThePeakOfTheWetSignal)
{
    const auto c = GetParam();
    auto p = settings(0.0f, 0.8f, c.mix);
    p.outputDb = c.outputDb;
    p.bypass = c.bypass;
    ChainRig rig(p);

    // A 1 kHz tone at -6 dBFS: 48 samples a period, so the sampled peak is within 0.02 dB of the amplitude.
    const auto signal = tone(48000, 1000.0, 0.5);
    const auto out = rig.run(signal, p);
    rig.engine.meters.wet.exchange(0.0f);
    rig.run(signal, p);

    const double wetPeak = 0.5 * std::abs(expectedResponse(1000.0, p, rate48k).wet);
    const float meter = rig.engine.meters.wet.exchange(0.0f);
    EXPECT_NEAR(gainToDb(meter), gainToDb(wetPeak), 0.03) << "mix " << c.mix << " output " << c.outputDb;

    float outputPeak = 0.0f;
    for (size_t i = 24000; i < out[0].size(); ++i)
        outputPeak = std::max(outputPeak, std::abs(out[0][i]));
    EXPECT_GT(std::abs(gainToDb(outputPeak) - gainToDb(meter)), 0.5) << "the output differs from the wet signal";
}

INSTANTIATE_TEST_SUITE_P(MixOutputAndBypass, WetMeter,
                         ::testing::Values(WetMeterCase { 0.0f, -6.0f, false }, WetMeterCase { 0.35f, 0.0f, false },
                                           WetMeterCase { 1.0f, 6.0f, false }, WetMeterCase { 0.35f, 0.0f, true }));

// ---------------------------------------------------------------------------------------------------------------
// DUCK: the ducked wet signal against the detector's law run here on the chain's own side chain

namespace
{
struct ReferenceBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x + z2 - a1 * y;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

ReferenceBiquad sideHighPassAt(double fs)
{
    const double k = std::tan(pi * 80.0 / fs), q = 0.707, n = 1.0 / (1.0 + k / q + k * k);
    return { n, -2.0 * n, n, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n };
}

ReferenceBiquad bandFilterAt(double fs)
{
    const double k = std::tan(pi * 710.0 / fs), q = 0.0037, n = 1.0 / (1.0 + k / q + k * k);
    return { k / q * n, 0.0, -k / q * n, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n };
}

// The gain law of the detector for an envelope above the threshold: the ratio grows with the overshoot.
double duckGainFor(double envelope, double threshold)
{
    if (!(envelope > threshold))
        return 1.0;
    const double over = 20.0 * std::log10(envelope / threshold);
    const double ratio = over * 0.1 + 2.5;
    return std::pow(10.0, (over / ratio - over) / 20.0);
}

// DUCK at its amount 0.5, from switch-on: depth 30 + 50 x 0.5 dB, so a threshold of -25 dBFS; a 1.5 ms attack, a
// release blended from 60 ms and 1.2 s; the ducked signal fades in over 20 ms.
Signal referenceDuck(const Signal& wet, const Signal& side, double fs)
{
    const double threshold = std::pow(10.0, (30.0 - (30.0 + 50.0 * 0.5)) / 20.0);
    const double attack = std::exp(-1.0 / (fs * 0.0015));
    const double release = 0.7 * std::exp(-1.0 / (fs * 0.06)) + 0.3 * std::exp(-1.0 / (fs * 1.2));
    const double step = 1.0 / (fs * 0.02);

    auto sideFilter = sideHighPassAt(fs);
    auto band = bandFilterAt(fs);
    double envelope = 0.0, fade = 0.0;
    Signal out(wet.size());
    for (size_t i = 0; i < wet.size(); ++i)
    {
        double level = std::abs(sideFilter.process(side[i]));
        if (!(level > threshold))
            level = 0.0;
        envelope = (level > envelope ? attack : release) * (envelope - level) + level;
        const double ducked = band.process(wet[i] * duckGainFor(envelope, threshold));
        fade = std::min(1.0, fade + step);
        out[i] = static_cast<float>(ducked * fade + (1.0 - fade) * wet[i]);
    }
    return out;
}
} // namespace

struct DuckCase
{
    const char* name;
    double frequency, amplitude;
    float door, inputDb;
};

void PrintTo(const DuckCase& c, std::ostream* os)
{
    *os << c.name;
}

class DuckInTheChain : public ::testing::TestWithParam<DuckCase>
{
};

TEST_P(DuckInTheChain, FollowsTheDetectorOnTheDrySideChain)
{
    const auto c = GetParam();
    auto p = settings(c.door, 0.8f, 1.0f);
    p.inputDb = c.inputDb;
    const auto signal = tone(24000, c.frequency, c.amplitude);

    // The side chain is the dry signal after the input gain and the door (the chain at MIX 0); the wet signal is
    // what the chain gives at MIX 1 with DUCK off.
    auto dryParams = p;
    dryParams.mix = 0.0f;
    const auto side = ChainRig(dryParams).run(signal, dryParams)[0];
    const auto plainWet = ChainRig(p).run(signal, p)[0];
    const auto expected = referenceDuck(plainWet, side, rate48k);

    p.duck = true;
    const auto out = ChainRig(p).run(signal, p);

    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::abs(static_cast<double>(plainWet[i])));
        worst = std::max(worst, std::abs(static_cast<double>(out[0][i]) - expected[i]));
        worst = std::max(worst, std::abs(static_cast<double>(out[1][i]) - expected[i]));
    }
    EXPECT_LT(worst, 1.0e-4 * peak) << c.name;

    // The ducking is real where the side chain is loud: the steady ducked level against the plain one.
    const double ratio = rms(out[0], 12000, 24000) / rms(plainWet, 12000, 24000);
    const double expectedRatio = rms(expected, 12000, 24000) / rms(plainWet, 12000, 24000);
    EXPECT_NEAR(gainToDb(ratio), gainToDb(expectedRatio), 0.01) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    SideChains, DuckInTheChain,
    ::testing::Values(DuckCase { "1 kHz at -6 dBFS", 1000.0, 0.5, 0.0f, 0.0f },
                      DuckCase { "60 Hz at -12 dBFS, half lost in the side high-pass", 60.0, 0.25, 0.0f, 0.0f },
                      DuckCase { "1 kHz at -30 dBFS, under the threshold", 1000.0, 0.0316, 0.0f, 0.0f },
                      DuckCase { "1 kHz at -30 dBFS raised 12 dB by INPUT", 1000.0, 0.0316, 0.0f, 12.0f },
                      DuckCase { "1 kHz at -6 dBFS behind the door", 1000.0, 0.5, 1.0f, 0.0f }));

// The side chain is the mid of the two dry channels: a loud tone in one input alone ducks both wet channels as the
// detector on (left + right) / 2 predicts, the quiet one beside it as much as the loud one, and the mirror case the
// same. (A side chain taken from one channel would leave the quiet one alone, or duck at the wrong depth.)
TEST(DuckSideChain, IsTheMidOfBothInputs)
{
    const auto loud = tone(24000, 1000.0, 0.5);
    const auto quiet = tone(24000, 300.0, 0.01);
    for (const bool loudOnTheRight : { true, false })
    {
        const auto& left = loudOnTheRight ? quiet : loud;
        const auto& right = loudOnTheRight ? loud : quiet;
        auto p = settings(0.0f, 0.8f, 1.0f);

        auto dryParams = p;
        dryParams.mix = 0.0f;
        const auto dry = ChainRig(dryParams).run(left, right, dryParams);
        Signal mid(dry[0].size());
        for (size_t i = 0; i < mid.size(); ++i)
            mid[i] = (dry[0][i] + dry[1][i]) * 0.5f;
        const auto plainWet = ChainRig(p).run(left, right, p);

        p.duck = true;
        const auto out = ChainRig(p).run(left, right, p);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto expected = referenceDuck(plainWet[ch], mid, rate48k);
            double peak = 0.0, worst = 0.0;
            for (size_t i = 0; i < expected.size(); ++i)
            {
                peak = std::max(peak, std::abs(static_cast<double>(plainWet[ch][i])));
                worst = std::max(worst, std::abs(static_cast<double>(out[ch][i]) - expected[i]));
            }
            const char* side = loudOnTheRight ? "loud right input" : "loud left input";
            EXPECT_LT(worst, 1.0e-4 * peak) << side << ", channel " << ch;

            // Both channels are ducked well below the plain wet level, to the depth the mid predicts.
            const double ratioDb = gainToDb(rms(out[ch], 12000, 24000) / rms(plainWet[ch], 12000, 24000));
            const double expectedDb = gainToDb(rms(expected, 12000, 24000) / rms(plainWet[ch], 12000, 24000));
            EXPECT_LT(expectedDb, -6.0) << side << ", channel " << ch;
            EXPECT_NEAR(ratioDb, expectedDb, 0.01) << side << ", channel " << ch;
        }
    }
}

TEST(DuckGain, TenDecibelsOverTheThresholdGivesAbout0_4394)
{
    // A tone at a quarter of the sample rate with a 45 degree phase: every side-chain sample has nearly the same
    // magnitude, so the envelope stands still and the gain is the law's value for that envelope. The amplitude puts
    // the peak of the high-passed side chain at -15 dBFS, 10 dB over the -25 dBFS threshold.
    const double fs = rate48k, f = fs / 4.0;
    const auto sidePass = highPass(f, 80.0, 0.707, fs);
    const double phase = std::arg(sidePass);
    const double peakShare = std::max(std::abs(std::sin(pi / 4.0 + phase)), std::abs(std::cos(pi / 4.0 + phase)));
    const double amplitude = dbToGain(-15.0) / (std::abs(sidePass) * peakShare);
    const auto signal = tone(24000, f, amplitude, fs, pi / 4.0);

    auto p = settings(0.0f, 0.8f, 1.0f);
    const auto plain = ChainRig(p).run(signal, p)[0];
    p.duck = true;
    const auto ducked = ChainRig(p).run(signal, p)[0];

    const auto band = bandFilterAt(fs);
    const double bandGain = std::abs(biquadAt(f, fs, { band.b0, band.b1, band.b2, 1.0, band.a1, band.a2 }));
    EXPECT_NEAR(duckGainFor(dbToGain(-15.0), dbToGain(-25.0)), 0.4394, 1.0e-4);
    EXPECT_NEAR(gainToDb(rms(ducked, 12000, 24000) / rms(plain, 12000, 24000)),
                gainToDb(0.4394 * bandGain), 0.05);
}

// ---------------------------------------------------------------------------------------------------------------
// Ramps: after a step of a setting, the level half-way through the stated ramp sits at the half-way setting, and
// at the end of the ramp it has arrived

namespace
{
enum class Probe
{
    direct,  // a constant input: the level is the output sample itself
    periodic // a tone: the level is the RMS over whole periods around the moment, times sqrt 2
};

struct RampCase
{
    const char* name;
    EngineParameters from, to;
    Signal (*input)(int length);
    int period;          // samples per period of the input tone (0 for a constant)
    double rampSeconds;  // the stated ramp
    double midLevel;     // the level with every ramping setting half-way (linear, multiplicative or in dB)
    double endLevel;     // the level at the new settings
    double midToleranceDb;
};

EngineParameters with(float door, float tile, float mix, float inputDb = 0.0f, float outputDb = 0.0f,
                      bool bypass = false, int space = 0)
{
    auto p = settings(door, tile, mix);
    p.inputDb = inputDb;
    p.outputDb = outputDb;
    p.bypass = bypass;
    p.space = space;
    return p;
}

Signal dcHalf(int length)
{
    return constant(length, 0.5f);
}

Signal nyquistHalf(int length) // +0.5, -0.5, ...
{
    Signal s(static_cast<size_t>(length));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    return s;
}

Signal tone100(int length)
{
    return tone(length, 100.0, 0.5);
}

Signal tone1k(int length)
{
    return tone(length, 1000.0, 0.5);
}

Signal tone3k(int length)
{
    return tone(length, 3000.0, 0.5);
}

Signal tone12k(int length)
{
    return tone(length, 12000.0, 0.5);
}

double levelAt(const Signal& s, size_t at, int period)
{
    if (period == 0)
        return std::abs(static_cast<double>(s[at]));
    const auto half = static_cast<size_t>(period);
    return rms(s, at - half, at + half) * std::sqrt(2.0);
}

const double hotelWetDb = wetLevelDbLaw(hotelTrimDb, 0.0);
const double cafeWetDb = wetLevelDbLaw(-2.44, 0.0);

double wetAt(double f, double tileDb, double highPassHz, double wetDb)
{
    return 0.5 * standInGain * std::abs(highShelf(f, 3000.0, 0.7071, tileDb, rate48k))
           * std::abs(highPass(f, highPassHz, 1.0 / std::sqrt(2.0), rate48k)) * dbToGain(wetDb);
}

double doorAt(double f, double cutoff, double gain)
{
    return 0.5 * gain * std::abs(lowPass(f, cutoff, 1.0 / std::sqrt(2.0), rate48k));
}

void PrintTo(const RampCase& c, std::ostream* os)
{
    *os << c.name;
}

const double g083 = dbToGain(0.83), g164 = dbToGain(1.64), quarter = dbToGain(-12.0);

const RampCase rampCases[] = {
    { "INPUT 0 to -12 dB", with(0, 0.8f, 0), with(0, 0.8f, 0, -12), dcHalf, 0, 0.02, 0.5 * (1 + quarter) / 2,
      0.5 * quarter, 0.05 },
    { "OUTPUT 0 to -12 dB", with(0, 0.8f, 0), with(0, 0.8f, 0, 0, -12), dcHalf, 0, 0.02, 0.5 * (1 + quarter) / 2,
      0.5 * quarter, 0.05 },
    { "ENGAGE off (bypass on) with OUTPUT at -12 dB", with(0, 0.8f, 0, 0, -12), with(0, 0.8f, 0, 0, -12, true),
      dcHalf, 0, 0.02, 0.5 * (quarter + 1) / 2, 0.5, 0.05 },
    { "door gain: DOOR 0.5 to 1 on a constant", with(0.5f, 0.8f, 0), with(1, 0.8f, 0), dcHalf, 0, 0.05,
      0.5 * (g083 + g164) / 2, 0.5 * g164, 0.01 },
    { "door amount: DOOR 0 to 0.5 at the Nyquist frequency", with(0, 0.8f, 0), with(0.5f, 0.8f, 0), nyquistHalf, 0,
      0.05, 0.5 * 0.5 * (1 + g083) / 2, 0.0, 0.1 },
    { "door cut-off: DOOR 0.5 to 1 at 3 kHz", with(0.5f, 0.8f, 0), with(1, 0.8f, 0), tone3k, 16, 0.05,
      doorAt(3000, std::sqrt(doorCutoffLaw(0.5, rate48k) * 650.0), (g083 + g164) / 2), doorAt(3000, 650, g164),
      0.3 },
    { "tile shelf: TILE 0.8 to 0 at 12 kHz", with(0, 0.8f, 1), with(0, 0, 1), tone12k, 4, 0.05,
      wetAt(12000, -9, 523.2511, hotelWetDb), wetAt(12000, -18, 523.2511, hotelWetDb), 0.4 },
    { "wet high-pass: DOOR 0.5 to 1 at 100 Hz", with(0.5f, 0.8f, 1), with(1, 0.8f, 1), tone100, 480, 0.05,
      wetAt(100, 0, std::sqrt(wetHighPassLaw(0.5) * wetHighPassLaw(1.0)),
            (wetLevelDbLaw(hotelTrimDb, 0.5) + wetLevelDbLaw(hotelTrimDb, 1.0)) / 2)
          * (g083 + g164) / 2,
      wetAt(100, 0, 110, wetLevelDbLaw(hotelTrimDb, 1.0)) * g164, 1.0 },
    { "wet level: SPACE HOTEL BATHROOM to CAFE RESTROOM at 1 kHz", with(0, 0.8f, 1), with(0, 0.8f, 1, 0, 0, false, 1),
      tone1k, 48, 0.05, wetAt(1000, 0, 523.2511, gainToDb((dbToGain(hotelWetDb) + dbToGain(cafeWetDb)) / 2)),
      wetAt(1000, 0, 523.2511, cafeWetDb), 0.02 },
};
} // namespace

class Ramps : public ::testing::TestWithParam<RampCase>
{
};

TEST_P(Ramps, LastTheStatedTime)
{
    const auto& c = GetParam();
    constexpr int hostBlock = 48; // the stages that follow once a chunk move in 1 ms steps
    constexpr int settle = 9600;
    ChainRig rig(c.from, hostBlock);
    rig.run(c.input(settle), c.from);

    const int ramp = static_cast<int>(std::lround(c.rampSeconds * rate48k));
    const auto out = rig.run(c.input(3 * ramp + 960), c.to)[0];

    const double mid = levelAt(out, static_cast<size_t>(ramp / 2), c.period);
    const double end = levelAt(out, static_cast<size_t>(ramp + 2 * c.period + 48), c.period);
    if (c.endLevel > 0.0)
    {
        EXPECT_NEAR(gainToDb(mid), gainToDb(c.midLevel), c.midToleranceDb) << c.name << ": half-way";
        EXPECT_NEAR(gainToDb(end), gainToDb(c.endLevel), 0.05) << c.name << ": after the ramp";
    }
    else
    {
        EXPECT_NEAR(mid, c.midLevel, c.midLevel * 0.02) << c.name << ": half-way";
        EXPECT_LT(end, 1.0e-3) << c.name << ": after the ramp";
    }
}

INSTANTIATE_TEST_SUITE_P(EverySmoother, Ramps, ::testing::ValuesIn(rampCases));

// ---------------------------------------------------------------------------------------------------------------
// The wet level at every sample rate: the measured rooms through the whole chain at MIX 100 %, tones from 150 Hz to
// 6 kHz, against the same room and ROOM value at 48 kHz

namespace
{
// Twelve tones half an octave apart, each a whole number of periods in the 0.2 s window at every rate below, in
// four bands of three.
constexpr double levelTones[] = { 150.0, 210.0, 300.0, 420.0, 600.0, 840.0, 1200.0, 1680.0, 2400.0, 3360.0, 4800.0,
                                  6000.0 };
constexpr int tonesPerBand = 3;
constexpr int numLevelBands = 4;

struct WetLevels
{
    std::array<double, numLevelBands> bandDb {};
    double totalDb = 0.0;
};

// The steady wet level of each band of tones (both channels' power, in dB) once the room's longest tail (0.88 s at
// ROOM 1) has filled: the chain runs 0.9 s of the tones, then the window.
WetLevels measureWetLevels(int room, float roomValue, double fs)
{
    EngineParameters p;
    p.space = room;
    p.room = roomValue;
    p.mix = 1.0f;

    ReverbEngine engine;
    constexpr int hostBlock = 512;
    engine.prepare(fs, hostBlock, 2, p);

    const int settle = static_cast<int>(std::lround(0.9 * fs));
    const int window = static_cast<int>(std::lround(0.2 * fs));
    Signal signal(static_cast<size_t>(settle + window), 0.0f);
    for (size_t k = 0; k < std::size(levelTones); ++k)
    {
        const auto t = tone(settle + window, levelTones[k], 0.03, fs, 0.9 * static_cast<double>(k * k));
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] += t[i];
    }

    std::array<Signal, 2> out { signal, signal };
    for (size_t start = 0; start < signal.size(); start += hostBlock)
    {
        const int length = static_cast<int>(std::min(signal.size() - start, static_cast<size_t>(hostBlock)));
        float* channels[] = { out[0].data() + start, out[1].data() + start };
        juce::AudioBuffer<float> view(channels, 2, length);
        engine.process(view, p);
    }

    WetLevels levels;
    double total = 0.0;
    for (int band = 0; band < numLevelBands; ++band)
    {
        double power = 0.0;
        for (int k = band * tonesPerBand; k < (band + 1) * tonesPerBand; ++k)
            for (const auto& channel : out)
            {
                const Signal tail(channel.begin() + settle, channel.end());
                power += std::norm(spectrumAt(tail, levelTones[k], fs) / static_cast<double>(window));
            }
        levels.bandDb[static_cast<size_t>(band)] = 10.0 * std::log10(power);
        total += power;
    }
    levels.totalDb = 10.0 * std::log10(total);
    return levels;
}

struct WetRateCase
{
    int room;
    float roomValue;
};

void PrintTo(const WetRateCase& c, std::ostream* os)
{
    *os << "room " << c.room << " at ROOM " << c.roomValue;
}

class WetLevelAcrossRates : public ::testing::TestWithParam<WetRateCase>
{
};
} // namespace

TEST_P(WetLevelAcrossRates, StaysWithinHalfADecibelOf48kHz)
{
    const auto c = GetParam();
    const auto reference = measureWetLevels(c.room, c.roomValue, rate48k);
    for (const double fs : { 22050.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto levels = measureWetLevels(c.room, c.roomValue, fs);
        EXPECT_NEAR(levels.totalDb, reference.totalDb, 0.5) << "all tones at " << fs << " Hz";
        for (size_t band = 0; band < levels.bandDb.size(); ++band)
            EXPECT_NEAR(levels.bandDb[band], reference.bandDb[band], 0.5)
                << "tones " << levelTones[band * tonesPerBand] << " to " << levelTones[band * tonesPerBand + 2]
                << " Hz at " << fs << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoom, WetLevelAcrossRates,
                         ::testing::Values(WetRateCase { 0, 0.0f }, WetRateCase { 0, 0.4f }, WetRateCase { 0, 1.0f },
                                           WetRateCase { 1, 0.0f }, WetRateCase { 1, 0.4f }, WetRateCase { 1, 1.0f },
                                           WetRateCase { 2, 0.0f }, WetRateCase { 2, 0.4f }, WetRateCase { 2, 1.0f }));
