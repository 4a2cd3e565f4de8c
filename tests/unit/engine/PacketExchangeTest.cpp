// The exchange with the instrument: the packet test, the acknowledgement's
// status, the waits' poll limits and match rules, and stop requests.

#include "EngineTransport.h"

#include <gtest/gtest.h>

using enginetest::CountingTransport;
using enginetest::FirmwareFile;
using enginetest::join;
using sim::Bytes;
using sim::Instrument;

namespace
{
const Bytes P0 = Instrument::packet (0);

Bytes with (Bytes b, std::size_t index, std::uint8_t value)
{
    b[index] = value;
    return b;
}

Bytes withInserted (Bytes b, std::size_t index, std::uint8_t value)
{
    b.insert (b.begin() + (std::ptrdiff_t) index, value);
    return b;
}

Bytes without (Bytes b, std::size_t index)
{
    b.erase (b.begin() + (std::ptrdiff_t) index);
    return b;
}

// Runs a transfer of `file` against an instrument playing `script`.
struct Outcome
{
    juce::String error;
    std::vector<Bytes> packets;
    int pauses;
};

Outcome transfer (const Bytes& file, const sim::Script& script)
{
    CountingTransport t (script);
    FirmwareFile firmware (file);
    auto task = t.makeTask (firmware.file());
    task->run();
    return {task->getErrorMessage(), t.packetsSent(), t.pauses()};
}
} // namespace

//==============================================================================
TEST (PacketTest, MalformedPacketsAreNeitherSentNorAwaited)
{
    struct Case
    {
        const char* name;
        Bytes message;
        bool reachableFromAFile; // the scan always hands over F0 ... F7
    };

    const Case cases[] = {
        {"289 bytes", without (P0, 100), true},
        {"291 bytes", withInserted (P0, 100, 0x11), true},
        {"byte 6 not 71", with (P0, 6, 0x72), true},
        {"byte 7 not 06", with (P0, 7, 0x07), true},
        {"byte 0 not F0", with (P0, 0, 0xf1), false},
        {"byte 1 not 00", with (P0, 1, 0x01), true},
        {"byte 2 not 3A", with (P0, 2, 0x3b), true},
        {"byte 3 not 5C", with (P0, 3, 0x5d), true},
        {"byte 4 not 20", with (P0, 4, 0x21), true},
        {"byte 289 not F7", with (P0, 289, 0x00), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            CountingTransport t;
            FirmwareFile firmware ({});
            auto task = t.makeTask (firmware.file());

            EXPECT_FALSE (task->sendPacket (c.message.data(), (int) c.message.size()));
            EXPECT_EQ (task->getErrorMessage(), "Cannot interpret packet");
            EXPECT_TRUE (t.sent.empty());
            EXPECT_EQ (t.pauses(), 0);
        }

        // In a file, behind a good packet: the file is refused before the
        // good packet goes out.
        if (c.reachableFromAFile)
        {
            const auto o = transfer (join ({Instrument::packet (1), c.message, Instrument::packet (2)}), {});
            EXPECT_EQ (o.error, "Cannot interpret packet");
            EXPECT_TRUE (o.packets.empty());
        }
    }
}

// Byte 5, the sequence byte and the payload are not tested; the packet goes
// out as the file holds it, and equal or unordered sequence bytes are fine.
TEST (PacketTest, UntestedBytesGoOutUnchanged)
{
    auto odd = Instrument::packet (9, 3);
    odd[5] = 0x7f;

    for (std::size_t i = 9; i < 289; ++i)
        odd[i] = (std::uint8_t) (0xff - i % 7); // 80..FF in the payload, F7 and F0 excepted

    const std::vector<Bytes> packets{odd, Instrument::packet (9), Instrument::packet (3), Instrument::packet (0x7f)};
    const auto o = transfer (join ({packets[0], packets[1], packets[2], packets[3]}), {});

    EXPECT_EQ (o.error, "");
    EXPECT_EQ (o.packets, packets);
}

//==============================================================================
TEST (Acknowledgement, StatusDecides)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x01, ""},
        {0x00, "CRC Failed on Retry"},
        {0x02, "Failed to write packet data on retry"},
        {0x03, "Packet out of sequence on retry data "},
        {0x04, "Unknown Error"},
        {0x7f, "Unknown Error"},
        {0x80, "Unknown Error"},
        {0xff, "Unknown Error"},
    };

    for (const auto& [status, error] : cases)
    {
        SCOPED_TRACE ((int) status);
        sim::Script script;
        script.packets[0].status = status;

        const auto o = transfer (join ({P0, Instrument::packet (1)}), script);

        EXPECT_EQ (o.error, error);
        EXPECT_EQ (o.packets.size(), status == 0x01 ? 2u : 1u);
    }
}

// Only the length, bytes 0-4, the type byte 72 and the echoed sequence byte
// are compared; a candidate that fails one of them is skipped.
TEST (Acknowledgement, MatchRules)
{
    const auto seq = (std::uint8_t) 0x05;
    const auto good = Instrument::ack (seq, 0x02);

    struct Case
    {
        const char* name;
        Bytes candidate;
        bool accepted;
    };

    const Case cases[] = {
        {"the acknowledgement", good, true},
        {"bytes 5 and 7 differ", with (with (good, 5, 0x7f), 7, 0x00), true},
        {"other sequence byte", with (good, 8, 0x06), false},
        {"byte 1 differs", with (good, 1, 0x01), false},
        {"byte 2 differs", with (good, 2, 0x3b), false},
        {"byte 3 differs", with (good, 3, 0x5d), false},
        {"byte 4 differs", with (good, 4, 0x21), false},
        {"type 71", with (good, 6, 0x71), false},
        {"type 74", with (good, 6, 0x74), false},
        {"10 bytes", without (good, 9), false},
        {"12 bytes", withInserted (good, 9, 0x02), false},
        {"a connect reply", Instrument::connectReply(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.packets[0].ackInstead = c.candidate;

        const auto o = transfer (Instrument::packet (seq), script);

        EXPECT_EQ (o.error, c.accepted ? "Failed to write packet data on retry" : "Timed out waiting for retry response");
        EXPECT_EQ (o.pauses, c.accepted ? 0 : 150);
    }
}

// Every message taken during one wait stays in its block; the first match in
// the block's order wins, and what stands behind it is lost.
TEST (Acknowledgement, FirstMatchInBlockOrderWins)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> before;
        std::uint8_t status;
        int delayMs;
        const char* error;
    };

    const Case cases[] = {
        {"refusal ahead of the acceptance", {Instrument::ack (0, 0x03)}, 0x01, 0, "Packet out of sequence on retry data "},
        {"acceptance ahead of the refusal", {Instrument::ack (0, 0x01)}, 0x00, 0, ""},
        {"others skipped, the acceptance found", {Instrument::ack (1, 0x00), Instrument::connectReply(), {0xf8}}, 0x01, 0, ""},
        {"same across polls: the refusal came first", {Instrument::ack (0, 0x00)}, 0x01, 120, "CRC Failed on Retry"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.packets[0].before = c.before;
        script.packets[0].status = c.status;
        script.packets[0].delayMs = c.delayMs;

        EXPECT_EQ (transfer (P0, script).error, c.error);
    }
}

// The block is ordered by time stamp, not by arrival: an acceptance stamped
// earlier wins over a refusal that reached the queue first. Both stamps come
// from one reading of the clock, so that a thread held up between the two
// deliveries cannot turn their order round.
TEST (Acknowledgement, BlockOrderFollowsTimeStamps)
{
    sim::Script script;
    script.packets[0].silent = true;
    CountingTransport t (script);
    t.onSend = [&] (const Bytes& message)
    {
        if (message.size() != 290)
            return;

        const auto now = enginetest::nowSeconds();
        t.deliverStamped (Instrument::ack (0, 0x00), now + 0.002);
        t.deliverStamped (Instrument::ack (0, 0x01), now + 0.001);
    };
    FirmwareFile firmware (P0);
    auto task = t.makeTask (firmware.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), "");
}

// Each poll places what it takes at positions 0 to 1023 of the block, so a
// later poll's messages may stand ahead of what earlier polls took. Whatever
// an earlier poll took has been examined already; among what one poll takes,
// the first match in the block's order wins.
TEST (Acknowledgement, WinnerAmongWhatEachPollTook)
{
    struct Delivery
    {
        int beforePoll; // counted from 1
        Bytes message;
        double stampOffsetSeconds;
    };

    const Bytes unrelated[] = {Instrument::ack (5, 0x01), {0x90, 0x3c, 0x64}, Instrument::connectReply()};

    struct Case
    {
        const char* name;
        std::vector<Delivery> deliveries;
        const char* error;
        int pauses;
    };

    const Case cases[] = {
        {"a later poll's match lands ahead of what the first poll took",
            {{1, unrelated[0], 0.0}, {1, unrelated[1], 0.0}, {1, unrelated[2], 0.0}, {2, Instrument::ack (0, 0x02), -0.010}},
            "Failed to write packet data on retry", 1},
        {"two matches in the third poll: the one stamped earlier stands ahead",
            {{1, unrelated[0], 0.0}, {2, unrelated[1], 0.0}, {3, Instrument::ack (0, 0x00), 0.0}, {3, Instrument::ack (0, 0x01), -0.005}},
            "", 2},
        {"two matches in the third poll, equal stamps: the one that came first",
            {{2, unrelated[2], 0.0}, {3, Instrument::ack (0, 0x03), 0.0}, {3, Instrument::ack (0, 0x01), 0.0}},
            "Packet out of sequence on retry data ", 2},
        {"a match in the second poll wins over one stamped earlier in the third",
            {{1, unrelated[1], 0.0}, {2, Instrument::ack (0, 0x01), 0.0}, {3, Instrument::ack (0, 0x00), -0.030}},
            "", 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.packets[0].silent = true;
        CountingTransport t (script);

        // One reading of the clock for all that a poll takes: the offsets
        // alone order them.
        const auto deliverFor = [&] (int poll)
        {
            const auto now = enginetest::nowSeconds();

            for (const auto& d : c.deliveries)
                if (d.beforePoll == poll)
                    t.deliverStamped (d.message, now + d.stampOffsetSeconds);
        };

        int pausesAtPacket = -1;
        t.onSend = [&] (const Bytes& m)
        {
            if (m.size() != 290)
                return;

            pausesAtPacket = t.pauses();
            deliverFor (1);
        };
        t.onPause = [&] (int n)
        {
            if (pausesAtPacket >= 0)
                deliverFor (n - pausesAtPacket + 1);
        };

        FirmwareFile firmware (P0);
        auto task = t.makeTask (firmware.file());
        task->run();

        EXPECT_EQ (task->getErrorMessage(), c.error);
        EXPECT_EQ (t.pauses() - pausesAtPacket, c.pauses);
    }
}

//==============================================================================
// A reply that reaches the queue just before the last poll is taken; one poll
// later the wait has given up. Delays count the 40 ms pauses.
TEST (Waits, PollLimits)
{
    struct Case
    {
        const char* name;
        std::uint8_t sequence;
        bool delayConnect; // otherwise the acknowledgement is delayed
        int delayMs;
        const char* error;
        int pauses;
    };

    const Case cases[] = {
        {"connect reply at once", 1, true, 0, "", 0},
        {"connect reply after one pause", 1, true, 40, "", 1},
        {"connect reply at the 126th poll", 1, true, 5000, "", 125},
        {"connect reply one poll late", 1, true, 5040, "Connection failed", 125},
        {"sequence 00: ack at the 1501st poll", 0, false, 60000, "", 1500},
        {"sequence 00: ack one poll late", 0, false, 60040, "Timed out waiting for retry response", 1500},
        {"sequence 01: ack at the 151st poll", 1, false, 6000, "", 150},
        {"sequence 01: ack one poll late", 1, false, 6040, "Timed out waiting for retry response", 150},
        {"sequence FF: ack one poll late", 0xff, false, 6040, "Timed out waiting for retry response", 150},
        {"sequence 00: ack at the 151st poll", 0, false, 6000, "", 150},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        (c.delayConnect ? script.connectDelayMs : script.ackDelayMs) = c.delayMs;

        const auto o = transfer (Instrument::packet (c.sequence), script);

        EXPECT_EQ (o.error, c.error);
        EXPECT_EQ (o.pauses, c.pauses);
    }
}

// Each packet's wait has its own limit: two slow packets in a row each get
// their full time.
TEST (Waits, EachPacketGetsItsOwnLimit)
{
    sim::Script script;
    script.ackDelayMs = 6000;
    CountingTransport t (script);
    FirmwareFile firmware (join ({Instrument::packet (1), Instrument::packet (2), Instrument::packet (3)}));
    auto task = t.makeTask (firmware.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), "");
    EXPECT_EQ (t.pausesAtSend, (std::vector<int>{0, 0, 150, 300}));
    EXPECT_EQ (t.pauses(), 450);
}

// Any 65-byte SysEx message with 74 at byte 6 answers the handshake.
TEST (Waits, ConnectReplyMatchRules)
{
    const auto good = Instrument::connectReply();

    struct Case
    {
        const char* name;
        Bytes reply;
        bool accepted;
    };

    auto foreign = good;
    for (std::size_t i = 1; i <= 5; ++i)
        foreign[i] = (std::uint8_t) (0x70 + i);

    const Case cases[] = {
        {"the reply", good, true},
        {"another manufacturer and header", foreign, true},
        {"64 bytes", without (good, 30), false},
        {"66 bytes", withInserted (good, 30, 0x00), false},
        {"byte 6 not 74", with (good, 6, 0x73), false},
        {"an acknowledgement", Instrument::ack (0, 0x01), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        script.connectReplyInstead = c.reply;

        const auto o = transfer (P0, script);

        EXPECT_EQ (o.error, c.accepted ? "" : "Connection failed");
        EXPECT_EQ (o.pauses, c.accepted ? 0 : 125);
    }
}

// The queue is not emptied before a send: a reply already waiting in it
// satisfies the first poll. Whatever stands behind the match in that poll's
// block is gone with it.
TEST (Waits, AnswersAlreadyQueued)
{
    sim::Script mute;
    mute.answerConnect = false;
    mute.packets[0].silent = true;

    {
        SCOPED_TRACE ("stale connect reply");
        sim::Script script = mute;
        script.packets[0].silent = false;
        CountingTransport t (script);
        t.deliverNow (Instrument::connectReply());
        FirmwareFile firmware (P0);
        auto task = t.makeTask (firmware.file());
        task->run();
        EXPECT_EQ (task->getErrorMessage(), "");
        EXPECT_EQ (t.pauses(), 0);
    }
    {
        SCOPED_TRACE ("stale acknowledgement taken with the connect reply is lost");
        CountingTransport t (mute);
        t.deliverNow (Instrument::connectReply());
        t.deliverNow (Instrument::ack (0, 0x01));
        FirmwareFile firmware (P0);
        auto task = t.makeTask (firmware.file());
        task->run();
        EXPECT_EQ (task->getErrorMessage(), "Timed out waiting for retry response");
        EXPECT_EQ (t.pauses(), 1500);
    }
    {
        SCOPED_TRACE ("acknowledgement queued before the packet went out");
        CountingTransport t (mute);
        t.deliverNow (Instrument::connectReply());
        t.onSend = [&] (const Bytes& m)
        {
            if (m.size() == 290)
                t.deliverNow (Instrument::ack (0, 0x01));
        };
        FirmwareFile firmware (P0);
        auto task = t.makeTask (firmware.file());
        task->run();
        EXPECT_EQ (task->getErrorMessage(), "");
        EXPECT_EQ (t.pauses(), 0);
    }
    {
        // Queued before sendPacket is even called: emptying the queue
        // anywhere before the first poll would lose it and wait 60 s.
        SCOPED_TRACE ("acknowledgement queued before sendPacket is called");
        CountingTransport t (mute);
        FirmwareFile firmware (P0);
        auto task = t.makeTask (firmware.file());
        t.deliverNow (Instrument::ack (0, 0x02));

        EXPECT_FALSE (task->sendPacket (P0.data(), (int) P0.size()));
        EXPECT_EQ (task->getErrorMessage(), "Failed to write packet data on retry");
        EXPECT_EQ (t.sent, std::vector<Bytes>{P0});
        EXPECT_EQ (t.pauses(), 0);
    }
}

//==============================================================================
// A stop request is read only after a poll that found nothing: a wait whose
// poll brings the answer still succeeds, and no send is held back (the second
// packet, answered at once, still goes out and is taken).
TEST (StopRequest, SeenOnlyAfterAPollWithoutMatch)
{
    struct Case
    {
        const char* name;
        bool stopAtHandshake; // otherwise at the first packet
        int stopAfterPause;   // 0: as the message goes out
        bool answerWithTheStop;
        const char* error;
        int pauses;
    };

    const Case cases[] = {
        {"stop as the handshake goes out, reply at once", true, 0, true, "", 0},
        {"stop during the handshake", true, 3, false, "Connection failed", 3},
        {"stop during the handshake, reply in that pause", true, 3, true, "", 3},
        {"stop as the packet goes out, nothing yet", false, 0, false, "Timed out waiting for retry response", 0},
        {"stop during the ack wait", false, 7, false, "Timed out waiting for retry response", 7},
        {"stop during the ack wait, ack in that pause", false, 7, true, "", 7},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim::Script script;
        const auto answerDelay = c.answerWithTheStop ? c.stopAfterPause * 40 : 1000000;

        if (c.stopAtHandshake)
            script.connectDelayMs = answerDelay;
        else
            script.packets[0].delayMs = answerDelay;

        CountingTransport t (script);
        FirmwareFile firmware (join ({P0, Instrument::packet (1)}));
        auto task = t.makeTask (firmware.file());
        const std::size_t sendIndex = c.stopAtHandshake ? 0 : 1;
        int stopAtPause = -1;

        t.onSend = [&] (const Bytes&)
        {
            if (t.sent.size() == sendIndex + 1)
            {
                if (c.stopAfterPause == 0)
                    task->signalThreadShouldExit();
                else
                    stopAtPause = t.pauses() + c.stopAfterPause;
            }
        };
        t.onPause = [&] (int n)
        {
            if (n == stopAtPause)
                task->signalThreadShouldExit();
        };

        task->run();

        EXPECT_EQ (task->getErrorMessage(), c.error);
        EXPECT_EQ (t.pauses(), c.pauses);
    }
}
