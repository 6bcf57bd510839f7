/*
 * Builds the plug-in window by placing knobs, keys, meters and artwork at fixed positions on a
 * logical canvas and joining them to the processor's parameters and to the menus. The constructor
 * makes the look-and-feel before the knobs and sets the stored size near its end, because setSize
 * runs resized, which writes to the look-and-feel. Later resizes change the canvas's transform, so
 * the positions here stay in logical units. User actions leave through the lambdas set here, while
 * changes of size, visibility, parent and host scale end in updateFrameRate. A change of room goes
 * through selectRoomArtwork, which moves the sprite views and repaints the layers.
 */
#include "editor/ZephelEditor.h"

#include "editor/Palettes.h"
#include "editor/WindowSettings.h"
#include "engine/Parameters.h"
#include "engine/RoomTable.h"

#include <cmath>

namespace
{
int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

// The bounds are in the parent's coordinates, logical units for the canvas. The parent does not
// take ownership; the controls passed here are members of the editor.
void placeControl(juce::Component& parent, juce::Component& control, juce::Rectangle<int> bounds)
{
    parent.addAndMakeVisible(control);
    control.setBounds(bounds);
}
} // namespace

//==================================================================================================================
ZephelEditor::Content::Content(ZephelEditor& owner) : editor(owner)
{
}

// The canvas is declared opaque, so nothing behind it is painted for it. The order matters: the
// two bars go over the backdrop, and the separators, wordmark and title go over the bars.
void ZephelEditor::Content::paint(juce::Graphics& g)
{
    const auto& colours = zephel::palette();

    editor.roomArtwork.drawBackdrop(g, { 0.0f, 0.0f });

    g.setColour(colours.black);
    g.fillRect(0, 0, logicalWidth, 40);
    g.fillRect(0, 544, logicalWidth, 56);

    // Separators of the bottom bar: 346 lies between the OUT meter (ending at 332) and DUCK
    // (starting at 360), 438 just after DUCK's right edge at 430, and 786 before ENGAGE at 800.
    // They keep 10 units clear of the bar's top and bottom.
    g.setColour(juce::Colours::white.withAlpha(0.16f));
    for (const int x : { 346, 438, 786 })
        g.fillRect(x, 554, 1, 36);

    if (editor.wordmark.isValid())
    {
        // Images are drawn with the current opacity, which the separators left at 0.16; without
        // this reset the wordmark would be almost invisible.
        g.setOpacity(1.0f);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The height is fixed at 10 units and the width follows the image's proportions, so a 400
        // x 50 image would be 80 wide. That is why stretchToFit below does not distort it.
        const float width = 10.0f * static_cast<float>(editor.wordmark.getWidth())
                            / static_cast<float>(juce::jmax(1, editor.wordmark.getHeight()));
        g.drawImage(editor.wordmark, juce::Rectangle<float>(24.0f, 8.0f, width, 10.0f),
                    juce::RectanglePlacement::stretchToFit);
    }

    for (const auto& item : layoutTitle().texts)
    {
        g.setColour(item.colour);
        g.setFont(item.font);
        g.drawText(item.text, item.area, item.justification, false);
    }
}

// Finds the largest of a few font heights at which both words fit, then places them side by side.
// It only measures and returns the items; paint draws them.
zephel::DrawList ZephelEditor::Content::layoutTitle() const
{
    const juce::String product("TILVANE"), kind("REVERB EFFECT");

    // Tries 9.5, 9.25 and so on down to 7.5, at most nine heights. The last is accepted even if
    // the text is still too wide, so the loop always ends. The quarter steps are exact in float.
    float height = 9.5f;
    juce::Font bold, regular;
    for (;;)
    {
        bold = zephel::makeFont(editor.fonts, true, height, 0.1f);
        regular = zephel::makeFont(editor.fonts, false, height, 0.1f);
        // The 24 is the left margin, so the sum is the right edge of the text. The limit of 234
        // leaves 6 units before the menu key at 240.
        const float needed = regular.getStringWidthFloat(kind) + bold.getStringWidthFloat(product + " ") + 24.0f;
        if (needed <= 234.0f || height <= 7.5f)
            break;
        height -= 0.25f;
    }

    // Rounding up and adding one unit keeps the bold word from being cut at its edge. With a bold
    // width of 51.3 and a space of 2.5, w is 52, the first area ends at 77, and the subtitle
    // starts at 79.5 with 154.5 units left up to 234.
    const float w = std::ceil(bold.getStringWidthFloat(product));
    const float x = 24.0f + w + 1.0f + regular.getStringWidthFloat(" ");

    zephel::DrawList list;
    zephel::TextItem title;
    title.text = product;
    title.font = bold;
    title.area = { 24.0f, 21.0f, w + 1.0f, 14.0f };
    title.justification = juce::Justification::centredLeft;
    title.colour = zephel::palette().text;
    list.texts.push_back(title);

    zephel::TextItem subtitle;
    subtitle.text = kind;
    subtitle.font = regular;
    subtitle.area = { x, 21.0f, 234.0f - x, 14.0f };
    subtitle.justification = juce::Justification::centredLeft;
    subtitle.colour = zephel::palette().textDim;
    list.texts.push_back(subtitle);
    return list;
}

//==================================================================================================================
ZephelEditor::ZephelEditor(KLPMProcessor& processorToShow)
    : juce::AudioProcessorEditor(processorToShow), processor(processorToShow)
{
    const auto& colours = zephel::palette();

    // Typefaces: the zephel controls hold the address of fonts, the kit controls that of kitFonts.
    fonts = zephel::loadEmbeddedTypefaces();
    // A copy of the struct, whose reference-counted pointers share the same faces. The member
    // controls received the addresses of fonts and kitFonts before this body ran, so both must be
    // filled in place and never moved.
    kitFonts = fonts;

    wordmark = loadEmbeddedImage("quillfern-wordmark-white.png"); // empty when not embedded

    // Setting a look-and-feel does not transfer ownership. This object has to outlive its use by
    // the components, and the destructor unhooks it from both before it is deleted.
    lookAndFeel = std::make_unique<zephel::LookAndFeel>(fonts);
    setLookAndFeel(lookAndFeel.get());
    tooltipWindow.setLookAndFeel(lookAndFeel.get());

    // The canvas with the animated layers (the glow lies under the fog) and the logo.
    addAndMakeVisible(content);
    // These bounds stay fixed for the life of the editor; resized scales the canvas through its
    // transform instead.
    content.setBounds(0, 0, logicalWidth, logicalHeight);
    content.setOpaque(true);
    // A click on the bare canvas (or a meter on it) leaves the keyboard focus where it was.
    content.setMouseClickGrabsKeyboardFocus(false);
    content.addAndMakeVisible(glowView);
    content.addAndMakeVisible(fogView);
    content.addAndMakeVisible(logo);
    logo.setBounds(280, 44, 400, 104);

    // Knobs.
    addParameterKnob(roomKnob, ParameterIds::room, 0, "Room", 150.0f, { 168, 318 },
                     "ROOM\nHow big the bathroom is: the chosen space from 0.70 to 1.45 times its measured size, so "
                     "it rings shorter or longer.");
    addParameterKnob(doorKnob, ParameterIds::door, 0, "Door", 150.0f, { 792, 318 },
                     "DOOR\nPuts the music outside the bathroom door: muffles it, and the tiled room around you "
                     "rings with what comes through. 0 to 100 %.");
    addParameterKnob(tileKnob, ParameterIds::tile, 1, "Tile", 56.0f, { 792, 484 },
                     "TILE\nHow hard the walls are: soft towels and a curtain, up to bright, ringing tile and "
                     "porcelain. 0 to 100 %.");
    // Centred between the two meters: IN ends at 144 and OUT starts at 212, which gives 178. The
    // 572 is the middle of the bottom bar.
    addParameterKnob(mixKnob, ParameterIds::mix, 2, "Mix", 22.0f, { 178, 572 },
                     "MIX\nThe room against your dry signal. 0 to 100 %.");

    // This read-out needs the editor because the decay time depends on the selected room as well
    // as on the knob; the other knobs' read-outs depend on the value alone.
    roomKnob->formatValue = [this](double v) { return roomDecayReadout(v); };
    roomKnob->formatDetail = [](double v) { return roomReadout(static_cast<float>(v)); };
    roomKnob->minCaption = "SMALL";
    roomKnob->maxCaption = "LARGE";
    doorKnob->formatValue = percentReadout;
    doorKnob->formatDetail = [](double v) { return doorReadout(static_cast<float>(v)); };
    doorKnob->minCaption = "OPEN";
    doorKnob->maxCaption = "CLOSED";
    tileKnob->formatValue = percentReadout;
    tileKnob->formatDetail = [](double v) { return tileReadout(static_cast<float>(v)); };
    tileKnob->minCaption = "SOFT";
    tileKnob->maxCaption = "HARD";
    mixKnob->formatValue = percentReadout;

    // SPACE: one cell per room of the table.
    {
        // Both lists are filled in room-table order, so a cell's index, its label, its tooltip and
        // the room number agree.
        juce::StringArray labels, tips;
        for (int room = 0; room < numRooms; ++room)
        {
            labels.add(getRoomInfo(room).displayName);
            tips.add(spaceTooltipFor(room));
        }
        spaceKeys = std::make_unique<klpmkit::ChoiceKeys>(&kitFonts, 4, "Space", labels, colours.accent);
        spaceKeys->segmentTooltips = tips;
        spaceKeys->setTooltip("SPACE\nWhich real bathroom, measured: the hotel's, the cafe's restroom, or the guest "
                              "bathtub.");
        spaceKeys->setBounds(319, 474, 322, 44);
        spaceKeys->onChange = [this](int index) { selectSpace(index); };
        spaceKeys->onRightClick = [this] { showMidiLearnMenu(ParameterIds::space); };
        content.addAndMakeVisible(*spaceKeys);
    }

    // Top bar.
    {
        struct KeyPlace
        {
            // A reference to the editor's member key. The table itself lasts only until the end of
            // this block.
            zephel::DarkKey& key;
            juce::Rectangle<int> bounds;
            const char* tooltip;
        };
        const KeyPlace keys[] = {
            { menuKey, { 240, 6, 28, 28 },
              "MENU\nPresets, reset to default, save and load preset files, check for updates." },
            { saveKey, { 272, 6, 28, 28 }, "SAVE\nSave these settings as a preset file." },
            { previousKey, { 524, 6, 28, 28 }, "PREVIOUS PRESET" },
            { nextKey, { 556, 6, 28, 28 }, "NEXT PRESET" },
            { aKey, { 684, 6, 28, 28 }, "A\nEdit settings A." },
            { bKey, { 716, 6, 28, 28 }, "B\nEdit settings B." },
            { copyKey, { 748, 6, 44, 28 }, "A>B\nOn A: copy A to B. On B: copy A over these settings." },
            { undoKey, { 804, 6, 28, 28 }, "UNDO\nCtrl+Z" },
            { redoKey, { 836, 6, 28, 28 }, "REDO\nCtrl+Shift+Z or Ctrl+Y" },
            { settingsKey, { 876, 6, 28, 28 }, "SETTINGS\nWindow size, MIDI, notices, about." },
            { helpKey, { 908, 6, 28, 28 }, "HELP\nOpens the manual." },
        };
        for (const auto& place : keys)
        {
            // The lambda below outlives the table, so it captures this pointer to the member key
            // by value rather than anything in place.
            auto* key = &place.key;
            placeControl(content, *key, place.bounds);
            // The component name is the command handed to handleTopBarButton, so renaming a key
            // where the member is declared also changes what its click sends.
            key->onClick = [this, key] { handleTopBarButton(key->getName()); };
        }

        placeControl(content, presetField, { 304, 6, 216, 28 });
        presetField.setTitle("Preset");
        presetField.setMouseCursor(juce::MouseCursor::PointingHandCursor);
        presetField.setWantsKeyboardFocus(false);
        presetField.onClick = [this] { showPresetsMenu(false, presetField); };

        for (const auto& place : keys)
            place.key.setTooltip(place.tooltip);
        presetField.setTooltip("PRESET\nThe preset these settings came from. Click for the list.");
    }

    // Meters.
    placeControl(content, inMeter, { 24, 544, 120, 56 });
    placeControl(content, outMeter, { 212, 544, 120, 56 });

    // ENGAGE, the host's bypass.
    placeControl(content, engageKey, { 800, 552, 136, 40 });
    engageKey.setTitle("Engage");
    engageKey.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    engageKey.setWantsKeyboardFocus(false);
    engageKey.lit = true;
    engageKey.onClick = [this] { toggleBypass(); };
    engageKey.onRightClick = [this] { showMidiLearnMenu(ParameterIds::bypass); };
    engageKey.setTooltip("ENGAGE\nThe effect on or off (the host's bypass).");
    // Borrowed from the processor, which owns it; the lookup gives null for an unknown ID.
    bypassParameter = processor.parameters.getParameter(ParameterIds::bypass);

    // DUCK.
    duckKey.setName("Duck");
    duckKey.setTitle("Duck");
    placeControl(content, duckKey, { 360, 558, 70, 28 });
    duckKey.onClick = [this] { toggleDuck(); };
    duckKey.onRightClick = [this] { showMidiLearnMenu(ParameterIds::duck); };
    duckKey.setTooltip("DUCK\nThe room steps back while you sing or play, and blooms in the gaps.");

    // From here on, parameterValueChanged may arrive on another thread, even before the
    // constructor has finished, so it may touch only state that is ready and thread-safe.
    for (auto* parameter : processor.getParameters())
        parameter->addListener(this);

    // The editor takes the focus itself so that keyPressed receives the shortcuts; the preset
    // field and ENGAGE decline it above for the same reason.
    setWantsKeyboardFocus(true);

    midiLearnMenu.lookAndFeel = lookAndFeel.get();
    // Read through a lambda each time, so a menu opened after a resize gets the new scale rather
    // than the one at construction.
    midiLearnMenu.menuScale = [this] { return lookAndFeel->scale; };
    midiLearnMenu.attach();

    // The window: resizable by the host only, with a fixed aspect ratio.
    setOpaque(true);
    setResizable(true, false);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // The cast makes this a floating-point division: 960 / 600 is 1.6, while integers would give
    // 1. The size limits have the same ratio and match the stored scale's range of 0.75 to 2.
    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio(static_cast<double>(logicalWidth) / logicalHeight);

    // The notices overlay covers the whole window, unscaled, above the canvas.
    noticesOverlay.cardColour = colours.window;
    noticesOverlay.textColour = colours.text;
    noticesOverlay.buttonColour = colours.text;
    noticesOverlay.fieldColour = colours.field;
    noticesOverlay.repaint();
    addChildComponent(noticesOverlay);

    // The preset menus and dialogs.
    presetFileDialogs.lookAndFeel = lookAndFeel.get();
    presetFileDialogs.refreshControlStates = [this] { refreshControlStates(); };
    presetsMenu.lookAndFeel = lookAndFeel.get();
    presetsMenu.menuScale = [this] { return lookAndFeel->scale; };
    presetsMenu.refreshControlStates = [this] { refreshControlStates(); };
    presetsMenu.checkForUpdates = [this] { updateChecker.checkForUpdates(); };

    // Soft dark spots under ROOM, DOOR and TILE (the first two 14 units below their knob's centre).
    roomArtwork.spots = { { 168.0f, 332.0f, 150.0f }, { 792.0f, 332.0f, 150.0f }, { 792.0f, 484.0f, 90.0f } };
    // Gives the glow and fog views their first bounds, which were not set when they were added to
    // the canvas.
    selectRoomArtwork(processor.readEngineParameters().space);
    refreshControlStates();

    // The stored window scale; this first resize does not arm the save.
    const float scale = readWindowScale(settingsApplicationName);
    // A stored scale of 1.25 gives 1200 x 750. This calls resized at once, while constructed is
    // still false.
    setSize(roundHalfEven(logicalWidth * static_cast<double>(scale)),
            roundHalfEven(logicalHeight * static_cast<double>(scale)));

    saveSize.callback = [this] { saveWindowScale(); };
    windowWatch.onChange = [this] { updateFrameRate(); };
    constructed = true;
    updateFrameRate();
}

// First silences what could call back into the editor (the save timer, the window listener and the
// refresh timer), then leaves the parameters, which outlive the editor and may notify from another
// thread, and unhooks the look-and-feel before the members are destroyed.
ZephelEditor::~ZephelEditor()
{
    // A resize less than 500 ms old is not saved.
    saveSize.cancel();
    windowWatch.watch(nullptr);
    stopTimer();

    for (auto* parameter : processor.getParameters())
        parameter->removeListener(this);

    // Clears the manager's callback and cancels a learn that is still listening.
    midiLearnMenu.detach();

    tooltipWindow.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

//==================================================================================================================
void ZephelEditor::addParameterKnob(std::unique_ptr<klpmkit::RoomKnob>& slot, const juce::String& parameterId,
                                    int sizeType, const juce::String& caption, float diameter,
                                    juce::Point<int> centre, const juce::String& tooltip)
{
    slot = std::make_unique<klpmkit::RoomKnob>(&kitFonts, 4, sizeType, caption, zephel::palette().accent,
                                               centre.toFloat(), diameter);
    auto& knob = *slot;
    knob.setTooltip(tooltip);
    // Undo goes through the processor's own history, which is why the attachment below gets a null
    // UndoManager.
    knob.undoHistory = &processor.undoHistory;

    // With an unknown ID the knob still appears, but it is joined to no parameter and gets no
    // default to return to.
    if (auto* parameter = processor.parameters.getParameter(parameterId))
    {
        // The attachment refers to both the parameter and the knob. The attachments vector is
        // declared after the knobs, so it is destroyed first and can still detach from them.
        attachments.push_back(std::make_unique<juce::SliderParameterAttachment>(*parameter, knob, nullptr));
        // The default is stored as 0 to 1, while the knob works in the parameter's own units,
        // hence the conversion. A double-click or an Alt-click returns to it.
        knob.setDoubleClickReturnValue(true, static_cast<double>(parameter->convertFrom0to1(
                                                 parameter->getDefaultValue())),
                                       juce::ModifierKeys::altModifier);
    }

    // The ID is captured by value, since the reference may name a temporary string that is gone by
    // the time of the click.
    knob.onRightClick = [this, parameterId] { showMidiLearnMenu(parameterId); };
    content.addAndMakeVisible(knob);
}

// Capitalises the first letter and lowers the rest, so a table name "GUEST TUB" would read "Guest
// tub"; the time gets two decimals, so 0.5 reads "0.50 s".
juce::String ZephelEditor::spaceTooltipFor(int room)
{
    const auto& info = getRoomInfo(room);
    const juce::String name(info.name);
    return "SPACE\n" + name.substring(0, 1).toUpperCase() + name.substring(1).toLowerCase()
           + juce::String::formatted(": a real bathroom, measured (RT60 %.2f s as measured).",
                                     static_cast<double>(info.rt60Seconds));
}

juce::String ZephelEditor::percentReadout(double value)
{
    return percentToText(static_cast<float>(value));
}

juce::String ZephelEditor::roomDecayReadout(double value) const
{
    // The room is read afresh on each call, so the same knob value can give a different time after
    // a change of space. The text is cut at its first space and given a new unit: "0.85 s" would
    // become "0.85 SEC".
    const auto decay = decayReadout(processor.readEngineParameters().space, static_cast<float>(value));
    return decay.upToFirstOccurrenceOf(" ", false, false) + " SEC";
}

//==================================================================================================================
void ZephelEditor::resized()
{
    // The width alone sets the scale, so 1200 pixels give 1.25. If a host forces another shape,
    // the height has no influence.
    const float scale = static_cast<float>(getWidth()) / static_cast<float>(logicalWidth);
    content.setTransform(juce::AffineTransform::scale(scale));
    noticesOverlay.setBounds(getLocalBounds());
    // Menus follow the window only up to 1.5, so at a window scale of 2 they stay at 1.5 and
    // remain manageable in size.
    lookAndFeel->scale = juce::jlimit(0.75f, 1.5f, scale);

    // Each resize restarts the wait, so dragging the window edge leads to one save after it comes
    // to rest. Sizes set during construction are not written back.
    if (constructed)
        saveSize.arm(500);

    updateFrameRate();
}

void ZephelEditor::paint(juce::Graphics& g)
{
    g.fillAll(zephel::palette().black);
}

void ZephelEditor::visibilityChanged()
{
    updateFrameRate();
}

void ZephelEditor::parentHierarchyChanged()
{
    // The window may be another one now: follow the new top-level component (the editor's own visibility calls
    // come to visibilityChanged).
    auto* window = getTopLevelComponent();
    // An editor without a parent is its own top-level component. Watching itself would report the
    // same visibility change twice, so it then watches nothing.
    windowWatch.watch(window != this ? window : nullptr);
    updateFrameRate();
}

void ZephelEditor::setScaleFactor(float newScale)
{
    // The base class applies the scale first, so that the rate below is chosen from the new one.
    juce::AudioProcessorEditor::setScaleFactor(newScale);
    updateFrameRate();
}

void ZephelEditor::selectRoomArtwork(int room)
{
    roomArtwork.select(room); // below 0 gives room 0, past the end the last room

    if (const auto* artwork = roomArtwork.selectedArtwork())
    {
        // Rounds outwards so that no fractional edge is cut off: an area from 10.4 to 40.4 becomes
        // 10 to 41. Without artwork the views keep their previous bounds.
        glowView.setBounds(artwork->glow.bounds.getSmallestIntegerContainer());
        fogView.setBounds(artwork->fog.bounds.getSmallestIntegerContainer());
    }

    // No drawing scale is negative, so -1 marks what the views cached for the previous room as out
    // of date before they are asked to repaint.
    logo.cachedScale = -1.0f;
    glowView.cachedScale = -1.0f;
    fogView.cachedScale = -1.0f;
    logo.repaint();
    glowView.repaint();
    fogView.repaint();
    content.repaint();
}

//==================================================================================================================
// The presets menu, the preset dialogs and the MIDI-learn menu live in objects of their own; these are the
// editor's entries to them.
void ZephelEditor::showPresetsMenu(bool withActions, juce::Component& target)
{
    presetsMenu.showPresetsMenu(withActions, target);
}

void ZephelEditor::stepPreset(int direction)
{
    presetsMenu.stepPreset(direction);
}

void ZephelEditor::showSavePresetDialog()
{
    presetFileDialogs.showSavePresetDialog();
}

juce::PopupMenu::Options ZephelEditor::menuOptionsFor(juce::Component& target)
{
    // The namespace is required: inside this method the bare name would find the member function
    // itself.
    return zephel::menuOptionsFor(*this, target, lookAndFeel->scale);
}

void ZephelEditor::showMidiLearnMenu(const juce::String& parameterId)
{
    midiLearnMenu.showMidiLearnMenu(parameterId);
}

void ZephelEditor::midiLearnStateChanged()
{
    midiLearnMenu.midiLearnStateChanged();
}
