// The signals that ask the program to quit (SIGINT, SIGTERM, SIGHUP): each
// counts as a quit under way the moment it arrives, before the message loop
// has taken it, and then reaches the loop as a request to quit. What they
// change belongs to the whole process, so each case runs in a process of its
// own.
#include <gtest/gtest.h>

#include "app/QuitRequests.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace
{
class QuitSignals : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");
    }
};

// Runs the message loop until requestQuit has been called, or for at most
// five seconds; true when it was called.
bool loopTakesTheRequest (const bool& requested)
{
    for (int i = 0; i < 250 && !requested; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return requested;
}

void quitBySignal (int signal)
{
    bool requested = false;
    QuitRequests::watchSignals ([&]
        { requested = true; });

    if (QuitRequests::underWay())
        std::_Exit (2);

    std::raise (signal);

    // Before the loop has run at all.
    if (!QuitRequests::underWay())
        std::_Exit (3);

    std::_Exit (loopTakesTheRequest (requested) ? 0 : 4);
}

void secondSignal (int signal)
{
    bool requested = false;
    QuitRequests::watchSignals ([&]
        { requested = true; });
    std::raise (signal);

    if (!loopTakesTheRequest (requested))
        std::_Exit (4);

    std::raise (signal);
    std::_Exit (0);
}

// A program that the utility starts (the desktop's file dialog) gets the quit
// signals as any program does: they are not held back in it.
void childGetsTheSignals (int signal)
{
    QuitRequests::watchSignals ([] {});

    juce::ChildProcess child;

    if (!child.start (juce::StringArray{"cat", "/proc/self/status"}))
        std::_Exit (5);

    const auto status = child.readAllProcessOutput();
    const auto blocked = status.fromFirstOccurrenceOf ("SigBlk:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();

    if (blocked.isEmpty())
        std::_Exit (6);

    const auto mask = (juce::uint64) blocked.getHexValue64();
    std::_Exit ((mask & (1ull << (signal - 1))) == 0 ? 0 : 7);
}

void signalWhileEnding (int signal)
{
    QuitRequests::watchSignals ([] {});
    QuitRequests::stopWatchingSignals();
    std::raise (signal);
    std::_Exit (QuitRequests::underWay() ? 0 : 2);
}
} // namespace

TEST_P (QuitSignals, IsUnderWayAtOnceAndReachesTheLoopAsARequestToQuit)
{
    EXPECT_EXIT (quitBySignal (GetParam()), ::testing::ExitedWithCode (0), "");
}

TEST_P (QuitSignals, ASecondOneAfterTheLoopTookTheFirstEndsTheProcessAtOnce)
{
    EXPECT_EXIT (secondSignal (GetParam()), ::testing::KilledBySignal (GetParam()), "");
}

TEST_P (QuitSignals, ReachesAProgramStartedFromHere)
{
    EXPECT_EXIT (childGetsTheSignals (GetParam()), ::testing::ExitedWithCode (0), "");
}

TEST_P (QuitSignals, WhileTheProgramEndsIsOnlyNoted)
{
    EXPECT_EXIT (signalWhileEnding (GetParam()), ::testing::ExitedWithCode (0), "");
}

namespace
{
std::string signalName (const ::testing::TestParamInfo<int>& param)
{
    if (param.param == SIGINT)
        return "INT";

    return param.param == SIGTERM ? "TERM" : "HUP";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Each, QuitSignals, ::testing::Values (SIGINT, SIGTERM, SIGHUP), signalName);

namespace
{
void hangUpUnderNohup()
{
    std::signal (SIGHUP, SIG_IGN);
    QuitRequests::watchSignals ([] {});
    std::raise (SIGHUP);
    std::_Exit (QuitRequests::underWay() ? 2 : 0);
}
} // namespace

TEST (QuitSignalsIgnored, AHangUpIgnoredFromTheStartStaysIgnored)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (hangUpUnderNohup(), ::testing::ExitedWithCode (0), "");
}
