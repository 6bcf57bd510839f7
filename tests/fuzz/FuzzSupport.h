#pragma once

#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// One framework initialiser and one processor for the whole fuzzing process: building a processor per input
// would spend the run on construction instead of on the code under test. Both live until the process ends.
inline KLPMProcessor& fuzzProcessor()
{
    static juce::ScopedJuceInitialiser_GUI* initialiser = new juce::ScopedJuceInitialiser_GUI();
    static KLPMProcessor* processor = [] {
        auto* p = new KLPMProcessor();
        p->setRateAndBufferSizeDetails(48000.0, 256);
        return p;
    }();
    juce::ignoreUnused(initialiser);
    return *processor;
}

// Lets the message loop run now and then, as a host's would (timers, posted messages). Not on every input:
// a pass over an empty queue sleeps for a millisecond.
inline void dispatchPendingMessages()
{
    static unsigned int count = 0;
    if (++count % 1024 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
}

// A broken invariant is a finding: stop so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                      \
    do                                                                                                             \
    {                                                                                                              \
        if (!(condition))                                                                                          \
        {                                                                                                          \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                    \
            std::abort();                                                                                          \
        }                                                                                                          \
    } while (false)

// Every parameter must hold a finite normalised value in 0..1 whatever was restored or loaded.
inline void checkParametersSane(KLPMProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        FUZZ_CHECK(std::isfinite(value) && value >= 0.0f && value <= 1.0f);
    }
    for (const char* id : ParameterIds::all)
    {
        const float raw = processor.parameters.getRawParameterValue(id)->load();
        FUZZ_CHECK(std::isfinite(raw));
    }
}
