// Finding and ending the processes that this process started: the reading
// of /proc/<pid>/stat, and real process trees made by the test, including
// ones that ignore the request to terminate.
#include <gtest/gtest.h>

#include "app/ChildProcesses.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// A shell script run as a child of the test; it writes the ids of the
// processes it starts into a file, which the test waits for.
class ScriptChild
{
public:
    explicit ScriptChild (const std::string& script)
    {
        char pattern[] = "/tmp/korvanta-children-XXXXXX";
        const auto fd = ::mkstemp (pattern);
        ::close (fd);
        idsFile = pattern;
        ::unlink (pattern);

        pid = ::fork();

        if (pid == 0)
        {
            ::setenv ("IDS", idsFile.c_str(), 1);
            ::execl ("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*> (nullptr));
            ::_exit (127);
        }
    }

    ~ScriptChild()
    {
        for (auto id : writtenIds())
            ::kill (id, SIGKILL);

        if (!reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        std::remove (idsFile.c_str());
    }

    // The ids the script wrote, once it has written the expected number.
    std::vector<int> waitForIds (size_t count) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds (10);

        while (Clock::now() < deadline)
        {
            auto ids = writtenIds();

            if (ids.size() >= count)
                return ids;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return {};
    }

    // Reaps the child; its end status.
    int reap()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        reaped = true;
        return status;
    }

    int pid = -1;

private:
    std::vector<int> writtenIds() const
    {
        std::ifstream file (idsFile);
        std::vector<int> ids;
        int id = 0;

        while (file >> id)
            ids.push_back (id);

        return ids;
    }

    std::string idsFile;
    bool reaped = false;
};

int openStat (int pid)
{
    return ::open (("/proc/" + std::to_string (pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
}

bool running (int pid)
{
    const auto descriptor = openStat (pid);

    if (descriptor < 0)
        return false;

    const auto status = ChildProcesses::readStat (descriptor);
    ::close (descriptor);
    return status.parent >= 0 && status.state != 'Z';
}

bool contains (const std::vector<int>& ids, int id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}

bool endedBy (int status, int signal)
{
    return WIFSIGNALED (status) && WTERMSIG (status) == signal;
}

// A process of the test's making that another parent has adopted: started by
// a child that ends at once. It holds SIGTERM blocked (the mask outlives
// exec), so a request to terminate it stays pending, where /proc shows it,
// for as long as it runs; SIGKILL cannot be held and ends it.
class Orphan
{
public:
    Orphan()
    {
        int channel[2];

        if (::pipe2 (channel, O_CLOEXEC) != 0)
            return;

        const auto child = ::fork();

        if (child == 0)
        {
            // The orphan reports its id once SIGTERM is held.
            if (::fork() == 0)
            {
                sigset_t held;
                sigemptyset (&held);
                sigaddset (&held, SIGTERM);
                ::sigprocmask (SIG_BLOCK, &held, nullptr);
                const int self = ::getpid();
                [[maybe_unused]] const auto written = ::write (channel[1], &self, sizeof (self));
                ::execl ("/bin/sleep", "sleep", "300", static_cast<char*> (nullptr));
                ::_exit (127);
            }

            ::_exit (0);
        }

        ::close (channel[1]);

        if (child > 0)
        {
            if (::read (channel[0], &pid, sizeof (pid)) != (ssize_t) sizeof (pid))
                pid = -1;

            ::waitpid (child, nullptr, 0);
        }

        ::close (channel[0]);
    }

    ~Orphan()
    {
        if (pid > 0)
            ::kill (pid, SIGKILL);
    }

    // The signals sent to it and not yet taken: the process's own and its
    // thread's, as /proc/<pid>/status lists them in hexadecimal.
    unsigned long long pendingSignals() const
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        unsigned long long pending = 0;

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("SigPnd:", 0) == 0 || line.rfind ("ShdPnd:", 0) == 0)
                pending |= std::stoull (line.substr (7), nullptr, 16);

        return pending;
    }

    // Whether SIGTERM is held back, as the setup above means it to be.
    bool holdsTerm() const
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("SigBlk:", 0) == 0)
                return (std::stoull (line.substr (7), nullptr, 16) & signalBit (SIGTERM)) != 0;

        return false;
    }

    static unsigned long long signalBit (int signal) { return 1ull << (signal - 1); }

    int pid = -1;
};
} // namespace

TEST (ChildProcessesStat, ReadsParentStateAndStartTimePastTheCommandName)
{
    const std::string tail = " 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654 0 0";

    struct Case
    {
        const char* what;
        std::string text;
        int parent;
        char state;
        unsigned long long startTime;
    };

    const Case cases[] = {
        {"plain", "4242 (zenity) S 77" + tail, 77, 'S', 987654},
        {"name with blanks and parentheses", "4242 (a) b (c)) Z 1" + tail, 1, 'Z', 987654},
        {"name that looks like fields", "4242 (x) R 5 6) T 300" + tail, 300, 'T', 987654},
        {"cut before the start time", "4242 (zenity) S 77 1 1 0", -1, 0, 0},
        {"no name", "4242 zenity S 77" + tail, -1, 0, 0},
        {"empty", "", -1, 0, 0},
    };

    for (const auto& c : cases)
    {
        const auto status = ChildProcesses::parseStat (c.text);
        EXPECT_EQ (status.parent, c.parent) << c.what;
        EXPECT_EQ (status.state, c.state) << c.what;
        EXPECT_EQ (status.startTime, c.startTime) << c.what;
    }
}

// Any process on the system may end while its entry is read (the utility
// reads them all when Browse opens the file dialog): once it has been reaped,
// the read of an entry opened before fails with ESRCH. Such a process counts
// as gone; nothing is thrown.
TEST (ChildProcessesStat, AnEntryOpenedBeforeItsProcessWasReapedReadsAsGone)
{
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (ready[1]);
        char go;
        [[maybe_unused]] const auto got = ::read (ready[0], &go, 1);
        ::_exit (0);
    }

    ::close (ready[0]);
    const auto alive = openStat (child);
    const auto gone = openStat (child);
    ASSERT_GE (alive, 0);
    ASSERT_GE (gone, 0);

    const auto whileAlive = ChildProcesses::readStat (alive);
    EXPECT_EQ (whileAlive.parent, ::getpid());
    EXPECT_NE (whileAlive.state, 0);

    ::close (ready[1]); // the child ends
    ASSERT_EQ (::waitpid (child, nullptr, 0), child);

    ChildProcesses::Status afterReaping;
    EXPECT_NO_THROW (afterReaping = ChildProcesses::readStat (gone));
    EXPECT_EQ (afterReaping.parent, -1);

    ::close (alive);
    ::close (gone);
}

TEST (ChildProcessesTree, FindsChildrenBeforeGrandchildrenAndNothingElse)
{
    ScriptChild child ("sleep 30 & echo $! >>\"$IDS\"; (sleep 30 & echo $! >>\"$IDS\"; wait) & echo $! >>\"$IDS\"; wait");
    const auto ids = child.waitForIds (3);
    ASSERT_EQ (ids.size(), 3u);

    const auto found = ChildProcesses::descendantsOf (::getpid());

    // The child, its two children and the subshell's own sleep.
    for (auto id : ids)
        EXPECT_TRUE (contains (found, id)) << id;

    ASSERT_TRUE (contains (found, child.pid));
    const auto position = [&found] (int id)
    { return std::find (found.begin(), found.end(), id) - found.begin(); };

    for (auto id : ids)
        EXPECT_LT (position (child.pid), position (id)) << id;

    EXPECT_FALSE (contains (found, ::getpid()));
    EXPECT_FALSE (contains (found, ::getppid()));
    EXPECT_EQ (ChildProcesses::descendantsOf (ids[0]), std::vector<int>());
}

// The end comes as soon as the process has gone, not when the grace time
// runs out: with a minute's grace, a return within ten seconds (room for any
// load) can only be that. The child stays unreaped meanwhile, so it has
// ended when it shows as a zombie.
TEST (ChildProcessesEnd, AProcessThatObeysEndsOnTheRequestToTerminate)
{
    ScriptChild child ("echo $$ >>\"$IDS\"; exec sleep 300");
    ASSERT_EQ (child.waitForIds (1).size(), 1u);

    const auto start = Clock::now();
    ChildProcesses::end ({child.pid}, 60000);
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (10)) << "the end waited out its grace time";

    EXPECT_TRUE (endedBy (child.reap(), SIGTERM));
}

// The grace time is a lower bound that no load can shorten; the upper bound
// (ten seconds for a grace of 0.2) only has to tell a kill after the grace
// from none, which would leave the shell waiting out its child's minute.
TEST (ChildProcessesEnd, ProcessesThatIgnoreTheRequestAreKilledAfterTheGraceTime)
{
    // The shell and its child both ignore SIGTERM; the child holds the
    // shell's output open, as a dialog's helper could.
    ScriptChild child ("trap '' TERM; sleep 60 & echo $! >>\"$IDS\"; wait");
    const auto ids = child.waitForIds (1);
    ASSERT_EQ (ids.size(), 1u);
    const auto grandchild = ids[0];
    const auto descendants = ChildProcesses::descendantsOf (::getpid());

    const auto start = Clock::now();
    ChildProcesses::end (descendants, 200);
    const auto took = Clock::now() - start;

    EXPECT_GE (took, std::chrono::milliseconds (200));
    EXPECT_LT (took, std::chrono::seconds (10));
    EXPECT_TRUE (endedBy (child.reap(), SIGKILL));

    // The grandchild, orphaned once the shell is gone, is no longer ours to
    // reap; it must be gone all the same.
    const auto deadline = Clock::now() + std::chrono::seconds (10);

    while (running (grandchild) && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_FALSE (running (grandchild));
}

// Nothing is sent to a process that another parent has adopted: a SIGTERM
// would stay pending in it, and a SIGKILL would end it.
TEST (ChildProcessesEnd, LeavesAloneAProcessThatIsNotADescendant)
{
    Orphan orphan;
    ASSERT_GT (orphan.pid, 0);
    ASSERT_TRUE (running (orphan.pid));
    ASSERT_TRUE (orphan.holdsTerm());
    ASSERT_FALSE (contains (ChildProcesses::descendantsOf (::getpid()), orphan.pid));

    ChildProcesses::end ({orphan.pid}, 50);

    const auto unwanted = Orphan::signalBit (SIGTERM) | Orphan::signalBit (SIGKILL);
    EXPECT_EQ (orphan.pendingSignals() & unwanted, 0ull);
    EXPECT_TRUE (running (orphan.pid));
}
