#include "WindowPlacement.h"

#if JUCE_LINUX
# include "WindowHints.h"
#endif

WindowPlacement::WindowPlacement (juce::Component& windowToKeep, Keep whatToKeep)
    : window (&windowToKeep)
    , placedBounds (windowToKeep.getBounds())
    , keep (whatToKeep)
{
    startTimer (checkIntervalMs);
}

WindowPlacement::~WindowPlacement()
{
    stopTimer();
}

void WindowPlacement::timerCallback()
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;

    if (peer == nullptr)
    {
        stopTimer();
        return;
    }

    if (++checks > maxChecks)
    {
        stopTimer();
        giveSizeLimits (*peer);
        return;
    }

    const auto wanted = keptBounds (*peer);

    if (peer->getBounds() == wanted)
    {
        if (++confirmations < confirmationsNeeded)
            return;

        if (sizeLimitsGiven)
        {
            stopTimer();
            return;
        }

        giveSizeLimits (*peer);
        confirmations = 0;
        return;
    }

    confirmations = 0;
    sizeLimitsGiven = false;
    window->setBounds (wanted);
}

juce::Rectangle<int> WindowPlacement::keptBounds (const juce::ComponentPeer& peer) const
{
    return keep == Keep::placeAndSize ? placedBounds : placedBounds.withSize (peer.getBounds().getWidth(), peer.getBounds().getHeight());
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
