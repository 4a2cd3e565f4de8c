#pragma once

#include "app/UIComponent.h"

// What the unit tests see of the panel beyond its public interface: the
// reply queue as the transfer drains it, the device manager and the path
// rule of the file field.
struct UIComponentTestAccess
{
    static juce::MidiMessageCollector& queue (UIComponent& panel) { return panel.midiCollector; }
    static juce::AudioDeviceManager& devices (UIComponent& panel) { return panel.deviceManager; }
    static juce::TextEditor& field (UIComponent& panel) { return *panel.fileEditor; }
    static juce::TextButton& browse (UIComponent& panel) { return *panel.browseButton; }
    static juce::TextButton& upload (UIComponent& panel) { return *panel.uploadButton; }
    static juce::TextButton& midiDevice (UIComponent& panel) { return *panel.midiDeviceButton; }
    static juce::File firmwareFile (const UIComponent& panel) { return panel.firmwareFile(); }
};
