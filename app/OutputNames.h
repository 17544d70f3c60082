#pragma once
// Where a run's frames go and what they are called: the folder and frame names derived from a
// GIF's path, the output folder of a queued GIF under an output root, and the frame file name
// template. Plain functions of their arguments, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A frame file name: text around one printf-style integer field ("%d", "%03d", "%0Nd"), ending
/// in ".png". "%%" stands for a percent sign. Every name it makes is a plain file name of the
/// output folder, different for every number.
class TFrameNameTemplate {
public:
    /// The names of the design: 0.png, 1.png, ...
    TFrameNameTemplate() = default;
    /// Reads Text into Out; false with the reason (in the user's words) when Text is refused:
    /// not exactly one integer field, not ending in ".png", a "/" or "..", a leading ".", or
    /// names longer than kMaxOutputName.
    static bool Parse(const std::string& Text, TFrameNameTemplate& Out, std::string& Reason);
    /// The name of the frame numbered Number (not negative).
    std::string NameOf(std::int64_t Number) const;
    /// The number whose name Name is (NameOf(NumberOf(Name)) == Name), or -1 when Name is not
    /// one this template makes.
    std::int64_t NumberOf(const std::string& Name) const;
    const std::string& Text() const { return fText; }

private:
    std::string fText = "%d.png";
    std::string fPrefix;
    std::string fSuffix = ".png";
    int fWidth = 0;  ///< digits at the least, zero-padded
};

/// The naming rules: folder and frame paths derived from a GIF path.
struct TSplitNames {
    std::string Directory;   ///< up to and including the last '/'
    std::string FileName;
    std::string Extension;   ///< from the last '.' of the file name, dot included; may be empty
    std::string BaseName;    ///< the file name without its trailing extension
    std::string Folder;      ///< Directory + BaseName + "/", or Directory + FileName + ".frames/"
};
/// The names of GifPath's folder and frames. A base name that is empty, "." or ".." (".gif",
/// "..gif", "...gif") would name the GIF's own folder or its parent, and a name without an
/// extension the GIF itself; such a GIF's folder is FileName + ".frames" instead.
TSplitNames SplitNamesOf(const std::string& GifPath);
/// The path of frame Index in Names' folder, with the default frame names.
std::string FramePathOf(const TSplitNames& Names, int Index);

/// A file name may have this many bytes on the file systems the tool meets (NAME_MAX) ...
constexpr std::size_t kMaxFileNameBytes = 255;
/// ... a file is written through a temporary name this much longer (TemporaryNameFor) ...
constexpr std::size_t kTemporaryNameExtra = 17;
/// ... so the names the run writes (frames, metadata) have at most this many bytes.
constexpr std::size_t kMaxOutputName = kMaxFileNameBytes - kTemporaryNameExtra;

/// The largest number --start-number takes: every name stays within a file name's length.
constexpr std::int64_t kMaxStartNumber = 999999999;

/// The output folder ("/" at the end) of the GIF at GifPath when frames go under OutputRoot:
/// the GIF's own folder name (as next to it) right under OutputRoot, or, for a GIF found by
/// scanning the folder ScanRoot, under its path relative to ScanRoot. An empty OutputRoot gives
/// the folder next to the GIF.
std::string OutputFolderOf(const std::string& GifPath, const std::string& ScanRoot, const std::string& OutputRoot);

/// Path made absolute (against Cwd, itself absolute) and reduced to its plain form by its text
/// alone: no "." components, a ".." taking away the component before it (none above "/"), no
/// doubled or trailing "/". Links are not followed.
std::string LexicalAbsolute(const std::string& Path, const std::string& Cwd);

/// The output folder ("/" at the end) under OutputRoot of a GIF listed at GifPath, which keeps
/// the tree: the GIF's folder name under its path relative to Base (absolute, as LexicalAbsolute
/// gives it); "a/b/x.gif" with Base the current folder gives OutputRoot/a/b/x/. False with the
/// reason when the GIF is not inside Base, so that its folder would be outside OutputRoot.
bool TreeOutputFolderOf(const std::string& GifPath, const std::string& Base, const std::string& Cwd,
                        const std::string& OutputRoot, std::string& Folder, std::string& Reason);

/// Gives every one of the run's GIFs (Paths, with their output folders Folders) a folder of its
/// own, whatever their order: of the different GIFs whose folder is one name, the first in the
/// order a folder search lists names keeps it (a GIF that is not there does not compete); each
/// other gets Directory + FILENAME.frames/, or .frames.2/, .frames.3/, ... the first one that is
/// neither another GIF's folder nor given already. Moved(Index, Note) is told of each GIF moved,
/// with the note for the user. The same GIF queued twice keeps one folder.
void SettleOutputFolders(const std::vector<std::string>& Paths, std::vector<std::string>& Folders,
                         const std::function<void(std::size_t Index, const std::string& Note)>& Moved);
