#include "UpdateThreadTask.h"

#include "../app/UIComponent.h"
#include "FirmwareFileReader.h"
#include "SysexScanner.h"
#include "UpdateProtocol.h"

#include <memory>
#include <new>

namespace
{
constexpr juce::int64 largestReadableFile = (juce::int64) std::numeric_limits<int>::max();
}

UpdateThreadTask::UpdateThreadTask (juce::AudioDeviceManager& dm, juce::File file, UIComponent* ownerPanel)
    : UpdateThreadTask (dm, std::move (file), ownerPanel, MidiLink{})
{
    if (midiOutput != nullptr)
    {
        auto* output = midiOutput;
        link.send = [output] (const juce::MidiMessage& midi)
        { output->sendMessageNow (midi); };
    }
}

UpdateThreadTask::UpdateThreadTask (juce::AudioDeviceManager& dm, juce::File file, UIComponent* ownerPanel, MidiLink midiLink)
    : juce::ThreadWithProgressWindow ("Updating...", true, true, 10000, {}, nullptr)
    , deviceManager (dm)
    , midiOutput (dm.getDefaultMidiOutput())
    , owner (ownerPanel)
    , firmwareFile (std::move (file))
    , link (std::move (midiLink))
{
    if (!link.pause)
        link.pause = [this] (int milliseconds)
        { wait (milliseconds); };
}

UpdateThreadTask::~UpdateThreadTask()
{
    // The worker uses this object's members (the link, the file, the error
    // text); stop it here, before they go, not in the base's destructor.
    stopThread (10000);
}

juce::String UpdateThreadTask::getErrorMessage() const
{
    return errorMessage;
}

void UpdateThreadTask::showProgress (double value)
{
    setProgress (value);
    progressShown.store (value);
}

template <typename Handle>
bool UpdateThreadTask::forEachMessage (const juce::uint8* bytes, juce::int64 length, Handle&& handle)
{
    SysexScanner scanner (bytes, length);

    for (;;)
    {
        const auto item = scanner.next();

        if (item.kind == SysexScanner::Item::Kind::end)
            return true;

        if (item.kind == SysexScanner::Item::Kind::fault)
        {
            errorMessage = "Bad Sysex Stream";
            return false;
        }

        if (!handle (item))
            return false;
    }
}

void UpdateThreadTask::run()
{
    // The file's length is taken as it opens; after the handshake its bytes
    // come from the same open file, and must be exactly that many.
    FirmwareFileReader file;

    if (!file.open (firmwareFile))
    {
        errorMessage = "Failed to open file";
        return;
    }

    if (!link.send)
    {
        errorMessage = "No MIDI Output device";
        return;
    }

    if (!connect())
    {
        errorMessage = "Connection failed";
        return;
    }

    const auto length = file.getLength();

    // A firmware file is far smaller than 2 GiB; a file of 2^31 bytes or more
    // is refused before anything is allocated for it.
    if (length > largestReadableFile)
    {
        errorMessage = "Failed to read from file ";
        return;
    }

    std::unique_ptr<juce::uint8[]> buffer (new (std::nothrow) juce::uint8[(size_t) juce::jmax ((juce::int64) 1, length)]);

    if (buffer == nullptr)
    {
        errorMessage = "Failed to alloc buffer";
        return;
    }

    // Only a large file is read in more than one piece; a stop request
    // between two pieces ends the read, so that Cancel never waits on a slow
    // disk for long.
    if (!file.readWhole (buffer.get(), [this]
            { return threadShouldExit(); }))
    {
        errorMessage = "Failed to read from file ";
        return;
    }

    // Nothing of the file goes out unless all of it can: a first walk over
    // the whole file sends nothing and stops at its first fault, so that a
    // broken file is refused whole instead of being sent in part.
    int messages = 0;

    if (!forEachMessage (buffer.get(), length, [&] (const SysexScanner::Item& found)
            {
            ++messages;
            return checkPacket (buffer.get() + found.start, found.size()); }))
        return;

    if (messages == 0)
    {
        errorMessage = "No firmware packets in file";
        return;
    }

    // The progress bar moves to each message's F7 before the message goes out.
    forEachMessage (buffer.get(), length, [&] (const SysexScanner::Item& found)
        {
        showProgress ((double) found.last / (double) length);
        return sendPacket (buffer.get() + found.start, found.size()); });
}

void UpdateThreadTask::sendMessage (const juce::uint8* data, int size)
{
    link.send (juce::MidiMessage (data, size, 0.0));
}

bool UpdateThreadTask::connect()
{
    sendMessage (UpdateProtocol::connectRequest, UpdateProtocol::connectRequestSize);
    return waitForConnectReply();
}

template <typename Matches>
bool UpdateThreadTask::pollForAnswer (juce::uint32 pollLimit, Matches&& matches)
{
    // Each poll drains the queue into an emptied block and examines what that
    // poll took, in the block's order; what did not match is dropped, and so
    // is whatever stands behind a match.
    //
    // This decides exactly as keeping everything that the wait drained in
    // one block, and walking all of it at every poll, would: a message that
    // an earlier poll took was examined then and did not match, and whether a
    // message matches depends on nothing but its bytes, so it cannot match
    // later. And the first match in such a whole block is the first match
    // among this poll's messages in this poll's own order: the block keeps
    // its messages sorted by sample position, each new one going behind every
    // message at its position or before, so this poll's messages keep their
    // order among themselves whichever older ones end up between them (even
    // though the positions restart within 0 to 1023 at every poll, so new
    // messages may land ahead of old ones).
    //
    // Walking only the new messages keeps a wait's cost in proportion to the
    // traffic, however busy an unrelated input is; and JUCE inserts each
    // drained message with a walk from the block's start, so an emptied block
    // also keeps that copy, done under the queue's lock, to this poll's
    // messages. Clearing keeps the block's storage for the next poll.
    juce::MidiBuffer block;

    for (juce::uint32 polls = 0;;)
    {
        block.clear();
        owner->midiCollector.removeNextBlockOfMessages (block, UpdateProtocol::samplesPerPoll);

        for (const auto metadata : block)
            if (matches (metadata.data, metadata.numBytes))
                return true;

        if (++polls > pollLimit)
            return false;

        if (threadShouldExit())
            return false;

        link.pause ((int) UpdateProtocol::pollIntervalMs);
    }
}

bool UpdateThreadTask::waitForConnectReply()
{
    return pollForAnswer (UpdateProtocol::connectReplyPollLimit, [] (const juce::uint8* data, int size)
        { return UpdateProtocol::isConnectReply (data, size); });
}

bool UpdateThreadTask::waitForPacketAck (const juce::uint8* expectedAck, juce::uint8& status, juce::uint32 timeoutMs)
{
    return pollForAnswer (timeoutMs / UpdateProtocol::pollIntervalMs, [&] (const juce::uint8* data, int size)
        {
        if (! UpdateProtocol::matchesAck (data, size, expectedAck))
            return false;

        status = data[UpdateProtocol::statusIndex];
        return true; });
}

bool UpdateThreadTask::checkPacket (const juce::uint8* candidate, int length)
{
    if (UpdateProtocol::isFirmwarePacket (candidate, length))
        return true;

    errorMessage = "Cannot interpret packet";
    return false;
}

bool UpdateThreadTask::sendPacket (const juce::uint8* packet, int length)
{
    if (!checkPacket (packet, length))
        return false;

    juce::uint8 expectedAck[UpdateProtocol::expectedAckSize];
    UpdateProtocol::makeExpectedAck (packet, expectedAck);

    sendMessage (packet, UpdateProtocol::packetSize);

    juce::uint8 status = 0;

    if (!waitForPacketAck (expectedAck, status, UpdateProtocol::ackTimeoutFor (packet)))
    {
        errorMessage = "Timed out waiting for retry response";
        return false;
    }

    if (status == UpdateProtocol::statusAccepted)
        return true;

    errorMessage = UpdateProtocol::statusErrorText (status);
    return false;
}
