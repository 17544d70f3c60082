#pragma once
// Runs a program in a child process under a memory limit (set in the child before it starts
// the program, as `prlimit --as` and batch schedulers do), with a deadline.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct TLimitedRun {
    bool Exited = false;    ///< it ended by itself, with ExitStatus
    int ExitStatus = -1;
    int Signal = 0;         ///< the signal that ended it (0: none)
    bool TimedOut = false;  ///< the deadline passed: it was killed
    std::string Stdout;
    std::string Stderr;
};

/// Runs Argv[0] with Argv; Bytes (0: no limit) bound the resource Resource of it (RLIMIT_AS:
/// its address space, RLIMIT_DATA: its data). A child still running at Deadline is killed
/// (SIGKILL) and told as TimedOut.
TLimitedRun RunLimited(const std::vector<std::string>& Argv, int Resource, std::int64_t Bytes,
                       std::chrono::seconds Deadline);

/// Waits for the child Pid until Deadline, then kills it: the same fields as RunLimited, without
/// its output.
TLimitedRun WaitWithDeadline(int Pid, std::chrono::seconds Deadline);
