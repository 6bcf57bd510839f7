#pragma once

// The nine parameter values as the DSP chain and the editor read them at one moment.
struct EngineParameters
{
    int space = 0;        // room index 0..2
    float room = 0.4f;    // 0..1
    float tile = 0.8f;    // 0..1
    float door = 0.0f;    // 0..1
    float mix = 0.35f;    // 0..1
    bool duck = false;
    float inputDb = 0.0f; // -24..24
    float outputDb = 0.0f;
    bool bypass = false;
};

// A room index from a float value: nearest whole number with halves to even, clamped to 0..2.
int roomIndexFromValue(float value);
