// Feeds arbitrary bytes to the preset file reader and loader as the contents of a preset file. A file that loads
// must leave sane parameters, and the settings it gave must save into a file that reads back.

#include "tests/fuzz/FuzzSupport.h"

#include "engine/UserPresetFiles.h"

#include <cstddef>
#include <cstdint>

namespace
{
const juce::File& scratchFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("tilvane-preset-fuzz-" + juce::String(juce::Time::currentTimeMillis()) + "-"
                                   + juce::String::toHexString(juce::Random::getSystemRandom().nextInt()));
        f.createDirectory();
        return f;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzProcessor();
    scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& processor = fuzzProcessor();
    const auto input = scratchFolder().getChildFile("Input.tilvanepreset");
    if (!input.replaceWithData(data, size))
        return 0;

    std::unique_ptr<juce::XmlElement> xml;
    const auto read = readPresetFile(input, xml);
    FUZZ_CHECK(read.success == (xml != nullptr));
    FUZZ_CHECK(read.success == read.message.isEmpty());
    FUZZ_CHECK(read.file == input);

    const auto loaded = loadPresetFile(processor, input);
    FUZZ_CHECK(loaded.success == read.success);
    checkParametersSane(processor);

    if (loaded.success)
    {
        FUZZ_CHECK(processor.userPresetName == "Input");
        const auto saved = savePresetFile(processor, scratchFolder().getChildFile("Saved.tilvanepreset"));
        FUZZ_CHECK(saved.success);
        std::unique_ptr<juce::XmlElement> again;
        FUZZ_CHECK(readPresetFile(saved.file, again).success);
    }

    // Keep the undo history from growing without end over millions of inputs: it is bounded, but clearing it
    // keeps each input's work the same.
    processor.undoHistory.clear();
    dispatchPendingMessages();
    return 0;
}
