#pragma once

// What the two homes of the simulated Korvanta12 share: the MIDI broker
// (Broker.cpp, behind the sequencer stand-in) and the instrument on the
// kernel's own sequencer (AlsaInstrument.cpp). Both take the same options and
// write the same record, so that one set of test assertions reads either.
//
// Options:
//   --log FILE                   the record (required)
//   --port NAME[:both|:in|:out]  adds an instrument with one port of that name
//                                (default: one "Korvanta12" port, both ways).
//                                in: the utility can only listen to it (one of
//                                its MIDI inputs); out: only send to it.
//   --no-connect-reply           never answers the handshake
//   --connect-delay MS           answers the handshake after MS
//   --connect-reply HEX          answers the handshake with these bytes
//   --ack-delay MS               answers each packet after MS
//   --packet K:WHAT              for the K-th packet received (from 0):
//                                status=HH, silent, ack=HEX (sent in place of
//                                the acknowledgement), before=HEX (sent ahead
//                                of it; repeatable), delay=MS
//   --flood N                    every millisecond, sends N messages of
//                                unrelated traffic to everyone listening
//
// The record, one line per event, flushed at once; LABEL is the instrument's
// index in the order of the --port options:
//   subscribe LABEL read|write     the utility listens to / sends to it
//   unsubscribe LABEL read|write   that connection is gone
//   rx LABEL HEX                   a whole message the instrument received
//   tx LABEL HEX                   an answer it sent (flood traffic excepted)
//   flooded LABEL N                flood messages sent so far, at each unsubscribe
//   open ID / name ID NAME / close ID   a sequencer client of the utility

#include "SimulatedInstrument.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
struct PortOption
{
    std::string name;
    unsigned capabilities; // SND_SEQ_PORT_CAP_* as other clients see the port
};

struct InstrumentOptions
{
    std::string socketPath; // the broker's alone
    std::string logPath;
    Script script;
    std::vector<PortOption> ports;
    int flood = 0;
};

// Reads the options above, and --socket PATH when withSocket; on a mistake
// prints it with the program's name and exits with code 2.
InstrumentOptions parseInstrumentOptions (int argc, char** argv, const char* program, bool withSocket);

// "firmware N FILE": writes a firmware file of N packets; the exit code.
int writeFirmwareFile (int argc, char** argv, const char* program);

// poll()'s time-out, in milliseconds, until the earliest of the moments
// given (the next answer that falls due, the next flood); -1 (for ever)
// when none is given. Rounded up, so that the moment has come on waking.
int pollTimeout (std::initializer_list<std::optional<std::chrono::steady_clock::time_point>> moments);

[[noreturn]] void usage (const char* program, const std::string& problem);

// Traffic that no wait of the utility may take for an answer: notes,
// a controller, active sensing, clock, and SysEx messages of the
// instrument's own header with other types and lengths, refusing packet
// 0 should one be taken for its acknowledgement, and a connect reply
// that is too short. The flood sends them in turn.
const std::vector<Bytes>& floodTraffic();

// Puts together a SysEx message that comes in several events (as from a MIDI
// interface), so that the instrument hears it whole; any other message
// passes as it came.
class WholeMessages
{
public:
    // The whole message once `piece` ends one; nothing while a SysEx message
    // is still open.
    std::optional<Bytes> add (const Bytes& piece);

private:
    Bytes partial;
};
} // namespace sim
