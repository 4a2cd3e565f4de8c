#include "InstrumentPorts.h"

namespace InstrumentPorts
{
juce::String choosePort (const juce::Array<juce::MidiDeviceInfo>& ports)
{
    const auto nameMatches = [] (const juce::MidiDeviceInfo& info)
    { return info.name.equalsIgnoreCase (portName); };

    if (std::none_of (ports.begin(), ports.end(), nameMatches))
        return {};

    for (const auto& info : ports)
        if (info.name == portName)
            return info.identifier;

    return {};
}
} // namespace InstrumentPorts
