#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
// One GUI initialiser and one format manager for the whole host process, made on the main thread, which is the
// message thread of the host.
class HostEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        host::createFormatManager();
    }

    void TearDown() override
    {
        host::destroyFormatManager();
        initialiser.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new HostEnvironment());
    return RUN_ALL_TESTS();
}
