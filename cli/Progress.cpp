/*
 * Shows a run's progress on a file descriptor, as one line redrawn in place or as separate lines,
 * depending on the mode. GifStarted, FrameWritten and GifFinished keep the current GIF's name and
 * counts, and Draw turns them into a line through ProgressLine. Widths are counted in terminal
 * columns, not bytes, so that MiddleCut can shorten a name without splitting a character.
 */
#include "cli/Progress.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/JsonWriter.h"
#include "app/PathText.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The code point of the valid UTF-8 sequence of Len bytes at P.
char32_t CodePoint(const unsigned char* P, std::size_t Len) {
    if (Len == 1) return P[0];
    // The mask leaves the lead byte's payload bits: for the three bytes E2 80 A6 it is 0F, giving
    // 2, then 80, then 2026 (all hexadecimal).
    char32_t C = P[0] & (0x7F >> Len);
    for (std::size_t k = 1; k < Len; ++k) C = (C << 6) | (P[k] & 0x3F);
    return C;
}

// Picks out characters two columns wide by a coarse list of ranges: U+4E2D lies in 2E80 to A4CF
// and is wide, U+00E9 is in none.
bool IsWide(char32_t C) {
    return (C >= 0x1100 && C <= 0x115F) || (C >= 0x2E80 && C <= 0xA4CF) || (C >= 0xAC00 && C <= 0xD7A3) ||
           (C >= 0xF900 && C <= 0xFAFF) || (C >= 0xFE30 && C <= 0xFE4F) || (C >= 0xFF00 && C <= 0xFF60) ||
           (C >= 0xFFE0 && C <= 0xFFE6) || (C >= 0x1F300 && C <= 0x1FAFF) || (C >= 0x20000 && C <= 0x3FFFD);
}

// The characters of Text with their byte lengths and columns.
struct TChar {
    std::size_t Bytes;
    int Columns;
};
std::vector<TChar> CharsOf(std::string_view Text) {
    std::vector<TChar> Out;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t Len = Utf8SequenceLength(Text, i);
        // A byte that starts no valid sequence counts as one character of one column, so the loop
        // still moves on and the byte lengths add up to the whole text.
        if (Len == 0) {
            Out.push_back(TChar{1, 1});
            ++i;
            continue;
        }
        const char32_t C = CodePoint(reinterpret_cast<const unsigned char*>(Text.data() + i), Len);
        Out.push_back(TChar{Len, IsWide(C) ? 2 : 1});
        i += Len;
    }
    return Out;
}

std::string BaseNameOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

int TerminalColumns(int Fd) {
    winsize W{};
    // The call fails when Fd is no terminal, and a terminal may report 0 columns.
    if (::ioctl(Fd, TIOCGWINSZ, &W) == 0 && W.ws_col > 0) return W.ws_col;
    return 80;
}

int DisplayWidth(std::string_view Text) {
    int W = 0;
    for (const TChar& C : CharsOf(Text)) W += C.Columns;
    return W;
}

// Shortens Text to at most Columns columns and keeps both ends: "abcdefgh" in 5 columns has 4
// beside the mark and becomes "ab…gh". Zero or negative Columns gives an empty string, as
// ProgressLine needs when no room is left.
std::string MiddleCut(const std::string& Text, int Columns) {
    if (DisplayWidth(Text) <= Columns) return Text;
    if (Columns <= 0) return {};
    const std::vector<TChar> Chars = CharsOf(Text);
    const int Keep = Columns - 1;  // the mark takes one column
    int HeadCols = 0, TailCols = 0;
    std::size_t HeadBytes = 0, TailBytes = 0, Head = 0, Tail = Chars.size();
    // Alternately from the front and the back, as long as the next character fits.
    for (bool Front = true;; Front = !Front) {
        const bool FrontFits = Head < Tail && HeadCols + TailCols + Chars[Head].Columns <= Keep;
        const bool BackFits = Head < Tail && HeadCols + TailCols + Chars[Tail - 1].Columns <= Keep;
        if (!FrontFits && !BackFits) break;
        if ((Front && FrontFits) || !BackFits) {
            HeadCols += Chars[Head].Columns;
            HeadBytes += Chars[Head++].Bytes;
        } else {
            TailCols += Chars[Tail - 1].Columns;
            TailBytes += Chars[--Tail].Bytes;
        }
    }
    return Text.substr(0, HeadBytes) + "\xE2\x80\xA6" + Text.substr(Text.size() - TailBytes);
}

std::string ProgressLine(int Columns, int Index, int Total, const std::string& Name, int Done, int Frames) {
    const std::string Counter = std::to_string(Index) + "/" + std::to_string(Total) + " ";
    const std::string Count = " " + std::to_string(Done) + "/" + std::to_string(Frames);
    // One column stays free, since a full line could wrap and "\r" would then return to the wrong
    // row. With 80 columns, "1/3 " and " 12/40" leave 69: the bar gets 23, its blank and brackets
    // 3, the name 43.
    const int Room = Columns - 1 - DisplayWidth(Counter) - DisplayWidth(Count);
    // The bar takes a third of what is left, up to 30 columns, when at least 8 stay for the name.
    int Bar = std::min(30, Room / 3);
    if (Bar < 5 || Room - Bar - 3 < 8) Bar = 0;
    const int NameCols = Room - (Bar > 0 ? Bar + 3 : 0);
    std::string Line = Counter + MiddleCut(Name, NameCols);
    if (Bar > 0) {
        // Frames of 0 draws a full bar; otherwise Done must not exceed Frames, or the padding
        // would be negative. 12 of 40 fills 12 * 23 / 40 = 6 cells, multiplied in 64 bits against
        // overflow.
        const int Fill = Frames > 0 ? int(std::int64_t(Done) * Bar / Frames) : Bar;
        Line += " [" + std::string(std::size_t(Fill), '#') + std::string(std::size_t(Bar - Fill), ' ') + "]";
    }
    Line += Count;
    return MiddleCut(Line, Columns - 1);
}

TConsoleHost::TConsoleHost(std::vector<std::string> Queue, TProgressMode Mode, int Fd,
                           std::function<void(const TSplitResult&)> OnResult)
    : TRunHost(std::move(Queue), std::move(OnResult)), fMode(Mode), fFd(Fd) {}

// write may take only part of the text or be interrupted by a signal, so this repeats until all is
// out. On false errno holds the reason; a write of 0 bytes sets none, hence ENOSPC.
bool WriteAll(int Fd, const std::string& Text) {
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N == 0) errno = ENOSPC;
        if (N <= 0) return false;
        Done += std::size_t(N);
    }
    return true;
}

void TConsoleHost::Draw(bool Final) {
    const auto Now = std::chrono::steady_clock::now();
    // The final line is exempt from the limit, since its counts and line break must appear.
    if (!Final && Now - fLastDraw < kRedrawInterval) return;
    fLastDraw = Now;
    const std::string Line =
        ProgressLine(TerminalColumns(fFd), Finished() + 1, int(Queue().size()), PrintablePath(fName), fWritten, fFrames);
    // "\x1b[K" clears what a longer earlier line left to the right.
    WriteAll(fFd, "\r" + Line + "\x1b[K" + (Final ? "\n" : ""));
}

void TConsoleHost::Note(const std::string& Message) {
    if (fMode == pmFrames) WriteAll(fFd, "note: " + Message + "\n");
}

void TConsoleHost::GifStarted(const std::string& Path, int FrameCount) {
    fWritten = 0;
    fFrames = FrameCount > 0 ? FrameCount : 0;
    fName = BaseNameOf(Path);
    if (fMode == pmTerminal) Draw(false);
}

void TConsoleHost::FrameWritten(const std::string& FramePath) {
    ++fWritten;
    TRunHost::FrameWritten(FramePath);
    if (fMode == pmTerminal) Draw(false);
    if (fMode == pmFrames) WriteAll(fFd, "  " + PrintablePath(FramePath) + "\n");
}

void TConsoleHost::GifFinished(const TSplitResult& Result) {
    // Finished() + 1 numbers this GIF, so it is read before the result is passed to
    // TRunHost::GifFinished at the end.
    const std::string Place = "[" + std::to_string(Finished() + 1) + "/" + std::to_string(Queue().size()) + "] ";
    if (Result.Status == ssSkipped) {
        if (fMode != pmQuiet)
            WriteAll(fFd, std::string(fMode == pmTerminal ? "\r" : "") + Place + PrintablePath(Result.Path) +
                              ": skipped, already split into " + PrintablePath(Result.Folder) +
                              (fMode == pmTerminal ? "\x1b[K\n" : "\n"));
    } else if (fMode == pmTerminal) {
        fWritten = Result.FramesWritten;
        fFrames = Result.FrameCount;
        fName = BaseNameOf(Result.Path);
        Draw(true);
    } else if (fMode == pmLines || fMode == pmFrames) {
        // A GIF of which no frame was written may have no folder at all.
        const std::string Written =
            Result.FramesWritten == 0 ? "no frame written"
            : Result.FrameCountKnown
                ? std::to_string(Result.FramesWritten) + " of " + std::to_string(Result.FrameCount) +
                      " frame(s) written to " + PrintablePath(Result.Folder)
                : std::to_string(Result.FramesWritten) + " frame(s) written to " + PrintablePath(Result.Folder) +
                      " (the GIF read up to frame " + std::to_string(Result.FrameCount - 1) + ")";
        WriteAll(fFd, Place + PrintablePath(Result.Path) + ": " + Written + "\n");
    }
    TRunHost::GifFinished(Result);
}
