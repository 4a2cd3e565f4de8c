#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Whether the program is on its way out, and, on Linux, the signals by which
// the platform asks it to quit: Ctrl+C in a terminal (SIGINT), the end of a
// desktop session (SIGTERM) and the loss of the terminal that started it
// (SIGHUP).
namespace QuitRequests
{
#if JUCE_LINUX
// Called on the message thread before it starts any other thread. From now
// on each of those signals asks the program to quit: it is held back in every
// thread and taken by the message loop, which then calls requestQuit on the
// message thread, the same route as the close box takes; until then it
// counts as under way (below). Once one has been taken, the next signal of
// the same kind ends the process at once. A SIGHUP that is ignored when this
// is called (as under nohup) stays ignored, and programs started from here
// get the signals as usual.
void watchSignals (std::function<void()> requestQuit);

// The message loop stops watching for them; it is about to go. A signal that
// comes while the program ends is only noted, so that it still ends with
// status 0 (unless one of its kind has been taken already, as above).
void stopWatchingSignals();
#endif

// True once the program is quitting: JUCE has been told to stop its message
// loop, or a quit signal has arrived that the loop may not have taken yet.
// Nothing may start then that would wait for the user or the loop (a
// transfer, a dialog, an alert): once the loop has taken the quit, it
// dispatches nothing any more.
bool underWay();
} // namespace QuitRequests
