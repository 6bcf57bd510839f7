#pragma once

#include "tests/support/PrivateMounts.h"

#include <juce_core/juce_core.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// The loopback servers of tests/support written in Python, and the private mounts that let one thread see test
// files in place of the system's (a CA bundle that trusts the test CA, a resolver configuration).
namespace loopback
{
inline juce::String python()
{
    for (const auto* candidate : { "/usr/bin/python3", "/usr/local/bin/python3" })
        if (juce::File(candidate).existsAsFile())
            return candidate;
    return {};
}

// One of the Python servers, started with its arguments. Its first line of output is the port it listens on; later
// lines say what it saw.
class ScriptServer
{
public:
    ScriptServer(const char* script, const juce::StringArray& arguments)
    {
        juce::StringArray command { python(), juce::String(TILVANE_TEST_SUPPORT_DIR) + "/" + script };
        command.addArray(arguments);
        if (! process.start(command, juce::ChildProcess::wantStdOut))
            return;
        port = readLine().getIntValue();
    }

    ~ScriptServer() { stop(); }

    // Reads the next line of the server's output; empty once the server has ended.
    juce::String readLine()
    {
        juce::String line;
        char c = 0;
        while (line.length() < 200 && process.readProcessOutput(&c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Waits until the server prints the line; false when it ends first.
    bool waitForLine(const juce::String& expected)
    {
        for (;;)
        {
            const auto line = readLine();
            if (line == expected)
                return true;
            if (line.isEmpty())
                return false;
        }
    }

    // Ends the server, which also ends a read that waits for its output.
    void stop()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish(2000);
    }

    int port = 0;

private:
    juce::ChildProcess process;
};

// Runs the function on a thread of its own in a mount namespace of that thread, where each target file is covered
// by its source (a bind mount); see withPrivateMounts. Needs root.
inline juce::String withFilesCovered(const std::vector<std::pair<juce::File, juce::File>>& covers,
                                     const std::function<void()>& function)
{
    return withPrivateMounts(
        [&]() -> juce::String {
            for (const auto& [source, target] : covers)
                if (::mount(source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8(), nullptr,
                            MS_BIND, nullptr)
                    != 0)
                    return "covering " + target.getFullPathName() + ": " + juce::String(std::strerror(errno));
            return {};
        },
        function);
}
} // namespace loopback
