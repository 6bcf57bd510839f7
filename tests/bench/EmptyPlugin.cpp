// A plug-in of the same shape as Tilvane for the host (stereo in and out, MIDI in, nine parameters of which one is
// the bypass) that does nothing with the audio. Hosted by tilvane_host_bench, it shows what the framework's
// hosting and its VST3 wrapper cost per block before any processing.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class EmptyProcessor : public juce::AudioProcessor
{
public:
    EmptyProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        for (const char* id : { "room", "tile", "door", "mix", "duck", "input", "output", "space" })
            addParameter(new juce::AudioParameterFloat(juce::ParameterID { id, 1 }, id, 0.0f, 1.0f, 0.5f));
        addParameter(bypass = new juce::AudioParameterBool(juce::ParameterID { "bypass", 1 }, "Bypass", false));
    }

    const juce::String getName() const override { return "Empty"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
               && layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
    }

    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

private:
    juce::AudioParameterBool* bypass = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EmptyProcessor();
}
