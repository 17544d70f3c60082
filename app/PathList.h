#pragma once
// A list of paths (--files-from) read as a stream: entries taken as they come, so that what it
// costs is what it holds, never the whole text, and a list that is no list of paths (a NUL byte
// in a line, a line longer than a path can be, no end) is refused at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStopToken;

/// The longest entry a list may hold: a path of the system (PATH_MAX, 4096 bytes with its NUL).
constexpr std::size_t kMaxListEntryBytes = 4095;
/// What each entry kept costs beside its bytes, counted against the list's budget: the entry and
/// what gathering its path keeps of it.
constexpr std::int64_t kListEntryCost = 256;

/// What separates a list's entries: line breaks, or NUL bytes (find -print0, --null).
enum TListSeparator : int { lsNewline, lsNul };

/// The memory a list may take: the memory budget (IEGlobalSettings().MaxBitmapBytes), and at
/// most a quarter of the process's address-space limit when it has one.
std::int64_t PathListBudget();

/// Entries split from text handed over in pieces: one per line, or NUL-separated with lsNul;
/// empty entries (blank lines, a final separator) are left out, nothing else is changed.
class TPathListParser {
public:
    /// Budget: the bytes read and kListEntryCost for each entry kept may add up to at most it.
    TPathListParser(TListSeparator Separator, std::int64_t Budget, std::vector<std::string>& Out);
    /// Takes the next piece; false with Error() once the list is refused.
    bool Add(std::string_view Piece);
    /// The end of the list: takes a last entry without its separator.
    bool Finish();
    const std::string& Error() const { return fError; }

private:
    bool EndEntry();
    bool Refuse(std::string Why);

    bool fNull;
    std::int64_t fBudget;
    std::int64_t fSpent = 0;
    std::vector<std::string>& fOut;
    std::string fEntry;
    std::size_t fLine = 1;
    std::string fError;
};

/// Appends to Out the paths listed in Text, as TPathListParser splits them (with no budget);
/// false with the reason when the list is refused.
bool SplitPathList(const std::string& Text, TListSeparator Separator, std::vector<std::string>& Out,
                   std::string& Error);

/// Reads the list Name ("-": standard input) into Out as it comes, within PathListBudget().
/// False with the message (in the user's words, naming the list) when it cannot be read or is
/// refused; true with Stopped set when Stop stopped the reading (Out then holds a part).
bool ReadPathList(const std::string& Name, TListSeparator Separator, const TStopToken* Stop,
                  std::vector<std::string>& Out, bool& Stopped, std::string& Error);
