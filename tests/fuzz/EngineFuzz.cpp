// Feeds the transfer engine an arbitrary firmware file and an arbitrary
// instrument, both derived from the input, with counted pauses, and checks
// the outcome against a walk over the file done here independently: a file
// that cannot go out whole sends nothing but the handshake.
//
// Input: [flags] [connect delay] [n] n × [packet index, status, delay, kind]
// then the file. With flag bit 3 the file is raw bytes; otherwise every three
// bytes describe one piece of it (a good packet, a damaged or cut one, stray
// bytes), so that long runs of good packets are easy to reach.

#include "EngineTransport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
using sim::Bytes;
using sim::Instrument;

[[noreturn]] void fail (const char* what, const juce::String& error)
{
    std::fprintf (stderr, "invariant broken: %s (error text \"%s\")\n", what, error.toRawUTF8());
    std::abort();
}

#define CHECK(condition, error) \
 do                             \
 {                              \
  if (!(condition))             \
   fail (#condition, error);    \
 } while (false)

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;

    std::uint8_t next() { return size > 0 ? (--size, *data++) : 0; }
};

Bytes changed (Bytes b, std::size_t index, std::uint8_t value)
{
    b[index % b.size()] = value;
    return b;
}

sim::Script makeScript (Reader& in, std::uint8_t flags)
{
    sim::Script script;
    script.answerConnect = (flags & 1) == 0;
    script.connectDelayMs = (int) in.next() * 40;

    const auto reply = Instrument::connectReply();
    switch ((flags >> 1) & 3)
    {
        case 1:
            script.connectReplyInstead = changed (reply, 2, 0x7e);
            break; // still a reply
        case 2:
            script.connectReplyInstead = Bytes (reply.begin(), reply.end() - 1);
            break;
        case 3:
            script.connectReplyInstead = changed (reply, 6, 0x73);
            break;
        default:
            break;
    }

    for (int n = in.next() % 16; n > 0; --n)
    {
        const int index = in.next() % 32;
        const auto status = in.next();
        const auto delayCode = in.next();
        const auto kind = in.next();
        auto& b = script.packets[index];

        b.status = status;
        b.delayMs = delayCode < 200 ? delayCode * 30 : 5800 + (delayCode - 200) * 10;

        switch (kind % 8)
        {
            case 1:
                b.silent = true;
                break;
            case 2:
                b.ackInstead = changed (Instrument::ack (0, status), kind >> 3, kind);
                break;
            case 3:
                b.before.push_back (Instrument::ack ((std::uint8_t) (kind >> 3), 0x01));
                break;
            case 4:
                b.before.push_back (Instrument::ack (0, (std::uint8_t) (status ^ 1)));
                break;
            case 5:
                b.ackInstead = Bytes{0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x72, 0x06, 0x00, status, 0x00, 0xf7};
                break;
            case 6:
                b.before.push_back (Instrument::connectReply());
                break;
            default:
                break;
        }
    }

    return script;
}

Bytes makeFile (Reader& in, bool raw)
{
    if (raw)
        return Bytes (in.data, in.data + in.size);

    Bytes file;

    while (in.size > 0 && file.size() < 64 * 290)
    {
        const auto op = in.next(), a = in.next(), b = in.next();
        Bytes piece;

        switch (op % 8)
        {
            case 4:
                piece = {a};
                break;
            case 5:
                piece = changed (Instrument::packet (a, b), (std::size_t) b * 3, a);
                break;
            case 6:
                piece = Instrument::packet (a, b);
                piece.resize (1 + b % 289);
                break;
            case 7:
                piece = {a, b};
                break;
            default:
                piece = Instrument::packet (a & 0x7f, b);
                break;
        }

        file.insert (file.end(), piece.begin(), piece.end());
    }

    return file;
}

bool isPacket (const Bytes& m)
{
    return m.size() == 290 && m[0] == 0xf0 && m[1] == 0x00 && m[2] == 0x3a && m[3] == 0x5c && m[4] == 0x20 && m[6] == 0x71 && m[7] == 0x06 && m[289] == 0xf7;
}

// What a walk over the whole file should find: its messages, and the text
// that refuses the file at its first fault (empty when the file can go out
// whole). A fault is an F7 that closes nothing or too little, a message cut
// off by the next F0 or by the end of the file, or a message that is no
// firmware packet; a file without any message is refused too.
struct Expected
{
    std::vector<std::pair<std::size_t, std::size_t>> messages; // start, length
    juce::String refusal;
};

Expected scan (const Bytes& file)
{
    Expected e;
    std::ptrdiff_t open = -1;
    const auto refused = [&e] (const char* text)
    {
        e.refusal = text;
        return e;
    };

    for (std::size_t i = 0; i < file.size(); ++i)
    {
        if (file[i] == 0xf0)
        {
            if (open >= 0)
                return refused ("Bad Sysex Stream");

            open = (std::ptrdiff_t) i;
        }
        else if (file[i] == 0xf7)
        {
            if (open < 0 || i - (std::size_t) open < 2)
                return refused ("Bad Sysex Stream");

            if (!isPacket (Bytes (file.begin() + open, file.begin() + (std::ptrdiff_t) i + 1)))
                return refused ("Cannot interpret packet");

            e.messages.push_back ({(std::size_t) open, i - (std::size_t) open + 1});
            open = -1;
        }
    }

    if (open >= 0)
        e.refusal = "Bad Sysex Stream";
    else if (e.messages.empty())
        e.refusal = "No firmware packets in file";

    return e;
}

// A SysEx message ends at its first F7: a byte of F7 inside what the
// instrument sent (a status of F7, say) cuts the message short in the queue,
// as it would on a MIDI cable.
Bytes asQueued (const Bytes& m)
{
    if (m.empty() || m[0] != 0xf0)
        return m;

    const auto end = std::find (m.begin() + 1, m.end(), (std::uint8_t) 0xf7);
    return end == m.end() ? m : Bytes (m.begin(), end + 1);
}

bool isAckFor (const Bytes& sent, std::uint8_t sequence)
{
    const auto m = asQueued (sent);
    return m.size() == 11 && m[0] == 0xf0 && m[1] == 0x00 && m[2] == 0x3a && m[3] == 0x5c && m[4] == 0x20 && m[6] == 0x72 && m[8] == sequence;
}

const char* statusText (std::uint8_t status)
{
    switch (status)
    {
        case 0x00:
            return "CRC Failed on Retry";
        case 0x02:
            return "Failed to write packet data on retry";
        case 0x03:
            return "Packet out of sequence on retry data ";
        default:
            return "Unknown Error";
    }
}

UIComponent* panel = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the whole process and never torn down: at exit JUCE's own
    // statics may already be gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    enginetest::ensureDisplay();
    panel = new UIComponent(); // one panel for every input; each run leaves its queue empty
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    const auto flags = in.next();
    auto script = makeScript (in, flags);
    const auto file = makeFile (in, (flags & 8) != 0);

    enginetest::CountingTransport t (*panel, script);
    enginetest::FirmwareFile firmware (file);
    auto task = t.makeTask (firmware.file());
    task->run();

    const auto error = task->getErrorMessage();
    const auto expected = scan (file);
    const auto packets = t.packetsSent();
    const auto k = packets.size();

    CHECK (!t.sent.empty() && t.sent.front() == Instrument::connectRequest(), error);

    bool connectAnswered = false;
    for (const auto& d : t.delivered)
    {
        const auto m = asQueued (d.bytes);
        connectAnswered = connectAnswered || (d.messagesSent == 1 && m.size() == 65 && m[0] == 0xf0 && m[6] == 0x74);
    }

    CHECK ((error == "Connection failed") == !connectAnswered, error);

    if (error == "Connection failed")
    {
        CHECK (t.sent.size() == 1 && t.pauses() == 125, error);
        return 0;
    }

    // A file that cannot go out whole is refused with the text of its first
    // fault before any of it goes out, and the progress bar never moves.
    if (expected.refusal.isNotEmpty())
    {
        CHECK (error == expected.refusal, error);
        CHECK (t.sent.size() == 1, error);
        CHECK (task->getProgress() == 0.0, error);
        return 0;
    }

    CHECK (error != "Bad Sysex Stream" && error != "Cannot interpret packet" && error != "No firmware packets in file", error);

    // Packets go out in file order, unchanged.
    CHECK (k <= expected.messages.size(), error);

    for (std::size_t i = 0; i < k; ++i)
    {
        const auto [start, length] = expected.messages[i];
        CHECK (packets[i] == Bytes (file.begin() + (std::ptrdiff_t) start, file.begin() + (std::ptrdiff_t) (start + length)), error);
    }

    // The first acknowledgement of packet i that reached the queue while it
    // was awaited decides; none means a time-out.
    auto firstAnswer = [&] (std::size_t i) -> const Bytes*
    {
        for (const auto& d : t.delivered)
            if (d.messagesSent == i + 2 && isAckFor (d.bytes, packets[i][8]))
                return &d.bytes;
        return nullptr;
    };

    for (std::size_t i = 0; i + 1 < k; ++i)
        CHECK (firstAnswer (i) != nullptr && (*firstAnswer (i))[9] == 0x01, error);

    int pauseLimit = 125;
    for (const auto& p : packets)
        pauseLimit += p[8] == 0 ? 1500 : 150;
    CHECK (t.pauses() <= pauseLimit, error);
    CHECK (task->getProgress() >= 0.0 && task->getProgress() <= 1.0, error);

    const auto lastAccepted = k > 0 && firstAnswer (k - 1) != nullptr && (*firstAnswer (k - 1))[9] == 0x01;

    if (error.isEmpty())
    {
        // Success: the whole file went out, and every packet was taken.
        CHECK (k == expected.messages.size() && lastAccepted, error);
        const auto& last = expected.messages.back();
        CHECK (task->getProgress() == (double) (last.first + last.second - 1) / (double) file.size(), error);
    }
    else if (error == "Timed out waiting for retry response")
        CHECK (k >= 1 && firstAnswer (k - 1) == nullptr, error);
    else
        CHECK (k >= 1 && firstAnswer (k - 1) != nullptr && error == statusText ((*firstAnswer (k - 1))[9]) && !lastAccepted, error);

    return 0;
}
