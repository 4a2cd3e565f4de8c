#include "QuitRequests.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <utility>

#if JUCE_LINUX
# include <csignal>
# include <fcntl.h>
# include <unistd.h>
#endif

namespace QuitRequests
{
namespace
{
std::atomic<bool> signalArrived{false};
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

#if JUCE_LINUX
constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler writes a byte to the pipe, whose other end the message loop
// watches while the program runs. The pipe stays open to the end of the
// process, so that a late signal never writes to a descriptor that has been
// reused meanwhile.
int quitSignalPipe[2] = {-1, -1};
bool watching = false;

extern "C" void onQuitSignal (int)
{
    signalArrived = true;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (quitSignalPipe[1], &byte, 1);
}

bool ignoredFromTheStart (int signal)
{
    struct sigaction current = {};
    return sigaction (signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}
#endif
} // namespace

#if JUCE_LINUX
void watchSignals (std::function<void()> requestQuit)
{
    if (watching)
        return;

    if (quitSignalPipe[0] < 0 && ::pipe2 (quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    watching = true;
    juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0],
        [requestQuit = std::move (requestQuit)] (int fd)
        {
            char buffer[16];
            while (::read (fd, buffer, sizeof (buffer)) > 0)
            {
            }

            requestQuit();
        });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = static_cast<int> (SA_RESETHAND);
    sigemptyset (&action.sa_mask);

    for (const auto signal : quitSignals)
    {
        // Ctrl+C is ignored in a program that a shell without job control
        // started in the background, yet it is still a way to quit it; a
        // hang-up that nohup had ignored is not.
        if (signal == SIGHUP && ignoredFromTheStart (SIGHUP))
            continue;

        sigaction (signal, &action, nullptr);
    }
}

void stopWatchingSignals()
{
    if (!std::exchange (watching, false))
        return;

    juce::LinuxEventLoop::unregisterFdCallback (quitSignalPipe[0]);
}
#endif

bool underWay()
{
    if (signalArrived)
        return true;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->hasStopMessageBeenSent();
}
} // namespace QuitRequests
