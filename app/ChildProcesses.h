#pragma once

#include <string>
#include <vector>

// The processes that this process has started, as the system lists them in
// /proc. The desktop's file dialog is one: JUCE runs it as a child process
// and waits for its answer, with no way to end it from outside.
namespace ChildProcesses
{
struct Status
{
    int parent = -1;
    char state = 0;                   // 'R', 'S', 'T', 'Z' (ended, not yet reaped), ...
    unsigned long long startTime = 0; // tells a process from a later one that reuses its id
};

// Reads the parent, the state and the start time from the text of
// /proc/<pid>/stat. The command name in it may hold blanks and parentheses
// of its own. A parent of -1 means the text could not be read.
Status parseStat (const std::string& statText);

// Reads and parses an opened /proc/<pid>/stat. A process that has ended and
// been reaped since its entry was opened can no longer be read: the parent
// is then -1 too.
Status readStat (int descriptor);

// The processes that descend from the given one, children before their own
// children. Processes that have ended already are left out.
std::vector<int> descendantsOf (int pid);

// Asks each process to terminate and kills those that still run after the
// grace time. Only processes that descend from this process when the call
// begins are signalled, and a process whose id has been taken by another one
// meanwhile is left alone.
void end (const std::vector<int>& pids, int graceMilliseconds);
} // namespace ChildProcesses
