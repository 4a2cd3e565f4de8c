// The engine on its real worker thread with its real 40 ms waits, the
// instrument answering from a thread of its own, and Cancel as the progress
// window does it: stopThread with 10 seconds' grace.
//
// The reply queue hands a poll only what came within about 0.74 s before it
// (32768 samples; see ReplyQueueTest), so an answer is lost, in the program
// as here, when the scheduler holds the worker back that long between two
// polls. These tests tell such a run from a fault by what the worker did, or
// stay clear of it: a run that cannot tell is tried again.

#include "EngineTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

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

// Each poll drains the queue between two things that the worker is seen to
// do: a send, or the start or end of a pause (its own wait, timed here). No
// two polls are further apart than the longest span of three such steps; a
// run in which that exceeded 600 ms could have lost an answer to the
// scheduler and is tried again.
TEST (ThreadedTransfer, GoodTransferWithRealWaits)
{
    constexpr int n = 8;
    sim::Script script;
    script.connectDelayMs = 100;

    for (int k = 0; k < n; ++k)
        script.packets[k].delayMs = (k * 13) % 70; // some within one pause, some across two

    const auto file = Instrument::firmware (n);
    int judged = 0;

    for (int attempt = 0; attempt < 3 && judged == 0; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt));
        enginetest::ensureDisplay();
        UIComponent panel;
        juce::AudioDeviceManager deviceManager;
        RealTimeInstrument instrument (panel, script);
        FirmwareFile firmware (file);

        std::vector<double> steps; // written by the worker only
        UpdateThreadTask* worker = nullptr;
        auto link = instrument.link();
        link.send = [&steps, send = link.send] (const juce::MidiMessage& m)
        {
            steps.push_back (juce::Time::getMillisecondCounterHiRes());
            send (m);
        };
        link.pause = [&steps, &worker] (int ms)
        {
            steps.push_back (juce::Time::getMillisecondCounterHiRes());
            worker->wait (ms);
            steps.push_back (juce::Time::getMillisecondCounterHiRes());
        };
        UpdateThreadTask task (deviceManager, firmware.file(), &panel, link);
        worker = &task;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        task.startThread();
        ASSERT_TRUE (task.waitForThreadToExit (60000));
        const auto tookMs = msSince (start);

        double longestMs = 0.0;

        for (std::size_t i = 0; i + 3 < steps.size(); ++i)
            longestMs = std::max (longestMs, steps[i + 3] - steps[i]);

        if (longestMs > 600.0)
            continue;

        ++judged;
        EXPECT_EQ (task.getErrorMessage(), "");
        EXPECT_DOUBLE_EQ (task.getProgress(), (290.0 * n - 1) / (290.0 * n));

        const auto received = instrument.instrument.received();
        ASSERT_EQ (received.size(), (std::size_t) n + 1);
        EXPECT_EQ (received[0], Instrument::connectRequest());

        for (int k = 0; k < n; ++k)
            EXPECT_EQ (received[(std::size_t) k + 1], Bytes (file.begin() + 290 * k, file.begin() + 290 * (k + 1))) << "packet " << k;

        // Every answer is seen within a pause or two of its arrival: about
        // a second in all. The bound leaves a loaded machine ten times that,
        // and still tells the real 40 ms pauses from pauses of a second or
        // more; the pause's exact length is pinned where no scheduler
        // interferes (the counted pauses of the other engine tests) and by
        // the program's own time-outs end to end.
        EXPECT_LT (tookMs, 100 + n * 70 + (n + 1) * 40 + 10000);
    }

    EXPECT_EQ (judged, 1) << "in every run the scheduler held the worker back for more than 600 ms";
}

// Cancel during a wait: the wait ends with its failure, and the answer that
// the instrument sends a few seconds later, still within the wait's limit,
// is never taken. A worker that went on waiting would take it and carry on
// (send the next message), whatever the scheduler did meanwhile.
TEST (ThreadedTransfer, CancelEndsTheWait)
{
    struct Case
    {
        const char* name;
        bool duringHandshake; // otherwise during the first packet's 60 s wait
        int messagesBeforeCancel;
        const char* error;
    };

    const Case cases[] = {
        {"during the handshake", true, 1, "Connection failed"},
        {"during the first packet's 60 s wait", false, 2, "Timed out waiting for retry response"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        // Late, and well within the handshake's 5 s and the packet's 60 s.
        if (c.duringHandshake)
            script.connectDelayMs = 3500;
        else
            script.packets[0].delayMs = 3500;

        bool waited = false;

        // The packet goes out once the handshake's reply, sent at once, has
        // been taken; a worker held back by the scheduler may lose it.
        for (int attempt = 0; attempt < 3 && !waited; ++attempt)
        {
            Threaded t (script, Instrument::firmware (2));

            t.task.startThread();

            if (!t.instrument.waitForMessages (c.messagesBeforeCancel, 8000))
                continue;

            waited = true;
            juce::Thread::sleep (150); // a few polls into the wait

            EXPECT_TRUE (t.task.stopThread (10000)); // no forced kill

            EXPECT_EQ (t.task.getErrorMessage(), c.error);
            EXPECT_EQ (t.instrument.instrument.received().size(), (std::size_t) c.messagesBeforeCancel);
        }

        EXPECT_TRUE (waited) << "the wait to cancel never began";
    }
}

// A task destroyed while its worker still waits must stop the worker before
// anything that the worker uses is gone. The pause here holds the only
// reference to a heap object, so a worker that outlives the task's members
// touches freed memory (which the sanitizer build reports). The connect reply
// comes late, within the handshake's limit: a destructor that waited for the
// worker without stopping it would let it take the reply and send a packet.
TEST (ThreadedTransfer, DestroyingARunningTaskStopsItsWorkerFirst)
{
    enginetest::ensureDisplay();
    UIComponent panel;
    juce::AudioDeviceManager deviceManager;
    sim::Script script;
    script.connectDelayMs = 3500;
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

    task.reset();
    EXPECT_EQ (instrument.instrument.received().size(), 1u);
}

// The pause between two polls is a wait that a stop request ends at once,
// not a sleep. The stop is aimed 5 ms after the packet went out, early in
// the first pause of its wait: a sleep would hold the worker for what is
// left of that pause, at least 20 ms when the stop came in its first 20 ms
// (the pause began after the packet went out, never before). A wait lets it
// go at once; passes when, in one of up to ten trials, the worker ended
// within half of what was left. A loaded machine may slow any one trial;
// a sleep is never that quick.
TEST (ThreadedTransfer, StopRequestCutsThePauseShort)
{
    juce::String trials;
    bool cutShort = false;

    for (int trial = 0; trial < 10 && !cutShort; ++trial)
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

        if (!instrument.waitForMessages (2, 8000))
        {
            trials << "no packet went out; ";
            continue;
        }

        const auto aim = packetSentMs + 5.0;

        while (juce::Time::getMillisecondCounterHiRes() < aim)
            juce::Thread::sleep (1);

        const auto stopMs = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (task.stopThread (10000));
        const auto tookMs = msSince (stopMs);

        EXPECT_EQ (task.getErrorMessage(), "Timed out waiting for retry response");

        const auto intoPause = stopMs - packetSentMs;
        trials << juce::String (intoPause, 1) << " ms into the pause, stopped in " << juce::String (tookMs, 1) << " ms; ";

        // Too near the pause's start (the worker may not have begun it) or
        // its end to tell a wait from a sleep.
        if (intoPause < 2.0 || intoPause > 20.0)
            continue;

        cutShort = tookMs < (40.0 - intoPause) / 2.0;
    }

    EXPECT_TRUE (cutShort) << "no stop ended the pause early: " << trials;
}
