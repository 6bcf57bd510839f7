#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <dlfcn.h>

namespace tilvane::test
{
// Outside a standalone application the framework leaves Xlib's default error handler in place, which ends the
// process on any X error: a window of another test process that vanishes while this one walks the window tree is
// enough. The framework checks the results of its X calls, so the errors are only ignored here, as its own handler
// does in an application. Xlib is loaded by the framework at run time, so it is looked up the same way.
inline void ignoreXErrors()
{
    static const bool installed = [] {
        // int (*)(Display*, XErrorEvent*), without Xlib's header and its macros.
        using ErrorHandler = int (*)(void*, void*);
        using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
        if (void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            if (void* symbol = ::dlsym(xlib, "XSetErrorHandler"))
            {
                reinterpret_cast<SetErrorHandler>(symbol)([](void*, void*) { return 0; });
                return true;
            }
        return false;
    }();
    juce::ignoreUnused(installed);
}

// Whether windows can be put on a real desktop here: an X display to talk to.
inline bool desktopAvailable()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0'
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    ignoreXErrors();
    return true;
}

// Set by tools/with-desktop.sh once it has started a display with a window manager: a test that needs the desktop
// must then run rather than skip.
inline bool desktopRequired()
{
    const char* required = std::getenv("TILVANE_REQUIRE_DESKTOP");
    return required != nullptr && *required != '\0' && *required != '0';
}

// Skips the test without a desktop, or fails it where one was promised.
#define TILVANE_NEEDS_DESKTOP()                                                                                     \
    do                                                                                                              \
    {                                                                                                               \
        if (!::tilvane::test::desktopAvailable())                                                                   \
        {                                                                                                           \
            if (::tilvane::test::desktopRequired())                                                                 \
                FAIL() << "a desktop was promised (TILVANE_REQUIRE_DESKTOP) but there is no display";               \
            GTEST_SKIP() << "needs a display with a window manager (tools/with-desktop.sh starts one)";             \
        }                                                                                                           \
    } while (false)

// A top-level window with the system's title bar around one component that the test owns, as a standalone host
// shows an editor. Mouse and key events go in through the window's peer, the way the desktop's events arrive.
class DesktopWindow : public juce::DocumentWindow
{
public:
    explicit DesktopWindow(juce::Component& content)
        : juce::DocumentWindow("Tilvane test", juce::Colours::black,
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar(true);
        setContentNonOwned(&content, true);
        setTopLeftPosition(60, 60);
        setVisible(true);
        toFront(true);
    }

    ~DesktopWindow() override { clearContentComponent(); }

    void closeButtonPressed() override {}

    // Runs the message loop until the condition holds or the time runs out; true when it held.
    static bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return true;
    }

    static void pump(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

    // Waits until the window manager has mapped the window and given it the keyboard.
    bool waitUntilShownWithFocus(int timeoutMs = 5000)
    {
        return pumpUntil(
            [this] {
                auto* peer = getPeer();
                if (peer == nullptr || !isShowing())
                    return false;
                if (!peer->isFocused())
                    toFront(true);
                return peer->isFocused();
            },
            timeoutMs);
    }

    // A left click (press and release without moving) at a point of a component inside the window.
    void click(juce::Component& target, juce::Point<float> pointInTarget)
    {
        auto* peer = getPeer();
        ASSERT_NE(peer, nullptr);
        const auto position = peer->getComponent().getLocalPoint(&target, pointInTarget);
        const auto time = juce::Time::currentTimeMillis();
        using Source = juce::MouseInputSource;
        peer->handleMouseEvent(Source::InputSourceType::mouse, position, juce::ModifierKeys(),
                               Source::defaultPressure, Source::defaultOrientation, time);
        peer->handleMouseEvent(Source::InputSourceType::mouse, position,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), Source::defaultPressure,
                               Source::defaultOrientation, time + 1);
        peer->handleMouseEvent(Source::InputSourceType::mouse, position, juce::ModifierKeys(),
                               Source::defaultPressure, Source::defaultOrientation, time + 60);
    }

    // A key press as the desktop delivers it: to the focused component, then up through its parents.
    bool press(const juce::KeyPress& key)
    {
        auto* peer = getPeer();
        return peer != nullptr && peer->handleKeyPress(key);
    }
};
} // namespace tilvane::test
