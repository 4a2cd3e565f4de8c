#include "WindowPlacement.h"

#if JUCE_LINUX
# include <X11/Xlib.h>
# include <cstdlib>

# include "WindowHints.h"
# include "XLibrary.h"
#endif

#include <optional>

// Where the window system has a window now, apart from what JUCE has been
// told so far. On X, the server is asked over a connection of the watch's
// own; elsewhere there is nothing to ask.
class WindowPlacement::ServerView
{
public:
#if JUCE_LINUX
    ServerView()
        : openDisplay (x.find<decltype (XOpenDisplay)> ("XOpenDisplay"))
        , closeDisplay (x.find<decltype (XCloseDisplay)> ("XCloseDisplay"))
        , getGeometry (x.find<decltype (XGetGeometry)> ("XGetGeometry"))
        , translateCoordinates (x.find<decltype (XTranslateCoordinates)> ("XTranslateCoordinates"))
    {
        if (openDisplay == nullptr || closeDisplay == nullptr || getGeometry == nullptr || translateCoordinates == nullptr)
            return;

        // The display that JUCE uses (":0.0" when DISPLAY names none).
        const auto* name = std::getenv ("DISPLAY");
        display = openDisplay (name != nullptr && *name != 0 ? name : ":0.0");
    }

    ~ServerView()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    // The window's client area on the screen, in JUCE's logical pixels; none
    // when the server cannot be asked.
    std::optional<juce::Rectangle<int>> boundsOf (const juce::ComponentPeer& peer) const
    {
        if (display == nullptr)
            return {};

        const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
        ::Window root = 0, child = 0;
        int left = 0, top = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;

        if (getGeometry (display, window, &root, &left, &top, &width, &height, &border, &depth) == 0 || translateCoordinates (display, window, root, 0, 0, &left, &top, &child) == 0)
            return {};

        const juce::Rectangle<int> physical (left, top, (int) width, (int) height);
        return juce::Desktop::getInstance().getDisplays().physicalToLogical (physical);
    }

private:
    const XLibrary x;
    decltype (XOpenDisplay)* const openDisplay;
    decltype (XCloseDisplay)* const closeDisplay;
    decltype (XGetGeometry)* const getGeometry;
    decltype (XTranslateCoordinates)* const translateCoordinates;
    Display* display = nullptr;
#else
    std::optional<juce::Rectangle<int>> boundsOf (const juce::ComponentPeer&) const
    {
        return {};
    }
#endif

    JUCE_DECLARE_NON_COPYABLE (ServerView)
};

WindowPlacement::WindowPlacement (juce::Component& windowToKeep, Keep whatToKeep)
    : window (&windowToKeep)
    , placedBounds (windowToKeep.getBounds())
    , keptPlace (placedBounds.getPosition())
    , keep (whatToKeep)
    , server (std::make_unique<ServerView>())
{
    startTimer (checkIntervalMs);
}

WindowPlacement::~WindowPlacement()
{
    stopTimer();
}

void WindowPlacement::stop()
{
    stopTimer();
    server.reset();
}

void WindowPlacement::timerCallback()
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;

    if (peer == nullptr)
    {
        stop();
        return;
    }

    if (++checks > maxChecks)
    {
        giveSizeLimits (*peer);
        stop();
        return;
    }

    const auto wanted = keptBounds (*peer);
    const auto reported = peer->getBounds();
    const auto onServer = server->boundsOf (*peer).value_or (reported);

    if (reported == wanted && onServer == wanted)
    {
        if (++confirmations < confirmationsNeeded)
            return;

        if (sizeLimitsGiven)
        {
            stop();
            return;
        }

        giveSizeLimits (*peer);
        confirmations = 0;
        return;
    }

    confirmations = 0;

    if (isFromBeforePlacing (reported, *peer))
    {
        // Put right once the server agrees, or already has the window where
        // it belongs and only JUCE's view is behind.
        if (onServer == reported || onServer == wanted)
        {
            sizeLimitsGiven = false;
            window->setBounds (wanted);
        }
    }
    else if (onServer == reported)
    {
        // The user has moved the window: it is kept where they put it.
        keptPlace = reported.getPosition();
    }
    // Otherwise JUCE has yet to hear of the window's latest place; the next
    // check takes it from there.
}

bool WindowPlacement::isFromBeforePlacing (juce::Rectangle<int> bounds, const juce::ComponentPeer& peer) const
{
    if (bounds == keptBounds (peer))
        return false;

    if (keep == Keep::placeAndSize && (bounds.getWidth() != placedBounds.getWidth() || bounds.getHeight() != placedBounds.getHeight()))
        return true;

    const auto frame = peer.getFrameSizeIfPresent();
    const auto frameOffset = frame ? juce::Point<int> ((*frame).getLeft(), (*frame).getTop()) : juce::Point<int>();
    const auto place = bounds.getPosition();

    return place == juce::Point<int>() || place == frameOffset || place == placedBounds.getPosition() + frameOffset;
}

juce::Rectangle<int> WindowPlacement::keptBounds (const juce::ComponentPeer& peer) const
{
    const auto size = keep == Keep::placeAndSize ? placedBounds : peer.getBounds();
    return {keptPlace.x, keptPlace.y, size.getWidth(), size.getHeight()};
}

void WindowPlacement::giveSizeLimits ([[maybe_unused]] juce::ComponentPeer& peer)
{
#if JUCE_LINUX
    const auto scale = peer.getPlatformScaleFactor();
    const auto size = keptBounds (peer);
    WindowHints::keepSizeFixed (peer, juce::roundToInt (size.getWidth() * scale), juce::roundToInt (size.getHeight() * scale));
#endif
    sizeLimitsGiven = true;
}
