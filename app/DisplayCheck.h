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
// Says, once, when the process ends through exit() before the application
// object has gone: that is how the X library ends a program whose
// connection to the display breaks, after JUCE's handler has had its say.
// Call markOrderlyEnd() on every orderly way out.
void reportLostDisplayOnExit();
void markOrderlyEnd();
#endif
} // namespace DisplayCheck
