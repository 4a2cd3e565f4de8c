// The engine on its real worker thread with its real 40 ms waits, the
// instrument answering from a thread of its own, and Cancel as the progress
// window does it: stopThread with 10 seconds' grace.

#include "EngineTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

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

// The pause between two polls is a wait that a stop request ends at once,
// not a sleep: a stop that comes early in a 40 ms pause ends the worker
// within a few milliseconds. The polls follow the packet 40 ms apart, so a
// stop aimed 10 ms after a pause began leaves 30 ms of it; a trial whose stop
// came off that mark (the test thread was late) is repeated.
TEST (ThreadedTransfer, StopRequestCutsThePauseShort)
{
    int judged = 0;

    for (int trial = 0; trial < 10 && judged < 3; ++trial)
    {
        SCOPED_TRACE ("trial " + std::to_string (trial));
        enginetest::ensureDisplay();
        UIComponent panel;
        juce::AudioDeviceManager deviceManager;
        sim::Script script;
        script.packets[0].silent = true; // sequence 00: a 60 s wait
        RealTimeInstrument instrument (panel, script);
        FirmwareFile firmware (Instrument::packet (0));

        // Only the send is watched; the pause stays the task's own.
        std::atomic<double> packetSentMs{0.0};
        auto link = instrument.link();
        auto send = link.send;
        link.send = [&] (const juce::MidiMessage& m)
        {
            if (m.getRawDataSize() == 290)
                packetSentMs = juce::Time::getMillisecondCounterHiRes();

            send (m);
        };
        UpdateThreadTask task (deviceManager, firmware.file(), &panel, link);

        task.startThread();
        ASSERT_TRUE (instrument.waitForMessages (2, 5000));

        // 10 ms into the fourth pause.
        const auto aim = packetSentMs + 3 * 40.0 + 10.0;

        while (juce::Time::getMillisecondCounterHiRes() < aim)
            juce::Thread::sleep (1);

        const auto stopMs = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (task.stopThread (10000));
        const auto tookMs = msSince (stopMs);

        EXPECT_EQ (task.getErrorMessage(), "Timed out waiting for retry response");

        const auto intoPause = std::fmod (stopMs - packetSentMs, 40.0);

        if (intoPause < 5.0 || intoPause > 20.0)
            continue; // too near a poll to tell a wait from a sleep

        ++judged;
        EXPECT_LT (tookMs, 15.0) << "stopped " << intoPause << " ms into a pause";
    }

    EXPECT_EQ (judged, 3) << "the test thread never stopped the worker early in a pause";
}
