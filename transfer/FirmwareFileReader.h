#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Reads a firmware file whole, through the one descriptor that was opened.
//
// The length is taken from that descriptor when the file is opened, and the
// bytes come from the same descriptor later: whatever happens to the path in
// between (the file renamed, replaced or deleted), the transfer gets exactly
// the file that it opened, or it learns that the file no longer reads as it
// did when opened.
//
// Only a regular file opens. A FIFO, a device, a directory or a socket (or a
// symbolic link to one) is refused, and nothing here ever waits for another
// process: a FIFO is never opened at all, and the descriptor is non-blocking,
// so a file that would make a read wait (some files under /proc do) fails
// the read instead.
class FirmwareFileReader
{
public:
    FirmwareFileReader();
    ~FirmwareFileReader();

    // True when the path names a regular file and it opened for reading.
    bool open (const juce::File& file);

    // The file's length as it was when it was opened.
    juce::int64 getLength() const noexcept { return length; }

    // Fills `destination`, which holds getLength() bytes, from the start of
    // the file. True only when the file yielded exactly getLength() bytes and
    // then ended, and was not written to since it was opened: a file that
    // shrank or grew in place, or that reports a length other than what it
    // holds (files under /proc report 0), fails.
    //
    // A large file is read a piece at a time, and `giveUp` is asked before
    // each piece after the first: reading a file of a gigabyte or two from a
    // slow disk can take longer than anyone waits for a stop.
    bool readWhole (juce::uint8* destination, const std::function<bool()>& giveUp);

    // The size of one piece.
    static constexpr juce::int64 pieceSize = 1 << 20;

private:
    juce::int64 length = 0;

#if JUCE_WINDOWS
    std::unique_ptr<juce::FileInputStream> stream;
#else
    int descriptor = -1;
    juce::int64 modifiedSeconds = 0, modifiedNanoseconds = 0;
#endif

    JUCE_DECLARE_NON_COPYABLE (FirmwareFileReader)
};
