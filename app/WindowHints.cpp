#include "WindowHints.h"

#if JUCE_LINUX
# include <X11/Xlib.h>
# include <X11/Xutil.h>
# include <cstdlib>

# include "XLibrary.h"

namespace WindowHints
{
void keepSizeFixed (juce::ComponentPeer& peer, int width, int height)
{
    const XLibrary x;
    auto* openDisplay = x.find<decltype (XOpenDisplay)> ("XOpenDisplay");
    auto* closeDisplay = x.find<decltype (XCloseDisplay)> ("XCloseDisplay");
    auto* getHints = x.find<decltype (XGetWMNormalHints)> ("XGetWMNormalHints");
    auto* setHints = x.find<decltype (XSetWMNormalHints)> ("XSetWMNormalHints");

    if (openDisplay == nullptr || closeDisplay == nullptr || getHints == nullptr || setHints == nullptr)
        return;

    // A connection of its own, to the display that JUCE uses (":0.0" when
    // DISPLAY names none); closing it sends what was asked.
    const auto* name = std::getenv ("DISPLAY");
    auto* display = openDisplay (name != nullptr && *name != 0 ? name : ":0.0");

    if (display == nullptr)
        return;

    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    XSizeHints hints{};
    long supplied = 0;

    if (getHints (display, window, &hints, &supplied) == 0)
        hints = {};

    // Where the window was to appear, and at what size, has been settled;
    // only the limits are given.
    hints.flags = (hints.flags & ~(USPosition | USSize | PPosition | PSize)) | PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    setHints (display, window, &hints);

    closeDisplay (display);
}
} // namespace WindowHints
#endif
