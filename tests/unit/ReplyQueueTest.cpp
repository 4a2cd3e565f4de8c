// The panel's reply queue as the transfer relies on it: messages come in
// through the panel's MIDI handler and go out through the drain that the
// transfer's waits use.
#include <gtest/gtest.h>

#include "PanelTestAccess.h"
#include "transfer/UpdateProtocol.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Access = UIComponentTestAccess;

constexpr double sampleRate = 44100.0;
constexpr int samplesPerDrain = UpdateProtocol::samplesPerPoll; // what the transfer asks for on each poll

// A panel whose queue was just drained at a moment known to the microsecond,
// the resolution of the clock that the queue reads. Positions of the messages
// below count from that moment.
class ReplyQueue : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (drainAtKnownMoment()); }

    bool drainAtKnownMoment()
    {
        for (int attempt = 0; attempt < 100000; ++attempt)
        {
            juce::MidiBuffer scratch;
            const auto before = juce::Time::getHighResolutionTicks();
            queue().removeNextBlockOfMessages (scratch, samplesPerDrain);
            const auto after = juce::Time::getHighResolutionTicks();

            // Within a microsecond or two the position of a stamp is known to
            // a tenth of a sample, so half a sample from the edge is exact.
            if (after - before <= 2)
            {
                referenceMs = (double) (before + after) * 0.5 * 0.001;
                return true;
            }
        }

        return false;
    }

    juce::MidiMessageCollector& queue() { return Access::queue (panel); }

    // A message whose position in the queue is exactly `position`.
    juce::MidiMessage messageAt (int position, int id) const
    {
        auto message = juce::MidiMessage::noteOn (1, id, (juce::uint8) 100);
        const auto offset = position >= 0 ? position + 0.5 : position - 0.5;
        message.setTimeStamp (referenceMs * 0.001 + offset / sampleRate);
        return message;
    }

    void deliver (int position, int id) { panel.handleIncomingMidiMessage (nullptr, messageAt (position, id)); }

    // The ids that one drain of the transfer gets, in the order it gets them.
    std::vector<int> drain()
    {
        juce::MidiBuffer block;
        queue().removeNextBlockOfMessages (block, samplesPerDrain);

        std::vector<int> ids;

        for (const auto metadata : block)
            ids.push_back (metadata.getMessage().getNoteNumber());

        return ids;
    }

    double msSinceReference() const { return juce::Time::getMillisecondCounterHiRes() - referenceMs; }

    UIComponent panel;
    double referenceMs = 0.0;
};

using Ids = std::vector<int>;
} // namespace

TEST_F (ReplyQueue, SamePositionKeepsArrivalOrder)
{
    deliver (500, 1);
    deliver (500, 2);
    deliver (500, 3);
    deliver (100, 4);
    deliver (500, 5);
    deliver (0, 6);

    EXPECT_EQ (drain(), (Ids{6, 4, 1, 2, 3, 5}));
}

TEST_F (ReplyQueue, DrainEmptiesTheQueue)
{
    deliver (10, 1);
    deliver (20, 2);
    EXPECT_EQ (drain(), (Ids{1, 2}));
    EXPECT_EQ (drain(), Ids{});
}

// A new message more than one second after the reference removes what is
// more than one second older than it, but nothing stamped before the
// reference.
TEST_F (ReplyQueue, OneSecondPruningAtItsThreshold)
{
    struct Row
    {
        const char* label;
        int newPosition;
        Ids expected;
    };

    // Queued before the new message (id 9): -441 (id 1, stamped before the
    // reference), 0 (ids 2 and 3), 1 (id 4), 2000 (id 5).
    const Row rows[] = {
        {"at 44100 nothing goes", 44100, {1, 2, 3, 4, 5, 9}},
        {"at 44101 exactly position 0 goes", 44101, {1, 4, 5, 9}},
        {"at 44102 positions 0 and 1 go", 44102, {1, 5, 9}},
        {"at 46100 positions below 2000 go", 46100, {1, 5, 9}},
        {"at 46101 position 2000 goes too", 46101, {1, 9}},
    };

    for (const auto& row : rows)
    {
        ASSERT_TRUE (drainAtKnownMoment());
        deliver (-441, 1);
        deliver (0, 2);
        deliver (0, 3);
        deliver (1, 4);
        deliver (2000, 5);
        deliver (row.newPosition, 9);

        EXPECT_EQ (drain(), row.expected) << row.label;
    }
}

TEST_F (ReplyQueue, MessageStampedBeforeTheDrainIsTakenByTheNextDrain)
{
    // It reached the input just before the drain and the queue just after.
    deliver (-44, 7);
    deliver (-44100, 8);
    deliver (30, 9);

    EXPECT_EQ (drain(), (Ids{8, 7, 9}));
}

// Drains far apart hand over only the last 32768 samples (about 0.74 s)
// before the drain; older messages are lost with the drain. The drain comes
// at least 950 ms (41895 samples) after the reference, so that what lies
// before position 9127 goes; how much later the scheduler lets it come
// decides which of the later positions stay. That is worked out from the
// drain's moment as measured around it, and the case is tried again when the
// drain came so late that nothing would stay, or when its moment is too near
// a position's limit to tell.
TEST_F (ReplyQueue, LateDrainKeepsOnlyItsLast32768Samples)
{
    const int positions[] = {0, 5000, 30000, 40000};

    // The ids of the positions that a drain this long after the reference
    // keeps.
    const auto keptAfter = [&positions] (double ms)
    {
        const auto firstKept = juce::roundToInt (ms * 0.001 * sampleRate) - (samplesPerDrain << 5);
        Ids ids;

        for (int i = 0; i < 4; ++i)
            if (positions[i] >= firstKept)
                ids.push_back (i + 1);

        return ids;
    };

    int judged = 0;

    for (int attempt = 0; attempt < 5 && judged == 0; ++attempt)
    {
        ASSERT_TRUE (drainAtKnownMoment());

        for (int i = 0; i < 4; ++i)
            deliver (positions[i], i + 1);

        while (msSinceReference() < 950.0)
            juce::Thread::sleep (5);

        const auto beforeMs = msSinceReference();
        const auto ids = drain();
        const auto afterMs = msSinceReference();

        // A hundredth of a millisecond either way covers the reference's own
        // uncertainty.
        const auto expected = keptAfter (afterMs + 0.01);

        if (expected.empty() || keptAfter (beforeMs - 0.01) != expected)
            continue;

        ++judged;
        EXPECT_EQ (ids, expected) << "drained between " << beforeMs << " and " << afterMs << " ms after the reference";
    }

    EXPECT_EQ (judged, 1) << "every drain came too late to tell what it keeps";
}

// Until the first drain the queue counts from the panel's construction: a
// message stamped before it has a negative position, so a later arrival
// never prunes it and the first drain gets it. A first drain more than 0.74 s
// after the construction would lose them all (see above); a run in which the
// scheduler held it back that long is tried again.
TEST (ReplyQueueStart, NewPanelCountsFromItsConstruction)
{
    int judged = 0;

    for (int attempt = 0; attempt < 5 && judged == 0; ++attempt)
    {
        const auto beforeMs = juce::Time::getMillisecondCounterHiRes();
        UIComponent panel;
        const auto afterMs = juce::Time::getMillisecondCounterHiRes();

        const std::pair<double, int> arrivals[] = {{beforeMs - 1500.0, 60}, {afterMs, 61}, {afterMs + 5.0, 62}};

        for (const auto& [stampMs, note] : arrivals)
        {
            auto message = juce::MidiMessage::noteOn (1, note, (juce::uint8) 100);
            message.setTimeStamp (stampMs * 0.001);
            panel.handleIncomingMidiMessage (nullptr, message);
        }

        juce::MidiBuffer block;
        Access::queue (panel).removeNextBlockOfMessages (block, samplesPerDrain);

        if (juce::Time::getMillisecondCounterHiRes() - beforeMs > 600.0)
            continue;

        ++judged;
        std::vector<int> notes;

        for (const auto metadata : block)
            notes.push_back (metadata.getMessage().getNoteNumber());

        EXPECT_EQ (notes, (Ids{60, 61, 62}));
    }

    EXPECT_EQ (judged, 1) << "the first drain never came soon enough after the construction";
}

// The transfer's view: messages keep arriving on another thread while it
// drains every 40 ms; each arrives in exactly one drain, in order. Drains
// more than 0.74 s apart would lose messages, as the transfer's would; a run
// in which the scheduler held a drain back for more than 600 ms (leaving room
// for a message stamped just before one drain and queued just after it) is
// tried again.
TEST (ReplyQueueThreads, EveryMessageReachesExactlyOneDrainInOrder)
{
    constexpr int count = 400;
    int judged = 0;

    for (int attempt = 0; attempt < 3 && judged == 0; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt));
        auto previousDrainMs = juce::Time::getMillisecondCounterHiRes();
        UIComponent panel;
        auto& queue = Access::queue (panel);
        std::atomic<bool> done{false};

        std::thread input ([&]
            {
            for (int i = 0; i < count; ++i)
            {
                const juce::uint8 payload[] = { 0x7d, (juce::uint8) (i >> 7), (juce::uint8) (i & 0x7f) };
                auto message = juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
                message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001); // as the MIDI input stamps it
                panel.handleIncomingMidiMessage (nullptr, message);

                if (i % 8 == 0)
                    juce::Thread::sleep (1);
            }

            done = true; });

        std::vector<int> received;
        double longestGapMs = 0.0;

        const auto drainInto = [&]
        {
            const auto beforeMs = juce::Time::getMillisecondCounterHiRes();
            juce::MidiBuffer block;
            queue.removeNextBlockOfMessages (block, samplesPerDrain);
            longestGapMs = std::max (longestGapMs, juce::Time::getMillisecondCounterHiRes() - previousDrainMs);
            previousDrainMs = beforeMs;

            for (const auto metadata : block)
            {
                const auto message = metadata.getMessage();
                ASSERT_TRUE (message.isSysEx());
                ASSERT_EQ (message.getSysExDataSize(), 3);
                const auto* data = message.getSysExData();
                received.push_back ((data[1] << 7) | data[2]);
            }
        };

        while (!done)
        {
            drainInto();
            juce::Thread::sleep (40);
        }

        input.join();
        drainInto();

        if (longestGapMs > 600.0)
            continue;

        ++judged;
        ASSERT_EQ ((int) received.size(), count);

        for (int i = 0; i < count; ++i)
            ASSERT_EQ (received[(size_t) i], i);
    }

    EXPECT_EQ (judged, 1) << "in every run the scheduler held a drain back for more than 600 ms";
}
