#pragma once

#include "editor/WindowSettings.h"
#include "editor/ZephelEditor.h"
#include "engine/KLPMProcessor.h"
#include "support/ScopedConfigHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace tilvane::test
{
// An editor that believes it is on the desktop: these tests never put a window there, so whether it shows, the
// display's scale factor and the display's user area are set by the test, whatever screen the tests run on.
class ShowingEditor : public ZephelEditor
{
public:
    using ZephelEditor::ZephelEditor;

    bool showing = true;
    double displayFactor = 1.0;
    std::optional<juce::Rectangle<int>> userArea; // none: no display is known

protected:
    bool windowIsShowing() const override { return showing; }
    double displayScaleFactor() const override { return displayFactor; }
    std::optional<juce::Rectangle<int>> displayUserArea() const override { return userArea; }
};

// A processor and its editor, with the user's configuration folder moved into a sandbox first. The editor is made
// the way a host makes it, through createEditor, unless the test asks for one that shows.
struct EditorHarness
{
    explicit EditorHarness(bool showing = false, bool openNow = true)
    {
        if (openNow)
            open(showing);
    }
    ~EditorHarness() { close(); }

    void open(bool showing = false)
    {
        close();
        if (showing)
        {
            editor = std::make_unique<ShowingEditor>(processor);
            editor->parentHierarchyChanged(); // as when the host puts the window on the screen
        }
        else
            editor.reset(dynamic_cast<ZephelEditor*>(processor.createEditor()));
        // No browser, no alert window: tests only see what would have been shown.
        editor->openWebPage = [this](const juce::String& address) {
            openedPages.add(address);
            return true;
        };
        editor->presetFileDialogs.alertPresenter = [this](const juce::String& title, const juce::String& message) {
            alerts.add(title + "|" + message);
        };
    }

    void close()
    {
        editor.reset();
    }

    ShowingEditor* showingEditor() { return dynamic_cast<ShowingEditor*>(editor.get()); }

    // Runs the message loop (timers, asynchronous calls) for the given time.
    static void pump(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

    // Runs the message loop until the condition holds or the time runs out; true when it held.
    static bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            pump(10);
        }
        return true;
    }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor.parameters.getParameter(id); }
    float plain(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // A parameter change as a user's knob turn makes it: one gesture, which the undo history records.
    void turn(const char* id, float normalised)
    {
        auto& p = parameter(id);
        p.beginChangeGesture();
        p.setValueNotifyingHost(normalised);
        p.endChangeGesture();
    }

    juce::File settingsFile() const { return settingsFileFor(settingsApplicationName); }

    ScopedConfigHome sandbox;
    KLPMProcessor processor;
    std::unique_ptr<ZephelEditor> editor;
    juce::StringArray openedPages, alerts;
};
} // namespace tilvane::test
