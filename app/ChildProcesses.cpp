#include "ChildProcesses.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ChildProcesses
{
namespace
{
bool readStatus (int pid, Status& status)
{
    const auto path = "/proc/" + std::to_string (pid) + "/stat";
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    status = readStat (descriptor);
    ::close (descriptor);
    return status.parent >= 0;
}

bool hasEnded (const Status& status)
{
    return status.state == 'Z' || status.state == 'X' || status.state == 'x';
}

// Every live process's parent, by process id.
std::map<int, int> parentsOfAll()
{
    std::map<int, int> parents;

    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            if (name.empty() || !std::all_of (name.begin(), name.end(), [] (char c)
                                    { return c >= '0' && c <= '9'; }))
                continue;

            const auto pid = std::stoi (name);
            Status status;

            if (readStatus (pid, status) && !hasEnded (status))
                parents[pid] = status.parent;
        }

        ::closedir (dir);
    }

    return parents;
}

bool descendsFromThisProcess (int pid)
{
    const auto self = ::getpid();

    for (int step = 0; step < 64 && pid > 1; ++step)
    {
        Status status;

        if (!readStatus (pid, status))
            return false;

        if (status.parent == self)
            return true;

        pid = status.parent;
    }

    return false;
}

struct Identity
{
    int pid;
    unsigned long long startTime;
};

bool stillRuns (const Identity& process)
{
    Status status;
    return readStatus (process.pid, status) && status.startTime == process.startTime && !hasEnded (status);
}
} // namespace

Status parseStat (const std::string& statText)
{
    // "pid (command name) state parent ...": the name ends at the last ')'.
    Status status;
    const auto nameEnd = statText.rfind (')');

    if (nameEnd == std::string::npos)
        return status;

    // Then: state, parent, and 17 fields more up to the start time.
    std::istringstream rest (statText.substr (nameEnd + 1));
    char state = 0;
    int parent = -1;

    if (!(rest >> state >> parent))
        return status;

    std::string skipped;

    for (int field = 0; field < 17; ++field)
        if (!(rest >> skipped))
            return status;

    unsigned long long startTime = 0;

    if (!(rest >> startTime))
        return status;

    status.state = state;
    status.parent = parent;
    status.startTime = startTime;
    return status;
}

Status readStat (int descriptor)
{
    // Plain reads: a C++ stream throws when a read fails, and the read fails
    // (ESRCH) whenever the process has ended and been reaped since its entry
    // was opened, which any process on the system may do at any moment.
    std::string text;
    char buffer[512];

    for (;;)
    {
        const auto got = ::read (descriptor, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return {};

        if (got == 0)
            break;

        text.append (buffer, (size_t) got);
    }

    return parseStat (text);
}

std::vector<int> descendantsOf (int pid)
{
    const auto parents = parentsOfAll();
    std::vector<int> found;
    std::vector<int> generation{pid};

    while (!generation.empty())
    {
        std::vector<int> next;

        for (const auto& [child, parent] : parents)
            if (std::find (generation.begin(), generation.end(), parent) != generation.end() && std::find (found.begin(), found.end(), child) == found.end() && child != pid)
                next.push_back (child);

        found.insert (found.end(), next.begin(), next.end());
        generation = std::move (next);
    }

    return found;
}

void end (const std::vector<int>& pids, int graceMilliseconds)
{
    // Taken before any signal: once a dialog has gone, its own children
    // belong to another parent.
    std::vector<Identity> running;

    for (auto pid : pids)
    {
        Status status;

        if (descendsFromThisProcess (pid) && readStatus (pid, status) && !hasEnded (status))
            running.push_back ({pid, status.startTime});
    }

    for (const auto& process : running)
        ::kill (process.pid, SIGTERM);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (graceMilliseconds);

    for (;;)
    {
        running.erase (std::remove_if (running.begin(), running.end(), [] (const Identity& process)
                           { return !stillRuns (process); }),
            running.end());

        if (running.empty() || std::chrono::steady_clock::now() >= deadline)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    for (const auto& process : running)
        if (stillRuns (process))
            ::kill (process.pid, SIGKILL);
}
} // namespace ChildProcesses
