#pragma once

#include "editor/KitKey.h"
#include "editor/KitKnob.h"
#include "editor/LedMeter.h"
#include "editor/LogoView.h"
#include "editor/MidiLearnMenu.h"
#include "editor/NoticesOverlay.h"
#include "editor/Palettes.h"
#include "editor/PresetField.h"
#include "editor/PresetFileDialogs.h"
#include "editor/PresetsMenu.h"
#include "editor/RoomArtwork.h"
#include "editor/SegmentedChoice.h"
#include "editor/TopBarKeys.h"
#include "editor/Typefaces.h"
#include "editor/ZephelLookAndFeel.h"
#include "engine/KLPMProcessor.h"
#include "update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The plug-in window. Every control lies on one logical 960 x 600 canvas that is scaled uniformly to the window's
// width; the window keeps the aspect ratio 1.6 between 720 x 450 and 1920 x 1200 pixels, and its scale is kept in
// the editor's settings file (editor/WindowSettings.h).
//
// One timer drives the meters, the animated layers and every control that shows processor state: 30 ticks a
// second, 15 where a logical unit costs more than 1.5 physical pixels, 4 after a second of quiet, none while the
// window is not showing (EditorRefresh.cpp). The top-bar keys, the keyboard and the settings menu are in
// TopBar.cpp. Everything runs on the message thread, except parameterValueChanged.
class ZephelEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int logicalWidth = 960;
    static constexpr int logicalHeight = 600;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 450;
    static constexpr int maximumWidth = 1920;
    static constexpr int maximumHeight = 1200;

    // The factors of the settings menu's "Window size" items, in menu order.
    static constexpr float windowSizeFactors[] = { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };

    explicit ZephelEditor(KLPMProcessor& processorToShow);
    ~ZephelEditor() override;

    //==============================================================================================================
    // The canvas: the logical 960 x 600 area, parent of every control, scaled by the editor's transform.
    class Content : public juce::Component
    {
    public:
        explicit Content(ZephelEditor& owner);

        void paint(juce::Graphics& g) override;

        // The title in the top bar: "TILVANE" in bold and "REVERB EFFECT", fitted into 234 logical units.
        zephel::DrawList layoutTitle() const;

        ZephelEditor& editor;

    private:
        JUCE_DECLARE_NON_COPYABLE(Content)
    };

    // The one-shot timer that saves the window scale 500 ms after the last resize. The framework's timer thread
    // may call a new timer early (its first wait is shortened by however long the thread last waited for the
    // message thread), so the callback reads the clock and waits again for whatever is left.
    class SaveSize : private juce::Timer
    {
    public:
        ~SaveSize() override { stopTimer(); }

        // (Re)starts the wait: the callback runs no sooner than delayMs from now.
        void arm(int delayMs)
        {
            dueAtMs = juce::Time::getMillisecondCounterHiRes() + delayMs;
            startTimer(delayMs);
        }

        void cancel() { stopTimer(); }

        std::function<void()> callback;

    private:
        void timerCallback() override
        {
            const double left = dueAtMs - juce::Time::getMillisecondCounterHiRes();
            if (left > 0.0)
            {
                startTimer(juce::jmax(1, static_cast<int>(std::ceil(left))));
                return;
            }
            stopTimer();
            if (callback)
                callback();
        }

        double dueAtMs = 0.0;
    };

    // Follows the window that the editor sits in. When a window is minimised or restored, the framework tells only
    // its top-level component (and under some window managers nobody at all on minimising), so the editor listens
    // there as well as to its own visibility.
    class WindowWatch : public juce::ComponentListener
    {
    public:
        ~WindowWatch() override { watch(nullptr); }

        // Listens to this component from now on (none: to nothing).
        void watch(juce::Component* window);

        void componentVisibilityChanged(juce::Component&) override;
        void componentBroughtToFront(juce::Component&) override;
        void componentBeingDeleted(juce::Component& component) override;

        std::function<void()> onChange;

    private:
        juce::Component::SafePointer<juce::Component> window;
    };

    //==============================================================================================================
    // The canvas covers the window whenever its aspect ratio is kept; this only fills what a host's window of
    // another shape leaves uncovered below it, as an opaque component must.
    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    // A host's scale changes the physical pixels per logical unit, so the tick rate is chosen again at once.
    void setScaleFactor(float newScale) override;

    // Refresh loop (EditorRefresh.cpp).
    void timerCallback() override;
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    // One tick of the refresh loop at the given time (milliseconds of the high-resolution counter).
    void tick(double nowMs);
    void updateFrameRate();
    void refreshFromParameters();
    void refreshControlStates();

    // The tick rate for the idle state and the physical pixels per logical unit: 4, 15 or 30.
    static int refreshRateFor(bool isIdle, double physicalPixelsPerUnit);
    // The rate the timer runs at now (0 while stopped).
    int currentRefreshRate() const;

    // Top bar, keys, keyboard and settings menu (TopBar.cpp).
    void handleTopBarButton(const juce::String& name);
    void toggleBypass();
    void toggleDuck();
    void selectSpace(int index);
    void showSettingsMenu();
    juce::PopupMenu buildSettingsMenu();
    void handleSettingsMenuResult(int id);
    void saveWindowScale();

    // Whether a window-size item may be chosen: it fits the display's user area (960 k wide, 600 k + 32 high), or
    // no display is known, or it is the current size.
    static bool windowSizeFits(float factor, bool ticked, std::optional<juce::Rectangle<int>> userArea);

    // The presets menu, the preset dialogs and the MIDI-learn menu (editor/PresetsMenu.h, editor/MidiLearnMenu.h).
    void showPresetsMenu(bool withActions, juce::Component& target);
    void stepPreset(int direction);
    void showSavePresetDialog();
    juce::PopupMenu::Options menuOptionsFor(juce::Component& target);
    void showMidiLearnMenu(const juce::String& parameterId);
    void midiLearnStateChanged();

    // Shows a room's photo and places its fog and glow views.
    void selectRoomArtwork(int room);

    // Makes one parameter knob in the slot, joined to its parameter, and adds it to the canvas.
    void addParameterKnob(std::unique_ptr<klpmkit::RoomKnob>& slot, const juce::String& parameterId, int sizeType,
                          const juce::String& caption, float diameter, juce::Point<int> centre,
                          const juce::String& tooltip);

    // The tooltip of a SPACE cell for a room-table row.
    static juce::String spaceTooltipFor(int room);
    // The knobs' read-outs: a whole percentage, and the ROOM knob's decay time.
    static juce::String percentReadout(double value);
    juce::String roomDecayReadout(double value) const;

    // Opens the product manual; replaceable so that tests open nothing. Returns whether something was opened.
    std::function<bool(const juce::String& address)> openWebPage;

    //==============================================================================================================
    // Members, in construction order.
    KLPMProcessor& processor;
    zephel::Typefaces fonts;
    zephel::Typefaces kitFonts;
    std::unique_ptr<zephel::LookAndFeel> lookAndFeel;
    RoomArtworkSet roomArtwork;
    juce::Image wordmark;
    Content content { *this };
    motion::SpriteView glowView { &roomArtwork, 1 };
    motion::SpriteView fogView { &roomArtwork, 0 };
    motion::LogoView logo { &roomArtwork, &fonts, "REVERB EFFECT" };
    std::unique_ptr<klpmkit::RoomKnob> roomKnob, doorKnob, tileKnob, mixKnob;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> attachments;
    std::unique_ptr<klpmkit::ChoiceKeys> spaceKeys;
    zephel::DarkKey menuKey { &fonts, "Menu", 1, {} };
    zephel::DarkKey saveKey { &fonts, "Save", 2, {} };
    zephel::DarkKey previousKey { &fonts, "Previous preset", 3, {} };
    zephel::DarkKey nextKey { &fonts, "Next preset", 4, {} };
    zephel::DarkKey aKey { &fonts, "A", 0, "A" };
    zephel::DarkKey bKey { &fonts, "B", 0, "B" };
    zephel::DarkKey copyKey { &fonts, "A>B", 0, "A>B" };
    zephel::DarkKey undoKey { &fonts, "Undo", 5, {} };
    zephel::DarkKey redoKey { &fonts, "Redo", 6, {} };
    zephel::DarkKey settingsKey { &fonts, "Settings", 7, {} };
    zephel::DarkKey helpKey { &fonts, "Help", 8, {} };
    zephel::PresetField presetField { &fonts, "Preset" };
    zephel::LedMeter inMeter { &fonts, "IN" };
    zephel::LedMeter outMeter { &fonts, "OUT" };
    zephel::EngageKey engageKey { &fonts, "Engage" };
    klpmkit::FootKey duckKey { "DUCK", &kitFonts, 4, zephel::palette().accent, true };
    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::atomic<bool> parametersChanged { true };
    juce::String learningParameterId;
    float outputHold = 0.0f, wetHold = 0.0f, fogLevel = 0.0f;
    double quietSeconds = 0.0, lastTickMs = 0.0;
    bool idle = false;
    SaveSize saveSize;
    WindowWatch windowWatch;
    bool constructed = false;
    qflnotices::Overlay noticesOverlay;
    quillfern::update::UpdateChecker updateChecker { "Kelpmoor", JucePlugin_VersionString, *this, nullptr };
    zephel::PresetFileDialogs presetFileDialogs { processor, *this };
    zephel::PresetsMenu presetsMenu { processor, *this, presetFileDialogs };
    zephel::MidiLearnMenu midiLearnMenu { processor, *this, learningParameterId };

protected:
    // Whether the window shows, the display's scale for it and the display's size: the framework's answers,
    // replaceable by tests (whose results must not depend on the screen they run on, if any).
    virtual bool windowIsShowing() const { return isShowing(); }
    virtual double displayScaleFactor() const
    {
        return static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(
            const_cast<ZephelEditor*>(this)));
    }
    // The user area (the screen less task bars) of the display that the window is on, or of the one at the origin
    // while it is not showing, in logical coordinates; none when no display is known.
    virtual std::optional<juce::Rectangle<int>> displayUserArea() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZephelEditor)
};
