// Fixed facts that nothing else reads back: what the application object says
// of itself, and how the panel draws its caption. The caption is compared,
// pixel for pixel, with the same text drawn in a chosen style; the styles
// close to the right one must all come out different, so that a caption of
// another size, weight, colour, place or justification is told apart. (The
// default typeface has no slanted face here: an italic caption would look
// the same, to the user as to this test.)
#include <gtest/gtest.h>

#include "app/UIComponent.h"
#include "app/VeskUpdaterApplication.h"

#include <functional>

namespace
{
const juce::Colour background (0xff383737);
const juce::Rectangle<int> captionBox (16, 5, 96, 30);

struct CaptionStyle
{
    float height = 15.0f;
    int styleFlags = juce::Font::plain;
    juce::Colour colour = juce::Colours::white;
    juce::Rectangle<int> box = captionBox;
    juce::Justification justification = juce::Justification::centred;
};

juce::Image blankPanelImage()
{
    juce::Image image (juce::Image::ARGB, 400, 200, true, juce::SoftwareImageType());
    juce::Graphics (image).fillAll (background);
    return image;
}

juce::Image paintedPanel()
{
    UIComponent panel;
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

juce::Image drawnCaption (const CaptionStyle& style)
{
    auto image = blankPanelImage();
    juce::Graphics g (image);
    g.setColour (style.colour);
    g.setFont (juce::Font (style.height, style.styleFlags));
    g.drawText ("Updater File", style.box, style.justification, true);
    return image;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

// "same" when the panel's caption is exactly the text drawn in that style,
// "different" otherwise. A style that draws nothing would make the
// comparison meaningless, and says so.
juce::String captionAgainst (const CaptionStyle& style)
{
    const auto reference = drawnCaption (style);

    if (differingPixels (reference, blankPanelImage()) == 0)
        return "the reference shows no text";

    return differingPixels (paintedPanel(), reference) == 0 ? "same" : "different";
}

// The application object as JUCE's start-up makes it; it must be the only
// one while it lives.
template <typename Read>
juce::String askApplication (Read read)
{
    const auto previousFactory = juce::JUCEApplicationBase::createInstance;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    juce::String answer;
    {
        VeskUpdaterApplication application;
        answer = read (application);
    }
    juce::JUCEApplicationBase::createInstance = previousFactory;
    return answer;
}

struct Fact
{
    const char* name;
    std::function<juce::String()> read;
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const Fact& fact)
{
    return out << fact.name;
}

CaptionStyle withHeight (float height)
{
    CaptionStyle style;
    style.height = height;
    return style;
}

CaptionStyle withFlags (int flags)
{
    CaptionStyle style;
    style.styleFlags = flags;
    return style;
}

CaptionStyle withColour (juce::Colour colour)
{
    CaptionStyle style;
    style.colour = colour;
    return style;
}

CaptionStyle withBox (juce::Rectangle<int> box)
{
    CaptionStyle style;
    style.box = box;
    return style;
}

CaptionStyle withJustification (juce::Justification justification)
{
    CaptionStyle style;
    style.justification = justification;
    return style;
}

const Fact facts[] = {
    {"ApplicationName", []
        { return askApplication ([] (auto& app)
              { return app.getApplicationName(); }); },
        "KorvantaUpdater"},
    {"ApplicationVersion", []
        { return askApplication ([] (auto& app)
              { return app.getApplicationVersion(); }); },
        "1.3.0"},
    {"MoreThanOneInstanceAllowed", []
        { return askApplication ([] (auto& app)
              { return juce::String (app.moreThanOneInstanceAllowed() ? "yes" : "no"); }); },
        "yes"},
    {"CaptionIsPlain15WhiteCentredInItsBox", []
        { return captionAgainst (CaptionStyle()); },
        "same"},
    {"CaptionIsNotHeight14", []
        { return captionAgainst (withHeight (14.0f)); },
        "different"},
    {"CaptionIsNotHeight16", []
        { return captionAgainst (withHeight (16.0f)); },
        "different"},
    {"CaptionIsNotBold", []
        { return captionAgainst (withFlags (juce::Font::bold)); },
        "different"},
    {"CaptionIsNotLightGrey", []
        { return captionAgainst (withColour (juce::Colours::lightgrey)); },
        "different"},
    {"CaptionIsNotLeftJustified", []
        { return captionAgainst (withJustification (juce::Justification::centredLeft)); },
        "different"},
    {"CaptionIsNotAtTheTopOfItsBox", []
        { return captionAgainst (withJustification (juce::Justification::centredTop)); },
        "different"},
    {"CaptionBoxIsNotOnePixelFurtherRight", []
        { return captionAgainst (withBox (captionBox.translated (1, 0))); },
        "different"},
    {"CaptionBoxIsNotOnePixelLower", []
        { return captionAgainst (withBox (captionBox.translated (0, 1))); },
        "different"},
};

struct FixedFacts : ::testing::TestWithParam<Fact>
{
};
} // namespace

TEST_P (FixedFacts, Hold)
{
    const auto& fact = GetParam();
    EXPECT_EQ (fact.read(), juce::String (fact.expected));
}

INSTANTIATE_TEST_SUITE_P (Application,
    FixedFacts,
    ::testing::ValuesIn (facts),
    [] (const ::testing::TestParamInfo<Fact>& paramInfo)
    { return std::string (paramInfo.param.name); });
