// The MIDI broker: a small user-space MIDI sequencer for the end-to-end
// tests, with simulated Korvanta12 instruments on it. The utility reaches it
// through the preloaded sequencer stand-in (SeqStandin.cpp).
//
//   KorvantaMidiBroker --socket PATH --log FILE [options]
//   KorvantaMidiBroker firmware N FILE     writes a firmware file of N packets
//
// The options are InstrumentOptions.h's; what the instruments do and the
// record (--log) are InstrumentCore.h's, which the instrument on the kernel's
// sequencer (AlsaInstrument.cpp) runs on as well. This file is the transport.
//
// Wire format, lines of text over a unix stream socket. The first line of a
// connection is either OPEN (a request connection; answered "OK <client id>")
// or EVENTS <client id> (the event connection of that client, not answered).
// Requests, each answered "OK[ value...]" or "ERR <errno>":
//   NAME <name> | INFO -> OK <clients> | NEXTCLIENT <after> -> OK <id> <ports> <name>
//   NEXTPORT <client> <after> -> OK <port> <caps> <type> <name>
//   PORT <caps> <type> <name> -> OK <port> | DELPORT <port>
//   SUB <sender client> <sender port> <receiver client> <receiver port>
//   SEND <source port> <dest client> <dest port> <hex>   (dest client 254: subscribers)
// Events pushed on the event connection: EV <src client> <src port> <dest port> <hex>,
// and NOTE <type> <sender client> <sender port> <dest client> <dest port> <to port>
// for a subscription of the client's port that another client made or lost.
// OVERFLOW, ahead of an event, marks that the client's input overflowed before it. The stand-in answers
// each read of the connection with TOOK <events>, the events it took.
// A client ends when its request connection closes.
//
// Like the kernel's sequencer, the broker holds a client's incoming events in
// an input pool of 200 cells of 28 bytes (one per event, and as many more as
// a SysEx message's bytes fill): an event that does not fit is dropped and
// refused to its sender (ENOMEM when it could never fit, EAGAIN when the pool
// is full), and the client's next read then finds nothing but the overflow.

#include "InstrumentCore.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
using sim::Bytes;
using sim::Direction;

constexpr int firstInstrumentClient = 20;
constexpr int firstUtilityClient = 128;
constexpr int poolCells = 200;
constexpr int cellBytes = (int) sizeof (snd_seq_event_t);

// The cells an event takes in a client's input pool: one, and for a SysEx
// message (whole or a piece) as many more as its bytes fill.
int cellsOf (const Bytes& bytes)
{
    return 1 + (sim::isSysExOrPiece (bytes) ? ((int) bytes.size() + cellBytes - 1) / cellBytes : 0);
}

[[noreturn]] void usage (const std::string& problem)
{
    sim::usage ("KorvantaMidiBroker", problem);
}

struct Port
{
    int id;
    std::string name;
    unsigned caps;
    unsigned type;
};

struct Client
{
    int id = 0;
    std::string name;
    std::vector<Port> ports; // by id
    int label = -1;          // an instrument's; -1 for the utility's clients

    // The utility's clients.
    int requestFd = -1;
    int eventFd = -1;
    std::string queued;     // events not yet written
    std::deque<int> inPool; // the cells of each event written and not yet taken
    int cellsInUse = 0;
    bool overflowed = false;     // since the client's last read
    bool overflowMarked = false; // and the mark is written

    bool isInstrument() const { return label >= 0; }

    Port* port (int p)
    {
        for (auto& candidate : ports)
            if (candidate.id == p)
                return &candidate;

        return nullptr;
    }
};

struct Subscription
{
    int senderClient, senderPort, receiverClient, receiverPort;
    int requester = -1; // the client that made it
};

struct Connection
{
    std::string input;
    int client = -1;
    bool events = false;
};

class Broker final : public sim::InstrumentTransport
{
public:
    Broker (sim::InstrumentCore& instrumentCore, std::string path)
        : core (instrumentCore)
        , socketPath (std::move (path))
    {
        for (const auto& description : core.instruments())
        {
            Client c;
            c.label = (int) (clients.size());
            c.id = firstInstrumentClient + c.label;
            c.name = description.clientName;
            c.ports.push_back ({0, description.portName, description.capabilities, description.type});
            clients[c.id] = std::move (c);
        }

        listener = listenOn (socketPath);
    }

    ~Broker() override
    {
        ::unlink (socketPath.c_str());
    }

    std::vector<pollfd> descriptors() override
    {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};

        for (auto& [fd, connection] : connections)
        {
            short events = POLLIN;

            if (connection.events && !clients[connection.client].queued.empty())
                events |= POLLOUT;

            fds.push_back ({fd, events, 0});
        }

        return fds;
    }

    void serve (const std::vector<pollfd>& fds) override
    {
        if ((fds[0].revents & POLLIN) != 0)
            accept();

        for (size_t i = 1; i < fds.size(); ++i)
        {
            if (fds[i].revents == 0 || connections.count (fds[i].fd) == 0)
                continue;

            if ((fds[i].revents & POLLOUT) != 0)
                flush (connections[fds[i].fd].client);

            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                readFrom (fds[i].fd);
        }
    }

    // Sends from every port of the instrument that the utility can listen to.
    void send (int label, const Bytes& bytes) override
    {
        const auto instrument = firstInstrumentClient + label;
        const auto receivers = subscriptions;

        for (const auto& p : clients[instrument].ports)
            for (const auto& s : receivers)
                if (s.senderClient == instrument && s.senderPort == p.id && clients.count (s.receiverClient) != 0 && !clients[s.receiverClient].isInstrument())
                    queueEvent (clients[s.receiverClient], instrument, p.id, s.receiverPort, bytes);
    }

private:
    sim::InstrumentCore& core;
    const std::string socketPath;
    int listener = -1;
    int nextClientId = firstUtilityClient;
    std::map<int, Client> clients;
    std::vector<Subscription> subscriptions;
    std::map<int, Connection> connections;

    int listenOn (const std::string& path)
    {
        // Bound under another name and renamed once listening, so that the
        // socket's name appears only when connections are accepted.
        const auto temporary = path + ".tmp";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;

        if (temporary.size() >= sizeof (address.sun_path))
            usage ("socket path too long");

        std::strcpy (address.sun_path, temporary.c_str());
        ::unlink (temporary.c_str());
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0 || ::bind (fd, (const sockaddr*) &address, sizeof (address)) != 0 || ::listen (fd, 16) != 0 || ::rename (temporary.c_str(), path.c_str()) != 0)
            usage ("cannot listen on " + path + ": " + std::strerror (errno));

        return fd;
    }

    void accept()
    {
        const auto fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd >= 0)
            connections[fd] = Connection{};
    }

    void readFrom (int fd)
    {
        char chunk[65536];
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n <= 0)
        {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;

            drop (fd);
            return;
        }

        auto& connection = connections[fd];
        connection.input.append (chunk, (size_t) n);

        if (connection.events)
        {
            taken (connection);
            return;
        }

        size_t end;

        while (connections.count (fd) != 0 && (end = connections[fd].input.find ('\n')) != std::string::npos)
        {
            auto& c = connections[fd];
            const auto line = c.input.substr (0, end);
            c.input.erase (0, end + 1);
            handle (fd, line);
        }
    }

    // The stand-in has read events of the client: their cells are free.
    void taken (Connection& connection)
    {
        size_t end;

        while ((end = connection.input.find ('\n')) != std::string::npos)
        {
            int count = 0;

            if (std::sscanf (connection.input.c_str(), "TOOK %d", &count) == 1 && clients.count (connection.client) != 0)
            {
                auto& client = clients[connection.client];

                for (; count > 0 && !client.inPool.empty(); --count)
                {
                    client.cellsInUse -= client.inPool.front();
                    client.inPool.pop_front();
                }

                // That read has seen the overflow, if one was marked.
                if (client.overflowMarked)
                    client.overflowed = client.overflowMarked = false;
            }

            connection.input.erase (0, end + 1);
        }
    }

    void drop (int fd)
    {
        const auto connection = connections[fd];
        connections.erase (fd);
        ::close (fd);

        if (connection.client < 0 || clients.count (connection.client) == 0)
            return;

        auto& client = clients[connection.client];

        if (connection.events)
        {
            client.eventFd = -1;
            client.queued.clear();
            client.inPool.clear();
            client.cellsInUse = 0;
            return;
        }

        // The client is gone: its ports and their subscriptions with it.
        while (!client.ports.empty())
            deletePort (client.id, client.ports.front().id);

        if (client.eventFd >= 0)
        {
            connections.erase (client.eventFd);
            ::close (client.eventFd);
        }

        core.clientClosed (client.id);
        clients.erase (connection.client);
    }

    void answer (int fd, const std::string& text)
    {
        const auto line = text + "\n";
        size_t done = 0;

        while (done < line.size())
        {
            const auto n = ::send (fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);

            if (n <= 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return; // the client has gone; its end is seen on the next read

            done += (size_t) n;
        }
    }

    static std::string error (int e)
    {
        return "ERR " + std::to_string (e);
    }

    void handle (int fd, const std::string& line)
    {
        std::istringstream in (line);
        std::string verb;
        in >> verb;
        auto& connection = connections[fd];

        const auto restOf = [&in]
        {
            std::string rest;
            std::getline (in >> std::ws, rest);
            return rest;
        };

        if (connection.client < 0)
        {
            if (verb == "OPEN")
            {
                Client c;
                c.id = nextClientId++;
                c.name = "Client-" + std::to_string (c.id);
                c.requestFd = fd;
                connection.client = c.id;
                clients[c.id] = std::move (c);
                core.clientOpened (connection.client);
                answer (fd, "OK " + std::to_string (connection.client));
            }
            else if (int id; verb == "EVENTS" && (in >> id) && clients.count (id) != 0 && clients[id].requestFd >= 0)
            {
                connection.client = id;
                connection.events = true;
                clients[id].eventFd = fd;
                ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
            }
            else
            {
                drop (fd);
            }

            return;
        }

        auto& client = clients[connection.client];

        if (verb == "NAME")
        {
            client.name = restOf();
            core.clientNamed (client.id, client.name);
            answer (fd, "OK");
        }
        else if (verb == "INFO")
        {
            answer (fd, "OK " + std::to_string (clients.size()));
        }
        else if (int after; verb == "NEXTCLIENT" && (in >> after))
        {
            const auto next = clients.upper_bound (after);

            if (next == clients.end())
                answer (fd, error (ENOENT));
            else
                answer (fd, "OK " + std::to_string (next->first) + " " + std::to_string (next->second.ports.size()) + " " + next->second.name);
        }
        else if (int owner, after; verb == "NEXTPORT" && (in >> owner >> after))
        {
            const Port* found = nullptr;

            if (clients.count (owner) != 0)
                for (const auto& p : clients[owner].ports)
                    if (p.id > after && (found == nullptr || p.id < found->id))
                        found = &p;

            if (found == nullptr)
                answer (fd, error (ENOENT));
            else
                answer (fd, "OK " + std::to_string (found->id) + " " + std::to_string (found->caps) + " " + std::to_string (found->type) + " " + found->name);
        }
        else if (unsigned caps, type; verb == "PORT" && (in >> caps >> type))
        {
            // Ports are numbered from 0, the lowest free number first.
            int id = 0;

            while (client.port (id) != nullptr)
                ++id;

            client.ports.push_back ({id, restOf(), caps, type});
            std::sort (client.ports.begin(), client.ports.end(), [] (const Port& a, const Port& b)
                { return a.id < b.id; });
            answer (fd, "OK " + std::to_string (id));
        }
        else if (int p; verb == "DELPORT" && (in >> p))
        {
            if (client.port (p) == nullptr)
                answer (fd, error (ENOENT));
            else
            {
                deletePort (client.id, p);
                answer (fd, "OK");
            }
        }
        else if (int sc, sp, rc, rp; verb == "SUB" && (in >> sc >> sp >> rc >> rp))
        {
            answer (fd, subscribe ({sc, sp, rc, rp, client.id}));
        }
        else if (int sp, dc, dp; verb == "SEND" && (in >> sp >> dc >> dp))
        {
            const auto bytes = sim::unhex (restOf());

            if (client.port (sp) == nullptr || !bytes || bytes->empty())
                answer (fd, error (EINVAL));
            else if (const auto refused = deliverFromUtility (client.id, sp, dc, dp, *bytes); refused != 0)
                answer (fd, error (refused));
            else
                answer (fd, "OK");
        }
        else
        {
            answer (fd, error (EINVAL));
        }
    }

    std::string subscribe (const Subscription& s)
    {
        if (clients.count (s.senderClient) == 0 || clients.count (s.receiverClient) == 0)
            return error (EINVAL);

        auto* sender = clients[s.senderClient].port (s.senderPort);
        auto* receiver = clients[s.receiverClient].port (s.receiverPort);

        if (sender == nullptr || receiver == nullptr)
            return error (EINVAL);

        // Another client's port must allow subscriptions in that direction.
        const auto senderOk = (sender->caps & SND_SEQ_PORT_CAP_READ) != 0 && (s.senderClient == s.requester || (sender->caps & SND_SEQ_PORT_CAP_SUBS_READ) != 0);
        const auto receiverOk = (receiver->caps & SND_SEQ_PORT_CAP_WRITE) != 0 && (s.receiverClient == s.requester || (receiver->caps & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0);

        if (!senderOk || !receiverOk)
            return error (EPERM);

        for (const auto& existing : subscriptions)
            if (existing.senderClient == s.senderClient && existing.senderPort == s.senderPort && existing.receiverClient == s.receiverClient && existing.receiverPort == s.receiverPort)
                return error (EBUSY);

        subscriptions.push_back (s);
        noteSubscription (true, s);
        tellOwners (s, SND_SEQ_EVENT_PORT_SUBSCRIBED, -1);
        return "OK";
    }

    // The owner of a port at either end of a subscription that it did not
    // make itself hears of it on that port, unless it is the one that goes.
    void tellOwners (const Subscription& s, int type, int leaving)
    {
        for (const auto& [owner, port] : {std::pair{s.senderClient, s.senderPort}, std::pair{s.receiverClient, s.receiverPort}})
        {
            if (owner == s.requester || owner == leaving || clients.count (owner) == 0 || clients[owner].isInstrument())
                continue;

            queueLine (clients[owner], "NOTE " + std::to_string (type) + " " + std::to_string (s.senderClient) + " " + std::to_string (s.senderPort) + " " + std::to_string (s.receiverClient) + " " + std::to_string (s.receiverPort) + " " + std::to_string (port), 1);
        }
    }

    // Tells the core of a subscription of an instrument's port, made or gone.
    void noteSubscription (bool made, const Subscription& s)
    {
        const auto note = [this, made] (int label, Direction direction)
        {
            if (made)
                core.subscribed (label, direction);
            else
                core.unsubscribed (label, direction);
        };

        if (const auto& sender = clients[s.senderClient]; sender.isInstrument())
            note (sender.label, Direction::read);

        if (const auto& receiver = clients[s.receiverClient]; receiver.isInstrument())
            note (receiver.label, Direction::write);
    }

    void deletePort (int owner, int p)
    {
        for (auto it = subscriptions.begin(); it != subscriptions.end();)
        {
            if ((it->senderClient == owner && it->senderPort == p) || (it->receiverClient == owner && it->receiverPort == p))
            {
                const auto gone = *it;
                it = subscriptions.erase (it);
                noteSubscription (false, gone);
                tellOwners (gone, SND_SEQ_EVENT_PORT_UNSUBSCRIBED, owner);
            }
            else
            {
                ++it;
            }
        }

        auto& ports = clients[owner].ports;
        ports.erase (std::remove_if (ports.begin(), ports.end(), [p] (const Port& x)
                         { return x.id == p; }),
            ports.end());
    }

    // Returns 0, or the errno of a delivery that was refused.
    int deliverFromUtility (int sourceClient, int sourcePort, int destClient, int destPort, const Bytes& bytes)
    {
        if (destClient != SND_SEQ_ADDRESS_SUBSCRIBERS)
            return deliver (sourceClient, sourcePort, destClient, destPort, bytes);

        const auto receivers = subscriptions; // delivery may change nothing here, but stay safe
        auto refused = 0;

        for (const auto& s : receivers)
            if (s.senderClient == sourceClient && s.senderPort == sourcePort)
                if (const auto e = deliver (sourceClient, sourcePort, s.receiverClient, s.receiverPort, bytes); e != 0)
                    refused = e;

        return refused;
    }

    int deliver (int sourceClient, int sourcePort, int destClient, int destPort, const Bytes& bytes)
    {
        if (clients.count (destClient) == 0 || clients[destClient].port (destPort) == nullptr)
            return 0;

        auto& dest = clients[destClient];

        if (!dest.isInstrument())
            return queueEvent (dest, sourceClient, sourcePort, destPort, bytes);

        // The instruments read at once; only what could never fit is refused.
        if (cellsOf (bytes) - 1 >= poolCells)
            return ENOMEM;

        core.received (dest.label, bytes);
        return 0;
    }

    // Returns 0, or the errno with which the sequencer refuses the event.
    int queueEvent (Client& dest, int sourceClient, int sourcePort, int destPort, const Bytes& bytes)
    {
        const auto cells = cellsOf (bytes);
        return queueLine (dest, "EV " + std::to_string (sourceClient) + " " + std::to_string (sourcePort) + " " + std::to_string (destPort) + " " + sim::hex (bytes), cells);
    }

    int queueLine (Client& dest, const std::string& line, int cells)
    {
        if (dest.eventFd < 0)
            return 0;

        const auto refused = cells - 1 >= poolCells ? ENOMEM : dest.cellsInUse + cells > poolCells ? EAGAIN
                                                                                                   : 0;

        // The client's next read finds the overflow and drops all there is.
        // The kernel's device is readable only while events wait, so with
        // none waiting the mark goes ahead of the next one.
        if (refused != 0)
        {
            dest.overflowed = true;

            if (!dest.overflowMarked && dest.cellsInUse > 0)
            {
                dest.queued += "OVERFLOW\n";
                dest.overflowMarked = true;
                flush (dest.id);
            }

            return refused;
        }

        if (dest.overflowed && !dest.overflowMarked)
        {
            dest.queued += "OVERFLOW\n";
            dest.overflowMarked = true;
        }

        dest.cellsInUse += cells;
        dest.inPool.push_back (cells);
        dest.queued += line + "\n";
        flush (dest.id);
        return 0;
    }

    void flush (int clientId)
    {
        auto& client = clients[clientId];

        while (client.eventFd >= 0 && !client.queued.empty())
        {
            const auto n = ::send (client.eventFd, client.queued.data(), client.queued.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n <= 0)
                return; // full, or gone: the poll loop sees which

            client.queued.erase (0, (size_t) n);
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    return sim::instrumentMain (argc, argv, "KorvantaMidiBroker", true, [] (sim::InstrumentCore& core, const sim::InstrumentOptions& options)
        { return std::make_unique<Broker> (core, options.socketPath); });
}
