// A process that exits while the shared room loader is building, as a host does that quits without destroying its
// plug-ins: static objects are destroyed while the loader still copies rooms on its own thread. Exits with 0 when
// nothing goes wrong; a sanitizer report or a crash gives another status (run by RoomConvolverTests).

#include "engine/RoomConvolver.h"
#include "support/EngineTestAccess.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// Enough convolvers that one pass of the loader takes a while. They stay alive (and reachable, so that a leak
// checker sees no leak) when the process exits.
constexpr int count = 64;
RoomConvolver* alive[count];

// Runs after every static object that was built after it was registered, the decoded rooms among them; while it
// waits, the loader goes on building, so that a loader that reads what has been destroyed is caught doing so.
void lingerAfterTheStaticObjects()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}
} // namespace

int main()
{
    std::atexit(lingerAfterTheStaticObjects);

    for (auto*& convolver : alive)
    {
        convolver = new RoomConvolver();
        convolver->prepare(48000.0, 512, 1, 1.0f);
    }
    for (int i = 0; i < count; ++i)
        alive[i]->setRoom(1, static_cast<float>(i % 50) / 100.0f);

    // Exit as soon as the loader's pass has begun building.
    while (!RoomConvolverTestAccess::hasPending(*alive[0]))
        std::this_thread::yield();
    return 0;
}
