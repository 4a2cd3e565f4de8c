// Looks at the ALSA sequencer through the very calls that JUCE's Linux MIDI
// code makes (the ones the stand-in answers) and prints what it sees, one
// line per observation, with nothing in it that depends on the machine
// (no client numbers, no timings). Run once on the stand-in and once on the
// kernel's sequencer, the two transcripts must be equal: a line that differs
// is something the stand-in does otherwise than the kernel.
//
// Two clients of its own: "the instrument", with a port both ways and a
// private one, and "the utility", with ports made and connected as JUCE
// makes them. Other clients on the sequencer are passed over.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
const char* const instrumentPortName = "Probe instrument";
const char* const privatePortName = "Probe private";

void say (const std::string& line)
{
    std::printf ("%s\n", line.c_str());
    std::fflush (stdout);
}

std::string result (int r)
{
    if (r >= 0)
        return "ok " + std::to_string (r);

    return std::string ("error ") + (r == -EINVAL ? "EINVAL" : r == -ENOENT ? "ENOENT"
                                                           : r == -EPERM    ? "EPERM"
                                                           : r == -EBUSY    ? "EBUSY"
                                                           : r == -EAGAIN   ? "EAGAIN"
                                                           : r == -ENOMEM   ? "ENOMEM"
                                                           : r == -ENOSPC   ? "ENOSPC"
                                                           : r == -ENXIO    ? "ENXIO"
                                                           : r == -ENODEV   ? "ENODEV"
                                                                            : std::to_string (r));
}

snd_seq_t* open (const char* name)
{
    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0 || seq == nullptr)
    {
        say ("cannot open the sequencer");
        std::exit (1);
    }

    snd_seq_nonblock (seq, SND_SEQ_NONBLOCK);
    snd_seq_set_client_name (seq, name);
    return seq;
}

struct Found
{
    int client = -1;
    int port = -1;
};

// JUCE's walk over the clients and their ports: prints the probe's own ports
// that offer subscriptions in one direction, and finds one by name.
Found walk (snd_seq_t* seq, bool forInput, const char* wanted)
{
    Found found;
    snd_seq_system_info_t* system = nullptr;
    snd_seq_system_info_alloca (&system);

    if (snd_seq_system_info (seq, system) != 0)
    {
        say ("no system info");
        return found;
    }

    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca (&client);
    std::vector<std::string> seen;

    for (auto clients = snd_seq_system_info_get_cur_clients (system); --clients >= 0;)
    {
        if (snd_seq_query_next_client (seq, client) != 0)
            continue;

        snd_seq_port_info_t* port = nullptr;
        snd_seq_port_info_alloca (&port);
        snd_seq_port_info_set_client (port, snd_seq_client_info_get_client (client));
        snd_seq_port_info_set_port (port, -1);

        for (auto ports = snd_seq_client_info_get_num_ports (client); --ports >= 0;)
        {
            if (snd_seq_query_next_port (seq, port) != 0)
                continue;

            const auto caps = snd_seq_port_info_get_capability (port);
            const std::string name = snd_seq_port_info_get_name (port);

            if ((caps & (forInput ? SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_SUBS_WRITE)) == 0 || name.rfind ("Probe", 0) != 0)
                continue;

            char line[160];
            std::snprintf (line, sizeof (line), "  %s port '%s' number %d capabilities %x", forInput ? "input" : "output", name.c_str(),
                snd_seq_port_info_get_port (port), caps & 0x7f);
            say (line);

            if (name == wanted)
                found = {snd_seq_client_info_get_client (client), snd_seq_port_info_get_port (port)};
        }
    }

    return found;
}

std::string describe (const snd_seq_event_t& ev, snd_midi_event_t* decoder)
{
    static unsigned char buffer[16 * 1024]; // JUCE's input thread decodes into this much
    snd_midi_event_reset_decode (decoder);
    const auto n = snd_midi_event_decode (decoder, buffer, sizeof (buffer), &ev);
    std::string text = "type " + std::to_string (ev.type);

    if (snd_seq_ev_is_variable (&ev))
        text += " variable " + std::to_string (ev.data.ext.len);

    text += " decoded " + (n < 0 ? result ((int) n) : std::to_string (n));

    if (n > 1)
    {
        char ends[16];
        std::snprintf (ends, sizeof (ends), " %02x..%02x", buffer[0], buffer[n - 1]);
        text += ends;
    }

    return text;
}

// Reads what arrives until nothing more has come for a while.
void drain (snd_seq_t* seq, const char* who, int quietMs, bool detailed)
{
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_new (16 * 1024, &decoder);
    snd_midi_event_no_status (decoder, 1);

    const auto count = snd_seq_poll_descriptors_count (seq, POLLIN);
    std::vector<pollfd> fds ((size_t) count);
    snd_seq_poll_descriptors (seq, fds.data(), (unsigned) count, POLLIN);

    int events = 0, bytes = 0;
    std::vector<int> errors;

    for (;;)
    {
        if (snd_seq_event_input_pending (seq, 0) <= 0 && poll (fds.data(), fds.size(), quietMs) <= 0)
            break;

        do
        {
            snd_seq_event_t* ev = nullptr;
            const auto r = snd_seq_event_input (seq, &ev);

            if (r < 0)
            {
                if (r != -EAGAIN)
                    errors.push_back (r);

                break;
            }

            ++events;

            if (ev->type == SND_SEQ_EVENT_SYSEX)
                bytes += (int) ev->data.ext.len;

            if (detailed)
                say (std::string ("  ") + who + " got " + describe (*ev, decoder));

            snd_seq_free_event (ev);
        } while (snd_seq_event_input_pending (seq, 0) > 0);
    }

    if (!detailed)
        say (std::string ("  ") + who + " got " + std::to_string (events) + " events");

    for (auto e : errors)
        say (std::string ("  ") + who + " input: " + result (e));

    snd_midi_event_free (decoder);
}

int send (snd_seq_t* seq, int port, const std::vector<unsigned char>& bytes, size_t parserSize)
{
    snd_midi_event_t* parser = nullptr;
    snd_midi_event_new (parserSize, &parser);
    snd_seq_event_t ev;
    snd_seq_ev_clear (&ev);
    auto* data = bytes.data();
    auto left = (long) bytes.size();
    int last = 0;

    // As JUCE's MidiOutput sends: encode, and send each event the parser
    // completes.
    while (left > 0)
    {
        const auto n = snd_midi_event_encode (parser, data, left, &ev);

        if (n <= 0)
            break;

        left -= n;
        data += n;

        if (ev.type == SND_SEQ_EVENT_NONE)
            continue;

        snd_seq_ev_set_source (&ev, port);
        snd_seq_ev_set_subs (&ev);
        snd_seq_ev_set_direct (&ev);
        last = snd_seq_event_output_direct (seq, &ev);

        if (last < 0)
            break;
    }

    snd_midi_event_free (parser);
    return last;
}

std::vector<unsigned char> sysex (size_t size)
{
    std::vector<unsigned char> bytes (size, 0x11);
    bytes.front() = 0xf0;
    bytes.back() = 0xf7;
    return bytes;
}
} // namespace

int main()
{
    auto* instrument = open ("Probe instrument");
    auto* utility = open ("Probe utility");
    auto* second = open ("Probe second");
    const auto all = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const auto type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

    say ("the instrument's ports");
    say ("  " + result (snd_seq_create_simple_port (instrument, instrumentPortName, all, type)));
    say ("  " + result (snd_seq_create_simple_port (instrument, privatePortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE, type)));
    // A name longer than the sequencer keeps.
    say ("  " + result (snd_seq_create_simple_port (instrument, "Probe with a name that is longer than any port name can be, by far", all, type)));

    say ("  second " + result (snd_seq_create_simple_port (second, "Probe second", all, type)));

    say ("the utility's walk over the inputs");
    const auto source = walk (utility, true, instrumentPortName);
    say ("the utility's walk over the outputs");
    const auto dest = walk (utility, false, instrumentPortName);

    if (source.port < 0 || dest.port < 0)
    {
        say ("the instrument's port is not listed");
        return 1;
    }

    say ("the utility's ports, as JUCE makes them");
    const auto first = snd_seq_create_simple_port (utility, "Probe input", SND_SEQ_PORT_CAP_WRITE, type);
    const auto output = snd_seq_create_simple_port (utility, "Probe output", SND_SEQ_PORT_CAP_READ, type);
    say ("  input " + result (first) + ", output " + result (output));
    const auto spare = snd_seq_create_simple_port (utility, "Probe spare", SND_SEQ_PORT_CAP_READ, type);
    say ("  deleted " + result (snd_seq_delete_simple_port (utility, first)));
    const auto input = snd_seq_create_simple_port (utility, "Probe input again", SND_SEQ_PORT_CAP_WRITE, type);
    say ("  then made " + result (input));
    snd_seq_delete_simple_port (utility, spare);

    say ("subscriptions");
    say ("  from the instrument: " + result (snd_seq_connect_from (utility, input, source.client, source.port)));
    say ("  again: " + result (snd_seq_connect_from (utility, input, source.client, source.port)));
    say ("  to the instrument: " + result (snd_seq_connect_to (utility, output, dest.client, dest.port)));
    say ("  from its private port: " + result (snd_seq_connect_from (utility, input, source.client, 1)));
    say ("  to its private port: " + result (snd_seq_connect_to (utility, output, dest.client, 1)));
    say ("  to the second instrument: " + result (snd_seq_connect_to (utility, output, walk (utility, false, "Probe second").client, 0)));
    drain (second, "the second instrument", 300, true);
    say ("  from a port it does not have: " + result (snd_seq_connect_from (utility, input, source.client, 99)));
    say ("  from a client that does not exist: " + result (snd_seq_connect_from (utility, input, 191, 0)));

    say ("the instrument sends, one message after the other");
    const std::vector<std::vector<unsigned char>> messages{
        {0x90, 0x3c, 0x40}, {0x80, 0x3c, 0x00}, {0xb0, 0x07, 0x64}, {0xfe}, {0xf8}, sysex (11), sysex (65), sysex (290), sysex (1000), sysex (4000), sysex (5572)};

    for (const auto& m : messages)
    {
        say ("  " + std::to_string (m.size()) + " bytes: " + result (send (instrument, 0, m, 1 << 16)));
        drain (utility, "the utility", 300, true);
    }

    say ("the instrument sends a SysEx message in pieces of 256 bytes, as a MIDI interface does");
    say ("  " + result (send (instrument, 0, sysex (1000), 256)));
    drain (utility, "the utility", 300, true);

    say ("the instrument sends messages too long for the utility's input");

    for (const auto size : {5600, 20000})
    {
        say ("  " + std::to_string (size) + " bytes: " + result (send (instrument, 0, sysex ((size_t) size), 1 << 16)));
        drain (utility, "the utility", 300, true);
    }

    say ("and then a note");
    say ("  " + result (send (instrument, 0, {0x90, 0x3c, 0x40}, 16)));
    drain (utility, "the utility", 300, true);

    say ("the utility sends a packet, as JUCE does");
    say ("  " + result (send (utility, output, sysex (290), 4096)));
    drain (instrument, "the instrument", 300, true);

    say ("the instrument sends 1000 notes while the utility does not read");
    int sent = 0, refused = 0, lastError = 0;

    for (int i = 0; i < 1000; ++i)
    {
        const auto r = send (instrument, 0, {0x90, (unsigned char) (i & 0x7f), 0x40}, 16);
        r >= 0 ? ++sent : (++refused, lastError = r);
    }

    say ("  sent " + std::to_string (sent) + ", refused " + std::to_string (refused) + (refused > 0 ? " (" + result (lastError) + ")" : ""));
    drain (utility, "the utility", 300, false);

    say ("the instrument sends 40 packets of 290 bytes while the utility does not read");
    sent = refused = 0;

    for (int i = 0; i < 40; ++i)
    {
        const auto r = send (instrument, 0, sysex (290), 1 << 16);
        r >= 0 ? ++sent : (++refused, lastError = r);
    }

    say ("  sent " + std::to_string (sent) + ", refused " + std::to_string (refused) + (refused > 0 ? " (" + result (lastError) + ")" : ""));
    drain (utility, "the utility", 300, false);

    say ("the utility closes its input");
    say ("  " + result (snd_seq_delete_simple_port (utility, input)));
    drain (instrument, "the instrument", 300, true);
    drain (utility, "the utility", 300, true);

    say ("the instrument goes away");
    snd_seq_close (instrument);
    drain (utility, "the utility", 300, true);
    say ("the utility's walk over the outputs");
    walk (utility, false, instrumentPortName);
    say ("the utility sends a packet");
    say ("  " + result (send (utility, output, sysex (290), 4096)));
    drain (utility, "the utility", 300, true);

    say ("the utility goes away");
    say ("  " + result (snd_seq_close (utility)));
    drain (second, "the second instrument", 300, true);
    snd_seq_close (second);
    return 0;
}
