#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What a window of fixed size tells an X window manager about its size.
namespace WindowHints
{
#if JUCE_LINUX
// JUCE gives a window that cannot be resized its present size as the least
// and the greatest size the window manager may give it, and then, each time
// it places the window, replaces those limits with the place and the size
// alone. A window manager that reads only these limits would then let the
// user resize the window. This gives the window's size, in the window
// system's pixels, as both limits again, and keeps the rest of the hints but
// the place and size the window was to appear at; call it once the window
// has been placed for the last time.
void keepSizeFixed (juce::ComponentPeer& peer, int width, int height);
#endif
} // namespace WindowHints
