// How the engine cuts a firmware file into messages, how it refuses a file
// that cannot go out whole before any of it goes out, and where the progress
// bar stands.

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
const Bytes P1 = Instrument::packet (1);
const Bytes P2 = Instrument::packet (2);

Bytes head (const Bytes& b, std::size_t n)
{
    return Bytes (b.begin(), b.begin() + (std::ptrdiff_t) n);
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

Bytes with (Bytes b, std::size_t index, std::uint8_t value)
{
    b[index] = value;
    return b;
}

// A packet whose untested bytes hold what would be status bytes outside a
// message: inside one they are data and go out unchanged.
Bytes packetWithStatusBytesInside()
{
    auto p = Instrument::packet (7);
    p[5] = 0x7f;
    p[9] = 0x80;
    p[10] = 0xf8;
    p[11] = 0xfe;
    p[12] = 0xff;
    p[288] = 0xfa;
    return p;
}

// The packets with sequence bytes first to last, back to back.
Bytes packets (int first, int last)
{
    Bytes all;

    for (int k = first; k <= last; ++k)
    {
        const auto p = Instrument::packet ((std::uint8_t) k);
        all.insert (all.end(), p.begin(), p.end());
    }

    return all;
}

struct ScanCase
{
    const char* name;
    Bytes file;
    std::vector<Bytes> packets; // what goes out after the handshake
    double progress;
};

// Files that go out whole.
std::vector<ScanCase> scanCases()
{
    return {
        {"BackToBackPackets", join ({P0, P1}), {P0, P1}, 579.0 / 580.0},
        {"StrayBytesOutsideMessagesSkipped", join ({{0x00, 0x7f, 0xf8, 0xfe}, P0, {0x00, 0xf8}, P1, {0xfe}}), {P0, P1}, 585.0 / 587.0},
        {"StatusBytesInsideAPacketAreData", packetWithStatusBytesInside(), {packetWithStatusBytesInside()}, 289.0 / 290.0},
    };
}

void PrintTo (const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Scan : public ::testing::TestWithParam<ScanCase>
{
};

// Files that cannot go out whole, and the text of their first fault.
struct BrokenCase
{
    const char* name;
    Bytes file;
    const char* error;
};

std::vector<BrokenCase> brokenCases()
{
    const char* const badStream = "Bad Sysex Stream";
    const char* const badPacket = "Cannot interpret packet";
    const char* const noPackets = "No firmware packets in file";

    return {
        // Cut off by the end of the file.
        {"LastOfSixCutOff", join ({packets (0, 4), head (Instrument::packet (5), 150)}), badStream},
        {"LastLacksOnlyItsF7", join ({P0, P1, head (P2, 289)}), badStream},
        {"OnlyMessageLacksItsF7", head (P0, 289), badStream},
        // Cut off by the next F0: the next message would go out in its place.
        {"SecondCutOffByTheThird", join ({P0, head (P1, 150), packets (2, 3)}), badStream},
        {"FirstCutOffByTheSecond", join ({head (P0, 100), P1}), badStream},
        {"F0AndTwoBytesBeforeAPacket", join ({{0xf0, 0x01, 0x02}, P1}), badStream},
        {"LastCutOffByALoneF0", join ({packets (0, 2), {0xf0}}), badStream},
        // An F7 that closes nothing, or too little.
        {"StrayF7AfterPacket3", join ({packets (0, 3), {0xf7}, packets (4, 5)}), badStream},
        {"StrayF7AfterTheLastPacket", join ({P0, {0xf7}}), badStream},
        {"F7FirstByte", join ({{0xf7}, P0}), badStream},
        {"F7AfterStrayBytes", {0x00, 0x7e, 0xf7}, badStream},
        {"F0F7Only", {0xf0, 0xf7}, badStream},
        {"F0F7BetweenPackets", join ({P0, P1, {0xf0, 0xf7}, P2}), badStream},
        {"F0F7AfterTheLastPacket", join ({P0, {0xf0, 0xf7}}), badStream},
        // Whole messages that are no firmware packets.
        {"FourthOneByteShort", join ({packets (0, 2), without (Instrument::packet (3), 100), packets (4, 5)}), badPacket},
        {"LastOneByteLong", join ({P0, P1, withInserted (P2, 100, 0x11)}), badPacket},
        {"ThirdOfFourWithAnotherType", join ({P0, P1, with (P2, 6, 0x72), Instrument::packet (3)}), badPacket},
        {"ThreeByteMessageBeforeAPacket", join ({{0xf0, 0x05, 0xf7}, P0}), badPacket},
        // The first fault in file order decides.
        {"BadPacketBeforeACutOffEnd", join ({P0, with (P1, 7, 0x07), P2, head (Instrument::packet (3), 10)}), badPacket},
        {"StrayF7BeforeABadPacket", join ({P0, {0xf7}, with (P1, 6, 0x72)}), badStream},
        {"CutOffByF0BeforeABadPacket", join ({P0, head (P1, 20), with (P2, 6, 0x72)}), badStream},
        // Nothing to send at all.
        {"EmptyFile", {}, noPackets},
        {"NoF0OrF7", {0x00, 0x01, 0x7f, 0xf8, 0xfe, 0x80}, noPackets},
    };
}

void PrintTo (const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenFile : public ::testing::TestWithParam<BrokenCase>
{
};
} // namespace

TEST_P (Scan, SendsWhatTheFileHolds)
{
    const auto& c = GetParam();
    CountingTransport t;
    FirmwareFile file (c.file);
    auto task = t.makeTask (file.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), "");
    ASSERT_FALSE (t.sent.empty());
    EXPECT_EQ (t.sent.front(), Instrument::connectRequest());
    EXPECT_EQ (t.packetsSent(), c.packets);
    EXPECT_DOUBLE_EQ (task->getProgress(), c.progress);
    EXPECT_EQ (t.pauses(), 0); // every answer came at once
}

INSTANTIATE_TEST_SUITE_P (Engine, Scan, ::testing::ValuesIn (scanCases()), [] (const ::testing::TestParamInfo<ScanCase>& param)
    { return std::string (param.param.name); });

// The whole file is walked before its first packet goes out: a file that
// cannot go out whole sends nothing but the handshake, to an instrument that
// would take every packet, and ends with the text of its first fault. The
// progress bar never moves.
TEST_P (BrokenFile, SendsNothingButTheHandshake)
{
    const auto& c = GetParam();
    CountingTransport t;
    FirmwareFile file (c.file);
    auto task = t.makeTask (file.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), juce::String (c.error));
    EXPECT_EQ (t.sent, std::vector<Bytes>{Instrument::connectRequest()});
    EXPECT_EQ (t.instrument.received(), std::vector<Bytes>{Instrument::connectRequest()});
    EXPECT_EQ (task->getProgress(), 0.0);
    EXPECT_EQ (t.pauses(), 0);
}

INSTANTIATE_TEST_SUITE_P (Engine, BrokenFile, ::testing::ValuesIn (brokenCases()), [] (const ::testing::TestParamInfo<BrokenCase>& param)
    { return std::string (param.param.name); });

// Bytes outside any message are no fault, wherever they stand: the file
// goes out whole.
TEST (BrokenFile, StrayBytesBetweenPacketsAreNoFault)
{
    const Bytes stray{0x00, 0x7f, 0x80, 0xf8, 0xfe, 0xff};
    Bytes file = stray;
    std::vector<Bytes> expected;

    for (int k = 0; k < 6; ++k)
    {
        expected.push_back (Instrument::packet ((std::uint8_t) k));
        file = join ({file, expected.back(), Bytes (stray.begin(), stray.begin() + k + 1)});
    }

    CountingTransport t;
    FirmwareFile firmware (file);
    auto task = t.makeTask (firmware.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), "");
    EXPECT_EQ (t.packetsSent(), expected);
    EXPECT_EQ (t.instrument.packetsReceived(), 6);
}

// The progress bar moves at each F7, before the message is judged: the value
// the instrument sees with the k-th packet is already that packet's.
TEST (Progress, MovesToEachF7BeforeItsPacketGoesOut)
{
    constexpr int n = 5;
    CountingTransport t;
    FirmwareFile file (Instrument::firmware (n));
    auto task = t.makeTask (file.file());

    EXPECT_EQ (task->getProgress(), 0.0);
    task->run();

    ASSERT_EQ (task->getErrorMessage(), "");
    ASSERT_EQ (t.sent.size(), (std::size_t) n + 1);
    EXPECT_EQ (t.progressAtSend[0], 0.0); // the handshake

    for (int k = 1; k <= n; ++k)
        EXPECT_DOUBLE_EQ (t.progressAtSend[(std::size_t) k], (290.0 * k - 1) / (290.0 * n)) << "packet " << k;

    EXPECT_DOUBLE_EQ (task->getProgress(), (290.0 * n - 1) / (290.0 * n));
}

// The instrument fails the k-th of N packets: the earlier ones went out, no
// later one does, and the bar stands at the failing packet's F7.
TEST (Progress, StopsAtTheFailingMessage)
{
    struct Case
    {
        const char* name;
        Bytes file;
        sim::Script script;
        const char* error;
        std::vector<Bytes> packets;
        double progress;
    };

    sim::Script rejectThird;
    rejectThird.packets[2].status = 0x02;
    sim::Script silentSecond;
    silentSecond.packets[1].silent = true;

    const Case cases[] = {
        {"third refused by the instrument", join ({P0, P1, P2, Instrument::packet (3)}), rejectThird, "Failed to write packet data on retry", {P0, P1, P2}, 869.0 / 1160.0},
        {"second never acknowledged", join ({P0, P1, P2}), silentSecond, "Timed out waiting for retry response", {P0, P1}, 579.0 / 870.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountingTransport t (c.script);
        FirmwareFile file (c.file);
        auto task = t.makeTask (file.file());

        task->run();

        EXPECT_EQ (task->getErrorMessage(), c.error);
        EXPECT_EQ (t.packetsSent(), c.packets);
        EXPECT_DOUBLE_EQ (task->getProgress(), c.progress);
    }
}
