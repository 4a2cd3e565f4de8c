#pragma once

#include <cstdint>
#include <cstring>

// The messages of the instrument's firmware update protocol. Every message is
// one SysEx message; byte 6 tells the four kinds apart.
namespace UpdateProtocol
{
using Byte = std::uint8_t;

constexpr Byte header[] = {0xf0, 0x00, 0x3a, 0x5c, 0x20};
constexpr int headerSize = 5;

constexpr Byte connectRequest[] = {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x73, 0xf7};
constexpr int connectRequestSize = 8;

constexpr int typeIndex = 6;
constexpr Byte typeConnectReply = 0x74;
constexpr Byte typePacket = 0x71;
constexpr Byte typeAck = 0x72;

constexpr int connectReplySize = 65;
constexpr int packetSize = 290;
constexpr int ackSize = 11;
constexpr int expectedAckSize = 10;

constexpr int packetSubtypeIndex = 7;
constexpr Byte packetSubtype = 0x06;
constexpr int sequenceIndex = 8;
constexpr int statusIndex = 9;

constexpr Byte statusAccepted = 0x01;

constexpr std::uint32_t firstPacketTimeoutMs = 60000; // sequence byte 00: the instrument erases first
constexpr std::uint32_t packetTimeoutMs = 6000;
constexpr std::uint32_t connectReplyPollLimit = 125;
constexpr std::uint32_t pollIntervalMs = 40;
constexpr int samplesPerPoll = 1024;

inline bool startsWithHeader (const Byte* message) noexcept
{
    return std::memcmp (message, header, headerSize) == 0;
}

// A message cut from the firmware file may go out only when it has the form
// of a firmware packet. The length is tested before any byte is read.
inline bool isFirmwarePacket (const Byte* message, int length) noexcept
{
    return length == packetSize && startsWithHeader (message) && message[typeIndex] == typePacket && message[packetSubtypeIndex] == packetSubtype && message[packetSize - 1] == 0xf7;
}

// Any 65-byte SysEx message of type 74 answers the connect request; the rest
// of its bytes are not interpreted.
inline bool isConnectReply (const Byte* message, int length) noexcept
{
    return length == connectReplySize && message[0] == 0xf0 && message[typeIndex] == typeConnectReply;
}

inline void makeExpectedAck (const Byte* packet, Byte* expected) noexcept
{
    const Byte prefix[] = {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, typeAck, packetSubtype};
    std::memcpy (expected, prefix, sizeof (prefix));
    expected[sequenceIndex] = packet[sequenceIndex];
    expected[statusIndex] = statusAccepted;
}

// Only the header, the type byte and the echoed sequence byte are compared.
inline bool matchesAck (const Byte* message, int length, const Byte* expected) noexcept
{
    return length == ackSize && message[0] == 0xf0 && std::memcmp (message, expected, headerSize) == 0 && message[typeIndex] == expected[typeIndex] && message[sequenceIndex] == expected[sequenceIndex];
}

inline std::uint32_t ackTimeoutFor (const Byte* packet) noexcept
{
    return packet[sequenceIndex] == 0 ? firstPacketTimeoutMs : packetTimeoutMs;
}

// The error text for a status other than "accepted".
inline const char* statusErrorText (Byte status) noexcept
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
} // namespace UpdateProtocol
