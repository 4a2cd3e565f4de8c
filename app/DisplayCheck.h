#pragma once

#include <juce_core/juce_core.h>

// What the utility says on stderr when it has no X display to show its
// window on. JUCE opens the display that DISPLAY names, or ":0.0" when the
// variable is unset or empty.
namespace DisplayCheck
{
// The display that is tried, as the user should read it: the name, and why
// that name when DISPLAY did not give one. The argument is DISPLAY's value,
// null when it is unset.
juce::String describeDisplay (const char* displayVariable);

// The one line for a display that cannot be opened or has no screen.
juce::String noScreenMessage (const char* displayVariable);

// The one line for a display whose connection breaks while the utility runs.
juce::String lostDisplayMessage (const char* displayVariable);

#if JUCE_LINUX
// When the connection to the display breaks, the X library calls its error
// handler and then ends the process with exit(). Once the display is open,
// watchForLostDisplay() puts in a handler that says so in one line and ends
// the process with status 1 at once. Until then, reportLostDisplayOnExit()
// says it, and ends the process with status 1, when the process ends through
// exit() before the application object has gone (only the X library ends it
// that way); call it before the display is opened, and markOrderlyEnd() on
// every orderly way out.
void reportLostDisplayOnExit();
void watchForLostDisplay();
void markOrderlyEnd();
#endif
} // namespace DisplayCheck
