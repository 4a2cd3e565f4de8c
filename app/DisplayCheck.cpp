#include "DisplayCheck.h"

#if JUCE_LINUX
# include <atomic>
# include <cstdio>
# include <cstdlib>
# include <unistd.h>
#endif

namespace DisplayCheck
{
juce::String describeDisplay (const char* displayVariable)
{
    if (displayVariable == nullptr)
        return "\":0.0\" (DISPLAY is not set)";

    if (*displayVariable == 0)
        return "\":0.0\" (DISPLAY is empty)";

    return "\"" + juce::String (juce::CharPointer_UTF8 (displayVariable)) + "\"";
}

juce::String noScreenMessage (const char* displayVariable)
{
    return "KorvantaUpdater: the X display " + describeDisplay (displayVariable) + " cannot be opened or has no screen; run it in a desktop session, or with scripts/run.sh, which provides one.";
}

juce::String lostDisplayMessage (const char* displayVariable)
{
    return "KorvantaUpdater: the connection to the X display " + describeDisplay (displayVariable) + " broke off; the window system has gone away.";
}

#if JUCE_LINUX
namespace
{
std::atomic<bool> orderlyEnd{false};
pid_t reportingProcess = 0;
char lostLine[512] = {};

extern "C" void onExit()
{
    // A child between fork and exec runs these handlers too.
    if (orderlyEnd || ::getpid() != reportingProcess)
        return;

    std::fputs (lostLine, stderr);
    std::fputc ('\n', stderr);
    std::fflush (stderr);
}
} // namespace

void reportLostDisplayOnExit()
{
    if (reportingProcess != 0)
        return;

    // Written out now: when the handler runs, the process is going down.
    lostDisplayMessage (std::getenv ("DISPLAY")).copyToUTF8 (lostLine, sizeof (lostLine));
    reportingProcess = ::getpid();
    std::atexit (onExit);
}

void markOrderlyEnd()
{
    orderlyEnd = true;
}
#endif
} // namespace DisplayCheck
