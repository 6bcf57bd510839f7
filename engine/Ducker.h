#pragma once

#include <array>
#include <cstddef>
#include <vector>

// One envelope follower and gain computer of the ducker. It follows the level of the side chain with a fast
// attack and a blended two-speed release and turns the part of the envelope above the threshold into a gain
// reduction whose ratio grows with the overshoot.
struct DuckDetector
{
    float threshold = 0.1f; // linear; set from the depth before first use
    float envelope = 0.0f;
    float attack = 0.0f;      // one-pole coefficient while the level rises (1.5 ms)
    float releaseFast = 0.0f; // one-pole coefficient of the 60 ms release
    float releaseSlow = 0.0f; // one-pole coefficient of the 1.2 s release

    // The gain for one side-chain sample.
    float process(float x) noexcept;
};

// Lets the wet signal step back while the dry signal is loud. The side chain is the mid of the dry signal through
// an 80 Hz high-pass; each wet channel is scaled by its detector's gain and then runs through a wide band filter.
// Switching on or off fades the ducked signal in or out over 20 ms. While switched off and faded out it costs one
// test per call. Audio thread only; prepare and reset run while no audio is processed.
class Ducker
{
public:
    void prepare(double sampleRate, int blockSize);

    // Changes the wet channels in place; the side channels are the dry signal of the same samples. Any amount
    // above 0 switches the ducker on and sets its depth. Allocates nothing.
    void process(float* wetLeft, float* wetRight, const float* sideLeft, const float* sideRight, int numSamples,
                 float amount) noexcept;

    // Clears the filter states and the envelopes; the fade and the coefficients stay.
    void reset() noexcept;

private:
    friend struct DuckerTestAccess;

    // Transposed direct form II in double precision; a0 is 1. Default: a pass-through with zero states.
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        double process(double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x + z2 - a1 * y;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void updateFilters() noexcept;
    void clearBrokenStates() noexcept;
    void updateTimeConstants() noexcept;
    void processSample(double wetL, double wetR, double side, std::size_t index) noexcept;
    static double depthForAmount(float amount) noexcept;

    double duckDepthDb = 24.0; // 30 + 50 x amount; sets the detectors' threshold
    double filterSampleRate = 44100.0;
    std::array<Biquad, 2> sideHighPass {}; // one per detector
    std::array<Biquad, 2> bandFilter {};   // one per wet channel
    std::array<DuckDetector, 2> detectors {};
    std::vector<float> sideChain;
    std::vector<float> duckedLeft;
    std::vector<float> duckedRight;
    double preparedRate = 48000.0;
    bool active = false;
    bool prepared = false;
    float mixRamp = 0.0f;  // share of the ducked signal in the output
    float rampStep = 1.0f; // change of mixRamp per sample
    float lastAmount = -1.0f;
};
