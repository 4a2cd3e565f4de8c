#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// The instrument's MIDI ports are found by name. A port list is searched for
// the name without regard to case, but only a port of exactly that name is
// opened: the first one in the platform's order.
namespace InstrumentPorts
{
constexpr const char* portName = "Korvanta12";

// The identifier of the port to open, or an empty string when there is none.
juce::String choosePort (const juce::Array<juce::MidiDeviceInfo>& ports);
} // namespace InstrumentPorts
