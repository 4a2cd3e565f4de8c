#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// What the "MIDI Settings" dialog shows: JUCE's device selector working on
// the panel's device manager (no audio channels, the MIDI inputs to enable
// and the MIDI output to use, advanced options behind a button), at the top
// of an area of 500 by 400 pixels on the dialog's azure.
//
// JUCE 7's default look draws the selector's labels white, which nobody can
// read on azure, and its selector shrinks itself to what it holds. So the
// selector gets a look of its own, for as long as it lives, that draws its
// labels dark; and the area around it keeps the dialog at 500 by 400,
// growing only when the selector needs more room.
class MidiSettingsContent : public juce::Component
{
public:
    explicit MidiSettingsContent (juce::AudioDeviceManager& deviceManager);
    ~MidiSettingsContent() override;

    juce::AudioDeviceSelectorComponent& getSelector() noexcept { return selector; }

    // The dialog's background, behind the selector.
    static juce::Colour backgroundColour() { return juce::Colours::azure; }

    static constexpr int width = 500;
    static constexpr int minimumHeight = 400;

private:
    void childBoundsChanged (juce::Component* child) override;

    juce::LookAndFeel_V4 look;
    juce::AudioDeviceSelectorComponent selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiSettingsContent)
};
