#include <gtest/gtest.h>

#include "app/InstrumentPorts.h"

#include <vector>

namespace
{
struct Port
{
    const char* name;
    const char* identifier;
};

// One start of the program: the platform's input and output port lists, and
// the identifiers that the panel must open (empty: open nothing).
struct PortCase
{
    const char* label;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    const char* expectedInput;
    const char* expectedOutput;
};

void PrintTo (const PortCase& c, std::ostream* os)
{
    *os << c.label;
}

juce::Array<juce::MidiDeviceInfo> toInfos (const std::vector<Port>& ports)
{
    juce::Array<juce::MidiDeviceInfo> infos;

    for (const auto& port : ports)
        infos.add (juce::MidiDeviceInfo (port.name, port.identifier));

    return infos;
}

const PortCase portCases[] = {
    {"no ports at all", {}, {}, "", ""},
    {"other ports only", {{"Midi Through Port-0", "14:0"}}, {{"Midi Through Port-0", "14:0"}}, "", ""},
    {"input only", {{"Midi Through Port-0", "14:0"}, {"Korvanta12", "24:0"}}, {}, "24:0", ""},
    {"output only", {}, {{"Korvanta12", "24:1"}}, "", "24:1"},
    {"input and output", {{"Korvanta12", "24:0"}}, {{"Korvanta12", "24:1"}}, "24:0", "24:1"},
    {"case variant only", {{"KORVANTA12", "24:0"}}, {{"korvanta12", "24:1"}}, "", ""},
    {"variant before exact", {{"KORVANTA12", "24:0"}, {"Korvanta12", "28:0"}}, {{"korvanta12", "24:1"}, {"Korvanta12", "28:1"}}, "28:0", "28:1"},
    {"exact before variant", {{"Korvanta12", "24:0"}, {"KORVANTA12", "28:0"}}, {{"Korvanta12", "24:1"}, {"KorVanta12", "28:1"}}, "24:0", "24:1"},
    {"two exact: the first", {{"Korvanta12", "24:0"}, {"Korvanta12", "28:0"}}, {{"Korvanta12", "24:1"}, {"Korvanta12", "28:1"}}, "24:0", "24:1"},
    {"names that only contain it", {{"Korvanta12 MIDI 1", "24:0"}, {"USB Korvanta12", "28:0"}}, {{"Korvanta12 MIDI 1", "24:1"}, {"Korvanta12 ", "28:1"}}, "", ""},
    {"contains before exact", {{"Korvanta12 MIDI 1", "24:0"}, {"Korvanta12", "28:0"}}, {{"Korvanta12 MIDI 1", "24:1"}, {"Korvanta12", "28:1"}}, "28:0", "28:1"},
};

class PortChoice : public ::testing::TestWithParam<PortCase>
{
};
} // namespace

TEST_P (PortChoice, OpensOnlyThePortNamedExactlyKorvanta12)
{
    const auto& c = GetParam();
    EXPECT_EQ (InstrumentPorts::choosePort (toInfos (c.inputs)), juce::String (c.expectedInput));
    EXPECT_EQ (InstrumentPorts::choosePort (toInfos (c.outputs)), juce::String (c.expectedOutput));
}

INSTANTIATE_TEST_SUITE_P (Table, PortChoice, ::testing::ValuesIn (portCases), [] (const auto& info)
    {
    auto name = juce::String (info.param.label).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
    return name.replaceCharacter (' ', '_').toStdString(); });
