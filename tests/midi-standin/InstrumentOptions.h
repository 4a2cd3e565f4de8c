#pragma once

// The options of the simulated Korvanta12, which both of its homes take: the
// MIDI broker (Broker.cpp, behind the sequencer stand-in) and the instrument
// on the kernel's own sequencer (AlsaInstrument.cpp). What the instruments
// do with them, and the record they write, is InstrumentCore.h's.
//
// Options:
//   --log FILE                   the record (required)
//   --port NAME[:both|:in|:out]  adds an instrument with one port of that name,
//                                a client of the same name (default: one
//                                "Korvanta12", both ways).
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
// The broker takes --socket PATH as well (required): where the stand-in
// reaches it.

#include "SimulatedInstrument.h"

#include <string>
#include <vector>

namespace sim
{
// One simulated instrument as the sequencer shows it: a client of its own
// with one port. Each transport makes it from these fields alone, so that
// what an option sets here holds on both.
struct InstrumentDescription
{
    std::string clientName;
    std::string portName;
    unsigned capabilities; // SND_SEQ_PORT_CAP_* as other clients see the port
    unsigned type;         // SND_SEQ_PORT_TYPE_*
};

struct InstrumentOptions
{
    const char* program = "";
    std::string socketPath; // the broker's alone
    std::string logPath;
    Script script;
    std::vector<InstrumentDescription> instruments; // in the order of the --port options
    int flood = 0;
};

// Reads the options above, and --socket PATH when withSocket; on a mistake
// prints it with the program's name and exits with code 2.
InstrumentOptions parseInstrumentOptions (int argc, char** argv, const char* program, bool withSocket);

// "firmware N FILE": writes a firmware file of N packets; the exit code.
int writeFirmwareFile (int argc, char** argv, const char* program);

// Prints the problem with the program's name and exits with code 2.
[[noreturn]] void usage (const char* program, const std::string& problem);
} // namespace sim
