#pragma once

#include <juce_core/juce_core.h>

// Cuts a firmware file's bytes into SysEx messages, in file order, without
// copying them: a message runs from a byte F0 to the next byte F7, both
// included, and every byte between them is its data. Bytes outside any
// message are skipped.
//
// The scan stops at the first byte that breaks the stream, and reports it as
// a fault:
// - an F7 while no message is open;
// - an F7 directly after its F0 (a message of two bytes);
// - an F0 while a message is open, which would cut that message off;
// - the end of the bytes while a message is open.
// After a fault or the end, every further call reports the same again.
//
// One pass over the bytes in all, whatever the number of calls.
class SysexScanner
{
public:
    SysexScanner (const juce::uint8* fileBytes, juce::int64 fileLength) noexcept
        : bytes (fileBytes)
        , length (fileLength)
    {
    }

    struct Item
    {
        enum class Kind
        {
            message,
            fault,
            end
        };

        Kind kind;
        juce::int64 start = 0; // a message's F0
        juce::int64 last = 0;  // a message's F7

        // A message's length from F0 to F7; the scanner is given less than
        // 2^31 bytes, so it fits.
        int size() const noexcept { return (int) (last - start + 1); }
    };

    Item next() noexcept
    {
        if (stopped)
            return {stoppedAt};

        juce::int64 open = -1; // the F0 of the message being gathered

        for (; position < length; ++position)
        {
            const auto byte = bytes[position];

            if (byte < 0xf0)
                continue;

            if (byte == 0xf0)
            {
                if (open >= 0)
                    return stop (Item::Kind::fault);

                open = position;
            }
            else if (byte == 0xf7)
            {
                if (open < 0 || position - open < 2)
                    return stop (Item::Kind::fault);

                return {Item::Kind::message, open, position++};
            }
        }

        return stop (open >= 0 ? Item::Kind::fault : Item::Kind::end);
    }

private:
    Item stop (Item::Kind kind) noexcept
    {
        stopped = true;
        stoppedAt = kind;
        return {kind};
    }

    const juce::uint8* bytes;
    juce::int64 length;
    juce::int64 position = 0;
    bool stopped = false;
    Item::Kind stoppedAt = Item::Kind::end;
};
