/*
 * Turns a list of paths, separated by newlines or NUL bytes, into strings appended to a caller's
 * vector. Text is fed piece by piece to a parser that keeps an unfinished entry between pieces, so
 * the pieces may be cut anywhere; once the text ends, a finishing call delivers a last entry that
 * has no separator after it. The parser counts what it has taken against a budget, so that an
 * endless input is refused instead of filling memory. Entries delivered before a refusal or a stop
 * stay in the vector.
 */
#include "app/PathList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/PathText.h"
#include "image/IEGlobalSettings.h"
#include "platform/StopToken.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::size_t kPiece = 1 << 16;

}  // namespace

// A setting of zero or less means no limit of its own. A limit on the address space lowers the
// budget to a quarter of it, so a 4 GiB limit allows a list 1 GiB at the most.
std::int64_t PathListBudget() {
    std::int64_t Budget = IEGlobalSettings().MaxBitmapBytes;
    if (Budget <= 0) Budget = std::numeric_limits<std::int64_t>::max();
    rlimit Limit{};
    if (::getrlimit(RLIMIT_AS, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
        Budget = std::min(Budget, std::int64_t(Limit.rlim_cur / 4));
    return Budget;
}

TPathListParser::TPathListParser(TListSeparator Separator, std::int64_t Budget, std::vector<std::string>& Out)
    : fNull(Separator == lsNul), fBudget(Budget), fOut(Out) {}

// Returns false so that callers can refuse in one statement. The reason stays set, which makes
// later calls of Add and Finish fail too.
bool TPathListParser::Refuse(std::string Why) {
    fError = std::move(Why);
    return false;
}

bool TPathListParser::EndEntry() {
    if (!fEntry.empty()) {
        // The entry's bytes were charged in Add; this adds the fixed cost, so that many very short
        // paths also reach the budget.
        fSpent += kListEntryCost;
        if (fSpent > fBudget)
            return Refuse("it holds more paths than the memory allowed for a list keeps (" +
                          std::to_string(fBudget / kMiB) + " MiB, each path counted at " +
                          std::to_string(kListEntryCost) + " bytes beside its name); is it endless?");
        fOut.push_back(std::move(fEntry));
        // A moved-from string has no specified content, and Add relies on an empty fEntry to tell
        // that a new entry starts.
        fEntry.clear();
    }
    ++fLine;
    return true;
}

bool TPathListParser::Add(std::string_view Piece) {
    if (!fError.empty()) return false;
    const char Sep = fNull ? '\0' : '\n';
    fSpent += std::int64_t(Piece.size());
    while (!Piece.empty()) {
        if (fEntry.empty()) {
            // Separators in a row end empty entries, which are left out.
            const std::size_t Run = std::min(Piece.find_first_not_of(Sep), Piece.size());
            fLine += Run;
            Piece.remove_prefix(Run);
            if (Piece.empty()) break;
        }
        const std::size_t To = std::min(Piece.find(Sep), Piece.size());
        const std::string_view Part = Piece.substr(0, To);
        if (!fNull && Part.find('\0') != std::string_view::npos)
            return Refuse("line " + std::to_string(fLine) +
                          " holds a NUL byte, which no file name can (a list made with find -print0 needs --null)");
        // Checked before appending and with the part kept from earlier pieces, so fEntry never
        // outgrows the limit.
        if (fEntry.size() + Part.size() > kMaxListEntryBytes)
            return Refuse((fNull ? "entry " : "line ") + std::to_string(fLine) + " is longer than " +
                          std::to_string(kMaxListEntryBytes) + " bytes, which no path can be");
        fEntry.append(Part);
        // No separator is left in this piece, so the entry stays open: "a\nb" followed by "c\n"
        // gives "a" and "bc".
        if (To == Piece.size()) break;
        if (!EndEntry()) return false;
        Piece.remove_prefix(To + 1);
    }
    // Needed for input that ends no entry, such as an endless run of separators, which never
    // reaches the check in EndEntry.
    if (fSpent > fBudget && fError.empty())
        return Refuse("it is longer than the memory allowed for a list (" + std::to_string(fBudget / kMiB) +
                      " MiB); is it endless?");
    return fError.empty();
}

bool TPathListParser::Finish() {
    if (!fError.empty()) return false;
    return fEntry.empty() || EndEntry();
}

bool SplitPathList(const std::string& Text, TListSeparator Separator, std::vector<std::string>& Out,
                   std::string& Error) {
    // The text is already in memory, so no budget applies.
    TPathListParser Parser(Separator, std::numeric_limits<std::int64_t>::max(), Out);
    const bool Ok = Parser.Add(Text) && Parser.Finish();
    Error = Parser.Error();
    return Ok;
}

namespace {

// The list's descriptor, or -1 with Reason (Stopped when a stop broke off the open of a FIFO).
int OpenList(const std::string& Name, const TStopToken* Stop, bool& Stopped, std::string& Reason) {
    const int Fd = Name == "-" ? STDIN_FILENO : ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        if (errno == EINTR && IsStopped(Stop)) Stopped = true;  // a FIFO that no one opened yet
        else Reason = std::strerror(errno);
        return -1;
    }
    struct stat St {};
    // Opening a folder for reading succeeds, so it is told apart here. Standard input is left
    // open, as it was not opened here.
    if (::fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode)) {
        Reason = "it is a folder, not a list of paths";
        if (Fd != STDIN_FILENO) ::close(Fd);
        return -1;
    }
    return Fd;
}

}  // namespace

bool ReadPathList(const std::string& Name, TListSeparator Separator, const TStopToken* Stop,
                  std::vector<std::string>& Out, bool& Stopped, std::string& Error) {
    Stopped = false;
    std::string Reason;
    const int Fd = OpenList(Name, Stop, Stopped, Reason);
    if (Fd < 0) {
        if (!Reason.empty()) Error = "cannot read the list \"" + PrintablePath(Name) + "\": " + Reason;
        // An empty Reason means a stop, which counts as success; callers must look at Stopped as
        // well.
        return Reason.empty();
    }
    TPathListParser Parser(Separator, PathListBudget(), Out);
    std::vector<char> Buffer(kPiece);
    bool Ok = true;
    for (;;) {
        const ssize_t N = ReadStoppable(Fd, Buffer.data(), Buffer.size(), Stop);
        // A stop skips Finish, so a half-read last path is not delivered.
        if (N < 0 && errno == ECANCELED) {
            Stopped = true;
            break;
        }
        if (N < 0) {
            Error = "cannot read the list \"" + PrintablePath(Name) + "\": " + std::strerror(errno);
            Ok = false;
            break;
        }
        // Zero bytes mean the end of the list.
        if (N == 0 ? !Parser.Finish() : !Parser.Add(std::string_view(Buffer.data(), std::size_t(N)))) {
            Error = "the list \"" + PrintablePath(Name) + "\": " + Parser.Error();
            Ok = false;
            break;
        }
        if (N == 0) break;
    }
    if (Fd != STDIN_FILENO) ::close(Fd);
    return Ok;
}
