// What the program says of itself, held against what the build and the
// Windows resources say of the same program: the version and the name must be
// the same wherever they stand. And how the panel draws its caption: compared,
// pixel for pixel, with the same text drawn in the chosen style.
#include <gtest/gtest.h>

#include "app/UIComponent.h"
#include "app/VeskUpdaterApplication.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace
{
// What the application object answers, made as JUCE's start-up makes it; it
// must be the only one while it lives.
std::string askApplication (const juce::String (VeskUpdaterApplication::*question)())
{
    const auto previousFactory = juce::JUCEApplicationBase::createInstance;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    juce::String answer;
    {
        VeskUpdaterApplication application;
        answer = (application.*question)();
    }
    juce::JUCEApplicationBase::createInstance = previousFactory;
    return answer.toStdString();
}

// The Windows resource script, as written.
class ResourceScript
{
public:
    ResourceScript()
    {
        std::ifstream file (KORVANTA_RESOURCE_SCRIPT);
        std::stringstream contents;
        contents << file.rdbuf();
        text = contents.str();
    }

    // A string of the version block: VALUE "key", "value".
    std::string value (const std::string& key) const
    {
        std::smatch match;
        const std::regex pattern ("VALUE\\s+\"" + key + "\"\\s*,\\s*\"([^\"]*)\"");
        return std::regex_search (text, match, pattern) ? match[1].str() : "(no " + key + ")";
    }

    // The fixed part's file version, its four numbers with dots between.
    std::string fileVersion() const
    {
        std::smatch match;
        const std::regex pattern ("\\bFILEVERSION\\s+(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)");

        if (!std::regex_search (text, match, pattern))
            return "(no FILEVERSION)";

        return match[1].str() + "." + match[2].str() + "." + match[3].str() + "." + match[4].str();
    }

    std::string text;
};
} // namespace

// "1.3.0": in the CMake project, in the application target (which JUCE
// writes into its own bundle and version files), in the resource script's
// strings and in its fixed file version (as 1.3.0.0), and what the
// application object answers.
TEST (ProgramFacts, VersionIsTheSameEverywhere)
{
    const ResourceScript script;
    ASSERT_FALSE (script.text.empty()) << "cannot read " << KORVANTA_RESOURCE_SCRIPT;

    const auto version = askApplication (&VeskUpdaterApplication::getApplicationVersion);
    ASSERT_TRUE (std::regex_match (version, std::regex ("\\d+\\.\\d+\\.\\d+"))) << version;

    EXPECT_EQ (std::string (KORVANTA_PROJECT_VERSION), version) << "the CMake project's VERSION";
    EXPECT_EQ (std::string (KORVANTA_APP_TARGET_VERSION), version) << "the VERSION of juce_add_gui_app";
    EXPECT_EQ (script.value ("FileVersion"), version) << KORVANTA_RESOURCE_SCRIPT;
    EXPECT_EQ (script.value ("ProductVersion"), version) << KORVANTA_RESOURCE_SCRIPT;
    EXPECT_EQ (script.fileVersion(), version + ".0") << KORVANTA_RESOURCE_SCRIPT;
}

// "KorvantaUpdater": the main window's title (the application's name), the
// resource script's product name and file description, and the name the
// build gives the program's file.
TEST (ProgramFacts, NameIsTheSameEverywhere)
{
    const ResourceScript script;
    ASSERT_FALSE (script.text.empty()) << "cannot read " << KORVANTA_RESOURCE_SCRIPT;

    const auto name = askApplication (&VeskUpdaterApplication::getApplicationName);
    ASSERT_FALSE (name.empty());

    EXPECT_EQ (script.value ("ProductName"), name) << KORVANTA_RESOURCE_SCRIPT;
    EXPECT_EQ (script.value ("FileDescription"), name) << KORVANTA_RESOURCE_SCRIPT;
    EXPECT_EQ (std::string (KORVANTA_APP_PRODUCT_NAME), name) << "the PRODUCT_NAME of juce_add_gui_app";
}

// The caption "Updater File": plain, 15 pixels high, white, centred in the
// box at 16,5 of 96 by 30. Whatever face the machine's default typeface has,
// the panel must draw exactly what that style draws.
TEST (PanelCaption, IsPlain15WhiteCentredInItsBox)
{
    const juce::Colour background (0xff383737);

    UIComponent panel;
    juce::Image painted (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (painted);
        panel.paint (g);
    }

    juce::Image blank (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics (blank).fillAll (background);

    auto reference = blank.createCopy();
    {
        juce::Graphics g (reference);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (15.0f, juce::Font::plain));
        g.drawText ("Updater File", juce::Rectangle<int> (16, 5, 96, 30), juce::Justification::centred, true);
    }

    const auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return count;
    };

    ASSERT_GT (differingPixels (reference, blank), 0) << "the reference shows no text: the machine has no font";
    EXPECT_EQ (differingPixels (painted, reference), 0);
}
