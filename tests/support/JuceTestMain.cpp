// GoogleTest entry point for tests that need JUCE's message manager.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The unit tests draw into images and open no window, yet JUCE connects
    // to an X display as soon as anything asks for the screens, and with
    // DISPLAY unset or empty it opens ":0", which may well be someone else's.
    // A name that cannot be parsed makes it open none.
    ::setenv ("DISPLAY", "unit-tests-have-no-display", 1);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
