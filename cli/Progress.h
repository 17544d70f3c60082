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

#include "app/SplitJob.h"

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

class TConsoleHost : public TSplitHost {
public:
    /// Writes progress to Fd in Mode; OnResult (may be empty) hears of every finished GIF.
    TConsoleHost(std::vector<std::string> Queue, TProgressMode Mode, int Fd,
                 std::function<void(const TSplitResult&)> OnResult);
    std::vector<std::string> ReadQueue() override { return fQueue; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override {}
    void GifStarted(const std::string& Path, int FrameCount) override;
    void FrameWritten(const std::string& FramePath) override;
    void GifFinished(const TSplitResult& Result) override;
    bool Cancelled() override { return fCancelCheck && fCancelCheck(); }
    void Warning(const std::string&, const std::string& Message) override { fGifWarnings.push_back(Message); }
    /// With --verbose: "note: " and the message, on a line of its own.
    void Note(const std::string& Message) override;
    /// Check (may be empty) tells when the run is to stop.
    void SetCancelCheck(std::function<bool()> Check) { fCancelCheck = std::move(Check); }
    /// While OnResult hears of a GIF: the warnings told for it (the last of its result's
    /// Warnings; those before them are its problems).
    const std::vector<std::string>& GifWarnings() const { return fGifWarnings; }
    /// The GIFs told as finished.
    int Finished() const { return fIndex; }
    int TotalWritten() const { return fTotalWritten; }

private:
    void Draw(bool Final);

    std::vector<std::string> fQueue;
    TProgressMode fMode;
    int fFd;
    std::function<void(const TSplitResult&)> fOnResult;
    int fIndex = 0;
    int fFrames = 0;
    int fWritten = 0;
    int fTotalWritten = 0;
    std::string fName;
    std::chrono::steady_clock::time_point fLastDraw{};
    std::function<bool()> fCancelCheck;
    std::vector<std::string> fGifWarnings;
};
