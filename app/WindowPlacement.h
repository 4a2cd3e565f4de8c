#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Keeps a window of fixed size where it was put, for a short while after it
// is shown, without undoing a move by the user.
//
// An X window manager carries out a window's requests to move and resize
// itself in its own time. While the window is being put up, the window
// system can report a place or a size from before those requests, and JUCE
// adopts what it reports. Such a report shows one of the window's states
// from before it stood at its place:
//   - a size other than the window's own (the bare window's first size);
//   - the client area, or the frame, at the screen's origin, where the window
//     was made;
//   - the frame, instead of the client area, at the place the window was put.
// The window is then asked for its place and size once more. Any other place
// is the user's move (a window of fixed size is never resized by the user):
// the window is kept there from then on. A report is answered as soon as
// JUCE adopts it, and on a timer; it is acted on only once the X server shows
// the window where JUCE has it, so that a move JUCE has not yet heard of is
// not taken for an earlier report. The watch ends once the window has stood
// at its place a few times in a row, shown by the window manager; or a few
// seconds after the window manager has shown it, however long a busy window
// manager took for that.
//
// Asking for the bounds costs the window its size limits on X (see
// WindowHints). They are given again once the window stands, and the window
// is watched for a few more checks, in case the window manager moves it on
// taking them. Elsewhere the window is only kept in place.
class WindowPlacement : private juce::Timer, private juce::ComponentListener
{
public:
    enum class Keep
    {
        placeAndSize,
        placeOnly // for a window whose size follows its content, which may grow
    };

    // Starts watching the window, which has been put where it is to stay,
    // at the size it is to keep. The window may go away first.
    WindowPlacement (juce::Component& window, Keep keep);
    ~WindowPlacement() override;

private:
    class ServerView;

    void timerCallback() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void answer (juce::ComponentPeer& peer, juce::Rectangle<int> reported, juce::Rectangle<int> onServer);
    void stop();
    void giveSizeLimits (juce::ComponentPeer& peer);
    juce::Rectangle<int> keptBounds (const juce::ComponentPeer& peer) const;
    bool isFromBeforePlacing (juce::Rectangle<int> bounds, const juce::ComponentPeer& peer) const;
    bool isPlaceFromBeforePlacing (juce::Point<int> place, const juce::ComponentPeer& peer) const;

    static constexpr int checkIntervalMs = 100;
    static constexpr int maxChecks = 30;     // while the window manager shows the window
    static constexpr int maxAllChecks = 300; // in all
    static constexpr int confirmationsNeeded = 3;

    juce::Component::SafePointer<juce::Component> window;
    const juce::Rectangle<int> placedBounds;
    juce::Point<int> keptPlace; // where it was put, or where the user has moved it
    const Keep keep;
    std::unique_ptr<ServerView> server;
    int checks = 0;
    int allChecks = 0;
    int confirmations = 0;
    bool sizeLimitsGiven = false;

    JUCE_DECLARE_NON_COPYABLE (WindowPlacement)
};
