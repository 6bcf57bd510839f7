/*
 * Drives the editor's key row, shortcuts, settings menu and window sizes in code and checks what
 * reaches the parameters, the undo history, the keys and the settings file. Clicks are made by
 * calling onClick. Menus are not opened: entriesOf reads what buildSettingsMenu returns, and the
 * chosen id goes straight to handleSettingsMenuResult. A size's id is 100 plus its percentage, so
 * 250 means 150 %, or 1440 pixels on a base width of 960. The table tests build a new harness for
 * each key, gesture or shortcut, so no case inherits another's undo steps. Whatever happens later,
 * such as a save or a learned MIDI mapping, needs the message loop pumped before it can be seen.
 */
#include "editor/ZephelEditor.h"
#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"

#include "support/EditorHarness.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using tilvane::test::EditorHarness;

namespace
{
// A flat copy of one menu item, so tests can index entries and compare their fields.
struct MenuEntry
{
    juce::String text;
    int id;
    bool enabled, ticked, separator, header;
    // Not owned, and null for an item without a submenu. It points into the menu that was read, so
    // that menu has to outlive the entry.
    const juce::PopupMenu* subMenu;
    std::function<void()> action;
};

// Lists the top level only, separators and headers included, so positions in the result match the
// rows of the menu. To read a submenu, call this again on an entry's subMenu.
std::vector<MenuEntry> entriesOf(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back({ item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                            item.isSectionHeader, item.subMenu.get(), item.action });
    }
    return entries;
}

// Works out which program the Next (+1) or Previous (-1) key should reach. Steps follow the menu
// order, not the program numbers, and wrap at both ends. The order must not be empty, because its
// size is a divisor.
int programAfter(int program, int direction)
{
    const auto& order = getFactoryPresetMenuOrder();
    const int n = static_cast<int>(order.size());
    int p = 0;
    // A program that is not in the order counts as position 0.
    for (int i = 0; i < n; ++i)
        if (order[static_cast<size_t>(i)] == program)
            p = i;
    // In C++ the remainder of a negative number is negative, so n is added before the second
    // remainder. With n = 5, going back from position 0 gives -1 % 5 = -1, then (-1 + 5) % 5 = 4,
    // the last position.
    return order[static_cast<size_t>(((p + direction) % n + n) % n)];
}
} // namespace

// Each case prepares a new harness, triggers one key and checks the result without pumping
// messages in between, so a refresh that waited for the next timer tick would fail here.
TEST(EditorTopBar, EveryKeyRunsItsActionAndRefreshesAtOnce)
{
    struct Case
    {
        // Matched against the button names. A text that no key bears goes directly to the handler.
        const char* key;
        std::function<void(EditorHarness&)> before;
        std::function<void(EditorHarness&)> check;
    };
    const std::vector<Case> cases {
        { "B", [](EditorHarness&) {},
          [](EditorHarness& h) {
              // Slot 0 is A and slot 1 is B.
              EXPECT_EQ(h.processor.activeCompareSlot.load(), 1);
              EXPECT_TRUE(h.editor->bKey.lit);
              EXPECT_FALSE(h.editor->aKey.lit);
          } },
        { "A", [](EditorHarness& h) { h.processor.switchCompareSlot(1); },
          [](EditorHarness& h) {
              EXPECT_EQ(h.processor.activeCompareSlot.load(), 0);
              EXPECT_TRUE(h.editor->aKey.lit);
          } },
        { "A>B",
          [](EditorHarness& h) {
              h.processor.switchCompareSlot(1);
              h.processor.switchCompareSlot(0);
              // MIX is turned after B has been visited and while A is active, so the 0.9 that the
              // check looks for in B has to come from the copy.
              h.turn(ParameterIds::mix, 0.9f);
          },
          [](EditorHarness& h) {
              // A is copied to B: switching to B shows A's MIX.
              h.processor.switchCompareSlot(1);
              EXPECT_NEAR(h.plain(ParameterIds::mix), 0.9f, 1.0e-6f);
          } },
        { "Undo", [](EditorHarness& h) { h.turn(ParameterIds::room, 1.0f); },
          [](EditorHarness& h) {
              // 0.4 is ROOM's value before the turn to 1.0. That turn was the single undo step, so
              // Undo goes dark and Redo lights up.
              EXPECT_NEAR(h.plain(ParameterIds::room), 0.4f, 1.0e-6f);
              EXPECT_FALSE(h.editor->undoKey.isEnabled());
              EXPECT_TRUE(h.editor->redoKey.isEnabled());
          } },
        { "Redo",
          [](EditorHarness& h) {
              h.turn(ParameterIds::room, 1.0f);
              // Redo needs a step that was taken back, so the turn is undone here first.
              h.processor.undoHistory.undo();
          },
          [](EditorHarness& h) {
              EXPECT_NEAR(h.plain(ParameterIds::room), 1.0f, 1.0e-6f);
              EXPECT_TRUE(h.editor->undoKey.isEnabled());
              EXPECT_FALSE(h.editor->redoKey.isEnabled());
          } },
        { "Next preset", [](EditorHarness&) {},
          [](EditorHarness& h) {
              EXPECT_EQ(h.processor.getCurrentProgram(), programAfter(0, +1));
              EXPECT_EQ(h.editor->presetField.presetText, h.processor.getProgramName(programAfter(0, +1)));
          } },
        { "Previous preset", [](EditorHarness&) {},
          [](EditorHarness& h) {
              // If program 0 stands first in the menu order, this is the wrap to the last preset.
              EXPECT_EQ(h.processor.getCurrentProgram(), programAfter(0, -1));
              EXPECT_EQ(h.editor->presetField.presetText, h.processor.getProgramName(programAfter(0, -1)));
          } },
        { "Help", [](EditorHarness&) {},
          [](EditorHarness& h) {
              // The assertion guards the index below. When it fails it leaves this lambda only,
              // and the loop goes on with the next case.
              ASSERT_EQ(h.openedPages.size(), 1);
              EXPECT_TRUE(h.openedPages[0].startsWith("https://"));
          } },
        { "Save",
          [](EditorHarness& h) {
              // Stands in for the real file dialog: it logs the request's title in openedPages and
              // never calls the callback, so no file is chosen and nothing is written.
              h.editor->presetFileDialogs.launcher = [&h](const zephel::FileDialogRequest& request,
                                                          zephel::PresetFileDialogs::ChosenFileCallback) {
                  h.openedPages.add("dialog:" + request.title);
              };
          },
          [](EditorHarness& h) { EXPECT_EQ(h.openedPages, juce::StringArray { "dialog:Save preset" }); } },
        { "Nothing", [](EditorHarness&) {}, [](EditorHarness& h) { EXPECT_TRUE(h.openedPages.isEmpty()); } },
        { "undo", [](EditorHarness& h) { h.turn(ParameterIds::room, 1.0f); },
          [](EditorHarness& h) { EXPECT_NEAR(h.plain(ParameterIds::room), 1.0f, 1.0e-6f); } },
    };

    for (const auto& c : cases)
    {
        EditorHarness harness;
        auto& editor = *harness.editor;
        c.before(harness);

        // Clicks go through each key's own onClick, which passes the key's name on.
        juce::Button* key = nullptr;
        for (auto* k : { &editor.aKey, &editor.bKey, &editor.copyKey, &editor.undoKey, &editor.redoKey,
                         &editor.nextKey, &editor.previousKey, &editor.helpKey, &editor.saveKey })
            if (k->getName() == c.key)
                key = k;
        // The fallback serves "Nothing" and "undo", which are not names of keys. They show that
        // the handler ignores unknown names and tells capitals apart: "undo" must leave ROOM at
        // 1.0, where "Undo" would take it back to 0.4.
        if (key != nullptr)
            key->onClick();
        else
            editor.handleTopBarButton(c.key);
        c.check(harness);
    }
}

// Each of the three controls must reach the host as one gesture and the history as one step, or a
// single click would need several undos.
TEST(EditorTopBar, EngageDuckAndSpaceMakeOneGestureAndOneUndoStep)
{
    struct Case
    {
        const char* what;
        const char* id;
        std::function<void(ZephelEditor&)> act;
        // The value after the action, in the parameter's own units. All three parameters start at
        // 0, which is also what the undo has to bring back.
        float expectedPlain;
    };
    const std::vector<Case> cases {
        { "ENGAGE", ParameterIds::bypass, [](ZephelEditor& e) { e.engageKey.onClick(); }, 1.0f },
        { "DUCK", ParameterIds::duck, [](ZephelEditor& e) { e.duckKey.onClick(); }, 1.0f },
        { "SPACE", ParameterIds::space, [](ZephelEditor& e) { e.spaceKeys->onChange(2); }, 2.0f },
    };

    for (const auto& c : cases)
    {
        EditorHarness harness;
        auto& editor = *harness.editor;
        // The probe has to exist before the action, so that it sees the gesture.
        HostProbe probe(harness.processor);
        const auto steps = harness.processor.undoHistory.undoStack.size();

        c.act(editor);
        EXPECT_FLOAT_EQ(harness.plain(c.id), c.expectedPlain) << c.what;
        EXPECT_EQ(probe.totalGestures(), 1) << c.what;
        EXPECT_EQ(harness.processor.undoHistory.undoStack.size(), steps + 1) << c.what;
        // The controls show it at once.
        const juce::String id(c.id);
        // ENGAGE is lit while bypass is off, so its light is the inverse of the parameter. The
        // comparisons go through a juce::String because comparing two char pointers would compare
        // addresses, not text. The two controls that a case does not touch must keep their
        // starting state.
        EXPECT_EQ(editor.engageKey.lit, id != ParameterIds::bypass) << c.what;
        EXPECT_EQ(editor.duckKey.getToggleState(), id == ParameterIds::duck) << c.what;
        EXPECT_EQ(editor.spaceKeys->selectedIndex, id == ParameterIds::space ? 2 : 0) << c.what;
        EXPECT_TRUE(editor.undoKey.isEnabled()) << c.what;

        // Ctrl+Z takes it back.
        EXPECT_TRUE(editor.keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
        EXPECT_FLOAT_EQ(harness.plain(c.id), 0.0f) << c.what;
        EXPECT_TRUE(editor.engageKey.lit) << c.what;
        EXPECT_FALSE(editor.duckKey.getToggleState()) << c.what;
        EXPECT_EQ(editor.spaceKeys->selectedIndex, 0) << c.what;
    }

    // ENGAGE twice: on again.
    EditorHarness harness;
    // Bypass goes from 0 to 1 and back to 0.
    harness.editor->toggleBypass();
    harness.editor->toggleBypass();
    EXPECT_FLOAT_EQ(harness.plain(ParameterIds::bypass), 0.0f);
    EXPECT_TRUE(harness.editor->engageKey.lit);
}

// Every case starts in the middle of the history, where an undo, a redo and no change each lead to
// a different ROOM value.
TEST(EditorTopBar, ShortcutsUndoAndRedo)
{
    // ROOM goes 0.4, 0.6, 0.8 and then back to 0.6 by one undo. From there undone means 0.4,
    // redone means 0.8 and untouched means 0.6.
    enum class Expect
    {
        undone,
        redone,
        untouched
    };
    struct Case
    {
        const char* what;
        juce::KeyPress key;
        // What keyPressed must return. False tells JUCE that the key was not used, so it is
        // offered to the parent component next.
        bool used;
        Expect effect;
    };
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const std::vector<Case> cases {
        { "Ctrl+Z", juce::KeyPress('z', ctrl, 0), true, Expect::undone },
        { "Ctrl+Z (capital)", juce::KeyPress('Z', ctrl, 'Z'), true, Expect::undone },
        { "Ctrl+Alt+Z", juce::KeyPress('z', ctrl | alt, 0), true, Expect::undone },
        { "Ctrl+Shift+Z", juce::KeyPress('Z', ctrl | shift, 0), true, Expect::redone },
        { "Ctrl+Y", juce::KeyPress('y', ctrl, 0), true, Expect::redone },
        { "Ctrl+Shift+Y", juce::KeyPress('Y', ctrl | shift, 0), true, Expect::redone },
        { "Z alone", juce::KeyPress('z', 0, 'z'), false, Expect::untouched },
        { "Shift+Z", juce::KeyPress('Z', shift, 'Z'), false, Expect::untouched },
        { "Ctrl+X", juce::KeyPress('x', ctrl, 0), false, Expect::untouched },
        { "Escape while nothing is learned", juce::KeyPress(juce::KeyPress::escapeKey), false, Expect::untouched },
    };

    for (const auto& c : cases)
    {
        EditorHarness harness;
        auto& editor = *harness.editor;
        // Two steps: undo one of them, so both an undo and a redo are possible.
        harness.turn(ParameterIds::room, 0.6f);
        harness.turn(ParameterIds::room, 0.8f);
        harness.processor.undoHistory.undo();
        // The undo above went straight to the history, past the editor, so the keys are brought up
        // to date by hand before the shortcut is tried.
        editor.refreshControlStates();
        ASSERT_NEAR(harness.plain(ParameterIds::room), 0.6f, 1.0e-6f);

        EXPECT_EQ(editor.keyPressed(c.key), c.used) << c.what;
        const float expected = c.effect == Expect::undone ? 0.4f : c.effect == Expect::redone ? 0.8f : 0.6f;
        EXPECT_NEAR(harness.plain(ParameterIds::room), expected, 1.0e-6f) << c.what;
        // The keys show the new state without waiting for a tick.
        EXPECT_EQ(editor.redoKey.isEnabled(), c.effect != Expect::redone) << c.what;
    }
}

// Checks the rows by position, then carries out the entries by id or by their own action, as the
// menu would.
TEST(EditorTopBar, SettingsMenuListsSizesMidiNoticesAndAbout)
{
    EditorHarness harness(true); // on no known display, whatever screen the tests run on
    auto& editor = *harness.editor;

    const auto menu = editor.buildSettingsMenu(); // the entries point into it
    auto entries = entriesOf(menu);
    // Fatal on purpose: the fixed indexes below would run past the end of a shorter list.
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].text, "Window size");
    ASSERT_NE(entries[0].subMenu, nullptr);
    EXPECT_TRUE(entries[1].separator);
    EXPECT_TRUE(entries[2].header);
    EXPECT_EQ(entries[2].text, "MIDI");
    EXPECT_EQ(entries[3].text, "Right-click a control to learn it");
    EXPECT_FALSE(entries[3].enabled);
    EXPECT_EQ(entries[4].text, "Clear all MIDI mappings");
    EXPECT_EQ(entries[4].id, 2);
    // Nothing is mapped yet in a new harness, so there is nothing to clear.
    EXPECT_FALSE(entries[4].enabled);
    EXPECT_TRUE(entries[5].separator);
    EXPECT_EQ(entries[6].text, juce::String::fromUTF8("Third-party notices\xe2\x80\xa6"));
    EXPECT_TRUE(entries[6].enabled);
    EXPECT_TRUE(static_cast<bool>(entries[6].action));
    EXPECT_TRUE(entries[7].separator);
    EXPECT_EQ(entries[8].text, juce::String::fromUTF8("About Tilvane\xe2\x80\xa6"));
    EXPECT_EQ(entries[8].id, 1);
    EXPECT_EQ(entries[9].text, "Version 1.0.1");
    EXPECT_FALSE(entries[9].enabled);

    const auto sizes = entriesOf(*entries[0].subMenu);
    const std::vector<std::pair<const char*, int>> expectedSizes {
        { "75 %", 175 }, { "100 %", 200 }, { "125 %", 225 }, { "150 %", 250 }, { "200 %", 300 }
    };
    ASSERT_EQ(sizes.size(), expectedSizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        EXPECT_EQ(sizes[i].text, expectedSizes[i].first);
        EXPECT_EQ(sizes[i].id, expectedSizes[i].second);
        // The editor opens 960 wide, which is 100 %, so id 200 is the one ticked.
        EXPECT_EQ(sizes[i].ticked, sizes[i].id == 200) << sizes[i].text;
        EXPECT_TRUE(sizes[i].enabled) << sizes[i].text; // no display is known
    }

    // A mapping enables "Clear all MIDI mappings"; choosing it removes every mapping.
    harness.processor.midiLearn.startLearning();
    // The editor has to know which parameter is being learned. The controller message below
    // (channel 3, controller 21) is then expected to be mapped to this id.
    harness.editor->learningParameterId = "tile";
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(3, 21, 64), 0);
    harness.processor.midiLearn.processMidi(midi);
    // The mapping is awaited while messages are pumped, as it need not exist yet when processMidi
    // returns.
    ASSERT_TRUE(EditorHarness::pumpUntil(
        [&] {
            int cc = -1, ch = -1;
            return harness.processor.midiLearn.findMapping("tile", cc, ch);
        },
        2000));
    // A menu that was already built does not change, so a new one is built to see the mapping. It
    // gets its own variable because the entries read from it, used again below, hold pointers into
    // it.
    const auto mappedMenu = editor.buildSettingsMenu();
    entries = entriesOf(mappedMenu);
    EXPECT_TRUE(entries[4].enabled);
    editor.handleSettingsMenuResult(2);
    EXPECT_TRUE(harness.processor.midiLearn.getMappings().empty());

    // The notices item's own action shows the overlay over the whole window.
    entries[6].action();
    EXPECT_TRUE(editor.noticesOverlay.isVisible());
    EXPECT_EQ(editor.noticesOverlay.getBounds(), editor.getLocalBounds());
    editor.handleSettingsMenuResult(-1); // what the menu then reports: nothing happens

    // About.
    editor.handleSettingsMenuResult(1);
    ASSERT_EQ(harness.alerts.size(), 1);
    EXPECT_EQ(harness.alerts[0], "Tilvane|Version 1.0.1\nQuillfern\nhttps://quillfern.com");
}

TEST(EditorTopBar, WindowSizeItemsAreTickedNearTheCurrentScaleAndEnabledWhenTheyFit)
{
    // Ticks: 125 % for window widths 1191..1209 only.
    EditorHarness harness;
    auto& editor = *harness.editor;
    // 125 % of 960 is 1200. The borders lie about 0.01 of scale away: 1191 / 960 = 1.2406 is
    // ticked and 1190 / 960 = 1.2396 is not, and likewise 1209 (1.2594) and 1210 (1.2604).
    for (const int width : { 1190, 1191, 1200, 1209, 1210 })
    {
        editor.setSize(width, width * 10 / 16);
        const auto menu = editor.buildSettingsMenu();
        // The inner list is a temporary, but its subMenu pointer leads into menu, which lives
        // until the end of the loop body.
        const auto sizes = entriesOf(*entriesOf(menu)[0].subMenu);
        EXPECT_EQ(sizes[2].ticked, width >= 1191 && width <= 1209) << width;
    }

    struct Case
    {
        float factor;
        bool ticked;
        // Empty when no display is known; then every size is offered.
        std::optional<juce::Rectangle<int>> userArea;
        bool enabled;
    };
    // 200 % is 1920 x 1200, too tall for this area, while 150 % at 1440 x 900 fits. The last three
    // cases find the exact border for 100 %: the editor is 960 x 600, yet 632 pixels of height are
    // needed, 32 more than its own.
    const juce::Rectangle<int> hd(0, 0, 1920, 1040);
    const std::vector<Case> cases {
        { 2.0f, false, hd, false },  { 2.0f, true, hd, true },   { 1.5f, false, hd, true },
        { 1.0f, false, hd, true },   { 2.0f, false, std::nullopt, true },
        { 1.0f, false, juce::Rectangle<int>(0, 0, 960, 632), true },
        { 1.0f, false, juce::Rectangle<int>(0, 0, 959, 632), false },
        { 1.0f, false, juce::Rectangle<int>(0, 0, 960, 631), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZephelEditor::windowSizeFits(c.factor, c.ticked, c.userArea), c.enabled)
            << c.factor << " " << c.ticked;

    // The menu asks the display the window is on: on a 1920 x 1040 user area only 200 % does not fit, unless the
    // window has that size already.
    EditorHarness onDisplay(true);
    auto& shown = *onDisplay.showingEditor();
    // Set before the menu is built, since the entries are enabled or disabled at that moment.
    shown.userArea = hd;
    struct SizeCase
    {
        int width;
        std::vector<bool> enabled; // 75, 100, 125, 150, 200 %
    };
    for (const auto& c : { SizeCase { 960, { true, true, true, true, false } },
                           SizeCase { 1920, { true, true, true, true, true } } })
    {
        shown.setSize(c.width, c.width * 10 / 16);
        const auto menu = shown.buildSettingsMenu();
        const auto sizes = entriesOf(*entriesOf(menu)[0].subMenu);
        ASSERT_EQ(sizes.size(), c.enabled.size());
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i].enabled, c.enabled[i]) << sizes[i].text << " at width " << c.width;
        EXPECT_EQ(sizes[4].ticked, c.width == 1920);
    }
}

// The window size is saved 500 ms after the last resize, never sooner.
constexpr double nothingSavedWithinMs = 500.0;

// Looks at the settings file until the save is due and fails if it is there already. Each look counts by the clock
// read after it, so a slow machine (a sanitizer build, a busy desktop) looks less often but never wrongly.
static void expectNothingSavedUntilDue(const juce::File& file, double changedAt)
{
    for (;;)
    {
        // Pumping lets the save timer run; without it the file could never appear and the check
        // would prove nothing.
        EditorHarness::pump(10);
        const bool saved = file.exists();
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - changedAt;
        // Tested before the assertion, so a look that ends too late is dropped. If the file is
        // seen and the clock then reads 503 ms, the save may have been on time and does not count
        // as a failure.
        if (elapsed >= nothingSavedWithinMs)
            break;
        ASSERT_FALSE(saved) << "saved " << elapsed << " ms after the size changed";
    }
}

TEST(EditorTopBar, ChoosingASizeResizesAndSavesHalfASecondLater)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    const auto file = harness.settingsFile();

    // Read before the change, so the measured time is never shorter than the time since the
    // resize, and a punctual save cannot look early.
    const double chosenAt = juce::Time::getMillisecondCounterHiRes();
    editor.handleSettingsMenuResult(250);
    EXPECT_EQ(editor.getWidth(), 1440);
    EXPECT_EQ(editor.getHeight(), 900);
    EXPECT_FLOAT_EQ(editor.lookAndFeel->scale, 1.5f);
    expectNothingSavedUntilDue(file, chosenAt);
    // A fatal assertion in a helper returns from the helper only, so the test has to stop itself.
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(EditorHarness::pumpUntil([&] { return file.existsAsFile(); }, 3000));
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    // The scale is stored as text with four decimals, not as a width in pixels.
    EXPECT_EQ(xml->getChildByAttribute("name", "windowScale")->getStringAttribute("val"), "1.5000");

    // The next editor opens at that size.
    harness.open();
    EXPECT_EQ(harness.editor->getWidth(), 1440);

    // Ids outside the sizes change nothing; the scale of an id is clamped.
    harness.editor->handleSettingsMenuResult(50);
    EXPECT_EQ(harness.editor->getWidth(), 1440);
    // 500 would mean 400 %, which is held at 200 %: 1920 x 1200.
    harness.editor->handleSettingsMenuResult(500);
    EXPECT_EQ(harness.editor->getWidth(), 1920);
    EXPECT_EQ(harness.editor->getHeight(), 1200);
}

// A host that keeps the message thread busy (drawing its own windows, a long callback) holds back the framework's
// timer thread, which then counts the time it waited against every timer, a new one too: the size chosen at the
// end of such a stretch is still saved no sooner than 500 ms later.
TEST(EditorTopBar, ASizeChosenAfterTheMessageThreadWasBusyIsSavedNoSooner)
{
    EditorHarness harness;
    const auto file = harness.settingsFile();

    // Blocks the message thread for 250 ms and makes the choice in the same callback, before any
    // other message can be handled.
    struct BusyThenChoose : juce::Timer
    {
        std::function<void()> action;
        void timerCallback() override
        {
            // JUCE timers repeat, so it is stopped first and the size is chosen just once.
            stopTimer();
            juce::Thread::sleep(250);
            action();
        }
    } busy;
    double chosenAt = 0.0;
    busy.action = [&] {
        // Taken after the sleep, so the 250 ms do not count towards the 500. A value above 0 also
        // tells the test that the choice was made.
        chosenAt = juce::Time::getMillisecondCounterHiRes();
        harness.editor->handleSettingsMenuResult(225);
    };
    busy.startTimer(1);
    ASSERT_TRUE(EditorHarness::pumpUntil([&] { return chosenAt > 0.0; }, 3000));
    EXPECT_EQ(harness.editor->getWidth(), 1200);

    expectNothingSavedUntilDue(file, chosenAt);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(EditorHarness::pumpUntil([&] { return file.existsAsFile(); }, 3000));
    EXPECT_EQ(openSettingsFile(settingsApplicationName)->getValue(windowScaleKey), "1.2500");
}

TEST(EditorTopBar, AResizeSeriesIsSavedOnceAfterTheLastResizeAndNeverAfterClosing)
{
    EditorHarness harness;
    const auto file = harness.settingsFile();

    // A drag: a resize every 100 ms for 600 ms writes nothing until 500 ms after the last one. Each look at the
    // file counts only when it ends within 500 ms of the last resize (the clock is read before the resize and
    // after the look), so a slow machine looks less often but never wrongly.
    double lastResize = 0.0;
    const auto resize = [&](int width, int height) {
        lastResize = juce::Time::getMillisecondCounterHiRes();
        harness.editor->setSize(width, height);
    };
    // Does not fail when the look came too late; it then says nothing about this resize.
    const auto expectNotSavedYet = [&](int width) {
        const bool saved = file.exists();
        const double since = juce::Time::getMillisecondCounterHiRes() - lastResize;
        if (since < nothingSavedWithinMs)
        {
            EXPECT_FALSE(saved) << "saved " << since << " ms after the resize to " << width;
        }
    };
    // Six resizes, from 1000 to 1250 wide, take about 600 ms in all. A save timed from the first
    // one would fall due at 500 ms and be caught inside the loop, so each resize has to start the
    // wait anew.
    for (int width = 1000; width <= 1250; width += 50)
    {
        resize(width, width * 10 / 16);
        EditorHarness::pump(100);
        expectNotSavedYet(width);
    }
    resize(1300, 812);
    expectNothingSavedUntilDue(file, lastResize);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(EditorHarness::pumpUntil([&] { return file.existsAsFile(); }, 3000));
    // 1300 / 960 = 1.35417, stored as 1.3542. The last width of the loop would have given 1.3021,
    // so this is the final size.
    EXPECT_EQ(openSettingsFile(settingsApplicationName)->getValue(windowScaleKey), "1.3542");

    // A resize less than 500 ms before closing is not saved.
    harness.editor->setSize(800, 500);
    harness.close();
    // Longer than the 500 ms wait, so a save that outlived the editor would have happened by now
    // and stored 800 / 960 = 0.8333.
    EditorHarness::pump(800);
    EXPECT_EQ(openSettingsFile(settingsApplicationName)->getValue(windowScaleKey), "1.3542");
}
