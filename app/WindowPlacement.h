#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a window of fixed size where it was put, for a short while after it
// is shown.
//
// An X window manager carries out a window's requests to move and resize
// itself in its own time. While the window is being put up, the window
// system can report a place or a size from before those requests (the bare
// window's first size in the screen's corner, or the frame instead of the
// client area at the centre), and JUCE adopts what it reports. Any such
// report is answered by asking for the window's bounds once more, until the
// window system has shown them a few times in a row.
//
// Asking for the bounds costs the window its size limits on X (see
// WindowHints). They are given again once the window stands, and the window
// is watched for a few more checks, in case the window manager moves it on
// taking them. Elsewhere the window is only kept in place.
class WindowPlacement : private juce::Timer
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
    void timerCallback() override;
    void giveSizeLimits (juce::ComponentPeer& peer);
    juce::Rectangle<int> keptBounds (const juce::ComponentPeer& peer) const;

    static constexpr int checkIntervalMs = 100;
    static constexpr int maxChecks = 30;
    static constexpr int confirmationsNeeded = 3;

    juce::Component::SafePointer<juce::Component> window;
    const juce::Rectangle<int> placedBounds;
    const Keep keep;
    int checks = 0;
    int confirmations = 0;
    bool sizeLimitsGiven = false;

    JUCE_DECLARE_NON_COPYABLE (WindowPlacement)
};
