/*
 * Drives the MIDI-learn menu on a real processor, without a window. A learn choice records its
 * parameter in the shared learningParameterId and puts the manager into listening. The next
 * controller is captured in processMidi(), the timer callback completes the capture, and the
 * attached menu then assigns it to the recorded parameter and empties the record. Results are read
 * from the manager's state and mappings and from menus flattened to strings. The audio side and
 * the timer are called in turn on the test's own thread.
 */
#include "editor/MidiLearnMenu.h"
#include "engine/KLPMProcessor.h"
#include "engine/MidiLearnManager.h"
#include "tests/support/MenuListing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Ids = zephel::MidiLearnMenuIds;
using LearnState = MidiLearnManager::LearnState;

// The MIDI-learn menu of an editor on a real processor, attached to its manager as the editor attaches it.
class MidiLearnMenuTest : public ::testing::Test
{
protected:
    // Member initialisers run before this body, so the menu already exists here.
    MidiLearnMenuTest() { menu->attach(); }

    // A controller moves: the audio thread sees the message, then the manager's timer runs.
    void moveController(int number, int channel, int value = 64)
    {
        // Both calls below are needed: processMidi() alone leaves a capture or a value waiting for
        // the timer callback. Note that controllerEvent() takes the channel first, this helper the
        // number.
        juce::MidiBuffer buffer;
        buffer.addEvent(juce::MidiMessage::controllerEvent(channel, number, value), 0);
        manager().processMidi(buffer);
        manager().timerCallback();
    }

    // Learns a controller for a parameter through the menu.
    void learn(const char* parameterId, int number, int channel)
    {
        menu->handleMidiLearnMenuResult(parameterId, Ids::learn);
        moveController(number, channel);
    }

    MidiLearnManager& manager() { return processor.midiLearn; }
    std::vector<std::string> listing(const char* parameterId)
    {
        return menuListing(menu->buildMidiLearnMenu(parameterId));
    }
    float plain(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // The order of declaration matters: the menu is built from the processor, the editor and
    // learningParameterId, so it comes last and is destroyed first.
    KLPMProcessor processor;
    // Held by pointer so that a test can destroy the editor while the menu lives on.
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    juce::String learningParameterId;
    std::unique_ptr<zephel::MidiLearnMenu> menu =
        std::make_unique<zephel::MidiLearnMenu>(processor, *editor, learningParameterId);
};

// Builds the listing expected for one parameter. The clear item is expected without an "(off)"
// mark even when nothing is mapped.
std::vector<std::string> menuFor(const std::string& name, const std::string& learnItem, const std::string& mapping)
{
    return { "## " + name, learnItem, mapping, "---", "Clear all MIDI mappings #3" };
}

const std::string learnItem = "MIDI Learn #1";
const std::string cancelItem = "Cancel MIDI Learn #4";
const std::string noMapping = "No MIDI controller mapped #2 (off)";
} // namespace

TEST_F(MidiLearnMenuTest, EveryLearnableControlHasItsMenu)
{
    struct Case
    {
        const char* parameterId;
        const char* name;
    };
    const std::vector<Case> controls { { "room", "Room" }, { "door", "Door" },     { "tile", "Tile" },
                                       { "mix", "Mix" },   { "bypass", "Bypass" }, { "duck", "Duck" },
                                       { "space", "Space" } };
    for (const auto& c : controls)
        EXPECT_EQ(listing(c.parameterId), menuFor(c.name, learnItem, noMapping)) << c.parameterId;

    // No parameter, no menu.
    for (const char* unknown : { "", "Room", "reverb" })
        EXPECT_EQ(menu->buildMidiLearnMenu(unknown).getNumItems(), 0) << unknown;
}

TEST_F(MidiLearnMenuTest, TheMenuShowsTheLearnAndTheMappingOfItsParameter)
{
    learn("mix", 7, 1);
    learn("room", 21, 3);
    menu->handleMidiLearnMenuResult("duck", Ids::learn); // listening for DUCK

    struct Case
    {
        const char* parameterId;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        { "room", menuFor("Room", learnItem, "Forget CC 21 (channel 3) #2") },
        { "mix", menuFor("Mix", learnItem, "Forget CC 7 (channel 1) #2") },
        { "duck", menuFor("Duck", cancelItem, noMapping) },
        { "tile", menuFor("Tile", learnItem, noMapping) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(listing(c.parameterId), c.expected) << c.parameterId;
}

TEST_F(MidiLearnMenuTest, ALearnedControllerIsMappedAndThenDrivesTheParameter)
{
    menu->handleMidiLearnMenuResult("room", Ids::learn);
    EXPECT_EQ(learningParameterId, "room");
    EXPECT_EQ(manager().getLearnState(), LearnState::listening);

    moveController(21, 3);

    // MidiMapping has the controller number first, then the channel: { 21, 3 } is CC 21 on channel
    // 3.
    EXPECT_EQ(manager().getMappings(), (std::vector<MidiMapping> { { 21, 3, "room" } }));
    EXPECT_TRUE(learningParameterId.isEmpty());
    EXPECT_EQ(manager().getLearnState(), LearnState::assigned);
    EXPECT_EQ(listing("room"), menuFor("Room", learnItem, "Forget CC 21 (channel 3) #2"));

    // The first move was used up by the capture; this second one drives the parameter, 127 / 127 =
    // 1.
    moveController(21, 3, 127);
    EXPECT_FLOAT_EQ(plain("room"), 1.0f);
}

TEST_F(MidiLearnMenuTest, CancellingALearnStoresNothing)
{
    menu->handleMidiLearnMenuResult("room", Ids::learn);
    ASSERT_EQ(listing("room")[1], cancelItem);

    menu->handleMidiLearnMenuResult("room", Ids::cancelLearn);

    EXPECT_EQ(manager().getLearnState(), LearnState::idle);
    EXPECT_TRUE(learningParameterId.isEmpty());
    moveController(21, 3);
    EXPECT_TRUE(manager().getMappings().empty());
    EXPECT_EQ(listing("room"), menuFor("Room", learnItem, noMapping));
}

TEST_F(MidiLearnMenuTest, ASecondLearnTakesOverTheFirst)
{
    menu->handleMidiLearnMenuResult("room", Ids::learn);
    menu->handleMidiLearnMenuResult("mix", Ids::learn);
    // The second choice replaced "room" in the record, so CC 30 goes to MIX and ROOM gets nothing.
    moveController(30, 2);

    EXPECT_EQ(manager().getMappings(), (std::vector<MidiMapping> { { 30, 2, "mix" } }));
    EXPECT_TRUE(learningParameterId.isEmpty());
}

TEST_F(MidiLearnMenuTest, ACaptureWithoutALearnOfTheEditorIsCancelled)
{
    // A learn that the editor did not start (or whose record was cleared, as Escape does).
    manager().startLearning();
    // With learningParameterId empty there is no parameter to assign to, so the learn ends in idle
    // instead of staying captured.
    moveController(21, 3);

    EXPECT_EQ(manager().getLearnState(), LearnState::idle);
    EXPECT_TRUE(manager().getMappings().empty());
}

TEST_F(MidiLearnMenuTest, ForgettingRemovesOneMappingAndClearingRemovesAll)
{
    struct Case
    {
        const char* parameterId;
        int id;
        std::vector<MidiMapping> remaining;
    };
    // Each case starts from room, mix and duck in that order. Forget takes out the entry of the
    // named parameter and keeps the order of the rest; clearAll empties the list whichever
    // parameter the menu belonged to; the other results change nothing.
    const std::vector<Case> cases {
        { "room", Ids::forget, { { 7, 1, "mix" }, { 9, 16, "duck" } } },
        { "tile", Ids::forget, { { 21, 3, "room" }, { 7, 1, "mix" }, { 9, 16, "duck" } } }, // had none
        { "", Ids::forget, { { 21, 3, "room" }, { 7, 1, "mix" }, { 9, 16, "duck" } } },
        { "duck", Ids::clearAll, {} },
        { "room", 0, { { 21, 3, "room" }, { 7, 1, "mix" }, { 9, 16, "duck" } } }, // dismissed
        { "room", 5, { { 21, 3, "room" }, { 7, 1, "mix" }, { 9, 16, "duck" } } },
    };
    for (const auto& c : cases)
    {
        manager().clearMappings();
        learn("room", 21, 3);
        learn("mix", 7, 1);
        learn("duck", 9, 16);

        menu->handleMidiLearnMenuResult(c.parameterId, c.id);

        EXPECT_EQ(manager().getMappings(), c.remaining) << c.parameterId << " " << c.id;
        EXPECT_EQ(manager().getLearnState(), LearnState::assigned) << "only learning changes the learn state";
    }
}

TEST_F(MidiLearnMenuTest, AChoiceAfterTheEditorClosedDoesNothing)
{
    // Made while the editor exists and run after its end. The menu and the processor are still
    // alive, so it is the lost editor that stops the learn.
    auto choice = menu->makeMenuResultCallback("room");
    editor.reset();
    choice(Ids::learn);
    EXPECT_EQ(manager().getLearnState(), LearnState::idle);
    EXPECT_TRUE(learningParameterId.isEmpty());
}

TEST_F(MidiLearnMenuTest, DetachingCancelsAPendingLearn)
{
    auto choice = menu->makeMenuResultCallback("room");
    menu->handleMidiLearnMenuResult("room", Ids::learn);
    menu.reset();

    EXPECT_EQ(manager().getLearnState(), LearnState::idle);
    // The manager outlives the menu, so a callback left behind would call into a destroyed object.
    EXPECT_FALSE(static_cast<bool>(manager().onStateChange));

    choice(Ids::learn);
    moveController(21, 3);
    EXPECT_EQ(manager().getLearnState(), LearnState::idle);
    EXPECT_TRUE(manager().getMappings().empty());
}

TEST_F(MidiLearnMenuTest, TheMenuOpensAtTheMousePositionInTheEditor)
{
    struct Case
    {
        float scale;
        int itemHeight;
    };
    // Heights are 28 times the scale, rounded: 28 * 1.125 = 31.5 gives 32, and 28 * 0.75 gives 21.
    for (const auto& c : std::vector<Case> { { 1.0f, 28 }, { 1.125f, 32 }, { 0.75f, 21 } })
    {
        menu->menuScale = [&c] { return c.scale; };
        const auto options = menu->menuOptionsAt({ 412, 307 });
        EXPECT_EQ(options.getParentComponent(), editor.get());
        EXPECT_EQ(options.getStandardItemHeight(), c.itemHeight);
        EXPECT_EQ(options.getTargetScreenArea(), juce::Rectangle<int>(412, 307, 1, 1));
    }
}
