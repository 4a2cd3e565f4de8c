#include "WindowPlacement.h"

#if JUCE_LINUX
# include <X11/Xlib.h>
# include <cstdlib>

# include "WindowHints.h"
# include "XLibrary.h"
#endif

#include <optional>

// Where the window system has a window now, apart from what JUCE has been
// told so far, and whether the window manager has shown it yet. On X, the
// server is asked over a connection of the watch's own; elsewhere there is
// nothing to ask, and the window counts as shown.
class WindowPlacement::ServerView
{
public:
    struct State
    {
        std::optional<juce::Rectangle<int>> bounds; // the client area, in JUCE's logical pixels
        bool shown = true;
    };

#if JUCE_LINUX
    ServerView()
        : openDisplay (x.find<decltype (XOpenDisplay)> ("XOpenDisplay"))
        , closeDisplay (x.find<decltype (XCloseDisplay)> ("XCloseDisplay"))
        , getAttributes (x.find<decltype (XGetWindowAttributes)> ("XGetWindowAttributes"))
        , translateCoordinates (x.find<decltype (XTranslateCoordinates)> ("XTranslateCoordinates"))
    {
        if (openDisplay == nullptr || closeDisplay == nullptr || getAttributes == nullptr || translateCoordinates == nullptr)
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

    State stateOf (const juce::ComponentPeer& peer) const
    {
        if (display == nullptr)
            return {};

        const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
        XWindowAttributes attributes{};
        ::Window child = 0;
        int left = 0, top = 0;

        if (getAttributes (display, window, &attributes) == 0 || translateCoordinates (display, window, attributes.root, 0, 0, &left, &top, &child) == 0)
            return {};

        const juce::Rectangle<int> physical (left, top, attributes.width, attributes.height);
        return {juce::Desktop::getInstance().getDisplays().physicalToLogical (physical), attributes.map_state == IsViewable};
    }

private:
    const XLibrary x;
    decltype (XOpenDisplay)* const openDisplay;
    decltype (XCloseDisplay)* const closeDisplay;
    decltype (XGetWindowAttributes)* const getAttributes;
    decltype (XTranslateCoordinates)* const translateCoordinates;
    Display* display = nullptr;
#else
    State stateOf (const juce::ComponentPeer&) const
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
    windowToKeep.addComponentListener (this);
    startTimer (checkIntervalMs);
}

WindowPlacement::~WindowPlacement()
{
    stop();
}

void WindowPlacement::stop()
{
    stopTimer();

    if (window != nullptr)
        window->removeComponentListener (this);

    server.reset();
}

void WindowPlacement::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Whatever JUCE has adopted is answered at once, before anything else
    // in the program goes by it (a dialog centred over the window, say).
    if (auto* peer = server != nullptr && window != nullptr ? window->getPeer() : nullptr)
        answer (*peer, peer->getBounds(), server->stateOf (*peer).bounds.value_or (peer->getBounds()));
}

void WindowPlacement::timerCallback()
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;

    if (peer == nullptr)
    {
        stop();
        return;
    }

    const auto wanted = keptBounds (*peer);
    const auto reported = peer->getBounds();
    const auto serverState = server->stateOf (*peer);
    const auto onServer = serverState.bounds.value_or (reported);

    // A busy window manager may take a while to show the window at all; the
    // time the watch allows counts from then.
    if ((serverState.shown && ++checks > maxChecks) || ++allChecks > maxAllChecks)
    {
        giveSizeLimits (*peer);
        stop();
        return;
    }

    if (reported == wanted && onServer == wanted && serverState.shown)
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
    answer (*peer, reported, onServer);
}

void WindowPlacement::answer (juce::ComponentPeer& peer, juce::Rectangle<int> reported, juce::Rectangle<int> onServer)
{
    const auto wanted = keptBounds (peer);

    if (onServer != reported)
    {
        // JUCE has yet to hear of the window's latest bounds, and the next
        // check takes it from there; unless the server already has the
        // window where it belongs and JUCE holds on to an earlier report.
        if (onServer == wanted && isFromBeforePlacing (reported, peer))
        {
            sizeLimitsGiven = false;
            window->setBounds (wanted);
        }

        return;
    }

    // A place other than those from before the window was placed is the
    // user's: the window is kept there, at its own size.
    if (!isPlaceFromBeforePlacing (reported.getPosition(), peer))
        keptPlace = reported.getPosition();

    const auto kept = keptBounds (peer);

    if (reported != kept)
    {
        sizeLimitsGiven = false;
        window->setBounds (kept);
    }
}

bool WindowPlacement::isFromBeforePlacing (juce::Rectangle<int> bounds, const juce::ComponentPeer& peer) const
{
    const auto size = keptBounds (peer);

    return isPlaceFromBeforePlacing (bounds.getPosition(), peer) || bounds.getWidth() != size.getWidth() || bounds.getHeight() != size.getHeight();
}

bool WindowPlacement::isPlaceFromBeforePlacing (juce::Point<int> place, const juce::ComponentPeer& peer) const
{
    if (place == keptPlace)
        return false;

    const auto frame = peer.getFrameSizeIfPresent();
    const auto frameOffset = frame ? juce::Point<int> ((*frame).getLeft(), (*frame).getTop()) : juce::Point<int>();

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
