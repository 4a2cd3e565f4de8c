#include "QuitRequests.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <utility>

#if JUCE_LINUX
# include <csignal>
# include <pthread.h>
# include <sys/signalfd.h>
# include <unistd.h>
#endif

namespace QuitRequests
{
namespace
{
// Set on the message thread once the loop has taken a quit signal.
std::atomic<bool> signalTaken{false};

#if JUCE_LINUX
// The quit signals are held back in the message thread and in every thread
// that it starts, and the loop takes them from a signalfd. A signal that came
// before a click is then either still pending or already taken when the
// click is handled, whichever thread the kernel would have chosen to run a
// handler on: that choice is what would otherwise let a click that came
// later start a transfer first.
sigset_t quitSignals;
pthread_t messageThread;
int signalDescriptor = -1;
bool watching = false;

// A thread that was running before the signals were held back would still
// take them: it passes each on to the message thread, which holds it for the
// loop.
extern "C" void passOnToMessageThread (int signal)
{
    ::pthread_kill (messageThread, signal);
}

// A program started from here (the desktop's file dialog) gets the signals
// as any other program does.
extern "C" void releaseInChild()
{
    ::pthread_sigmask (SIG_UNBLOCK, &quitSignals, nullptr);
}

bool ignoredFromTheStart (int signal)
{
    struct sigaction current = {};
    return sigaction (signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// After the first one has been taken, the next signal of the same kind ends
// the process at once: the program may be stuck, and the user means it.
void endAtOnceOnTheNext (int signal)
{
    std::signal (signal, SIG_DFL);

    sigset_t one;
    sigemptyset (&one);
    sigaddset (&one, signal);
    ::pthread_sigmask (SIG_UNBLOCK, &one, nullptr);
}

bool quitSignalPending()
{
    if (signalDescriptor < 0)
        return false;

    sigset_t pending;
    sigemptyset (&pending);

    if (sigpending (&pending) != 0)
        return false;

    for (const auto signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember (&quitSignals, signal) && sigismember (&pending, signal))
            return true;

    return false;
}
#endif
} // namespace

#if JUCE_LINUX
void watchSignals (std::function<void()> requestQuit)
{
    if (watching)
        return;

    if (signalDescriptor < 0)
    {
        sigemptyset (&quitSignals);
        sigaddset (&quitSignals, SIGINT);
        sigaddset (&quitSignals, SIGTERM);

        // Ctrl+C is ignored in a program that a shell without job control
        // started in the background, yet it is still a way to quit it; a
        // hang-up that nohup had ignored is not.
        if (!ignoredFromTheStart (SIGHUP))
            sigaddset (&quitSignals, SIGHUP);

        messageThread = ::pthread_self();
        ::pthread_sigmask (SIG_BLOCK, &quitSignals, nullptr);
        ::pthread_atfork (nullptr, nullptr, releaseInChild);

        struct sigaction action = {};
        action.sa_handler = passOnToMessageThread;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (const auto signal : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember (&quitSignals, signal))
                sigaction (signal, &action, nullptr);

        signalDescriptor = ::signalfd (-1, &quitSignals, SFD_NONBLOCK | SFD_CLOEXEC);

        if (signalDescriptor < 0)
            return;
    }

    watching = true;
    juce::LinuxEventLoop::registerFdCallback (signalDescriptor,
        [requestQuit = std::move (requestQuit)] (int fd)
        {
            signalfd_siginfo taken;
            bool any = false;

            while (::read (fd, &taken, sizeof (taken)) == (ssize_t) sizeof (taken))
            {
                any = true;
                endAtOnceOnTheNext ((int) taken.ssi_signo);
            }

            if (!any)
                return;

            signalTaken = true;
            requestQuit();
        });
}

void stopWatchingSignals()
{
    if (!std::exchange (watching, false))
        return;

    juce::LinuxEventLoop::unregisterFdCallback (signalDescriptor);
}
#endif

bool underWay()
{
    if (signalTaken)
        return true;

#if JUCE_LINUX
    if (quitSignalPending())
        return true;
#endif

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->hasStopMessageBeenSent();
}
} // namespace QuitRequests
