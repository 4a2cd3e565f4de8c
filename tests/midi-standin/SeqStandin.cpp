// A user-space stand-in for the ALSA sequencer calls that JUCE's Linux MIDI
// code makes. Preloaded into the utility in tests (LD_PRELOAD), it routes
// every call to the MIDI broker (KorvantaMidiBroker) over a unix socket named
// by KORVANTA_MIDI_BROKER. Without that variable, or without a broker
// listening, opening the sequencer fails as it does on a machine without one:
// the utility then sees no MIDI ports at all and says nothing.
//
// Each open sequencer handle holds two connections: one for requests, each
// answered with one line, and one on which the broker pushes incoming events;
// the latter is the descriptor that the caller polls. The wire format is
// described in Broker.cpp. What the broker has pushed and this side has not
// read stands for the kernel's input pool; a read takes all of it, as the
// real library's read of the sequencer device does, and tells the broker.
//
// The info containers (client, port, system) are defined here too, since
// only this file fills them; the MIDI byte encoder and decoder
// (snd_midi_event_*) stay the real library's.

#include "MidiBytes.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

struct _snd_seq_system_info
{
    int curClients;
};

struct _snd_seq_client_info
{
    int client;
    int numPorts;
    char name[64];
};

struct _snd_seq_port_info
{
    int client;
    int port;
    unsigned int capability;
    unsigned int type;
    char name[64];
};

struct _snd_seq
{
    int requests = -1;
    int events = -1;
    int clientId = -1;
    bool nonblocking = false;

    std::mutex requestLock; // requests come from the message and the worker thread
    std::string requestBuffer;

    // Read only by the MIDI input thread: what has come in on the event
    // connection after its last whole line, and the events read and not
    // yet handed out.
    std::string partialLine;
    std::deque<std::string> eventLines;
    snd_midi_event_t* encoder = nullptr;
    snd_seq_event_t current{};
    sim::Bytes currentData; // the current event's SysEx bytes
    int idle[2] = {-1, -1}; // a pipe that never becomes readable
};

namespace
{
constexpr size_t maxMessage = 1 << 16;

bool writeAll (int fd, const std::string& text)
{
    size_t done = 0;

    while (done < text.size())
    {
        const auto n = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

bool readLine (int fd, std::string& buffer, std::string& line)
{
    for (;;)
    {
        const auto end = buffer.find ('\n');

        if (end != std::string::npos)
        {
            line = buffer.substr (0, end);
            buffer.erase (0, end + 1);
            return true;
        }

        char chunk[4096];
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        buffer.append (chunk, (size_t) n);
    }
}

// Sends one request and returns the broker's answer: "OK ..." or "ERR <errno>".
// A broken connection answers like a refused request.
std::string request (snd_seq_t* seq, const std::string& line)
{
    std::lock_guard<std::mutex> guard (seq->requestLock);
    std::string answer;

    if (!writeAll (seq->requests, line + "\n") || !readLine (seq->requests, seq->requestBuffer, answer))
        return "ERR " + std::to_string (ENODEV);

    return answer;
}

// The result of an answer: 0 for a bare OK, the first number after OK, or
// the negated errno of an ERR.
int resultOf (const std::string& answer, std::string* rest = nullptr)
{
    if (answer.compare (0, 3, "ERR") == 0)
        return -std::abs (std::atoi (answer.c_str() + 3));

    if (answer.compare (0, 2, "OK") != 0)
        return -EPROTO;

    if (rest != nullptr)
        *rest = answer.size() > 3 ? answer.substr (3) : std::string();

    return answer.size() > 3 ? std::atoi (answer.c_str() + 3) : 0;
}

int connectTo (const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;

    if (std::strlen (path) >= sizeof (address.sun_path))
        return -1;

    std::strcpy (address.sun_path, path);
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd >= 0 && ::connect (fd, (const sockaddr*) &address, sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

void closeHandle (snd_seq_t* seq)
{
    for (auto fd : {seq->requests, seq->events, seq->idle[0], seq->idle[1]})
        if (fd >= 0)
            ::close (fd);

    if (seq->encoder != nullptr)
        snd_midi_event_free (seq->encoder);

    delete seq;
}

// Copies a name into a fixed field, cut if need be.
void copyName (char (&field)[64], const std::string& name)
{
    std::snprintf (field, sizeof (field), "%s", name.c_str());
}

// Takes one line pushed by the broker and makes it the current event. False
// when it is malformed.
//   EV <src client> <src port> <dest port> <hex>: a MIDI message; a SysEx one,
//     or a piece of one, is one SysEx event with its bytes as they came.
//   NOTE <type> <sender client> <sender port> <dest client> <dest port> <to port>:
//     a subscription of one of the client's ports, made or gone.
bool parseEvent (snd_seq_t* seq, const std::string& line)
{
    auto& ev = seq->current;
    snd_seq_ev_clear (&ev);
    int type = 0, senderClient = 0, senderPort = 0, destClient = 0, destPort = 0, toPort = 0;

    if (std::sscanf (line.c_str(), "NOTE %d %d %d %d %d %d", &type, &senderClient, &senderPort, &destClient, &destPort, &toPort) == 6)
    {
        ev.type = (snd_seq_event_type_t) type;
        ev.data.connect.sender = {(unsigned char) senderClient, (unsigned char) senderPort};
        ev.data.connect.dest = {(unsigned char) destClient, (unsigned char) destPort};
        ev.source = {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE};
        ev.dest = {(unsigned char) seq->clientId, (unsigned char) toPort};
        return true;
    }

    int sourceClient = 0, sourcePort = 0, used = 0;

    if (std::sscanf (line.c_str(), "EV %d %d %d %n", &sourceClient, &sourcePort, &destPort, &used) != 3)
        return false;

    const auto decoded = sim::unhex (std::string_view (line).substr ((size_t) used));

    if (!decoded || decoded->empty() || decoded->size() > maxMessage)
        return false;

    const auto& bytes = *decoded;

    if (sim::isSysExOrPiece (bytes))
    {
        seq->currentData = bytes;
        snd_seq_ev_set_sysex (&ev, (unsigned int) bytes.size(), seq->currentData.data());
    }
    else
    {
        // One line holds one whole message; the encoder makes it one event.
        snd_midi_event_reset_encode (seq->encoder);
        long done = 0;

        while (done < (long) bytes.size())
        {
            const auto n = snd_midi_event_encode (seq->encoder, bytes.data() + done, (long) bytes.size() - done, &ev);

            if (n <= 0)
                return false;

            done += n;
        }

        if (ev.type == SND_SEQ_EVENT_NONE)
            return false;
    }

    ev.source.client = (unsigned char) sourceClient;
    ev.source.port = (unsigned char) sourcePort;
    ev.dest.client = (unsigned char) seq->clientId;
    ev.dest.port = (unsigned char) destPort;
    return true;
}

int pendingEvents (const snd_seq_t* seq)
{
    return (int) seq->eventLines.size();
}

bool takeEventLine (snd_seq_t* seq, std::string& line)
{
    if (seq->eventLines.empty())
        return false;

    line = std::move (seq->eventLines.front());
    seq->eventLines.pop_front();
    return true;
}

// One read of the input pool: takes every whole line the broker has pushed
// and tells it how many events that was. 0 when all went well; -ENOSPC when
// the pool had overflowed, in which case everything in it is dropped, as
// the kernel does; -ENODEV once the broker has gone.
int fetchEvents (snd_seq_t* seq)
{
    std::string data = std::move (seq->partialLine);
    seq->partialLine.clear();
    auto gone = false;

    for (;;)
    {
        char chunk[8192];
        const auto n = ::recv (seq->events, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (n > 0)
        {
            data.append (chunk, (size_t) n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        gone = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }

    std::vector<std::string> lines;
    auto overflow = false;
    size_t start = 0;

    for (size_t end; (end = data.find ('\n', start)) != std::string::npos; start = end + 1)
    {
        if (data.compare (start, end - start, "OVERFLOW") == 0)
            overflow = true;
        else
            lines.push_back (data.substr (start, end - start));
    }

    seq->partialLine = data.substr (start);

    if (!lines.empty())
        writeAll (seq->events, "TOOK " + std::to_string (lines.size()) + "\n");

    if (!overflow)
        for (auto& line : lines)
            seq->eventLines.push_back (std::move (line));

    if (gone)
    {
        // From now on the polled descriptor never becomes readable again,
        // as an idle sequencer's.
        ::dup2 (seq->idle[0], seq->events);
        return overflow ? -ENOSPC : -ENODEV;
    }

    return overflow ? -ENOSPC : 0;
}
} // namespace

extern "C"
{
    int snd_seq_open (snd_seq_t** handle, const char*, int, int mode)
    {
        *handle = nullptr;
        const auto path = std::getenv ("KORVANTA_MIDI_BROKER");

        if (path == nullptr || *path == '\0')
            return -ENOENT;

        auto* seq = new _snd_seq;
        seq->nonblocking = (mode & SND_SEQ_NONBLOCK) != 0;
        seq->requests = connectTo (path);

        if (seq->requests < 0 || ::pipe2 (seq->idle, O_CLOEXEC) != 0)
        {
            closeHandle (seq);
            return -ENOENT;
        }

        seq->clientId = resultOf (request (seq, "OPEN"));
        seq->events = seq->clientId >= 0 ? connectTo (path) : -1;

        if (seq->events < 0 || !writeAll (seq->events, "EVENTS " + std::to_string (seq->clientId) + "\n") || snd_midi_event_new (maxMessage, &seq->encoder) < 0)
        {
            closeHandle (seq);
            return -ENOENT;
        }

        *handle = seq;
        return 0;
    }

    int snd_seq_close (snd_seq_t* seq)
    {
        if (seq == nullptr)
            return -EINVAL;

        closeHandle (seq); // the broker forgets a client whose connection has closed
        return 0;
    }

    int snd_seq_nonblock (snd_seq_t* seq, int nonblock)
    {
        seq->nonblocking = nonblock != 0;
        return 0;
    }

    int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
    {
        return resultOf (request (seq, std::string ("NAME ") + name));
    }

    int snd_seq_client_id (snd_seq_t* seq)
    {
        return seq->clientId;
    }

    size_t snd_seq_system_info_sizeof()
    {
        return sizeof (snd_seq_system_info_t);
    }

    int snd_seq_system_info_get_cur_clients (const snd_seq_system_info_t* info)
    {
        return info->curClients;
    }

    int snd_seq_system_info (snd_seq_t* seq, snd_seq_system_info_t* info)
    {
        const auto result = resultOf (request (seq, "INFO"));

        if (result < 0)
            return result;

        info->curClients = result;
        return 0;
    }

    size_t snd_seq_client_info_sizeof()
    {
        return sizeof (snd_seq_client_info_t);
    }

    int snd_seq_client_info_get_client (const snd_seq_client_info_t* info)
    {
        return info->client;
    }

    int snd_seq_client_info_get_num_ports (const snd_seq_client_info_t* info)
    {
        return info->numPorts;
    }

    // The next client after info's client: "OK <client> <ports> <name>".
    int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
    {
        const auto answer = request (seq, "NEXTCLIENT " + std::to_string (info->client));
        std::string rest;
        const auto result = resultOf (answer, &rest);

        if (result < 0)
            return result;

        int used = 0;

        if (std::sscanf (rest.c_str(), "%d %d %n", &info->client, &info->numPorts, &used) < 2)
            return -EPROTO;

        copyName (info->name, rest.substr ((size_t) used));
        return 0;
    }

    size_t snd_seq_port_info_sizeof()
    {
        return sizeof (snd_seq_port_info_t);
    }

    void snd_seq_port_info_set_client (snd_seq_port_info_t* info, int client)
    {
        info->client = client;
    }

    void snd_seq_port_info_set_port (snd_seq_port_info_t* info, int port)
    {
        info->port = port;
    }

    int snd_seq_port_info_get_port (const snd_seq_port_info_t* info)
    {
        return info->port;
    }

    const char* snd_seq_port_info_get_name (const snd_seq_port_info_t* info)
    {
        return info->name;
    }

    unsigned int snd_seq_port_info_get_capability (const snd_seq_port_info_t* info)
    {
        return info->capability;
    }

    // The next port of info's client after info's port:
    // "OK <port> <capability> <type> <name>".
    int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
    {
        const auto answer = request (seq, "NEXTPORT " + std::to_string (info->client) + " " + std::to_string (info->port));
        std::string rest;
        const auto result = resultOf (answer, &rest);

        if (result < 0)
            return result;

        int used = 0;

        if (std::sscanf (rest.c_str(), "%d %u %u %n", &info->port, &info->capability, &info->type, &used) < 3)
            return -EPROTO;

        copyName (info->name, rest.substr ((size_t) used));
        return 0;
    }

    int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
    {
        return resultOf (request (seq, "PORT " + std::to_string (caps) + " " + std::to_string (type) + " " + name));
    }

    int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
    {
        return resultOf (request (seq, "DELPORT " + std::to_string (port)));
    }

    // Subscriptions: "SUB <sender client> <sender port> <receiver client> <receiver port>".
    int snd_seq_connect_from (snd_seq_t* seq, int myPort, int sourceClient, int sourcePort)
    {
        return resultOf (request (seq, "SUB " + std::to_string (sourceClient) + " " + std::to_string (sourcePort) + " " + std::to_string (seq->clientId) + " " + std::to_string (myPort)));
    }

    int snd_seq_connect_to (snd_seq_t* seq, int myPort, int destClient, int destPort)
    {
        return resultOf (request (seq, "SUB " + std::to_string (seq->clientId) + " " + std::to_string (myPort) + " " + std::to_string (destClient) + " " + std::to_string (destPort)));
    }

    // Sends one event at once, to its port's subscribers or to its destination:
    // "SEND <source port> <dest client> <dest port> <hex>". Returns when the
    // broker has taken it, with the event's size in bytes.
    int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
    {
        sim::Bytes bytes;

        if (snd_seq_ev_is_variable (ev))
        {
            const auto* data = static_cast<const unsigned char*> (ev->data.ext.ptr);
            bytes.assign (data, data + ev->data.ext.len);
        }
        else
        {
            snd_midi_event_t* decoder = nullptr;

            if (snd_midi_event_new (16, &decoder) < 0)
                return -ENOMEM;

            unsigned char buffer[16];
            snd_midi_event_no_status (decoder, 1);
            const auto n = snd_midi_event_decode (decoder, buffer, sizeof (buffer), ev);
            snd_midi_event_free (decoder);

            if (n < 0)
                return (int) n;

            bytes.assign (buffer, buffer + n);
        }

        if (bytes.empty())
            return -EINVAL;

        const auto result = resultOf (request (seq, "SEND " + std::to_string (ev->source.port) + " " + std::to_string (ev->dest.client) + " " + std::to_string (ev->dest.port) + " " + sim::hex (bytes)));

        return result < 0 ? result : (int) (sizeof (snd_seq_event_t) + (snd_seq_ev_is_variable (ev) ? bytes.size() : 0));
    }

    int snd_seq_poll_descriptors_count (snd_seq_t*, short events)
    {
        return (events & POLLIN) != 0 ? 1 : 0;
    }

    int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
    {
        if (space < 1 || (events & POLLIN) == 0)
            return 0;

        pfds[0].fd = seq->events;
        pfds[0].events = POLLIN;
        pfds[0].revents = 0;
        return 1;
    }

    int snd_seq_event_input_pending (snd_seq_t* seq, int fetchSequencer)
    {
        if (fetchSequencer != 0 && pendingEvents (seq) == 0)
            if (const auto e = fetchEvents (seq); e == -ENOSPC)
                return e;

        return pendingEvents (seq);
    }

    // The next incoming event; it stays valid until the next call, as the real
    // library's input buffer does. Returns the count of events still buffered.
    int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
    {
        *ev = nullptr;

        std::string line;

        for (;;)
        {
            if (takeEventLine (seq, line))
            {
                if (!parseEvent (seq, line))
                    continue;

                *ev = &seq->current;
                return pendingEvents (seq);
            }

            if (const auto e = fetchEvents (seq); e < 0)
                return e;

            if (pendingEvents (seq) > 0)
                continue;

            if (seq->nonblocking)
                return -EAGAIN;

            pollfd pfd{seq->events, POLLIN, 0};
            ::poll (&pfd, 1, -1);
        }
    }

    int snd_seq_free_event (snd_seq_event_t*)
    {
        return 0; // events live in the handle, as with the real library
    }
}
