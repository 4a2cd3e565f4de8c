// The engine on its real worker thread with its real 40 ms waits, the
// instrument answering from a thread of its own, and Cancel as the progress
// window does it: stopThread with 10 seconds' grace.

#include "EngineTransport.h"

#include <gtest/gtest.h>

using enginetest::FirmwareFile;
using enginetest::RealTimeInstrument;
using sim::Bytes;
using sim::Instrument;

namespace
{
struct Threaded
{
    explicit Threaded (sim::Script script, const Bytes& file)
        : display ((enginetest::ensureDisplay(), true))
        , instrument (panel, std::move (script))
        , firmware (file)
        , task (deviceManager, firmware.file(), &panel, instrument.link())
    {
    }

    bool display;
    UIComponent panel;
    juce::AudioDeviceManager deviceManager;
    RealTimeInstrument instrument;
    FirmwareFile firmware;
    UpdateThreadTask task;
};

double msSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST (ThreadedTransfer, GoodTransferWithRealWaits)
{
    constexpr int n = 8;
    sim::Script script;
    script.connectDelayMs = 100;

    for (int k = 0; k < n; ++k)
        script.packets[k].delayMs = (k * 13) % 70; // some within one pause, some across two

    const auto file = Instrument::firmware (n);
    Threaded t (script, file);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    t.task.startThread();
    ASSERT_TRUE (t.task.waitForThreadToExit (20000));

    EXPECT_EQ (t.task.getErrorMessage(), "");
    EXPECT_DOUBLE_EQ (t.task.getProgress(), (290.0 * n - 1) / (290.0 * n));

    const auto received = t.instrument.instrument.received();
    ASSERT_EQ (received.size(), (std::size_t) n + 1);
    EXPECT_EQ (received[0], Instrument::connectRequest());

    for (int k = 0; k < n; ++k)
        EXPECT_EQ (received[(std::size_t) k + 1], Bytes (file.begin() + 290 * k, file.begin() + 290 * (k + 1))) << "packet " << k;

    // Every answer is seen within a pause and a poll of its arrival.
    EXPECT_LT (msSince (start), 100 + n * 70 + (n + 1) * 40 + 2000);
}

TEST (ThreadedTransfer, CancelEndsTheWaitAtOnce)
{
    struct Case
    {
        const char* name;
        bool answerConnect;
        int messagesBeforeCancel;
        const char* error;
    };

    const Case cases[] = {
        {"during the handshake", false, 1, "Connection failed"},
        {"during the first packet's 60 s wait", true, 2, "Timed out waiting for retry response"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.answerConnect = c.answerConnect;
        script.packets[0].silent = true;
        Threaded t (script, Instrument::firmware (2));

        t.task.startThread();
        ASSERT_TRUE (t.instrument.waitForMessages (c.messagesBeforeCancel, 5000));
        juce::Thread::sleep (150); // a few polls into the wait

        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (t.task.stopThread (10000));
        EXPECT_LT (msSince (start), 1000.0); // the pause ends at once; no forced kill

        EXPECT_EQ (t.task.getErrorMessage(), c.error);
        EXPECT_EQ (t.instrument.instrument.received().size(), (std::size_t) c.messagesBeforeCancel);
    }
}

// A task destroyed while its worker still waits must stop the worker before
// anything that the worker uses is gone. The pause here holds the only
// reference to a heap object, so a worker that outlives the task's members
// touches freed memory (which the sanitizer build reports).
TEST (ThreadedTransfer, DestroyingARunningTaskStopsItsWorkerFirst)
{
    enginetest::ensureDisplay();
    UIComponent panel;
    juce::AudioDeviceManager deviceManager;
    sim::Script script;
    script.answerConnect = false;
    RealTimeInstrument instrument (panel, script);
    FirmwareFile firmware (Instrument::firmware (1));

    auto link = instrument.link();
    link.pause = [pausesTaken = std::make_shared<std::atomic<int>> (0)] (int ms)
    {
        juce::Thread::sleep (ms);
        pausesTaken->fetch_add (1);
    };

    auto task = std::make_unique<UpdateThreadTask> (deviceManager, firmware.file(), &panel, std::move (link));
    task->startThread();
    ASSERT_TRUE (instrument.waitForMessages (1, 5000));
    juce::Thread::sleep (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    task.reset();
    EXPECT_LT (msSince (start), 1000.0);
    EXPECT_EQ (instrument.instrument.received().size(), 1u);
}
