#include "editor/PresetFileDialogs.h"
#include "editor/PresetsMenu.h"
#include "engine/KLPMProcessor.h"
#include "engine/UserPresetFiles.h"
#include "tests/support/MenuListing.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using tilvane::test::ScopedEnvironment;

using Ids = zephel::PresetsMenuIds;

// Where it is used, the text before it is wrapped in std::string, since two character pointers
// cannot be added.
const char* const ellipsis = "\xe2\x80\xa6";

// A small preset file that sets "mix" and no other parameter. std::to_string writes six decimals,
// so 0.75 becomes 0.750000, which is why the tests compare mix with a tolerance after a load.
std::string presetXml(float mix, int program)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Kelpmoor program=\"" + std::to_string(program)
           + "\" product=\"Kelpmoor\" productName=\"Tilvane\">\r\n  <PARAM id=\"mix\" value=\""
           + std::to_string(mix) + "\"/>\r\n</Kelpmoor>\r\n";
}

// The presets menu and dialogs of an editor on a real processor, with the user's folders in a home of the test's
// own, and the file dialogs, alerts, folder opener and update check recorded instead of shown.
class PresetsMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh Uuid in the name keeps tests that run at the same time out of each other's
        // folders.
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("tilvane-menus-" + juce::Uuid().toString());
        ASSERT_TRUE(home.createDirectory().wasOk());
        // Has to be in place before getPresetsFolder is asked, because the folder is found through
        // HOME.
        homeVariable = std::make_unique<ScopedEnvironment>("HOME", home.getFullPathName().toStdString());
        documentsVariable = std::make_unique<ScopedEnvironment>(
            "XDG_DOCUMENTS_DIR", home.getChildFile("Documents").getFullPathName().toStdString());
        folder = home.getChildFile("Documents/Quillfern/Tilvane/Presets");
        // Proves that the redirection works before a test writes or deletes presets. Without this
        // stop a test could work in the real presets folder of the user running it.
        ASSERT_EQ(getPresetsFolder(), folder);

        makeMenuOn(juce::AudioProcessor::wrapperType_Undefined);
    }

    // The processor as the given wrapper makes it, with a new editor, dialogs and menu on it.
    void makeMenuOn(juce::AudioProcessor::WrapperType type)
    {
        // Menu, dialogs and editor go in the reverse of the order they were built in, because each
        // was given references to the ones before it. The processor can be replaced once nothing
        // refers to it. The recorders are not cleared here, so counts carry over from an earlier
        // setup.
        menu.reset();
        dialogs.reset();
        editor.reset();
        processor = makeProcessorAs(type);
        editor = std::make_unique<juce::Component>();
        dialogs = std::make_unique<zephel::PresetFileDialogs>(*processor, *editor);
        menu = std::make_unique<zephel::PresetsMenu>(*processor, *editor, *dialogs);

        dialogs->refreshControlStates = [this] { ++refreshes; };
        // Keeps the answer callback instead of showing a dialog, so a test can answer later, more
        // than once, or not at all. A request and its completion share an index only while neither
        // vector is cleared, and some tests clear requests alone.
        dialogs->launcher = [this](const zephel::FileDialogRequest& request,
                                   zephel::PresetFileDialogs::ChosenFileCallback onChosen) {
            requests.push_back(request);
            completions.push_back(std::move(onChosen));
        };
        dialogs->alertPresenter = [this](const juce::String& title, const juce::String& message) {
            alerts.push_back({ title, message });
        };
        // Adds to the same counter as the dialogs' callback, so loading a user preset from the
        // menu counts two refreshes.
        menu->refreshControlStates = [this] { ++refreshes; };
        menu->checkForUpdates = [this] { ++updateChecks; };
        menu->openFolder = [this](const juce::File& f) { opened.push_back(f); };
    }

    // Takes the objects down from the menu to the processor, as makeMenuOn does, and deletes the
    // temporary home last, when nothing built on it is left.
    void TearDown() override
    {
        menu.reset();
        dialogs.reset();
        editor.reset();
        processor.reset();
        documentsVariable.reset();
        homeVariable.reset();
        home.deleteRecursively();
    }

    juce::File writePreset(const juce::String& name, float mix = 0.75f, int program = 0)
    {
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
        // cannot be used in a function that returns a file. Creating a folder that already exists
        // counts as success.
        EXPECT_TRUE(folder.createDirectory().wasOk());
        auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithText(presetXml(mix, program)));
        return file;
    }

    // The plain value the processor holds now, read from the parameter's atomic.
    float mix() const { return processor->parameters.getRawParameterValue("mix")->load(); }

    struct Alert
    {
        juce::String title, message;
    };

    juce::File home, folder;
    std::unique_ptr<ScopedEnvironment> homeVariable, documentsVariable;
    std::unique_ptr<KLPMProcessor> processor;
    std::unique_ptr<juce::Component> editor;
    std::unique_ptr<zephel::PresetFileDialogs> dialogs;
    std::unique_ptr<zephel::PresetsMenu> menu;

    int refreshes = 0;
    int updateChecks = 0;
    std::vector<juce::File> opened;
    std::vector<zephel::FileDialogRequest> requests;
    std::vector<zephel::PresetFileDialogs::ChosenFileCallback> completions;
    std::vector<Alert> alerts;
};

// The menu as menuListing prints it: "---" for a separator, ">" for a submenu with its items
// indented, "#" before the item id, "[x]" for ticked and "(off)" for disabled. A factory item's id
// is its program plus 1, so program 8 is #9, which leaves 0 free for a dismissed menu. The user
// section must stay the last two lines, because the file order test cuts it off by counting back
// from the end.
const std::vector<std::string> factorySection {
    "Init #1 [x]",
    "---",
    "Room >",
    "  Powder Room #2",
    "  Large Restroom #3",
    "Tile >",
    "  Towels Hung Up #4",
    "  Porcelain And Glass #5",
    "Party >",
    "  Door Ajar #6",
    "  Door Closed #7",
    "  Club Restroom #8",
    "Mix >",
    "  Room Only #9",
    "  Subtle Tiles #10",
    "Duck >",
    "  Ducked Room #11",
    "Space >",
    "  Hotel Bathroom #12",
    "  Cafe Restroom #13",
    "  Guest Bathtub #14",
    "---",
    "User >",
    "  No saved presets yet #-1 (off)",
};
} // namespace

TEST_F(PresetsMenuTest, TheMenuKeyAddsTheActionsAndThePresetFieldDoesNot)
{
    auto full = factorySection;
    for (const std::string line : { "---", "Reset to default #20001" })
        full.push_back(line);
    full.push_back(std::string("Save preset") + ellipsis + " #20002");
    full.push_back(std::string("Load preset") + ellipsis + " #20003");
    full.push_back("Open presets folder #20004");
    full.push_back("---");
    full.push_back(std::string("Check for updates") + ellipsis + " #20005");

    // The argument decides whether the actions follow the presets. The factory and user sections
    // are the same either way.
    EXPECT_EQ(menuListing(menu->buildPresetsMenu(true)), full);
    EXPECT_EQ(menuListing(menu->buildPresetsMenu(false)), factorySection);
    EXPECT_FALSE(folder.exists()) << "building the menu must not create the presets folder";
}

TEST_F(PresetsMenuTest, OnlyThePresetInUseIsTicked)
{
    writePreset("Early.tilvanepreset");
    writePreset("Late Night.tilvanepreset");

    struct Case
    {
        const char* what;
        int program;          // selected first
        const char* userFile; // then loaded, when not null
        std::vector<std::string> ticked;
    };
    // "Late Night" is the second file by name, hence id 10001. The file itself names program 0, so
    // neither that row nor the previously selected "Room Only" may keep its tick.
    const std::vector<Case> cases {
        { "first row", 0, nullptr, { "Init #1 [x]" } },
        { "a row of a category", 8, nullptr, { "Room Only #9 [x]" } },
        { "the last row", 13, nullptr, { "Guest Bathtub #14 [x]" } },
        { "a user preset, whatever its program", 8, "Late Night.tilvanepreset", { "Late Night #10001 [x]" } },
    };
    for (const auto& c : cases)
    {
        processor->setCurrentProgram(c.program);
        if (c.userFile != nullptr)
        {
            ASSERT_TRUE(dialogs->loadUserPreset(folder.getChildFile(c.userFile)));
        }
        EXPECT_EQ(tickedItems(menu->buildPresetsMenu(true)), c.ticked) << c.what;
    }

    // A user preset name that no file in the folder carries ticks nothing.
    processor->userPresetName = "Elsewhere";
    // The program is still a factory one here, so an empty result shows that a user preset name
    // outranks the program even when no file matches it.
    EXPECT_TRUE(tickedItems(menu->buildPresetsMenu(false)).empty());
}

TEST_F(PresetsMenuTest, UserFilesAreListedInNaturalOrderWithoutRegardToCase)
{
    // Three of the six names qualify. Both preset extensions count, the text after the last dot
    // decides, so ".bak" is out, and numbers compare by value, which puts 2 before 10.
    for (const char* name : { "Take 10.tilvanepreset", "take 2.tilvanepreset", "Take 1.tilvpreset", "Notes.txt",
                              "Take 3.tilvanepreset.bak", "Upper.TILVANEPRESET" })
        writePreset(name);
    // A folder with a preset's name, and presets inside a subfolder, are not listed.
    ASSERT_TRUE(folder.getChildFile("Folder.tilvanepreset").createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("Sub").createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("Sub/Nested.tilvanepreset").replaceWithText(presetXml(0.5f, 0)));

    const auto listing = menuListing(menu->buildPresetsMenu(false));
    // Steps back two lines to start at "User >". The menu is built without the actions, so
    // everything from there to the end belongs to the user section.
    const std::vector<std::string> user(listing.begin() + static_cast<long>(factorySection.size()) - 2,
                                        listing.end());
    // Letter case in extensions follows the platform's file names, which are case-sensitive here.
    EXPECT_EQ(user, (std::vector<std::string> { "User >", "  Take 1 #10000", "  take 2 #10001", "  Take 10 #10002" }));

    ASSERT_EQ(menu->userPresetFiles.size(), 3);
    // The position in userPresetFiles is the item id minus 10000, so the file at index 2 must be
    // the one listed as #10002.
    EXPECT_EQ(menu->userPresetFiles[2], folder.getChildFile("Take 10.tilvanepreset"));
}

TEST_F(PresetsMenuTest, AHugeFolderNeverListsAFileUnderAnActionsId)
{
    // Item ids of user files stop below the first action's id; files beyond that are not listed.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // The id range holds last - first + 1 files, so this makes two more than fit.
    const int count = Ids::lastUserPreset - Ids::firstUserPreset + 3;
    // Five digits with leading zeros make the order by name the order by number. The files are
    // empty, so being listed cannot depend on their contents.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(folder.getChildFile(juce::String::formatted("P%05d.tilvanepreset", i)).create().wasOk());

    const auto built = menu->buildPresetsMenu(true);
    // The two surplus files are dropped from the end of the sorted list, which leaves number count
    // - 3 as the last one.
    ASSERT_EQ(menu->userPresetFiles.size(), count - 2);
    EXPECT_EQ(menu->userPresetFiles.getLast().getFileName(), juce::String::formatted("P%05d.tilvanepreset", count - 3));

    // The second argument makes the iterator enter submenus, where the user files are.
    juce::PopupMenu::MenuItemIterator items(built, true);
    int highestFileId = 0;
    // Some factory names start with "P" too, but their ids are far below those of the user files
    // and cannot become the highest.
    while (items.next())
        if (items.getItem().text.startsWith("P"))
            highestFileId = std::max(highestFileId, items.getItem().itemID);
    EXPECT_EQ(highestFileId, Ids::lastUserPreset);

    // Starts away from program 0 so that the reset is visible. Had a file been listed under this
    // id, the choice would load it and set a user preset name instead.
    processor->setCurrentProgram(5);
    menu->handlePresetsMenuResult(Ids::resetToDefault);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_TRUE(processor->userPresetName.isEmpty());
}

TEST_F(PresetsMenuTest, ChosenItemsActOnTheProcessor)
{
    writePreset("A.tilvanepreset", 0.9f, 3);
    writePreset("B.tilvanepreset", 0.1f, 12);

    struct Case
    {
        int id;
        int program;           // expected afterwards
        const char* userName;  // expected afterwards
        float mix;             // expected afterwards
        int refreshes;
        int updateChecks;
        int opened;
        int dialogs;
    };
    // Every case starts on "Party / Door Ajar" (program 5) with the menu just built.
    const float ajarMix = 0.35f;
    // Ids 1 to 14 are the factory rows and 10000 onwards the listed files, two of them here. Zero
    // and negative ids do nothing at all, while a positive id refreshes the controls even when no
    // item has it. "Init" has the same mix as "Door Ajar", so for that row it is the program that
    // tells them apart.
    const std::vector<Case> cases {
        { 0, 5, "", ajarMix, 0, 0, 0, 0 },   // dismissed
        { -1, 5, "", ajarMix, 0, 0, 0, 0 },  // "No saved presets yet" cannot be chosen, and does nothing
        { -7, 5, "", ajarMix, 0, 0, 0, 0 },
        { 9, 8, "", 1.0f, 1, 0, 0, 0 },      // "Mix / Room Only"
        { 1, 0, "", ajarMix, 1, 0, 0, 0 },   // "Init"
        { 15, 5, "", ajarMix, 1, 0, 0, 0 },  // no such row
        { 9999, 5, "", ajarMix, 1, 0, 0, 0 },
        { 10000, 3, "A", 0.9f, 2, 0, 0, 0 }, // the load refreshes, and so does the menu
        { 10001, 12, "B", 0.1f, 2, 0, 0, 0 },
        { 10002, 5, "", ajarMix, 1, 0, 0, 0 }, // beyond the listed files
        { 20000, 5, "", ajarMix, 1, 0, 0, 0 },
        { 20001, 0, "", ajarMix, 1, 0, 0, 0 }, // "Reset to default"
        { 20002, 5, "", ajarMix, 1, 0, 0, 1 }, // the save dialog
        { 20003, 5, "", ajarMix, 1, 0, 0, 1 }, // the load dialog
        { 20004, 5, "", ajarMix, 1, 0, 1, 0 }, // "Open presets folder"
        { 20005, 5, "", ajarMix, 1, 1, 0, 0 }, // "Check for updates…"
        { 20006, 5, "", ajarMix, 1, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // Also clears the user preset name and the mix that an earlier case left behind, which the
        // rows expecting an empty name rely on.
        processor->setCurrentProgram(5);
        // Fills userPresetFiles, which the ids from 10000 are looked up in.
        menu->buildPresetsMenu(true);
        // Reset after the setup, so that the counts belong to the choice alone.
        refreshes = updateChecks = 0;
        opened.clear();
        requests.clear();

        menu->handlePresetsMenuResult(c.id);

        EXPECT_EQ(processor->getCurrentProgram(), c.program) << c.id;
        EXPECT_EQ(processor->userPresetName, juce::String(c.userName)) << c.id;
        EXPECT_NEAR(mix(), c.mix, 1.0e-6f) << c.id;
        EXPECT_EQ(refreshes, c.refreshes) << c.id;
        EXPECT_EQ(updateChecks, c.updateChecks) << c.id;
        EXPECT_EQ(static_cast<int>(opened.size()), c.opened) << c.id;
        EXPECT_EQ(static_cast<int>(requests.size()), c.dialogs) << c.id;
        // Alerts are not cleared between cases, so this holds for the whole run so far.
        EXPECT_TRUE(alerts.empty()) << c.id;
    }
}

TEST_F(PresetsMenuTest, InTheVst3TheEditorsProgramChoicesApplyAtOnce)
{
    // A VST3 host's program choice waits for the processor's next hand-over; the editor's does not.
    makeMenuOn(juce::AudioProcessor::wrapperType_VST3);
    // Works without building the menu first, because factory ids stand for programs and not for
    // entries of the file list.
    menu->handlePresetsMenuResult(9); // "Mix / Room Only"
    EXPECT_EQ(processor->getCurrentProgram(), 8);
    EXPECT_FLOAT_EQ(mix(), 1.0f);
    menu->stepPreset(+1);
    EXPECT_EQ(processor->getCurrentProgram(), 9);
    EXPECT_FLOAT_EQ(mix(), 0.234f);
    // Each choice must also be a separate undo step, not merged with the one before it.
    EXPECT_EQ(processor->undoHistory.undoStack.size(), 2u) << "one step for each choice";
}

TEST_F(PresetsMenuTest, OpeningThePresetsFolderCreatesItFirst)
{
    ASSERT_FALSE(folder.exists());
    menu->handlePresetsMenuResult(Ids::openPresetsFolder);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], folder);
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(PresetsMenuTest, TheFolderPathReachesTheFileManagerAsItIsWithoutAShell)
{
    // The Documents folder comes from the user's settings, so its path may hold anything a shell would act on.
    const auto nastyHome = home.getChildFile("a \"$(touch pwned)\" `touch pwned2` 'q' ;touch pwned3");
    ASSERT_TRUE(nastyHome.createDirectory().wasOk());
    // Changing HOME alone moves the presets folder, as the check below confirms.
    const ScopedEnvironment nastyHomeVariable("HOME", nastyHome.getFullPathName().toStdString());
    const auto nastyFolder = nastyHome.getChildFile("Documents/Quillfern/Tilvane/Presets");
    ASSERT_EQ(getPresetsFolder(), nastyFolder);

    // A stand-in for the file manager's opener, first on the search path, that writes down its argument.
    const auto bin = home.getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory().wasOk());
    const auto opener = bin.getChildFile("xdg-open");
    // The script writes to a temporary name and then renames it, so the wait loop cannot see a
    // half-written argument. The explicit "\n" matters: replaceWithText uses "\r\n" by default,
    // and a carriage return after /bin/sh would keep the script from starting.
    ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.arg\"\n",
                                       false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    const char* oldPath = std::getenv("PATH");
    const ScopedEnvironment path("PATH", (bin.getFullPathName() + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin"))
                                             .toStdString());

    const auto oldDirectory = juce::File::getCurrentWorkingDirectory();
    // The touch commands use relative names, so their files would land in the working directory.
    // Making that the test's home puts them where the last loop looks.
    ASSERT_TRUE(home.setAsCurrentWorkingDirectory());

    // With no callback set, the menu uses its real opener.
    menu->openFolder = nullptr;
    menu->handlePresetsMenuResult(Ids::openPresetsFolder);

    const auto argument = bin.getChildFile("xdg-open.arg");
    // The opener is a separate process and may finish after the call returns, so this waits up to
    // ten seconds.
    for (int waited = 0; !argument.existsAsFile() && waited < 10000; waited += 10)
        juce::Thread::sleep(10);
    // Put back before the first check that can end the test, so the process is not left in a
    // folder that TearDown deletes.
    oldDirectory.setAsCurrentWorkingDirectory();

    EXPECT_TRUE(nastyFolder.isDirectory());
    ASSERT_TRUE(argument.existsAsFile());
    EXPECT_EQ(argument.loadFileAsString(), nastyFolder.getFullPathName());
    for (const char* name : { "pwned", "pwned2", "pwned3" })
        EXPECT_FALSE(home.getChildFile(name).exists()) << name;
}

TEST_F(PresetsMenuTest, PreviousAndNextWrapAroundTheMenuOrder)
{
    struct Case
    {
        int program;          // in use before
        const char* userName; // loaded before, when not null
        int direction;
        int expected;
    };
    // The steps follow the 14 programs in menu order, so 13 + 1 wraps to 0 and 0 - 1 to 13. A user
    // preset has no place in that order, and stepping from it enters at one of the ends.
    const std::vector<Case> cases {
        { 13, nullptr, +1, 0 },  // Next on "Space / Guest Bathtub" gives "Init"
        { 0, nullptr, -1, 13 },  // Previous on "Init" gives "Space / Guest Bathtub"
        { 5, nullptr, +1, 6 },
        { 5, nullptr, -1, 4 },
        { 9, "Late Night", +1, 0 }, // from a user preset, Next gives the first ...
        { 9, "Late Night", -1, 13 }, // ... and Previous the last, whatever program the file named
    };
    for (const auto& c : cases)
    {
        // The name is set after the program, because selecting a program clears it.
        processor->setCurrentProgram(c.program);
        if (c.userName != nullptr)
            processor->userPresetName = c.userName;
        refreshes = 0;

        menu->stepPreset(c.direction);

        EXPECT_EQ(processor->getCurrentProgram(), c.expected) << c.program << " " << c.direction;
        EXPECT_TRUE(processor->userPresetName.isEmpty());
        EXPECT_EQ(refreshes, 1);
    }
}

TEST_F(PresetsMenuTest, TheSaveDialogProposesTheDisplayNameInThePresetsFolder)
{
    struct Case
    {
        int program;
        const char* userName; // set when not null
        const char* proposal;
    };
    // The proposal is the name on display made fit for a file name: "Mix: A/B?" loses its colon,
    // slash and question mark and keeps the rest. Leading dots may stay when other characters
    // follow.
    const std::vector<Case> cases {
        { 1, nullptr, "Powder Room.tilvanepreset" },
        { 0, nullptr, "Init.tilvanepreset" },
        { 4, "Late Night", "Late Night.tilvanepreset" },
        { 4, "Mix: A/B?", "Mix AB.tilvanepreset" },
        // Names that would leave nothing but dots propose the fallback name.
        { 4, ".", "My preset.tilvanepreset" },
        { 4, "..", "My preset.tilvanepreset" },
        { 4, "Live / ..", "My preset.tilvanepreset" },
        { 4, "..Late", "..Late.tilvanepreset" },
    };
    for (const auto& c : cases)
    {
        processor->setCurrentProgram(c.program);
        if (c.userName != nullptr)
            processor->userPresetName = c.userName;
        requests.clear();

        dialogs->showSavePresetDialog();

        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].title, "Save preset");
        EXPECT_EQ(requests[0].filePatterns, "*.tilvanepreset;*.tilvpreset");
        EXPECT_EQ(requests[0].flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                         | juce::FileBrowserComponent::warnAboutOverwriting);
        // No file of that name exists yet; it is a suggestion inside the folder, which itself is
        // created by opening the dialog.
        EXPECT_EQ(requests[0].startFile, folder.getChildFile(c.proposal)) << c.proposal;
        EXPECT_TRUE(folder.isDirectory()) << "the dialog starts in the presets folder, made when missing";
    }
}

TEST_F(PresetsMenuTest, ASaveWritesTheChosenFileOrReportsWhyNot)
{
    processor->setCurrentProgram(8);
    menu->handlePresetsMenuResult(Ids::savePreset);
    ASSERT_EQ(completions.size(), 1u);
    // Opening the dialog through the menu already refreshed once, so the count starts again here.
    refreshes = 0;

    // Cancelled: nothing at all.
    completions[0](juce::File());
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(processor->userPresetName.isEmpty());

    // A chosen name with another extension is saved as a preset file, and the preset field then shows it.
    completions[0](folder.getChildFile("Live.txt"));
    EXPECT_TRUE(folder.getChildFile("Live.tilvanepreset").existsAsFile());
    EXPECT_EQ(processor->userPresetName, "Live");
    EXPECT_EQ(processor->getCurrentProgram(), 8);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(alerts.empty());

    // A folder that cannot be made: an alert with the file operation's message, nothing written.
    const auto blocker = home.getChildFile("plain file");
    // A plain file where a parent folder is needed makes creating "Sub" fail for any user, which
    // removed write permission would not do for root.
    ASSERT_TRUE(blocker.replaceWithText("x"));
    dialogs->showSavePresetDialog();
    ASSERT_EQ(completions.size(), 2u);
    completions[1](blocker.getChildFile("Sub/Take.tilvanepreset"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "The preset was not saved");
    EXPECT_EQ(alerts[0].message,
              "The folder " + blocker.getChildFile("Sub").getFullPathName() + " could not be created.");
    // The failed save leaves the earlier name on display, yet still refreshes the controls, so the
    // count goes from 1 to 2.
    EXPECT_EQ(processor->userPresetName, "Live");
    EXPECT_EQ(refreshes, 2);
}

TEST_F(PresetsMenuTest, ALoadAppliesTheChosenFileOrReportsWhyNot)
{
    const auto good = writePreset("Night.tilvanepreset", 0.75f, 9);
    const auto damaged = folder.getChildFile("Broken.tilvanepreset");
    // The first 80 characters end inside the root element's opening tag, so the file is not
    // complete XML.
    ASSERT_TRUE(damaged.replaceWithText(presetXml(0.2f, 0).substr(0, 80)));

    menu->handlePresetsMenuResult(Ids::loadPreset);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Load preset");
    EXPECT_EQ(requests[0].filePatterns, "*.tilvanepreset;*.tilvpreset");
    EXPECT_EQ(requests[0].flags,
              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    // Loading starts in the folder itself, with no file proposed.
    EXPECT_EQ(requests[0].startFile, folder);
    refreshes = 0;

    completions[0](good);
    EXPECT_EQ(processor->userPresetName, "Night");
    EXPECT_EQ(processor->getCurrentProgram(), 9);
    EXPECT_NEAR(mix(), 0.75f, 1.0e-6f);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(alerts.empty());

    // A failed load changes nothing and says why.
    EXPECT_FALSE(dialogs->loadUserPreset(damaged));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "The preset was not loaded");
    EXPECT_EQ(alerts[0].message, "\"Broken.tilvanepreset\" is damaged or incomplete, so it was not loaded.");
    EXPECT_EQ(processor->userPresetName, "Night");
    EXPECT_NEAR(mix(), 0.75f, 1.0e-6f);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(PresetsMenuTest, CallbacksDoNothingOnceTheirEditorOrDialogIsGone)
{
    const auto file = writePreset("Night.tilvanepreset", 0.75f, 9);
    // Fills the file list, so that id 10000 below would load "Night" if the callback still acted.
    // Without this call the check would pass for the wrong reason.
    menu->buildPresetsMenu(true);

    // A newer dialog replaces the older one: the older one's answer is dropped.
    dialogs->showLoadPresetDialog();
    dialogs->showSavePresetDialog();
    ASSERT_EQ(completions.size(), 2u);
    completions[0](file);
    EXPECT_TRUE(processor->userPresetName.isEmpty());

    // Made while the editor exists, like the callback of a menu that is open when its editor
    // closes.
    auto menuChoice = menu->makeMenuResultCallback();
    // Menu and dialogs live on with a reference to an editor that is gone, so their callbacks have
    // to notice this before they touch it or the processor.
    editor.reset();
    refreshes = 0;

    menuChoice(10000);
    menuChoice(9);
    completions[1](folder.getChildFile("Saved.tilvanepreset"));

    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_TRUE(processor->userPresetName.isEmpty());
    EXPECT_FALSE(folder.getChildFile("Saved.tilvanepreset").exists());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(PresetsMenuTest, AMenuChoiceAfterTheMenuObjectWentDoesNothing)
{
    // Here the editor is still alive, so checking the editor alone is not enough: the callback
    // also has to know that the menu object is gone.
    auto menuChoice = menu->makeMenuResultCallback();
    menu.reset();
    menuChoice(9);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
}

TEST(PresetsMenuOptions, TheMenusOpenAtTheirTargetInTheEditorWithScaledItems)
{
    // The editor is only the target's parent, not its owner. Declared second, the target is
    // destroyed first and takes itself off the editor.
    juce::Component editor, target;
    editor.setBounds(100, 50, 960, 600);
    editor.addAndMakeVisible(target);
    target.setBounds(240, 6, 28, 28);

    struct Case
    {
        float scale;
        int itemHeight;
    };
    // 28 x scale, halves to even.
    const std::vector<Case> cases { { 0.75f, 21 }, { 1.0f, 28 }, { 1.125f, 32 }, { 1.375f, 38 }, { 1.5f, 42 } };
    for (const auto& c : cases)
    {
        const auto options = zephel::menuOptionsFor(editor, target, c.scale);
        EXPECT_EQ(options.getParentComponent(), &editor);
        // 28 x 1.125 is 31.5 and gives 32, while 28 x 1.375 is 38.5 and gives 38. Plain rounding
        // up would make the second 39.
        EXPECT_EQ(options.getStandardItemHeight(), c.itemHeight) << c.scale;
        // The editor's position plus the target's inside it: 100 + 240 = 340 and 50 + 6 = 56. The
        // scale changes the item height but not this area.
        EXPECT_EQ(options.getTargetScreenArea(), juce::Rectangle<int>(340, 56, 28, 28));
    }
}

namespace
{
// The child processes of this process (their ids), those still alive or those that have ended and were not
// collected (zombies).
std::vector<int> childProcesses(bool ended)
{
    std::vector<int> children;
    const auto self = juce::String(static_cast<int>(::getpid()));
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        // The folders in /proc named by digits are the processes; the others are skipped.
        if (!entry.getFileName().containsOnly("0123456789"))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets, so read from its last bracket on.
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        // For "42 (a) b) S 7 1" the text after the last bracket is "S 7 1", so field 0 is the
        // state and field 1 the parent's id.
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", {});
        // A process that ends between the listing and the read gives an empty text, which the size
        // check skips. State "Z" marks a zombie, and comparing it with the argument picks one
        // group or the other.
        if (fields.size() >= 2 && fields[1] == self && (fields[0] == "Z") == ended)
            children.push_back(entry.getFileName().getIntValue());
    }
    // Sorted so that two snapshots can be compared as whole vectors, whatever order /proc lists
    // its folders in.
    std::sort(children.begin(), children.end());
    return children;
}
} // namespace

// The presets folder opens as the Help key's page does; stand-in openers on PATH write down what they were given.

TEST_F(PresetsMenuTest, OpenPresetsFolderHandsTheFolderToTheDesktopOpenerAndLeavesNoChildBehind)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> programs; // stand-ins put on PATH
        juce::String arguments;            // what the opener got, one per line
    };
    // "FOLDER" is replaced by the real path when compared. In the first case gio is there too but
    // must not run, since it writes to the same file and would add lines.
    const std::vector<Case> cases {
        { "xdg-open first", { "xdg-open", "gio" }, "FOLDER\n" },
        { "gio open without xdg-open", { "gio" }, "open\nFOLDER\n" },
    };
    menu->openFolder = nullptr; // the real opener

    for (const auto& c : cases)
    {
        // A new folder for each case, so the second one cannot find the xdg-open of the first.
        const auto bin = home.getChildFile(juce::Uuid().toString());
        const auto got = bin.getChildFile("got.txt");
        ASSERT_TRUE(bin.createDirectory().wasOk());
        for (const auto* program : c.programs)
        {
            const auto file = bin.getChildFile(program);
            // One line for each argument, so a path split at a space would show as two. It uses
            // shell built-ins alone, because PATH will hold nothing but this folder.
            ASSERT_TRUE(file.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                                 + got.getFullPathName() + "'; done\n",
                                             false, false, "\n"));
            ASSERT_TRUE(file.setExecutePermission(true));
        }
        // Replaces PATH instead of adding to it, so that openers installed on the machine cannot
        // be found.
        ScopedEnvironment path("PATH", bin.getFullPathName().toStdString());
        // Snapshots from before the call, because the test process may already have children of
        // its own that are no concern of this test.
        const auto aliveBefore = childProcesses(false);
        const auto zombiesBefore = childProcesses(true);

        menu->handlePresetsMenuResult(Ids::openPresetsFolder);

        // The file appears with the first line written, so the loop after this one also gives the
        // opener time to write the rest.
        for (int i = 0; i < 500 && !got.existsAsFile(); ++i)
            juce::Thread::sleep(10);
        // Until the opener has ended, whoever's child it is.
        for (int i = 0; i < 200 && childProcesses(false) != aliveBefore; ++i)
            juce::Thread::sleep(10);
        // An ended child stays a zombie until its parent waits for it. The pause leaves a moment
        // for that before zombies are compared.
        juce::Thread::sleep(50);
        EXPECT_TRUE(folder.isDirectory()) << c.what;
        EXPECT_EQ(got.loadFileAsString(), c.arguments.replace("FOLDER", folder.getFullPathName())) << c.what;
        EXPECT_EQ(childProcesses(true), zombiesBefore) << c.what << ": an ended opener is left for the host to collect";
    }
}
