/*
 * Runs a program in a forked child, waits for its end under a deadline and hands back how it ended
 * and what it wrote. RunLimited owns two in-memory files that take the child's output. It leaves
 * the polling, killing and reaping to WaitWithDeadline and reads the files only after that
 * returns.
 */
#include "support/LimitedRun.h"

#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadAll(int Fd) {
    // The child's descriptors share this file offset, so after its writes it stands at the end and
    // must be rewound.
    std::string Out;
    ::lseek(Fd, 0, SEEK_SET);
    char Buf[65536];
    for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Out.append(Buf, std::size_t(N));
    return Out;
}

}  // namespace

TLimitedRun WaitWithDeadline(int Pid, std::chrono::seconds Deadline) {
    TLimitedRun Out;
    const auto End = std::chrono::steady_clock::now() + Deadline;
    int Status = 0;
    for (;;) {
        const pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid) break;
        // Nothing to wait for: the defaults stay, with neither Exited nor TimedOut set.
        if (Done < 0) return Out;
        if (std::chrono::steady_clock::now() >= End) {
            Out.TimedOut = true;
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that ends just before the kill still counts as timed out, whatever Status says.
    Out.Exited = !Out.TimedOut && WIFEXITED(Status);
    Out.ExitStatus = Out.Exited ? WEXITSTATUS(Status) : -1;
    Out.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
    return Out;
}

TLimitedRun RunLimited(const std::vector<std::string>& Argv, int Resource, std::int64_t Bytes,
                       std::chrono::seconds Deadline) {
    // Files rather than pipes: nothing has to be read while the child runs.
    const int OutFd = ::memfd_create("stdout", MFD_CLOEXEC);
    const int ErrFd = ::memfd_create("stderr", MFD_CLOEXEC);
    std::vector<char*> Args;
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::dup2(OutFd, STDOUT_FILENO);
        ::dup2(ErrFd, STDERR_FILENO);
        if (Bytes > 0) {
            const rlimit Limit{rlim_t(Bytes), rlim_t(Bytes)};
            // Status 126 marks a refused limit, 127 a program that could not be started.
            if (::setrlimit(Resource, &Limit) != 0) ::_exit(126);
        }
        ::execv(Args[0], Args.data());
        ::_exit(127);
    }
    TLimitedRun Out = Pid > 0 ? WaitWithDeadline(Pid, Deadline) : TLimitedRun{};
    Out.Stdout = ReadAll(OutFd);
    Out.Stderr = ReadAll(ErrFd);
    ::close(OutFd);
    ::close(ErrFd);
    return Out;
}
