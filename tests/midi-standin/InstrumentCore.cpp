#include "InstrumentCore.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

namespace sim
{
namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void onSignal (int)
{
    stopRequested = 1;
}

void handleSignals()
{
    std::signal (SIGPIPE, SIG_IGN);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}

// Puts together a SysEx message that comes in several events (as from a MIDI
// interface), so that the instrument hears it whole: the whole message once
// `piece` ends one, nothing while one is still open. Any other message passes
// as it came.
std::optional<Bytes> joinPieces (Bytes& partial, const Bytes& piece)
{
    if (partial.empty() && (piece.empty() || piece.front() != 0xf0))
        return piece;

    partial.insert (partial.end(), piece.begin(), piece.end());

    if (partial.back() != 0xf7)
        return std::nullopt;

    auto message = std::move (partial);
    partial.clear();
    return message;
}

const char* nameOf (Direction direction)
{
    return direction == Direction::read ? "read" : "write";
}

// Traffic that no wait of the utility may take for an answer: notes,
// a controller, active sensing, clock, and SysEx messages of the
// instrument's own header with other types and lengths, refusing packet
// 0 should one be taken for its acknowledgement, and a connect reply
// that is too short. The flood sends them in turn.
const std::vector<Bytes>& floodTraffic()
{
    static const std::vector<Bytes> traffic{
        {0x90, 0x3c, 0x40},
        {0x80, 0x3c, 0x00},
        {0xb0, 0x07, 0x64},
        {0xfe},
        {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x7d, 0x06, 0x00, 0x00, 0xf7},
        {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x72, 0x06, 0x00, 0x00, 0x00, 0xf7},
        {0xf0, 0x00, 0x3a, 0x5c, 0x20, 0x00, 0x74, 0xf7},
        {0xf8},
    };

    return traffic;
}
} // namespace

InstrumentCore::InstrumentCore (const InstrumentOptions& options)
    : descriptions (options.instruments)
    , log (options.logPath, std::ios::app)
    , floodPerTick (options.flood)
{
    if (!log)
        usage (options.program, "cannot write the log " + options.logPath);

    for (std::size_t i = 0; i < descriptions.size(); ++i)
    {
        states.emplace_back();
        states.back().model = std::make_unique<Instrument> (options.script);
    }
}

int InstrumentCore::run (InstrumentTransport& t)
{
    transport = &t;
    auto nextFlood = Clock::now();

    while (!stopRequested)
    {
        auto fds = transport->descriptors();

        if (::poll (fds.data(), fds.size(), pollTimeout (nextFlood)) < 0 && errno != EINTR)
            break;

        transport->serve (fds);

        while (!pending.empty() && pending.begin()->first <= Clock::now())
        {
            const auto due = std::move (pending.begin()->second);
            pending.erase (pending.begin());
            sendAnswer (due.label, due.bytes);
        }

        if (floodPerTick > 0 && anyoneListening() && Clock::now() >= nextFlood)
        {
            flood();
            nextFlood = Clock::now() + std::chrono::milliseconds (1);
        }
    }

    transport = nullptr;
    return 0;
}

// Until the earliest of the moments that concern the core (the next answer
// that falls due, the next flood) or the transport's own limit; for ever
// when there is none. Rounded up, so that the moment has come on waking.
int InstrumentCore::pollTimeout (Clock::time_point nextFlood)
{
    auto timeout = transport->longestWaitMs();
    const auto now = Clock::now();

    const auto until = [&] (Clock::time_point moment)
    {
        const auto ms = (int) std::max<long long> (0, std::chrono::duration_cast<std::chrono::milliseconds> (moment - now).count() + 1);
        timeout = timeout < 0 ? ms : std::min (timeout, ms);
    };

    if (!pending.empty())
        until (pending.begin()->first);

    if (floodPerTick > 0 && anyoneListening())
        until (nextFlood);

    return timeout;
}

void InstrumentCore::received (int label, const Bytes& piece)
{
    auto& state = states[(std::size_t) label];
    const auto whole = joinPieces (state.partial, piece);

    if (!whole)
        return;

    const auto& message = *whole;
    record ("rx " + std::to_string (label) + " " + hex (message));

    for (auto& reply : state.model->receive (message))
    {
        if (reply.delayMs <= 0)
            sendAnswer (label, reply.bytes);
        else
            pending.emplace (Clock::now() + std::chrono::milliseconds (reply.delayMs), Pending{label, std::move (reply.bytes)});
    }
}

void InstrumentCore::sendAnswer (int label, const Bytes& bytes)
{
    record ("tx " + std::to_string (label) + " " + hex (bytes));
    transport->send (label, bytes);
}

void InstrumentCore::subscribed (int label, Direction direction)
{
    record ("subscribe " + std::to_string (label) + " " + nameOf (direction));

    if (direction == Direction::read)
        ++states[(std::size_t) label].listeners;
}

void InstrumentCore::unsubscribed (int label, Direction direction)
{
    record ("unsubscribe " + std::to_string (label) + " " + nameOf (direction));

    if (direction != Direction::read)
        return;

    auto& state = states[(std::size_t) label];
    state.listeners = std::max (0, state.listeners - 1);

    if (floodPerTick > 0)
        record ("flooded " + std::to_string (label) + " " + std::to_string (state.flooded));
}

void InstrumentCore::clientOpened (int client)
{
    record ("open " + std::to_string (client));
}

void InstrumentCore::clientNamed (int client, const std::string& name)
{
    record ("name " + std::to_string (client) + " " + name);
}

void InstrumentCore::clientClosed (int client)
{
    record ("close " + std::to_string (client));
}

void InstrumentCore::remark (const std::string& text)
{
    record ("# " + text);
}

void InstrumentCore::record (const std::string& line)
{
    log << line << std::endl;
}

bool InstrumentCore::anyoneListening() const
{
    return std::any_of (states.begin(), states.end(), [] (const State& s)
        { return s.listeners > 0; });
}

// Unrelated traffic, in turn, from every instrument.
void InstrumentCore::flood()
{
    const auto& traffic = floodTraffic();

    for (std::size_t label = 0; label < states.size(); ++label)
    {
        for (int i = 0; i < floodPerTick; ++i)
        {
            transport->send ((int) label, traffic[(std::size_t) (floodCounter++ % (long) traffic.size())]);
            ++states[label].flooded;
        }
    }
}

int instrumentMain (int argc, char** argv, const char* program, bool withSocket, const TransportMaker& open)
{
    if (argc > 1 && std::string (argv[1]) == "firmware")
        return writeFirmwareFile (argc, argv, program);

    const auto options = parseInstrumentOptions (argc, argv, program, withSocket);
    handleSignals();
    InstrumentCore core (options);
    const auto transport = open (core, options);
    return core.run (*transport);
}
} // namespace sim
