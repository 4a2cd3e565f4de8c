#include "MidiSettings.h"

MidiSettingsContent::MidiSettingsContent (juce::AudioDeviceManager& deviceManager)
    : selector (deviceManager, 0, 0, 0, 0, true, true, false, true)
{
    // The fields, lists and menus keep JUCE's dark scheme, light text on
    // dark ground like the main window's; the labels stand on the dialog's
    // azure, not on a field, and are drawn dark.
    look.setColour (juce::Label::textColourId, juce::Colours::black);

    selector.setLookAndFeel (&look);
    selector.setSize (width, minimumHeight);
    addAndMakeVisible (selector);
    setSize (width, juce::jmax (minimumHeight, selector.getBottom()));
}

MidiSettingsContent::~MidiSettingsContent()
{
    removeChildComponent (&selector);
    selector.setLookAndFeel (nullptr);
}

void MidiSettingsContent::childBoundsChanged (juce::Component* child)
{
    // The selector sets its own height to what it holds, from a list of
    // inputs that can grow while the dialog is open.
    if (child == &selector)
        setSize (width, juce::jmax (minimumHeight, selector.getBottom()));
}
