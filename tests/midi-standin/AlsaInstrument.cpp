// The simulated Korvanta12 on the kernel's own ALSA sequencer, for the tests
// that run in the virtual machine of scripts/vm.sh: the instrument model that
// the broker uses (sim::Instrument), reached through real sequencer ports.
//
//   KorvantaAlsaInstrument --log FILE [options]
//   KorvantaAlsaInstrument firmware N FILE   writes a firmware file of N packets
//
// The options, the instruments and the record are the broker's
// (InstrumentOptions.h, InstrumentCore.h); this file is the transport. Each
// --port is a sequencer client of its own, opened in the order given. A
// further client with a private port listens to the sequencer's
// announcements: from them the record takes the utility's clients, and at
// each one it compares the instruments' subscriptions with those it saw
// before. "ready" is printed once every port exists. SIGTERM or
// SIGINT ends the program with code 0. With KORVANTA_ALSA_TRACE set, every
// announcement is printed on the standard error.

#include "InstrumentCore.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using sim::Bytes;
using sim::Direction;

constexpr auto program = "KorvantaAlsaInstrument";
constexpr long largestMessage = 1 << 16;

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
    long refused = 0;                                      // events the sequencer did not take
    std::set<std::tuple<Direction, int, int>> connections; // as last seen
};

class Sequencer final : public sim::InstrumentTransport
{
public:
    explicit Sequencer (sim::InstrumentCore& instrumentCore)
        : core (instrumentCore)
    {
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

        for (const auto& description : core.instruments())
        {
            Instrument instrument;
            instrument.label = (int) instruments.size();
            instrument.seq = openClient (description.clientName);
            instrument.client = snd_seq_client_id (instrument.seq);
            instrument.capabilities = description.capabilities;
            instrument.port = snd_seq_create_simple_port (instrument.seq, description.portName.c_str(), description.capabilities, description.type);

            if (instrument.port < 0)
                fail ("cannot make the port " + description.portName, instrument.port);

            ownClients.insert (instrument.client);
            instruments.push_back (std::move (instrument));
        }

        // Every handle is polled and read each round.
        std::vector<snd_seq_t*> handles{monitor};

        for (auto& instrument : instruments)
            handles.push_back (instrument.seq);

        for (auto* handle : handles)
        {
            const auto count = snd_seq_poll_descriptors_count (handle, POLLIN);
            std::vector<pollfd> some ((size_t) count);
            snd_seq_poll_descriptors (handle, some.data(), (unsigned) count, POLLIN);
            fds.insert (fds.end(), some.begin(), some.end());
        }

        std::printf ("ready\n");
        std::fflush (stdout);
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

    std::vector<pollfd> descriptors() override
    {
        return fds;
    }

    // Every handle is read each round: a descriptor's readiness may have been
    // taken by an earlier read into the library's buffer.
    void serve (const std::vector<pollfd>&) override
    {
        readAnnouncements();

        for (auto& instrument : instruments)
            readFrom (instrument);
    }

    // While a new client has not yet taken its name, it is looked up often.
    int longestWaitMs() override
    {
        return unnamed.empty() ? -1 : 10;
    }

    // Sends one whole message, as one event, to everyone listening to the
    // instrument's port.
    void send (int label, const Bytes& bytes) override
    {
        auto& instrument = instruments[(size_t) label];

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

private:
    sim::InstrumentCore& core;
    snd_seq_t* monitor = nullptr;
    std::vector<Instrument> instruments;
    std::vector<pollfd> fds;
    std::set<int> ownClients;
    std::set<int> unnamed; // clients of others that have not yet taken their name
    const bool tracing = std::getenv ("KORVANTA_ALSA_TRACE") != nullptr;
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_t* encoder = nullptr;

    void readAnnouncements()
    {
        auto any = false;

        for (;;)
        {
            snd_seq_event_t* ev = nullptr;
            const auto result = snd_seq_event_input (monitor, &ev);

            if (result == -ENOSPC)
            {
                core.remark ("announcements lost");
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
            core.clientOpened (client);
            unnamed.insert (client);
        }
        else if (ev.type == SND_SEQ_EVENT_CLIENT_EXIT)
        {
            nameNewClients();
            unnamed.erase (client);
            core.clientClosed (client);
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

            core.clientNamed (*it, name);
            it = unnamed.erase (it);
        }
    }

    // Every connection of the instrument's port: (direction, client, port).
    std::set<std::tuple<Direction, int, int>> connectionsOf (const Instrument& instrument)
    {
        std::set<std::tuple<Direction, int, int>> found;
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
                found.emplace (type == SND_SEQ_QUERY_SUBS_READ ? Direction::read : Direction::write, other->client, other->port);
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

            for (const auto& c : now)
                if (before.count (c) == 0)
                    core.subscribed (instrument.label, std::get<0> (c));

            for (const auto& c : before)
                if (now.count (c) == 0)
                    core.unsubscribed (instrument.label, std::get<0> (c));

            before = now;
        }
    }

    void readFrom (Instrument& instrument)
    {
        for (;;)
        {
            snd_seq_event_t* ev = nullptr;
            const auto result = snd_seq_event_input (instrument.seq, &ev);

            if (result == -ENOSPC)
            {
                core.remark ("instrument " + std::to_string (instrument.label) + ": input lost");
                continue;
            }

            if (result < 0 || ev == nullptr)
                return;

            static unsigned char buffer[largestMessage];
            snd_midi_event_reset_decode (decoder);
            const auto size = snd_midi_event_decode (decoder, buffer, sizeof (buffer), ev);

            if (size > 0)
                core.received (instrument.label, Bytes (buffer, buffer + size));
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    return sim::instrumentMain (argc, argv, program, false, [] (sim::InstrumentCore& core, const sim::InstrumentOptions&)
        { return std::make_unique<Sequencer> (core); });
}
