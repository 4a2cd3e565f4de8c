#pragma once

// Test transports for the transfer engine. Both carry what the engine sends
// to a sim::Instrument and put the instrument's replies into a real panel's
// reply queue the way the MIDI input thread does: through
// UIComponent::handleIncomingMidiMessage, stamped with the hi-res clock.
//
// CountingTransport lets no time pass: the engine runs on the calling thread,
// its 40 ms pauses are only counted, and a reply with a delay of d ms shows
// up once the engine has paused for d ms since the message it answers went
// out. RealTimeInstrument answers from a thread of its own with real delays,
// for the engine's real worker thread and its real waits.

#include "SimulatedInstrument.h"
#include "app/UIComponent.h"
#include "transfer/UpdateThreadTask.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace enginetest
{
// The progress window lays itself out against a display when the task is
// built. A headless run has none, so this gives JUCE a virtual one. Call on
// the message thread before building a task.
void ensureDisplay();

// Hands one message to the panel as the MIDI input thread would. A nonzero
// offset shifts its time stamp, and with it its place in the queue.
void deliver (UIComponent& panel, const sim::Bytes& message, double stampOffsetSeconds = 0.0);

// The same with a time stamp of the caller's, in seconds on the clock that
// nowSeconds reads: messages stamped from one reading keep their stamps'
// order however long the deliveries between them take.
void deliverStamped (UIComponent& panel, const sim::Bytes& message, double stampSeconds);
double nowSeconds();

sim::Bytes toBytes (const juce::MidiMessage& message);

// The pieces one after another.
sim::Bytes join (std::initializer_list<sim::Bytes> pieces);

// A firmware file in a temporary place, removed again by the destructor.
class FirmwareFile
{
public:
    explicit FirmwareFile (const sim::Bytes& contents);
    ~FirmwareFile();

    const juce::File& file() const noexcept { return path; }

private:
    juce::File path;
};

class CountingTransport
{
public:
    explicit CountingTransport (sim::Script script = {});
    // On a panel of the caller's, whose queue must be empty.
    CountingTransport (UIComponent& sharedPanel, sim::Script script);

    // A task that sends through this transport and pauses by counting.
    std::unique_ptr<UpdateThreadTask> makeTask (const juce::File& firmware);
    // The same with no MIDI output at all.
    std::unique_ptr<UpdateThreadTask> makeTaskWithoutOutput (const juce::File& firmware);

    void deliverNow (const sim::Bytes& message, double stampOffsetSeconds = 0.0);
    void deliverStamped (const sim::Bytes& message, double stampSeconds);

    // The packets among the messages sent (everything after the handshake).
    std::vector<sim::Bytes> packetsSent() const;

private:
    std::unique_ptr<UIComponent> ownPanel;

public:
    UIComponent* panel;
    juce::AudioDeviceManager deviceManager; // never opened, so it has no default output
    sim::Instrument instrument;

    // What the engine did, in order.
    std::vector<sim::Bytes> sent;
    std::vector<int> pausesAtSend;      // the pause count when each message went out
    std::vector<double> progressAtSend; // the progress bar's value then
    std::vector<int> pauseLengths;

    struct Delivery
    {
        std::size_t messagesSent; // how many messages had gone out by then
        sim::Bytes bytes;
    };
    std::vector<Delivery> delivered; // everything put into the queue

    int pauses() const noexcept { return (int) pauseLengths.size(); }

    // Run before the instrument sees a message, and after each pause (counted
    // from 1) once the replies due by then are in the queue.
    std::function<void (const sim::Bytes&)> onSend;
    std::function<void (int pauseNumber)> onPause;

private:
    UpdateThreadTask::MidiLink link (bool withOutput);
    void send (const juce::MidiMessage& message);
    void pause (int milliseconds);

    struct Pending
    {
        juce::int64 dueMs;
        sim::Bytes bytes;
    };

    std::vector<Pending> pending;
    juce::int64 pausedMs = 0;
    UpdateThreadTask* task = nullptr;
};

// Plays the instrument on a thread of its own: each reply is put into the
// panel's queue once its delay has really passed.
class RealTimeInstrument
{
public:
    RealTimeInstrument (UIComponent& panel, sim::Script script = {});
    ~RealTimeInstrument();

    UpdateThreadTask::MidiLink link(); // sends here; pauses with the worker's own wait

    // Blocks until `count` messages have arrived or the time is up.
    bool waitForMessages (int count, int timeoutMs);

    sim::Instrument instrument;

private:
    void play();

    struct Pending
    {
        double dueMs;
        sim::Bytes bytes;
    };

    UIComponent& panel;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Pending> pending;
    int messagesArrived = 0;
    bool stopping = false;
    std::thread player;
};
} // namespace enginetest
