#pragma once

#include <juce_core/juce_core.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

// Runs the function on a thread of its own in a mount namespace of that thread, after mountAll has made that
// thread's mounts (it gives an empty text, or what failed); nothing outside that thread sees them. Threads that
// the function starts are in the namespace too. Gives an empty text, or what stopped the namespace or the mounts
// from being made. Needs root.
inline juce::String withPrivateMounts(const std::function<juce::String()>& mountAll,
                                      const std::function<void()>& function)
{
    juce::String failure;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            failure = juce::String("unshare: ") + juce::String(std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = juce::String("making the mounts private: ") + juce::String(std::strerror(errno));
        else
            failure = mountAll();

        if (failure.isEmpty())
            function();
    });
    worker.join();
    return failure;
}
