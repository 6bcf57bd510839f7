/*
 * Builds the presets popup from the factory list and the files in the presets folder, and carries
 * out the item picked from it. Only an item id travels from the menu to the handler, so both sides
 * depend on the ranges in PresetsMenuIds and on userPresetFiles still being the list of the last
 * build. A choice ends in a call on the processor, the dialogs or one of the owner's hooks,
 * followed by refreshControlStates. The previous and next keys bypass the menu and walk the
 * factory menu order directly.
 */
#include "editor/PresetsMenu.h"

#include "editor/PresetFileDialogs.h"
#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/UserPresetFiles.h"
#include "update/InstallerDownload.h"

#include <algorithm>
#include <vector>

namespace zephel
{
namespace
{
// A preset that has a category must contain this in its name: the submenu shows what follows its
// first occurrence ("Pads / Warm" shows as "Warm"), and the text would be empty without it.
const juce::String categorySeparator { " / " };

// Item ids run up to lastUserPreset, so a folder with more files than that lists only the first ones.
constexpr int maxListedUserPresets = PresetsMenuIds::lastUserPreset - PresetsMenuIds::firstUserPreset + 1;
} // namespace

juce::Array<juce::File> findUserPresetFiles(const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (!folder.isDirectory())
        return files;

    files = folder.findChildFiles(juce::File::findFiles, false, presetFilePatterns);
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        const auto nameA = a.getFileName();
        const auto nameB = b.getFileName();
        const int order = nameA.compareNatural(nameB, false);
        // Names that differ only in letter case still get one fixed order.
        return order != 0 ? order < 0 : nameA.compare(nameB) < 0;
    });
    return files;
}

int standardMenuItemHeight(float menuScale)
{
    return juce::roundToInt(28.0f * menuScale);
}

juce::PopupMenu::Options menuOptionsFor(juce::Component& editor, juce::Component& target, float menuScale)
{
    return juce::PopupMenu::Options()
        .withParentComponent(&editor)
        .withStandardItemHeight(standardMenuItemHeight(menuScale))
        .withTargetScreenArea(target.getScreenBounds());
}

PresetsMenu::PresetsMenu(KLPMProcessor& p, juce::Component& e, PresetFileDialogs& d)
    : processor(p), editor(e), dialogs(d)
{
}

PresetsMenu::~PresetsMenu() = default;

juce::PopupMenu PresetsMenu::buildPresetsMenu(bool withActions)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(lookAndFeel);

    const auto& presets = getFactoryPresets();
    // The current program keeps an index while a user preset is loaded, so an empty user preset
    // name is the condition for ticking any factory row.
    const bool factoryInUse = processor.userPresetName.isEmpty();
    const int current = processor.getCurrentProgram();

    // Parallel lists: entry c of submenus holds the items of category c, in order of first
    // appearance. They are attached only after the loop because addSubMenu takes the menu by
    // value, and items added later would not show.
    juce::StringArray categories;
    std::vector<juce::PopupMenu> submenus;

    for (int i = 0; i < static_cast<int>(presets.size()); ++i)
    {
        const auto& name = presets[static_cast<size_t>(i)].name;
        const bool ticked = factoryInUse && i == current;
        const auto category = getFactoryPresetCategory(i);

        if (category.isEmpty())
        {
            // The id is the row plus one because a popup menu reports 0 when it is dismissed.
            // Factory rows must therefore end below firstUserPreset, which the handler takes as
            // the first file.
            menu.addItem(i + 1, name, true, ticked);
            continue;
        }

        int index = categories.indexOf(category);
        if (index < 0)
        {
            index = categories.size();
            categories.add(category);
            submenus.emplace_back();
        }
        submenus[static_cast<size_t>(index)].addItem(i + 1, name.fromFirstOccurrenceOf(categorySeparator, false, false),
                                                     true, ticked);
    }

    menu.addSeparator();
    for (int c = 0; c < categories.size(); ++c)
        menu.addSubMenu(categories[c], submenus[static_cast<size_t>(c)]);

    userPresetFiles = findUserPresetFiles(getPresetsFolder());
    // The stored list itself is cut, not just the menu, so index and id stay in step. With 10005
    // files, the four from index 10001 on are dropped.
    if (userPresetFiles.size() > maxListedUserPresets)
        userPresetFiles.removeRange(maxListedUserPresets, userPresetFiles.size() - maxListedUserPresets);

    juce::PopupMenu user;
    for (int i = 0; i < userPresetFiles.size(); ++i)
    {
        const auto label = userPresetFiles.getReference(i).getFileNameWithoutExtension();
        user.addItem(PresetsMenuIds::firstUserPreset + i, label, true, label == processor.userPresetName);
    }
    // The placeholder is disabled and has a negative id, which the handler ignores.
    if (userPresetFiles.isEmpty())
        user.addItem(PresetsMenuIds::noSavedPresets, "No saved presets yet", false, false);

    menu.addSeparator();
    menu.addSubMenu("User", user);

    if (withActions)
    {
        menu.addSeparator();
        menu.addItem(PresetsMenuIds::resetToDefault, "Reset to default");
        menu.addItem(PresetsMenuIds::savePreset, juce::String::fromUTF8("Save preset\xe2\x80\xa6"));
        menu.addItem(PresetsMenuIds::loadPreset, juce::String::fromUTF8("Load preset\xe2\x80\xa6"));
        menu.addItem(PresetsMenuIds::openPresetsFolder, "Open presets folder");
        menu.addSeparator();
        menu.addItem(PresetsMenuIds::checkForUpdates, juce::String::fromUTF8("Check for updates\xe2\x80\xa6"));
    }

    return menu;
}

void PresetsMenu::showPresetsMenu(bool withActions, juce::Component& target)
{
    const float scale = menuScale ? menuScale() : 1.0f;
    buildPresetsMenu(withActions).showMenuAsync(menuOptionsFor(editor, target, scale), makeMenuResultCallback());
}

std::function<void(int)> PresetsMenu::makeMenuResultCallback()
{
    juce::Component::SafePointer<juce::Component> safeEditor(&editor);
    // The result arrives after this call has returned, when either object may already be
    // destroyed, so both are held weakly and tested before use.
    juce::WeakReference<PresetsMenu> self(this);
    return [safeEditor, self](int id) {
        if (safeEditor != nullptr && self != nullptr)
            self->handlePresetsMenuResult(id);
    };
}

void PresetsMenu::handlePresetsMenuResult(int id)
{
    // 0 is a dismissed menu and -1 the placeholder row.
    if (id < 1)
        return;

    // The tests run upwards through the id ranges, so their order matters. Id 3 selects program 2;
    // id 10002 is the file at index 2.
    if (id < PresetsMenuIds::firstUserPreset)
    {
        processor.selectProgram(id - 1);
    }
    else if (id <= PresetsMenuIds::lastUserPreset)
    {
        const int index = id - PresetsMenuIds::firstUserPreset;
        // The id range is wider than the list usually is, and a later build may have replaced the
        // list with a shorter one; an index past the end loads nothing.
        if (index < userPresetFiles.size())
            dialogs.loadUserPreset(userPresetFiles.getReference(index));
    }
    else if (id == PresetsMenuIds::resetToDefault)
    {
        processor.resetToInitPreset();
    }
    else if (id == PresetsMenuIds::savePreset)
    {
        dialogs.showSavePresetDialog();
    }
    else if (id == PresetsMenuIds::loadPreset)
    {
        dialogs.showLoadPresetDialog();
    }
    else if (id == PresetsMenuIds::openPresetsFolder)
    {
        const auto folder = ensurePresetsFolder();
        if (openFolder)
            openFolder(folder);
        else
            openFolderWithSystem(folder);
    }
    else if (id == PresetsMenuIds::checkForUpdates)
    {
        if (checkForUpdates)
            checkForUpdates();
    }

    // The save and load dialogs are asynchronous, so for them this runs before a file is chosen;
    // PresetFileDialogs has its own refresh callback for the outcome.
    if (refreshControlStates)
        refreshControlStates();
}

void PresetsMenu::stepPreset(int direction)
{
    const auto& order = getFactoryPresetMenuOrder();
    if (order.empty())
        return;

    const int n = static_cast<int>(order.size());
    int target = 0;
    if (processor.userPresetName.isNotEmpty())
    {
        target = direction < 1 ? order.back() : order.front();
    }
    else
    {
        const auto found = std::find(order.begin(), order.end(), processor.getCurrentProgram());
        // A current program that is not in the menu order counts as position 0, so "next" then
        // goes to the second entry.
        const int position = found != order.end() ? static_cast<int>(found - order.begin()) : 0;
        // The remainder of a negative number is negative in C++, hence the added n. With 5
        // presets, a step of -1 from position 0 gives (-1 + 5) % 5 = 4, the last one.
        target = order[static_cast<size_t>(((position + direction) % n + n) % n)];
    }

    processor.selectProgram(target);
    if (refreshControlStates)
        refreshControlStates();
}

void PresetsMenu::openFolderWithSystem(const juce::File& folder)
{
    if (!folder.isDirectory())
        return;

#if JUCE_LINUX || JUCE_BSD
    // The framework's opener hands the path to a shell unescaped, and the path comes from the user's folder
    // settings: it goes to the desktop's opener (xdg-open, else gio open) as an argument of its own, started
    // detached as the Help key's page is, so no child of the host is left to collect.
    quillfern::update::openWithDesktop(folder.getFullPathName());
#else
    folder.startAsProcess();
#endif
}
} // namespace zephel
