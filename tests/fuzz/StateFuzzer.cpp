// Feeds arbitrary bytes to the processor's state restore, as a host (or a damaged project file) might.
// After every restore the parameters must be sane. Saving twice gives the same bytes; restoring a save brings
// back the same values, program and MIDI mappings; and after one such round trip the save is a fixed point
// (restoring it and saving again gives the same bytes).

#include "tests/fuzz/FuzzSupport.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace
{
struct Observed
{
    std::array<float, 9> values {};
    int program = 0;
    std::vector<MidiMapping> mappings;
};

Observed observe(KLPMProcessor& processor)
{
    Observed o;
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        o.values[i] = processor.parameters.getParameter(ParameterIds::all[i])->getValue();
    o.program = processor.getCurrentProgram();
    o.mappings = processor.midiLearn.getMappings();
    return o;
}

juce::MemoryBlock save(KLPMProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    FUZZ_CHECK(block.getSize() > 8);
    return block;
}

void restore(KLPMProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

void checkSameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    if (a == b)
        return;
    std::fprintf(stderr, "first:  %s\nsecond: %s\n", static_cast<const char*>(a.getData()) + 8,
                 static_cast<const char*>(b.getData()) + 8);
    FUZZ_CHECK(a == b);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;

    auto& processor = fuzzProcessor();
    processor.setStateInformation(data, static_cast<int>(size));
    checkParametersSane(processor);
    FUZZ_CHECK(processor.getCurrentProgram() >= 0 && processor.getCurrentProgram() < processor.getNumPrograms());

    const auto before = observe(processor);
    const auto first = save(processor);
    checkSameBytes(first, save(processor));

    restore(processor, first);
    checkParametersSane(processor);
    const auto after = observe(processor);
    for (size_t i = 0; i < before.values.size(); ++i)
    {
        if (std::abs(before.values[i] - after.values[i]) > 1.0e-6f)
            std::fprintf(stderr, "%s was %g, restored as %g from %s\n", ParameterIds::all[i],
                         static_cast<double>(before.values[i]), static_cast<double>(after.values[i]),
                         static_cast<const char*>(first.getData()) + 8);
        FUZZ_CHECK(std::abs(before.values[i] - after.values[i]) <= 1.0e-6f);
    }
    FUZZ_CHECK(before.program == after.program);
    FUZZ_CHECK(before.mappings == after.mappings);

    const auto second = save(processor);
    restore(processor, second);
    checkSameBytes(second, save(processor));

    dispatchPendingMessages();
    return 0;
}
