#include "SimulatedInstrument.h"

#include <algorithm>
#include <iterator>

namespace sim
{
namespace
{
// An array, not a vector: packet() and its friends may be called while other
// files' statics are built, before a vector here would have been.
constexpr std::uint8_t header[] = {0xf0, 0x00, 0x3a, 0x5c, 0x20};

bool hasType (const Bytes& message, std::uint8_t type, std::size_t size)
{
    return message.size() == size && std::equal (std::begin (header), std::end (header), message.begin()) && message[6] == type;
}
} // namespace

Instrument::Instrument (Script s)
    : script (std::move (s))
{
}

void Instrument::setScript (Script s)
{
    std::lock_guard<std::mutex> guard (lock);
    script = std::move (s);
}

std::vector<Reply> Instrument::receive (const Bytes& message)
{
    std::lock_guard<std::mutex> guard (lock);
    log.push_back (message);

    if (hasType (message, 0x73, 8))
    {
        ++connects;

        if (!script.answerConnect)
            return {};

        return {Reply{script.connectReplyInstead.value_or (connectReply()), script.connectDelayMs}};
    }

    if (!hasType (message, 0x71, 290))
        return {};

    const auto index = packets++;
    const auto found = script.packets.find (index);
    const auto behaviour = found != script.packets.end() ? found->second : PacketBehaviour{};
    const auto delay = behaviour.delayMs.value_or (script.ackDelayMs);

    std::vector<Reply> replies;

    for (const auto& extra : behaviour.before)
        replies.push_back ({extra, delay});

    if (behaviour.ackInstead)
        replies.push_back ({*behaviour.ackInstead, delay});
    else if (!behaviour.silent)
        replies.push_back ({ack (message[8], behaviour.status.value_or (0x01)), delay});

    return replies;
}

std::vector<Bytes> Instrument::received() const
{
    std::lock_guard<std::mutex> guard (lock);
    return log;
}

int Instrument::connectRequestsReceived() const
{
    std::lock_guard<std::mutex> guard (lock);
    return connects;
}

int Instrument::packetsReceived() const
{
    std::lock_guard<std::mutex> guard (lock);
    return packets;
}

Bytes Instrument::connectRequest()
{
    return {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x73, 0xf7};
}

Bytes Instrument::connectReply()
{
    Bytes reply (65, 0x00);
    std::copy (std::begin (header), std::end (header), reply.begin());
    reply[6] = 0x74;

    for (std::size_t i = 7; i < 64; ++i)
        reply[i] = (std::uint8_t) (i & 0x7f); // the instrument's identity; the updater ignores it

    reply[64] = 0xf7;
    return reply;
}

Bytes Instrument::ack (std::uint8_t sequence, std::uint8_t status)
{
    return {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x72, 0x06, sequence, status, 0xf7};
}

Bytes Instrument::packet (std::uint8_t sequence, std::uint8_t payloadSeed)
{
    Bytes p (290, 0x00);
    std::copy (std::begin (header), std::end (header), p.begin());
    p[5] = 0x00;
    p[6] = 0x71;
    p[7] = 0x06;
    p[8] = sequence;

    for (std::size_t i = 9; i < 289; ++i)
        p[i] = (std::uint8_t) ((i * 7 + payloadSeed * 13 + sequence) & 0x7f);

    p[289] = 0xf7;
    return p;
}

Bytes Instrument::firmware (int packetCount)
{
    Bytes file;

    for (int k = 0; k < packetCount; ++k)
    {
        const auto p = packet ((std::uint8_t) (k & 0x7f), (std::uint8_t) (k >> 7));
        file.insert (file.end(), p.begin(), p.end());
    }

    return file;
}
} // namespace sim
