#pragma once
// What the command line shows while it splits: on a terminal one line that fits its width,
// redrawn at most ten times a second, and a final line per GIF; elsewhere one line per GIF
// (one per frame with --verbose).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunHost.h"

/// Writes all of Text to Fd, going on after short writes; false (errno telling why) when the
/// descriptor takes nothing more (closed, full).
bool WriteAll(int Fd, const std::string& Text);

/// The terminal's width in columns (TIOCGWINSZ on Fd); 80 when it cannot be told.
int TerminalColumns(int Fd);

/// Columns that Text takes on a terminal: one per character, two for wide East Asian ones.
int DisplayWidth(std::string_view Text);

/// Text cut in the middle to at most Columns columns, "…" marking the cut.
std::string MiddleCut(const std::string& Text, int Columns);

/// The progress line of GIF Index of Total (from 1): "k/n NAME [####    ] done/frames", within
/// Columns - 1 columns (a line that reaches the last column would wrap on some terminals).
std::string ProgressLine(int Columns, int Index, int Total, const std::string& Name, int Done, int Frames);

enum TProgressMode : int { pmQuiet = 0, pmTerminal = 1, pmLines = 2, pmFrames = 3 };

/// The run's host on the command line: the progress on Fd in Mode, and what TRunHost keeps.
class TConsoleHost : public TRunHost {
public:
    /// Writes progress to Fd in Mode; OnResult (may be empty) hears of every finished GIF.
    TConsoleHost(std::vector<std::string> Queue, TProgressMode Mode, int Fd,
                 std::function<void(const TSplitResult&)> OnResult);
    void GifStarted(const std::string& Path, int FrameCount) override;
    void FrameWritten(const std::string& FramePath) override;
    void GifFinished(const TSplitResult& Result) override;
    /// With --verbose: "note: " and the message, on a line of its own.
    void Note(const std::string& Message) override;

private:
    void Draw(bool Final);

    TProgressMode fMode;
    int fFd;
    int fFrames = 0;
    int fWritten = 0;
    std::string fName;
    std::chrono::steady_clock::time_point fLastDraw{};
};
