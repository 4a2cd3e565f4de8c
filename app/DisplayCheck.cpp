#include "DisplayCheck.h"

#if JUCE_LINUX
# include <atomic>
# include <cstdio>
# include <cstdlib>
# include <cstring>
# include <unistd.h>

# include "XLibrary.h"

// The X library's display, known here by name only.
struct _XDisplay;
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
    return "KorvantaUpdater: the X display " + describeDisplay (displayVariable) + " cannot be opened or has no screen; start it in a desktop session, or set DISPLAY to the display of a running X server.";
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

void sayDisplayLost()
{
    [[maybe_unused]] auto written = ::write (STDERR_FILENO, lostLine, std::strlen (lostLine));
    written = ::write (STDERR_FILENO, "\n", 1);
}

void onExit()
{
    // A child between fork and exec runs these handlers too.
    if (orderlyEnd || ::getpid() != reportingProcess)
        return;

    std::fflush (stderr);
    sayDisplayLost();

    // The rest of the static objects would be torn down over a connection
    // that has gone, while the program's own objects still use them; the X
    // library ends the program with status 1, and so does this.
    ::_exit (1);
}

int onDisplayLost (_XDisplay*)
{
    sayDisplayLost();
    ::_exit (1);
}

void prepareLostLine()
{
    if (lostLine[0] == 0)
        lostDisplayMessage (std::getenv ("DISPLAY")).copyToUTF8 (lostLine, sizeof (lostLine));
}
} // namespace

void reportLostDisplayOnExit()
{
    if (reportingProcess != 0)
        return;

    // Written out now: when it is said, the process is going down.
    prepareLostLine();
    reportingProcess = ::getpid();
    std::atexit (onExit);
}

void watchForLostDisplay()
{
    // JUCE loads the X library itself, at run time, and its own handler only
    // stops the message loop before the library calls exit(), with the
    // program's objects still alive.
    using Handler = int (*) (_XDisplay*);

    prepareLostLine();

    const XLibrary x;

    if (auto* setHandler = x.find<Handler (Handler)> ("XSetIOErrorHandler"))
        setHandler (onDisplayLost);
}

void markOrderlyEnd()
{
    orderlyEnd = true;
}
#endif
} // namespace DisplayCheck
