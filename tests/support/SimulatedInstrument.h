#pragma once

// A model of the instrument's side of the firmware update protocol, free of
// any transport: a test hands it every message the updater sends and gets
// back what the instrument answers. The engine's tests deliver the answers
// through the panel's queue; the end-to-end tests through MIDI ports.

#include "MidiBytes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sim
{
struct Reply
{
    Bytes bytes;
    int delayMs = 0; // after the message that it answers has arrived
};

// What the instrument does with one packet, counted from 0 in arrival order.
struct PacketBehaviour
{
    std::optional<std::uint8_t> status; // the acknowledgement's status; 01 when unset
    bool silent = false;                // no acknowledgement at all
    std::optional<Bytes> ackInstead;    // sends these bytes in place of the acknowledgement
    std::vector<Bytes> before;          // sent ahead of the acknowledgement
    std::optional<int> delayMs;         // the script's ackDelayMs when unset
};

struct Script
{
    bool answerConnect = true;
    int connectDelayMs = 0;
    std::optional<Bytes> connectReplyInstead;
    int ackDelayMs = 0;
    std::map<int, PacketBehaviour> packets;
};

class Instrument
{
public:
    explicit Instrument (Script script = {});

    // One message from the updater arrives; returns the answers, in order.
    std::vector<Reply> receive (const Bytes& message);

    // Everything the instrument has received, byte for byte, in order.
    std::vector<Bytes> received() const;
    int connectRequestsReceived() const;
    int packetsReceived() const;

    void setScript (Script script);

    // The protocol's messages as a well-behaved instrument and file hold them.
    static Bytes connectRequest();
    static Bytes connectReply();
    static Bytes ack (std::uint8_t sequence, std::uint8_t status);
    static Bytes packet (std::uint8_t sequence, std::uint8_t payloadSeed = 0);

    // A firmware file's bytes: count packets with sequence bytes 0, 1, 2, ...
    static Bytes firmware (int packetCount);

private:
    mutable std::mutex lock;
    Script script;
    std::vector<Bytes> log;
    int connects = 0;
    int packets = 0;
};
} // namespace sim
