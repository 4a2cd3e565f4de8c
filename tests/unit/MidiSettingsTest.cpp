// What the "MIDI Settings" dialog shows: the device selector in an area of
// 500 by 400 that grows with it, and every text in it readable on the
// dialog's azure, measured as contrast ratios (at least 4.5 to 1).
#include <gtest/gtest.h>

#include "app/MidiSettings.h"

#include <cmath>
#include <functional>
#include <vector>

namespace
{
double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 value)
    {
        const auto s = value / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };

    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// The contrast ratio of a text colour, drawn over a ground, against it.
double contrast (juce::Colour text, juce::Colour ground)
{
    const auto a = luminance (ground.overlaidWith (text));
    const auto b = luminance (ground);
    return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05);
}

// The labels that name the selector's fields: the selector's own children
// (a combo box holds a label of its own for the text it shows).
std::vector<juce::Label*> fieldLabels (juce::Component& selector)
{
    std::vector<juce::Label*> labels;

    for (auto* child : selector.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isVisible())
            labels.push_back (label);

    return labels;
}

template <typename Type>
std::vector<Type*> findAll (juce::Component& root)
{
    std::vector<Type*> found;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* match = dynamic_cast<Type*> (child))
                found.push_back (match);

            visit (*child);
        }
    };
    visit (root);
    return found;
}

// The dialog's client area as the window draws it: azure, then the content.
juce::Image render (MidiSettingsContent& content)
{
    juce::Image image (juce::Image::RGB, content.getWidth(), content.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (MidiSettingsContent::backgroundColour());
    content.paintEntireComponent (g, false);
    return image;
}

struct SettingsFixture : ::testing::Test
{
    SettingsFixture()
    {
        EXPECT_TRUE (devices.initialise (0, 0, nullptr, true, juce::String(), nullptr).isEmpty());
    }

    juce::AudioDeviceManager devices;
};

using MidiSettingsLayout = SettingsFixture;
using MidiSettingsColours = SettingsFixture;
} // namespace

TEST_F (MidiSettingsLayout, SelectorStandsAtTheTopOfA500By400Area)
{
    MidiSettingsContent content (devices);
    auto& selector = content.getSelector();

    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 500, 400));
    EXPECT_EQ (selector.getParentComponent(), &content);
    EXPECT_EQ (selector.getPosition(), juce::Point<int> (0, 0));
    EXPECT_EQ (selector.getWidth(), 500);
    EXPECT_GT (selector.getHeight(), 0);
    EXPECT_LE (selector.getHeight(), 400);

    // The options: a list of MIDI inputs and a choice of output, each with
    // its label, and no audio channel lists.
    EXPECT_EQ (findAll<juce::ListBox> (selector).size(), 1u);
    EXPECT_EQ (findAll<juce::ComboBox> (selector).size(), 1u);

    juce::StringArray labels;

    for (auto* label : fieldLabels (selector))
        labels.add (label->getText());

    labels.sort (false);
    EXPECT_EQ (labels.joinIntoString ("|"), "Active MIDI inputs:|MIDI Output:");
}

TEST_F (MidiSettingsLayout, AreaGrowsWithASelectorThatNeedsMoreRoomAndShrinksBackTo400)
{
    MidiSettingsContent content (devices);
    auto& selector = content.getSelector();

    // Taller rows make the selector lay itself out taller than 400.
    selector.setItemHeight (200);
    ASSERT_GT (selector.getHeight(), 400);
    EXPECT_EQ (content.getHeight(), selector.getBottom());
    EXPECT_EQ (content.getWidth(), 500);

    selector.setItemHeight (24);
    EXPECT_LE (selector.getHeight(), 400);
    EXPECT_EQ (content.getHeight(), 400);
}

TEST_F (MidiSettingsColours, LabelsAreDrawnReadablyOnTheAzure)
{
    MidiSettingsContent content (devices);
    const auto image = render (content);
    const auto azure = MidiSettingsContent::backgroundColour();
    int labelsSeen = 0;

    for (auto* label : fieldLabels (content.getSelector()))
    {
        ++labelsSeen;
        const auto area = content.getLocalArea (label->getParentComponent(), label->getBounds());
        ASSERT_TRUE (content.getLocalBounds().contains (area)) << label->getText();

        // The strongest ink is the text's own colour, where a stroke covers
        // a whole pixel; and there is enough ink for the whole text.
        double strongest = 1.0;
        int inked = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto ratio = contrast (image.getPixelAt (x, y), azure);
                strongest = std::max (strongest, ratio);
                inked += ratio >= 3.0 ? 1 : 0;
            }
        }

        EXPECT_GE (strongest, 4.5) << label->getText();
        EXPECT_GT (inked, 30) << label->getText();
        EXPECT_GE (contrast (label->findColour (juce::Label::textColourId), azure), 4.5) << label->getText();
    }

    EXPECT_EQ (labelsSeen, 2);
}

TEST_F (MidiSettingsColours, EveryOtherTextStandsOutFromItsGround)
{
    MidiSettingsContent content (devices);
    auto& selector = content.getSelector();
    auto* list = findAll<juce::ListBox> (selector).at (0);
    auto* combo = findAll<juce::ComboBox> (selector).at (0);
    auto& comboLook = combo->getLookAndFeel();

    struct Text
    {
        const char* what;
        juce::Colour text, ground;
    };

    const auto listText = list->findColour (juce::ListBox::textColourId);
    const auto listGround = list->findColour (juce::ListBox::backgroundColourId);

    const Text texts[] = {
        {"MIDI input entry", listText, listGround},
        // The selector draws the inputs that are off at 60 % of the colour.
        {"MIDI input entry that is off", listText.withMultipliedAlpha (0.6f), listGround},
        {"MIDI output shown", combo->findColour (juce::ComboBox::textColourId), combo->findColour (juce::ComboBox::backgroundColourId)},
        {"MIDI output in the open list", comboLook.findColour (juce::PopupMenu::textColourId), comboLook.findColour (juce::PopupMenu::backgroundColourId)},
        {"MIDI output under the pointer", comboLook.findColour (juce::PopupMenu::highlightedTextColourId), comboLook.findColour (juce::PopupMenu::highlightedBackgroundColourId)},
        {"button for the advanced options", selector.findColour (juce::TextButton::textColourOffId), selector.findColour (juce::TextButton::buttonColourId)},
    };

    for (const auto& t : texts)
    {
        ASSERT_TRUE (t.ground.isOpaque()) << t.what;
        EXPECT_GE (contrast (t.text, t.ground), 4.5) << t.what << ": " << t.text.toString() << " on " << t.ground.toString();
    }
}
