// The simulated Korvanta12 on the kernel's own ALSA sequencer, for the tests
// that run in the virtual machine of scripts/vm.sh: the instrument model that
// the broker uses (sim::Instrument), reached through real sequencer ports.
//
//   KorvantaAlsaInstrument --log FILE [options]
//   KorvantaAlsaInstrument firmware N FILE   writes a firmware file of N packets
//
// The options and the record are the broker's (InstrumentOptions.h). Each
// --port is a sequencer client of its own, named as its port, opened in the
// order given. A further client with a private port listens to the
// sequencer's announcements: from them the record takes the utility's
// clients, and at each one it compares the instruments' subscriptions with
// those it saw before. "ready" is printed once every port exists. SIGTERM or
// SIGINT ends the program with code 0. With KORVANTA_ALSA_TRACE set, every
// announcement is printed on the standard error.

#include "InstrumentOptions.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using sim::Bytes;

constexpr auto program = "KorvantaAlsaInstrument";
constexpr long largestMessage = 1 << 16;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal (int)
{
    stopRequested = 1;
}

[[noreturn]] void fail (const std::string& what, int error)
{
    std::fprintf (stderr, "%s: %s: %s\n", program, what.c_str(), snd_strerror (error));
    std::exit (1);
}

snd_seq_t* openClient (const std::string& name)
{
    snd_seq_t* seq = nullptr;

    if (const auto e = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); e < 0)
        fail ("cannot open the sequencer", e);

    if (const auto e = snd_seq_set_client_name (seq, name.c_str()); e < 0)
        fail ("cannot name a client " + name, e);

    return seq;
}

struct Instrument
{
    int label = 0;
    snd_seq_t* seq = nullptr;
    int client = -1;
    int port = -1;
    unsigned capabilities = 0;
    std::unique_ptr<sim::Instrument> model;
    sim::WholeMessages pieces;
    long flooded = 0;
    long refused = 0;                                        // events the sequencer did not take
    std::set<std::tuple<std::string, int, int>> connections; // as last seen
};

struct Pending
{
    size_t instrument;
    Bytes bytes;
};

class Sequencer
{
public:
    Sequencer (const sim::InstrumentOptions& options)
        : log (options.logPath, std::ios::app)
        , floodPerTick (options.flood)
    {
        if (!log)
            sim::usage (program, "cannot write the log " + options.logPath);

        if (snd_midi_event_new (largestMessage, &decoder) < 0 || snd_midi_event_new (largestMessage, &encoder) < 0)
            fail ("no memory for the MIDI event coder", -ENOMEM);

        snd_midi_event_no_status (decoder, 1);

        // The listener first, so that it hears of everything that follows.
        monitor = openClient ("Korvanta12 test monitor");
        const auto monitorPort = snd_seq_create_simple_port (monitor, "announcements", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);

        if (monitorPort < 0)
            fail ("cannot make the monitor's port", monitorPort);

        if (const auto e = snd_seq_connect_from (monitor, monitorPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE); e < 0)
            fail ("cannot listen to the announcements", e);

        ownClients.insert (snd_seq_client_id (monitor));

        for (const auto& port : options.ports)
        {
            Instrument instrument;
            instrument.label = (int) instruments.size();
            instrument.seq = openClient (port.name);
            instrument.client = snd_seq_client_id (instrument.seq);
            instrument.capabilities = port.capabilities;
            instrument.port = snd_seq_create_simple_port (instrument.seq, port.name.c_str(), port.capabilities, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT);

            if (instrument.port < 0)
                fail ("cannot make the port " + port.name, instrument.port);

            instrument.model = std::make_unique<sim::Instrument> (options.script);
            ownClients.insert (instrument.client);
            instruments.push_back (std::move (instrument));
        }
    }

    ~Sequencer()
    {
        for (auto& instrument : instruments)
        {
            if (instrument.refused > 0)
                std::fprintf (stderr, "%s: instrument %d: the sequencer refused %ld events\n", program, instrument.label, instrument.refused);

            snd_seq_close (instrument.seq);
        }

        snd_seq_close (monitor);
        snd_midi_event_free (decoder);
        snd_midi_event_free (encoder);
    }

    int run()
    {
        std::vector<snd_seq_t*> handles{monitor};

        for (auto& instrument : instruments)
            handles.push_back (instrument.seq);

        std::vector<pollfd> fds;
        std::vector<size_t> owners; // the handle of each descriptor

        for (size_t h = 0; h < handles.size(); ++h)
        {
            const auto count = snd_seq_poll_descriptors_count (handles[h], POLLIN);
            std::vector<pollfd> some ((size_t) count);
            snd_seq_poll_descriptors (handles[h], some.data(), (unsigned) count, POLLIN);
            fds.insert (fds.end(), some.begin(), some.end());
            owners.insert (owners.end(), some.size(), h);
        }

        std::printf ("ready\n");
        std::fflush (stdout);
        auto nextFlood = Clock::now();

        while (!stopRequested)
        {
            std::optional<Clock::time_point> nextAnswer, floodDue;

            if (!pending.empty())
                nextAnswer = pending.begin()->first;

            if (floodPerTick > 0 && anyoneListening())
                floodDue = nextFlood;

            auto timeout = sim::pollTimeout ({nextAnswer, floodDue});

            if (!unnamed.empty())
                timeout = timeout < 0 ? 10 : std::min (timeout, 10);

            if (::poll (fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                break;

            // Every handle is read each round: a descriptor's readiness may
            // have been taken by an earlier read into the library's buffer.
            readAnnouncements();

            for (size_t i = 0; i < instruments.size(); ++i)
                readFrom (i);

            while (!pending.empty() && pending.begin()->first <= Clock::now())
            {
                const auto due = pending.begin()->second;
                pending.erase (pending.begin());
                send (due.instrument, due.bytes, true);
            }

            if (floodPerTick > 0 && anyoneListening() && Clock::now() >= nextFlood)
            {
                flood();
                nextFlood = Clock::now() + std::chrono::milliseconds (1);
            }
        }

        return 0;
    }

private:
    std::ofstream log;
    int floodPerTick;
    snd_seq_t* monitor = nullptr;
    std::vector<Instrument> instruments;
    std::set<int> ownClients;
    std::set<int> unnamed; // clients of others that have not yet taken their name
    const bool tracing = std::getenv ("KORVANTA_ALSA_TRACE") != nullptr;
    std::multimap<Clock::time_point, Pending> pending;
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_t* encoder = nullptr;
    long floodCounter = 0;

    void record (const std::string& line)
    {
        log << line << std::endl;
    }

    Instrument* instrumentAt (const snd_seq_addr_t& address)
    {
        for (auto& instrument : instruments)
            if (instrument.client == address.client && instrument.port == address.port)
                return &instrument;

        return nullptr;
    }

    void readAnnouncements()
    {
        auto any = false;

        for (;;)
        {
            snd_seq_event_t* ev = nullptr;
            const auto result = snd_seq_event_input (monitor, &ev);

            if (result == -ENOSPC)
            {
                record ("# announcements lost");
                any = true;
                continue;
            }

            if (result < 0 || ev == nullptr)
                break;

            any = true;
            announced (*ev);
        }

        // The kernel does not announce every change of a subscription (none
        // when a client ends with its ports connected, for one), so the
        // record compares what each port has now with what it had.
        if (any)
            compareSubscriptions();

        nameNewClients();
    }

    void announced (const snd_seq_event_t& ev)
    {
        if (tracing)
            std::fprintf (stderr, "%s: announced: type %d, %d:%d -> %d:%d\n", program, ev.type,
                ev.data.connect.sender.client, ev.data.connect.sender.port, ev.data.connect.dest.client, ev.data.connect.dest.port);

        const int client = ev.data.addr.client;

        if (ownClients.count (client) != 0)
            return;

        if (ev.type == SND_SEQ_EVENT_CLIENT_START)
        {
            record ("open " + std::to_string (client));
            unnamed.insert (client);
        }
        else if (ev.type == SND_SEQ_EVENT_CLIENT_EXIT)
        {
            nameNewClients();
            unnamed.erase (client);
            record ("close " + std::to_string (client));
        }
    }

    // A new client takes its name after it has started, and the kernel
    // announces no change of name: the name is looked up until it differs
    // from the one the kernel gives at the start.
    void nameNewClients()
    {
        for (auto it = unnamed.begin(); it != unnamed.end();)
        {
            snd_seq_client_info_t* info = nullptr;
            snd_seq_client_info_alloca (&info);

            if (snd_seq_get_any_client_info (monitor, *it, info) != 0)
            {
                it = unnamed.erase (it);
                continue;
            }

            const std::string name = snd_seq_client_info_get_name (info);

            if (name == "Client-" + std::to_string (*it))
            {
                ++it;
                continue;
            }

            record ("name " + std::to_string (*it) + " " + name);
            it = unnamed.erase (it);
        }
    }

    // Every connection of the instrument's port: (direction, client, port);
    // "read" when the other side listens to it, "write" when it sends to it.
    std::set<std::tuple<std::string, int, int>> connectionsOf (const Instrument& instrument)
    {
        std::set<std::tuple<std::string, int, int>> found;
        snd_seq_query_subscribe_t* query = nullptr;
        snd_seq_query_subscribe_alloca (&query);
        snd_seq_addr_t root{(unsigned char) instrument.client, (unsigned char) instrument.port};
        snd_seq_query_subscribe_set_root (query, &root);

        for (const auto type : {SND_SEQ_QUERY_SUBS_READ, SND_SEQ_QUERY_SUBS_WRITE})
        {
            snd_seq_query_subscribe_set_type (query, type);
            snd_seq_query_subscribe_set_index (query, 0);

            while (snd_seq_query_port_subscribers (monitor, query) >= 0)
            {
                const auto* other = snd_seq_query_subscribe_get_addr (query);
                found.emplace (type == SND_SEQ_QUERY_SUBS_READ ? "read" : "write", other->client, other->port);
                snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
            }
        }

        return found;
    }

    void compareSubscriptions()
    {
        for (auto& instrument : instruments)
        {
            const auto now = connectionsOf (instrument);
            auto& before = instrument.connections;
            const auto label = std::to_string (instrument.label);

            for (const auto& c : now)
                if (before.count (c) == 0)
                    record ("subscribe " + label + " " + std::get<0> (c));

            for (const auto& c : before)
            {
                if (now.count (c) != 0)
                    continue;

                record ("unsubscribe " + label + " " + std::get<0> (c));

                if (std::get<0> (c) == "read" && floodPerTick > 0)
                    record ("flooded " + label + " " + std::to_string (instrument.flooded));
            }

            before = now;
        }
    }

    void readFrom (size_t index)
    {
        auto& instrument = instruments[index];

        for (;;)
        {
            snd_seq_event_t* ev = nullptr;
            const auto result = snd_seq_event_input (instrument.seq, &ev);

            if (result == -ENOSPC)
            {
                record ("# instrument " + std::to_string (instrument.label) + ": input lost");
                continue;
            }

            if (result < 0 || ev == nullptr)
                return;

            static unsigned char buffer[largestMessage];
            snd_midi_event_reset_decode (decoder);
            const auto size = snd_midi_event_decode (decoder, buffer, sizeof (buffer), ev);

            if (size > 0)
                received (index, Bytes (buffer, buffer + size));
        }
    }

    void received (size_t index, const Bytes& bytes)
    {
        auto& instrument = instruments[index];

        const auto whole = instrument.pieces.add (bytes);

        if (!whole)
            return;

        const auto& message = *whole;
        record ("rx " + std::to_string (instrument.label) + " " + sim::hex (message));

        for (auto& reply : instrument.model->receive (message))
        {
            if (reply.delayMs <= 0)
                send (index, reply.bytes, true);
            else
                pending.emplace (Clock::now() + std::chrono::milliseconds (reply.delayMs), Pending{index, reply.bytes});
        }
    }

    // Sends one whole message, as one event, to everyone listening to the
    // instrument's port.
    void send (size_t index, const Bytes& bytes, bool recorded)
    {
        auto& instrument = instruments[index];

        if (recorded)
            record ("tx " + std::to_string (instrument.label) + " " + sim::hex (bytes));

        if ((instrument.capabilities & SND_SEQ_PORT_CAP_READ) == 0)
            return;

        snd_seq_event_t ev;
        snd_seq_ev_clear (&ev);
        snd_midi_event_reset_encode (encoder);
        const auto taken = snd_midi_event_encode (encoder, bytes.data(), (long) bytes.size(), &ev);

        if (taken != (long) bytes.size() || ev.type == SND_SEQ_EVENT_NONE)
        {
            ++instrument.refused;
            return;
        }

        snd_seq_ev_set_source (&ev, instrument.port);
        snd_seq_ev_set_subs (&ev);
        snd_seq_ev_set_direct (&ev);

        if (snd_seq_event_output_direct (instrument.seq, &ev) < 0)
            ++instrument.refused;
    }

    bool anyoneListening() const
    {
        for (const auto& instrument : instruments)
            for (const auto& c : instrument.connections)
                if (std::get<0> (c) == "read")
                    return true;

        return false;
    }

    void flood()
    {
        const auto& traffic = sim::floodTraffic();

        for (size_t i = 0; i < instruments.size(); ++i)
        {
            for (int k = 0; k < floodPerTick; ++k)
            {
                send (i, traffic[(size_t) (floodCounter++ % (long) traffic.size())], false);
                ++instruments[i].flooded;
            }
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "firmware")
        return sim::writeFirmwareFile (argc, argv, program);

    const auto options = sim::parseInstrumentOptions (argc, argv, program, false);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    Sequencer sequencer (options);
    return sequencer.run();
}
