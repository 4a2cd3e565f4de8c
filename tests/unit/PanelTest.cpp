// The updater panel on the message thread: what its constructor builds,
// where the widgets stand, what it paints, which clicks it answers, how it
// turns the field's text into the firmware file, and the failure alert's text.
#include <gtest/gtest.h>

#include "PanelTestAccess.h"

#include <vector>

namespace
{
using Access = UIComponentTestAccess;

const juce::Rectangle<int> captionBox (16, 5, 96, 30);
const juce::Colour background (0xff383737);

// Installs a translation for as long as it lives.
struct ScopedTranslation
{
    explicit ScopedTranslation (const juce::String& mappings)
    {
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("language: Test\n" + mappings, false));
    }

    ~ScopedTranslation() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};

// The panel's own painting, without its widgets, on a transparent image.
juce::Image paintPanelOnly (UIComponent& panel)
{
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

bool isWhitish (juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
}

// Every pixel of the image that differs from the background.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    juce::Rectangle<int> ink;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({x, y, 1, 1});

    return ink;
}

int countOpaqueFailures (const juce::Image& image)
{
    int failures = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            failures += image.getPixelAt (x, y).getAlpha() != 255 ? 1 : 0;

    return failures;
}

int countWhitishOutside (const juce::Image& image, juce::Rectangle<int> band, juce::Rectangle<int> allowed)
{
    int count = 0;

    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            if (!allowed.contains (x, y) && isWhitish (image.getPixelAt (x, y)))
                ++count;

    return count;
}

int countWhitishInside (const juce::Image& image, juce::Rectangle<int> area)
{
    return countWhitishOutside (image, area, {});
}

struct Placement
{
    const char* what;
    juce::Rectangle<int> bounds;
};

std::vector<Placement> placements (UIComponent& panel)
{
    return {{"field", Access::field (panel).getBounds()},
        {"Browse", Access::browse (panel).getBounds()},
        {"Upload", Access::upload (panel).getBounds()},
        {"MIDI Device", Access::midiDevice (panel).getBounds()}};
}

void expectFixedLayout (UIComponent& panel, const juce::String& context)
{
    const juce::Rectangle<int> expected[] = {{16, 40, 336, 24}, {272, 72, 80, 32}, {248, 128, 104, 32}, {32, 128, 88, 32}};
    const auto placed = placements (panel);

    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ (placed[i].bounds, expected[i]) << placed[i].what << " " << context;
}
} // namespace

// ---------------------------------------------------------------------------
// Construction

TEST (PanelConstruction, BuildsTheFourWidgetsInOrderWithTheirTexts)
{
    UIComponent panel;
    ASSERT_EQ (panel.getNumChildComponents(), 4);

    auto* field = dynamic_cast<juce::TextEditor*> (panel.getChildComponent (0));
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field, &Access::field (panel));

    struct Expected
    {
        juce::TextButton* member;
        const char* text;
    };

    const Expected buttons[] = {{&Access::browse (panel), "Browse"},
        {&Access::upload (panel), "Upload"},
        {&Access::midiDevice (panel), "MIDI Device"}};

    for (int i = 0; i < 3; ++i)
    {
        auto* child = dynamic_cast<juce::TextButton*> (panel.getChildComponent (i + 1));
        ASSERT_NE (child, nullptr) << "child " << i + 1;
        EXPECT_EQ (child, buttons[i].member) << buttons[i].text;
        EXPECT_EQ (child->getButtonText(), buttons[i].text);
    }

    for (auto* child : panel.getChildren())
        EXPECT_TRUE (child->isVisible()) << child->getName();
}

TEST (PanelConstruction, FieldIsAnEmptyEditableSingleLine)
{
    UIComponent panel;
    auto& field = Access::field (panel);

    EXPECT_TRUE (field.getText().isEmpty());
    EXPECT_FALSE (field.isMultiLine());
    EXPECT_FALSE (field.isReadOnly());
    EXPECT_FALSE (field.getReturnKeyStartsNewLine());
    EXPECT_TRUE (field.isCaretVisible());
    EXPECT_TRUE (field.isPopupMenuEnabled());
    EXPECT_EQ (field.getPasswordCharacter(), 0u);
}

TEST (PanelConstruction, OnlyUploadStartsDisabled)
{
    UIComponent panel;
    EXPECT_TRUE (Access::browse (panel).isEnabled());
    EXPECT_FALSE (Access::upload (panel).isEnabled());
    EXPECT_TRUE (Access::midiDevice (panel).isEnabled());
}

TEST (PanelConstruction, Is400By200WithWidgetsPlacedWhenTheConstructorReturns)
{
    UIComponent panel;
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 400, 200));
    expectFixedLayout (panel, "after construction");
}

TEST (PanelConstruction, WithoutPortsOpensNoInputAndNoOutput)
{
    ASSERT_TRUE (juce::MidiInput::getAvailableDevices().isEmpty()) << "this test assumes a machine without MIDI ports";
    ASSERT_TRUE (juce::MidiOutput::getAvailableDevices().isEmpty()) << "this test assumes a machine without MIDI ports";

    UIComponent panel;
    auto& devices = Access::devices (panel);
    EXPECT_EQ (devices.getDefaultMidiOutput(), nullptr);
    EXPECT_TRUE (devices.getDefaultMidiOutputIdentifier().isEmpty());
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr);
}

TEST (PanelConstruction, ButtonTextsAndCaptionGoThroughTranslation)
{
    const ScopedTranslation translation ("\"Browse\" = \"Durchsuchen\"\n"
                                         "\"Upload\" = \"Hochladen\"\n"
                                         "\"MIDI Device\" = \"MIDI-Geraet\"\n");
    UIComponent panel;
    EXPECT_EQ (Access::browse (panel).getButtonText(), "Durchsuchen");
    EXPECT_EQ (Access::upload (panel).getButtonText(), "Hochladen");
    EXPECT_EQ (Access::midiDevice (panel).getButtonText(), "MIDI-Geraet");
}

// ---------------------------------------------------------------------------
// Layout

TEST (PanelLayout, BoundsAreTheSameAtEverySize)
{
    UIComponent panel;
    const juce::Point<int> sizes[] = {{0, 0}, {100, 50}, {399, 201}, {1200, 900}, {400, 200}, {1, 1000}};

    for (auto size : sizes)
    {
        panel.setSize (size.x, size.y);
        ASSERT_EQ (panel.getWidth(), size.x);
        expectFixedLayout (panel, "at " + size.toString());
    }
}

TEST (PanelLayout, RepeatedResizedKeepsEveryWidgetInPlace)
{
    UIComponent panel;
    panel.setSize (640, 480);

    for (int i = 0; i < 3; ++i)
    {
        panel.resized();
        expectFixedLayout (panel, "after call " + juce::String (i + 1));
    }
}

TEST (PanelLayout, NoWidgetCoversTheCaption)
{
    UIComponent panel;

    for (const auto& placed : placements (panel))
        EXPECT_FALSE (placed.bounds.intersects (captionBox)) << placed.what;
}

// ---------------------------------------------------------------------------
// Painting

TEST (PanelPainting, FillsEverythingOutsideTheCaptionWithOpaqueDarkGrey)
{
    UIComponent panel;
    const auto image = paintPanelOnly (panel);

    EXPECT_EQ (countOpaqueFailures (image), 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!captionBox.contains (x, y) && image.getPixelAt (x, y) != background)
                FAIL() << "pixel " << x << "," << y << " is " << image.getPixelAt (x, y).toString();
}

TEST (PanelPainting, CaptionIsWhiteAndCentredInItsBox)
{
    UIComponent panel;
    const auto image = paintPanelOnly (panel);
    const auto ink = inkBounds (image);

    EXPECT_GT (countWhitishInside (image, captionBox), 20);
    EXPECT_TRUE (captionBox.contains (ink)) << ink.toString();
    EXPECT_NEAR (ink.getX() + ink.getWidth() / 2.0, 64.0, 2.0) << ink.toString();
    EXPECT_NEAR (ink.getY() + ink.getHeight() / 2.0, 20.0, 3.0) << ink.toString();
    // "Updater File" at 15 pixels is far wider than a few glyphs: the whole
    // caption is there, not cut.
    EXPECT_GT (ink.getWidth(), 60) << ink.toString();
}

TEST (PanelPainting, WholePanelWithWidgetsIsOpaqueAndKeepsItsCaption)
{
    UIComponent panel;
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 400);
    ASSERT_EQ (image.getHeight(), 200);

    EXPECT_EQ (countOpaqueFailures (image), 0);

    // Points that no widget covers.
    const juce::Point<int> bare[] = {{0, 0}, {399, 0}, {0, 199}, {399, 199}, {5, 100}, {200, 100}, {380, 50}, {200, 180}, {200, 20}, {14, 20}};

    for (auto p : bare)
        EXPECT_EQ (image.getPixelAt (p.x, p.y), background) << p.toString();

    // The band above the field holds nothing white but the caption.
    EXPECT_GT (countWhitishInside (image, captionBox), 20);
    EXPECT_EQ (countWhitishOutside (image, {0, 0, 400, 40}, captionBox), 0);
}

TEST (PanelPainting, TooLongCaptionStaysInsideItsBox)
{
    const ScopedTranslation translation ("\"Updater File\" = \"Datei fuer die Aktualisierung der Firmware des Instruments\"\n");
    UIComponent panel;
    const auto image = paintPanelOnly (panel);
    const auto ink = inkBounds (image);

    EXPECT_GT (countWhitishInside (image, captionBox), 20);
    EXPECT_TRUE (captionBox.contains (ink)) << ink.toString();
    // Cut to the box, not shrunk into its middle.
    EXPECT_GT (ink.getWidth(), 80) << ink.toString();
}

// A caption of capitals only: had it been cut without an ellipsis, its last
// ink would be the stem of a capital, as tall as the text.
TEST (PanelPainting, CutCaptionEndsWithAnEllipsis)
{
    const ScopedTranslation translation ("\"Updater File\" = \"HHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\"\n");
    UIComponent panel;
    const auto image = paintPanelOnly (panel);
    const auto ink = inkBounds (image);
    ASSERT_TRUE (captionBox.contains (ink)) << ink.toString();

    juce::Rectangle<int> tail;

    for (int x = ink.getRight() - 6; x < ink.getRight(); ++x)
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            if (image.getPixelAt (x, y) != background)
                tail = tail.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : tail.getUnion ({x, y, 1, 1});

    EXPECT_GE (ink.getHeight(), 9) << ink.toString();
    EXPECT_LE (tail.getHeight(), 4) << "tail " << tail.toString() << " of " << ink.toString();
    EXPECT_NEAR (tail.getBottom(), ink.getBottom(), 1) << "tail " << tail.toString() << " of " << ink.toString();
}

// ---------------------------------------------------------------------------
// Dispatch

TEST (PanelDispatch, ClickFromAnyOtherButtonDoesNothing)
{
    UIComponent panel;
    Access::field (panel).setText ("/tmp/firmware.syx");

    // A stranger looks like one of the panel's buttons in name and text:
    // only identity counts.
    juce::TextButton lookalikes[] = {juce::TextButton ("new button"), juce::TextButton ("new button"), juce::TextButton ("new button"), juce::TextButton ("other")};
    lookalikes[0].setButtonText ("Browse");
    lookalikes[1].setButtonText ("Upload");
    lookalikes[2].setButtonText ("MIDI Device");

    std::vector<juce::Button*> strangers{nullptr};

    for (auto& b : lookalikes)
        strangers.push_back (&b);

    for (auto* stranger : strangers)
    {
        panel.buttonClicked (stranger);

        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
        EXPECT_EQ (Access::field (panel).getText(), "/tmp/firmware.syx");
        EXPECT_FALSE (Access::upload (panel).isEnabled());
        EXPECT_EQ (panel.getNumChildComponents(), 4);
    }
}

// ---------------------------------------------------------------------------
// Path rule

TEST (PanelPathRule, FieldTextBecomesTheFileAsItStands)
{
    const auto tempDir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("korvanta-panel-cwd-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    ASSERT_TRUE (tempDir.createDirectory());
    const auto previousCwd = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (tempDir.setAsCurrentWorkingDirectory());
    const auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();

    struct PathCase
    {
        juce::String text;
        juce::String expected;
    };

    const PathCase cases[] = {
        {"", ""},
        {"/opt/fw/update.syx", "/opt/fw/update.syx"},
        {"update.syx", cwd + "/update.syx"},
        {"fw/update.syx", cwd + "/fw/update.syx"},
        {" update.syx ", cwd + "/ update.syx "},
        {" /opt/fw/update.syx", cwd + "/ /opt/fw/update.syx"},
        {"/opt/fw/update.syx ", "/opt/fw/update.syx "},
    };

    UIComponent panel;

    for (const auto& c : cases)
    {
        Access::field (panel).setText (c.text);
        EXPECT_EQ (Access::firmwareFile (panel).getFullPathName(), c.expected) << "text [" << c.text << "]";
    }

    previousCwd.setAsCurrentWorkingDirectory();
    tempDir.deleteRecursively();
}

// ---------------------------------------------------------------------------
// Failure alert

TEST (UploadErrorMessage, PutsTheEngineTextOnTheSecondLineUnchanged)
{
    const char* texts[] = {"Failed to open file",
        "No MIDI Output device",
        "Connection failed",
        "Failed to read from file ",
        "Failed to alloc buffer",
        "Bad Sysex Stream",
        "No firmware packets in file",
        "Cannot interpret packet",
        "Timed out waiting for retry response",
        "CRC Failed on Retry",
        "Failed to write packet data on retry",
        "Packet out of sequence on retry data ",
        "Unknown Error"};

    for (auto* text : texts)
        EXPECT_EQ (makeUploadErrorMessage (text), "Error Updating\n" + juce::String (text));
}
