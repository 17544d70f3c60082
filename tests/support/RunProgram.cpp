/*
 * Runs a program to its end with its three standard streams tied to files in a temporary
 * directory, then returns exit status and output. Files instead of pipes mean that large output
 * can't block either side.
 */
#include "support/RunProgram.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace {

std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& Argv, const std::string& Stdin) {
    TTempDir T;
    const std::string In = T / "stdin", Out = T / "stdout", Err = T / "stderr";
    std::ofstream(In, std::ios::binary).write(Stdin.data(), std::streamsize(Stdin.size()));
    std::vector<std::string> Args = Argv;
    std::vector<char*> Ptrs;
    for (std::string& A : Args) Ptrs.push_back(A.data());
    // execv needs a null pointer after the last argument.
    Ptrs.push_back(nullptr);
    TProgramRun R;
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        const int I = ::open(In.c_str(), O_RDONLY);
        const int O = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int E = ::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves through _exit, so the parent's buffers and destructors don't run twice;
        // 126 means a stream failed to open, 127 that execv failed.
        if (I < 0 || O < 0 || E < 0) ::_exit(126);
        ::dup2(I, 0);
        ::dup2(O, 1);
        ::dup2(E, 2);
        ::execv(Ptrs[0], Ptrs.data());
        ::_exit(127);
    }
    if (Pid < 0) return R;
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    // A program ended by a signal leaves ExitStatus at its initial value.
    if (WIFEXITED(Status)) R.ExitStatus = WEXITSTATUS(Status);
    R.Stdout = ReadAll(Out);
    R.Stderr = ReadAll(Err);
    return R;
}
