// Linked into every test program that needs no window: the unit tests, the
// fuzz target and the benchmark.
//
// With DISPLAY unset JUCE opens ":0.0", and that may be anybody's X server: a
// virtual display of a window test running beside, or a developer's desktop.
// A program attached to it fails with that server's errors and dies when it
// goes away. Before main runs, DISPLAY is pointed at a name that no server can
// have (it lacks the colon of every display name), so JUCE finds no display at
// all, as on a machine without one. Such programs give JUCE a virtual screen
// where they need one (enginetest::ensureDisplay).

#include <cstdlib>

namespace
{
[[maybe_unused]] const bool displayWithheld = []
{
    return ::setenv ("DISPLAY", "no-display-for-this-test", 1) == 0;
}();
} // namespace
