#pragma once

// The simulated Korvanta12 instruments, whichever MIDI service carries them:
// the broker behind the sequencer stand-in (Broker.cpp) or the kernel's own
// sequencer (AlsaInstrument.cpp). The core is what the instruments do: it
// puts together SysEx messages that come in pieces, hands each message to the
// protocol model (sim::Instrument), sends the answers when they fall due and
// the flood while anyone listens, writes the record and ends on SIGTERM or
// SIGINT. A transport only moves MIDI messages and tells the core what it saw
// on its sequencer.
//
// The record, one line per event, flushed at once, is what the tests read
// (tests/support/lib.sh); LABEL is the instrument's index in the order of the
// --port options:
//   subscribe LABEL read|write     the utility listens to / sends to it
//   unsubscribe LABEL read|write   that connection is gone
//   rx LABEL HEX                   a whole message the instrument received
//   tx LABEL HEX                   an answer it sent (flood traffic excepted)
//   flooded LABEL N                with --flood: the flood messages sent so
//                                  far, whenever a listener goes
//   open ID / name ID NAME / close ID   a sequencer client of the utility
//   # TEXT                         a remark of the transport's

#include "InstrumentOptions.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace sim
{
// Which way a connection of an instrument's port goes: read, another client
// listens to it; write, another client sends to it.
enum class Direction
{
    read,
    write
};

class InstrumentTransport
{
public:
    virtual ~InstrumentTransport() = default;

    // The descriptors poll() waits on this round; then, the same with what
    // poll() found (or nothing, after a time-out): the transport reads and
    // writes what it can, and tells the core what it saw.
    virtual std::vector<pollfd> descriptors() = 0;
    virtual void serve (const std::vector<pollfd>& polled) = 0;

    // The longest poll() may wait this round, in milliseconds; -1 for as
    // long as the core's own moments allow.
    virtual int longestWaitMs() { return -1; }

    // Sends one whole message from the instrument to everyone listening to it.
    virtual void send (int label, const Bytes& bytes) = 0;
};

class InstrumentCore
{
public:
    // Opens the record; on failure says so and exits with code 2.
    explicit InstrumentCore (const InstrumentOptions& options);

    // The instruments, by label.
    const std::vector<InstrumentDescription>& instruments() const { return descriptions; }

    // Serves the transport until SIGTERM or SIGINT; the exit code.
    int run (InstrumentTransport& transport);

    // What the transport saw, while run() serves it.
    void received (int label, const Bytes& piece); // a MIDI message, or a piece of a SysEx one
    void subscribed (int label, Direction direction);
    void unsubscribed (int label, Direction direction);
    void clientOpened (int client);
    void clientNamed (int client, const std::string& name);
    void clientClosed (int client);
    void remark (const std::string& text);

private:
    using Clock = std::chrono::steady_clock;

    struct State
    {
        std::unique_ptr<Instrument> model;
        Bytes partial; // a SysEx message that has not ended yet
        long flooded = 0;
        int listeners = 0;
    };

    struct Pending
    {
        int label;
        Bytes bytes;
    };

    std::vector<InstrumentDescription> descriptions;
    std::vector<State> states;
    std::ofstream log;
    int floodPerTick;
    long floodCounter = 0;
    std::multimap<Clock::time_point, Pending> pending;
    InstrumentTransport* transport = nullptr;

    void record (const std::string& line);
    void sendAnswer (int label, const Bytes& bytes);
    bool anyoneListening() const;
    void flood();
    int pollTimeout (Clock::time_point nextFlood);
};

using TransportMaker = std::function<std::unique_ptr<InstrumentTransport> (InstrumentCore&, const InstrumentOptions&)>;

// The whole of either program:
//   PROGRAM firmware N FILE   writes a firmware file of N packets
//   PROGRAM [options]         the instruments on the transport that `open`
//                             makes, until SIGTERM or SIGINT ends them (code 0)
// withSocket: the program takes --socket PATH (InstrumentOptions.h).
int instrumentMain (int argc, char** argv, const char* program, bool withSocket, const TransportMaker& open);
} // namespace sim
