#pragma once
// Runs a program (no shell between: arguments reach it byte for byte) and collects what it
// wrote to its standard output and standard error.
#include <string>
#include <vector>

struct TProgramRun {
    int ExitStatus = -1;  ///< -1 when it did not exit normally
    std::string Stdout;
    std::string Stderr;
};

/// Runs Argv[0] with Argv, Stdin as its standard input, in the current folder.
TProgramRun RunProgram(const std::vector<std::string>& Argv, const std::string& Stdin = "");
