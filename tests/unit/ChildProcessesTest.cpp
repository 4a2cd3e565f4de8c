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

TEST (ChildProcessesEnd, AProcessThatObeysEndsOnTheRequestToTerminate)
{
    ScriptChild child ("echo $$ >>\"$IDS\"; exec sleep 30");
    ASSERT_EQ (child.waitForIds (1).size(), 1u);

    const auto start = Clock::now();
    ChildProcesses::end ({child.pid}, 2000);
    EXPECT_LT (Clock::now() - start, std::chrono::milliseconds (1000));

    EXPECT_TRUE (endedBy (child.reap(), SIGTERM));
}

TEST (ChildProcessesEnd, ProcessesThatIgnoreTheRequestAreKilledAfterTheGraceTime)
{
    // The shell and its child both ignore SIGTERM; the child holds the
    // shell's output open, as a dialog's helper could.
    ScriptChild child ("trap '' TERM; sleep 30 & echo $! >>\"$IDS\"; wait");
    const auto ids = child.waitForIds (1);
    ASSERT_EQ (ids.size(), 1u);
    const auto grandchild = ids[0];

    const auto start = Clock::now();
    ChildProcesses::end (ChildProcesses::descendantsOf (::getpid()), 200);
    const auto took = Clock::now() - start;

    EXPECT_GE (took, std::chrono::milliseconds (200));
    EXPECT_LT (took, std::chrono::milliseconds (1500));
    EXPECT_TRUE (endedBy (child.reap(), SIGKILL));

    // The grandchild, orphaned once the shell is gone, is no longer ours to
    // reap; it must be gone all the same.
    const auto deadline = Clock::now() + std::chrono::seconds (2);

    while (running (grandchild) && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_FALSE (running (grandchild));
}

TEST (ChildProcessesEnd, LeavesAloneAProcessThatIsNotADescendant)
{
    // The subshell exits at once: its sleep is left to another parent.
    ScriptChild child ("(sleep 30 & echo $! >>\"$IDS\") ; exit 0");
    const auto ids = child.waitForIds (1);
    ASSERT_EQ (ids.size(), 1u);
    child.reap();
    const auto orphan = ids[0];
    ASSERT_FALSE (contains (ChildProcesses::descendantsOf (::getpid()), orphan));

    ChildProcesses::end ({orphan}, 50);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_TRUE (running (orphan));
}
