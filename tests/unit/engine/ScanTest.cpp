// How the engine cuts a firmware file into messages, what it does with the
// ones it cannot use, and where the progress bar stands.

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

struct ScanCase
{
    const char* name;
    Bytes file;
    const char* error;
    std::vector<Bytes> packets; // what goes out after the handshake
    double progress;
};

std::vector<ScanCase> scanCases()
{
    return {
        {"BackToBackPackets", join ({P0, P1}), "", {P0, P1}, 579.0 / 580.0},
        {"FurtherF0DropsWhatWasGathered", join ({{0xf0, 0x01, 0x02}, P1}), "", {P1}, 292.0 / 293.0},
        {"F0InsideAPacketRestartsIt", join ({head (P0, 100), P1}), "", {P1}, 389.0 / 390.0},
        {"StrayBytesOutsideMessagesSkipped", join ({{0x00, 0x7f, 0xf8, 0xfe}, P0, {0x00, 0xf8}, P1, {0xfe}}), "", {P0, P1}, 585.0 / 587.0},
        {"StatusBytesInsideAPacketAreData", packetWithStatusBytesInside(), "", {packetWithStatusBytesInside()}, 289.0 / 290.0},
        {"F7FirstByte", join ({{0xf7}, P0}), "Bad Sysex Stream", {}, 0.0},
        {"F7AfterStrayBytes", {0x00, 0x7e, 0xf7}, "Bad Sysex Stream", {}, 2.0 / 3.0},
        {"F0DirectlyFollowedByF7", join ({{0xf0, 0xf7}, P0}), "Bad Sysex Stream", {}, 1.0 / 292.0},
        {"ThreeByteMessagePassedOnAndRejected", join ({{0xf0, 0x05, 0xf7}, P0}), "Cannot interpret packet", {}, 2.0 / 293.0},
        {"GoodPacketThenLoneF7", join ({P0, {0xf7}}), "Bad Sysex Stream", {P0}, 290.0 / 291.0},
        {"GoodPacketThenF0F7", join ({P0, {0xf0, 0xf7}}), "Bad Sysex Stream", {P0}, 291.0 / 292.0},
        {"LastMessageLacksItsF7", join ({P0, P1, {0xf0, 0x00, 0x3a}}), "Bad Sysex Stream", {P0, P1}, 579.0 / 583.0},
        {"OnlyMessageLacksItsF7", head (P0, 289), "Bad Sysex Stream", {}, 0.0},
        {"EmptyFile", {}, "No firmware packets in file", {}, 0.0},
        {"NoF0OrF7", {0x00, 0x01, 0x7f, 0xf8, 0xfe, 0x80}, "No firmware packets in file", {}, 0.0},
    };
}

void PrintTo (const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Scan : public ::testing::TestWithParam<ScanCase>
{
};
} // namespace

TEST_P (Scan, SendsWhatTheFileHoldsAndEndsWithItsText)
{
    const auto& c = GetParam();
    CountingTransport t;
    FirmwareFile file (c.file);
    auto task = t.makeTask (file.file());

    task->run();

    EXPECT_EQ (task->getErrorMessage(), juce::String (c.error));
    ASSERT_FALSE (t.sent.empty());
    EXPECT_EQ (t.sent.front(), Instrument::connectRequest());
    EXPECT_EQ (t.packetsSent(), c.packets);
    EXPECT_DOUBLE_EQ (task->getProgress(), c.progress);
    EXPECT_EQ (t.pauses(), 0); // every answer came at once
}

INSTANTIATE_TEST_SUITE_P (Engine, Scan, ::testing::ValuesIn (scanCases()), [] (const ::testing::TestParamInfo<ScanCase>& param)
    { return std::string (param.param.name); });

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

// The k-th of N messages fails: the earlier ones went out, no later one does,
// and the bar stands at the failing message's F7.
TEST (Progress, StopsAtTheFailingMessage)
{
    auto badType = P2;
    badType[6] = 0x72;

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
        {"third fails the packet test", join ({P0, P1, badType, Instrument::packet (3)}), {}, "Cannot interpret packet", {P0, P1}, 869.0 / 1160.0},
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
