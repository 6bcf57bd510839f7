#include "editor/ZephelEditor.h"

#include "engine/Parameters.h"

#include <cmath>

// The editor's refresh loop: one timer that takes the meter peaks, animates the room layers and the logo, decides
// whether the plug-in is idle and brings every control that shows processor state up to date.

namespace
{
constexpr double firstTickSeconds = 1.0 / 30.0;
// Matches the 250 ms idle interval, so idle ticks still count at their full length while longer
// gaps are cut.
constexpr double largestStepSeconds = 0.25;
constexpr double outputHoldSeconds = 0.3;
constexpr double wetHoldSeconds = 0.35;
constexpr float quietLevel = 3.16e-4f; // about -70 dB
constexpr double idleDelaySeconds = 1.0;
constexpr float floorDb = -100.0f;
constexpr float fogRiseSeconds = 0.5f;
constexpr float fogFallSeconds = 0.25f;
constexpr double physicalScaleLimit = 1.5;

float clamp01(float x)
{
    return juce::jlimit(0.0f, 1.0f, x);
}

// Converts a linear hold to decibels, floored at -100. The negated test sends zero and NaN to the
// floor before they reach the logarithm; 0.5 gives about -6 dB.
float holdToDb(float hold)
{
    if (!(hold > 0.0f))
        return floorDb;
    return juce::jmax(floorDb, 20.0f * std::log10(hold));
}

// Maps a level of 0 to 1 onto the frames 0 to lastFrame: with lastFrame 16, a level of 0.53 gives
// 8.48 and so frame 8.
int frameFor(float level, int lastFrame)
{
    return static_cast<int>(std::nearbyint(level * static_cast<float>(lastFrame)));
}

// Stores a view's level and frame and repaints it only when the frame changes.
template <typename View>
void showLevel(View& view, float level, int lastFrame)
{
    view.level = level;
    const int frame = frameFor(level, lastFrame);
    if (frame != view.frame)
    {
        view.frame = frame;
        view.repaint();
    }
}
} // namespace

int ZephelEditor::refreshRateFor(bool isIdle, double physicalPixelsPerUnit)
{
    if (isIdle)
        return 4;
    return physicalPixelsPerUnit > physicalScaleLimit ? 15 : 30;
}

int ZephelEditor::currentRefreshRate() const
{
    if (!isTimerRunning())
        return 0;
    const int interval = getTimerInterval();
    // Rounding undoes the truncation in updateFrameRate: 33 ms gives 30.3 and so 30, and 66 ms
    // gives 15.15 and so 15.
    return interval > 0 ? static_cast<int>(std::lround(1000.0 / interval)) : 0;
}

void ZephelEditor::updateFrameRate()
{
    // A stopped timer cannot start itself again, so this method has to be called once the window
    // is back on screen.
    if (!windowIsShowing())
    {
        stopTimer();
        return;
    }

    const double windowScale = static_cast<double>(getWidth()) / logicalWidth;
    const int rate = refreshRateFor(idle, displayScaleFactor() * windowScale);
    const int interval = 1000 / rate; // 33, 66 or 250 ms

    // Restarting an unchanged timer would postpone its next tick.
    if (!isTimerRunning() || getTimerInterval() != interval)
        startTimer(interval);
}

void ZephelEditor::timerCallback()
{
    // A window can be minimised without anyone being told (an X11 window manager iconifies a window without a
    // configure event): a callback that finds the window hidden stops the loop instead of ticking. Restoring the
    // window brings it to the front, which the window watch passes on.
    if (!windowIsShowing())
    {
        stopTimer();
        return;
    }
    tick(juce::Time::getMillisecondCounterHiRes());
}

//==================================================================================================================
void ZephelEditor::WindowWatch::watch(juce::Component* newWindow)
{
    if (newWindow == window.getComponent())
        return;
    if (auto* old = window.getComponent())
        old->removeComponentListener(this);
    window = newWindow;
    if (newWindow != nullptr)
        newWindow->addComponentListener(this);
}

void ZephelEditor::WindowWatch::componentVisibilityChanged(juce::Component&)
{
    if (onChange)
        onChange();
}

void ZephelEditor::WindowWatch::componentBroughtToFront(juce::Component&)
{
    if (onChange)
        onChange();
}

void ZephelEditor::WindowWatch::componentBeingDeleted(juce::Component& component)
{
    component.removeComponentListener(this);
    window = nullptr;
}

void ZephelEditor::tick(double nowMs)
{
    double dt = firstTickSeconds;
    // The first tick has no predecessor and assumes a thirtieth of a second. Later steps are
    // clamped, so a clock that steps back gives 0 and a long stall cannot make the holds or the
    // fog jump by more than a quarter second's worth.
    if (lastTickMs > 0.0)
        dt = juce::jlimit(0.0, largestStepSeconds, (nowMs - lastTickMs) / 1000.0);
    lastTickMs = nowMs;

    auto& meters = processor.engine.meters;
    // Reading and clearing in one atomic step means that no peak written in between is lost. It
    // also means that a second reader of these meters would take peaks away from this one.
    const float inputLeft = meters.inputLeft.exchange(0.0f);
    const float inputRight = meters.inputRight.exchange(0.0f);
    const float outputLeft = meters.outputLeft.exchange(0.0f);
    const float outputRight = meters.outputRight.exchange(0.0f);
    const float wet = meters.wet.exchange(0.0f);

    inMeter.setLevels(inputLeft, inputRight, dt);
    outMeter.setLevels(outputLeft, outputRight, dt);

    const float outputPeak = juce::jmax(outputLeft, outputRight);
    // The hold jumps up to a new peak at once and decays by elapsed time, not by tick count, so it
    // falls alike at every timer rate. A step of 1/30 s keeps about 89 % of the output hold.
    outputHold = juce::jmax(static_cast<float>(std::exp(-dt / outputHoldSeconds)) * outputHold, outputPeak);
    wetHold = juce::jmax(static_cast<float>(std::exp(-dt / wetHoldSeconds)) * wetHold, wet);

    if (outputPeak > quietLevel || wet > quietLevel)
        quietSeconds = 0.0;
    else
        quietSeconds += dt;

    // The holds usually outlast the one-second delay: from full scale the output hold needs about
    // 2.4 s to fall below the quiet level. Waiting for them keeps the slow idle rate from making
    // the fade jerky. One loud tick clears quietSeconds and ends idling at once.
    const bool nowIdle = quietSeconds > idleDelaySeconds && outputHold < quietLevel && wetHold < quietLevel;
    if (nowIdle != idle)
    {
        idle = nowIdle;
        updateFrameRate();
    }

    const float outputDb = holdToDb(outputHold);
    // -42 dB gives 0 and -6 dB gives 1, so -24 dB gives 0.5 and frame 8 of 16.
    const float glow = clamp01((outputDb + 42.0f) / 36.0f);
    showLevel(glowView, glow, 16);

    const float target = clamp01((holdToDb(wetHold) + 48.0f) / 40.0f);
    const float time = target > fogLevel ? fogRiseSeconds : fogFallSeconds;
    // The share of the remaining distance covered in this step. The limit of 1 prevents overshoot:
    // the longest step, 0.25 s, lands exactly on a falling target and goes halfway to a rising
    // one.
    const float k = juce::jmin(static_cast<float>(dt) / time, 1.0f);
    fogLevel += k * (target - fogLevel);
    showLevel(fogView, clamp01(fogLevel), 16);

    showLevel(logo, clamp01((holdToDb(outputHold) + 42.0f) / 36.0f), 8);

    refreshFromParameters();
}

// JUCE may call this on the audio thread, so it must not touch components or block.
void ZephelEditor::parameterValueChanged(int, float)
{
    parametersChanged.exchange(true);
}

void ZephelEditor::refreshFromParameters()
{
    // The flag is cleared before the parameters are read, so a change that arrives during the
    // reading raises it again and is handled on the next tick.
    if (parametersChanged.exchange(false))
    {
        const int space = processor.readEngineParameters().space;
        if (space != roomArtwork.selected)
            selectRoomArtwork(space);

        for (auto* knob : { roomKnob.get(), doorKnob.get(), tileKnob.get(), mixKnob.get() })
            knob->repaint();
    }

    refreshControlStates();

    const bool assigned = processor.midiLearn.getLearnState() == MidiLearnManager::LearnState::assigned;
    const std::pair<klpmkit::RoomKnob*, const char*> knobs[] = {
        { roomKnob.get(), ParameterIds::room },
        { doorKnob.get(), ParameterIds::door },
        { tileKnob.get(), ParameterIds::tile },
        { mixKnob.get(), ParameterIds::mix },
    };
    for (const auto& [knob, id] : knobs)
    {
        // The highlight goes out once the learn state reads assigned, even while
        // learningParameterId still names this knob.
        const bool highlight = learningParameterId.isNotEmpty() && learningParameterId == id && !assigned;
        if (knob->learnHighlight != highlight)
        {
            knob->learnHighlight = highlight;
            knob->repaint();
        }
    }
}

// Polls without looking at parametersChanged, because slots, history and preset names can change
// without a parameter callback. Each control is compared first, which keeps frequent calls from
// causing needless repaints.
void ZephelEditor::refreshControlStates()
{
    // A/B: the live slot is lit.
    const bool isB = processor.activeCompareSlot.load() == 1;
    if (aKey.lit != !isB || bKey.lit != isB)
    {
        aKey.lit = !isB;
        bKey.lit = isB;
        aKey.repaint();
        bKey.repaint();
    }

    // Undo and redo (a button repaints itself when its enablement changes).
    auto& history = processor.undoHistory;
    undoKey.setEnabled(history.findUndoTarget() >= 0);
    // Redo needs a stored step and a present state equal to the history's current one, so an edit
    // made since then disables it.
    redoKey.setEnabled(!history.redoStack.empty() && history.capture() == history.current);

    // The preset in use.
    const juce::String userName = processor.userPresetName;
    const juce::String kind = userName.isNotEmpty() ? "USER" : "FACTORY";
    const juce::String name = userName.isNotEmpty() ? userName
                                                     : processor.getProgramName(processor.getCurrentProgram());
    if (presetField.presetText != name || presetField.kindText != kind)
    {
        presetField.presetText = name;
        presetField.kindText = kind;
        presetField.repaint();
    }

    // ENGAGE is lit while the effect is engaged (the host's bypass is off).
    const bool engaged = bypassParameter == nullptr || bypassParameter->getValue() < 0.5f;
    if (engageKey.lit != engaged)
    {
        engageKey.lit = engaged;
        engageKey.repaint();
    }

    // DUCK, set without a notification so that no DUCK action runs.
    if (auto* duck = processor.parameters.getRawParameterValue(ParameterIds::duck))
    {
        const bool on = duck->load() > 0.5f;
        if (duckKey.getToggleState() != on)
            duckKey.setToggleState(on, juce::dontSendNotification);
    }

    // SPACE: the room artwork and the selector follow the parameter; onChange is not called.
    const int space = processor.readEngineParameters().space;
    if (space != roomArtwork.selected)
        selectRoomArtwork(space);
    // The inner jmax keeps the upper limit from going below 0 when there are no labels. With three
    // labels, a space of 5 selects index 2.
    const int index = juce::jlimit(0, juce::jmax(0, spaceKeys->labels.size() - 1), space);
    if (spaceKeys->selectedIndex != index)
    {
        spaceKeys->selectedIndex = index;
        spaceKeys->repaint();
    }
}
