#include "app/OutputNames.h"

#include <algorithm>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "app/FileGathering.h"

namespace {

// Digits of the largest frame number: the start number and a frame index below 2^31.
constexpr std::size_t kMaxDigits = 10;

std::string WithSlash(std::string Folder) {
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

// Reads the field after the '%' at Text[Pos]: "d" or "0Nd" (a width without the zero would pad
// with spaces); returns the position after it and its width, or npos with the reason when it is
// no such field.
std::size_t ReadField(const std::string& Text, std::size_t Pos, int& Width, std::string& Reason) {
    std::size_t i = Pos + 1;
    if (i >= Text.size()) {
        Reason = "ends in a lone \"%\" (a percent sign is written %%)";
        return std::string::npos;
    }
    const bool Zero = Text[i] == '0';
    if (Zero) ++i;
    const std::size_t Digits = i;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') ++i;
    if (i >= Text.size() || Text[i] != 'd' || (i > Digits && !Zero)) {
        Reason = "has \"" + Text.substr(Pos, std::min(i + 1, Text.size()) - Pos) +
                 "\", which is not a number field: %d or %0Nd (such as %03d); a percent sign is written %%";
        return std::string::npos;
    }
    // Widths beyond any name's length are told by the length check.
    Width = i == Digits ? 0 : i - Digits > 4 ? 9999 : std::stoi(Text.substr(Digits, i - Digits));
    return i + 1;
}

// Splits Text at its one integer field; false with the reason otherwise.
bool SplitAtField(const std::string& Text, std::string& Prefix, std::string& Suffix, int& Width, std::string& Reason) {
    bool Found = false;
    std::string* Part = &Prefix;
    for (std::size_t i = 0; i < Text.size();) {
        if (Text[i] != '%') {
            *Part += Text[i++];
        } else if (i + 1 < Text.size() && Text[i + 1] == '%') {
            *Part += '%';
            i += 2;
        } else {
            int W = 0;
            const std::size_t After = ReadField(Text, i, W, Reason);
            if (After == std::string::npos) return false;
            if (Found) {
                Reason = "has more than one number field";
                return false;
            }
            Found = true;
            Width = W;
            Part = &Suffix;
            i = After;
        }
    }
    if (!Found) Reason = "has no number field (%d, %03d, ...): every frame would get the same name";
    return Found;
}

}  // namespace

TSplitNames SplitNamesOf(const std::string& GifPath) {
    TSplitNames N;
    const std::size_t Slash = GifPath.find_last_of('/');
    N.Directory = Slash == std::string::npos ? std::string() : GifPath.substr(0, Slash + 1);
    N.FileName = Slash == std::string::npos ? GifPath : GifPath.substr(Slash + 1);
    const std::size_t Dot = N.FileName.find_last_of('.');
    N.Extension = Dot == std::string::npos ? std::string() : N.FileName.substr(Dot);
    N.BaseName = N.FileName.substr(0, N.FileName.size() - N.Extension.size());
    // A base name of "", "." or ".." would make the GIF's own folder (or its parent) the output
    // folder and replace unrelated files there; its frames get a folder of their own instead.
    // A name without an extension would name the file itself.
    const bool NamesNoFolder = N.BaseName.empty() || N.BaseName == "." || N.BaseName == ".." || N.Extension.empty();
    N.Folder = N.Directory + (NamesNoFolder ? N.FileName + ".frames" : N.BaseName) + "/";
    return N;
}

std::string FramePathOf(const TSplitNames& Names, int Index) { return Names.Folder + TFrameNameTemplate().NameOf(Index); }

bool TFrameNameTemplate::Parse(const std::string& Text, TFrameNameTemplate& Out, std::string& Reason) {
    TFrameNameTemplate T;
    T.fText = Text;
    T.fSuffix.clear();
    if (Text.find('/') != std::string::npos || Text.find("..") != std::string::npos) {
        Reason = "may not hold \"/\" or \"..\": frames are named inside their folder";
        return false;
    }
    if (!SplitAtField(Text, T.fPrefix, T.fSuffix, T.fWidth, Reason)) return false;
    const std::string Png = ".png";
    if (T.fSuffix.size() < Png.size() || T.fSuffix.compare(T.fSuffix.size() - Png.size(), Png.size(), Png) != 0) {
        Reason = "must end in .png";
        return false;
    }
    if (!T.fPrefix.empty() && T.fPrefix[0] == '.') {
        Reason = "may not start with \".\": such names are hidden and kept for temporary files";
        return false;
    }
    if (const std::size_t Longest = T.fPrefix.size() + T.fSuffix.size() + std::max<std::size_t>(std::size_t(T.fWidth), kMaxDigits);
        Longest > kMaxOutputName) {
        Reason = "makes names of up to " + std::to_string(Longest) + " bytes; at most " + std::to_string(kMaxOutputName) +
                 " fit (a file name takes " + std::to_string(kMaxFileNameBytes) + ", and its temporary name " +
                 std::to_string(kTemporaryNameExtra) + " more)";
        return false;
    }
    Out = std::move(T);
    return true;
}

std::string TFrameNameTemplate::NameOf(std::int64_t Number) const {
    std::string Digits = std::to_string(Number);
    if (Digits.size() < std::size_t(fWidth)) Digits.insert(0, std::size_t(fWidth) - Digits.size(), '0');
    return fPrefix + Digits + fSuffix;
}

std::int64_t TFrameNameTemplate::NumberOf(const std::string& Name) const {
    // Numbers of more digits than this are no frame's (and would not fit).
    constexpr std::size_t kMostDigits = 18;
    if (Name.size() <= fPrefix.size() + fSuffix.size() || Name.compare(0, fPrefix.size(), fPrefix) != 0 ||
        Name.compare(Name.size() - fSuffix.size(), fSuffix.size(), fSuffix) != 0)
        return -1;
    const std::size_t Digits = Name.size() - fPrefix.size() - fSuffix.size();
    if (Digits > std::max(kMostDigits, std::size_t(fWidth))) return -1;
    std::int64_t Number = 0;
    std::size_t Significant = 0;
    for (std::size_t i = fPrefix.size(); i < fPrefix.size() + Digits; ++i) {
        if (Name[i] < '0' || Name[i] > '9') return -1;
        if (Significant > 0 || Name[i] != '0') ++Significant;
        if (Significant > kMostDigits) return -1;
        Number = Number * 10 + (Name[i] - '0');
    }
    // Only the one spelling NameOf gives: "07.png" is no name of "%d.png".
    return NameOf(Number) == Name ? Number : -1;
}

std::string OutputFolderOf(const std::string& GifPath, const std::string& ScanRoot, const std::string& OutputRoot) {
    const TSplitNames Names = SplitNamesOf(GifPath);
    if (OutputRoot.empty()) return Names.Folder;
    // The folder's own name, as the GIF would get it next to itself.
    const std::string Leaf = Names.Folder.substr(Names.Directory.size());
    std::string Relative;
    const std::string Base = WithSlash(ScanRoot);
    if (!ScanRoot.empty() && Names.Directory.compare(0, Base.size(), Base) == 0)
        Relative = Names.Directory.substr(Base.size());
    return WithSlash(OutputRoot) + Relative + Leaf;
}

std::string LexicalAbsolute(const std::string& Path, const std::string& Cwd) {
    const std::string Full = !Path.empty() && Path[0] == '/' ? Path : Cwd + "/" + Path;
    std::vector<std::string_view> Parts;
    const std::string_view Text(Full);
    for (std::size_t From = 0; From <= Text.size();) {
        std::size_t To = Text.find('/', From);
        if (To == std::string_view::npos) To = Text.size();
        const std::string_view Part = Text.substr(From, To - From);
        if (Part == "..") {
            if (!Parts.empty()) Parts.pop_back();
        } else if (!Part.empty() && Part != ".") {
            Parts.push_back(Part);
        }
        From = To + 1;
    }
    std::string Out;
    for (const std::string_view Part : Parts) (Out += '/') += Part;
    return Out.empty() ? std::string("/") : Out;
}

bool TreeOutputFolderOf(const std::string& GifPath, const std::string& Base, const std::string& Cwd,
                        const std::string& OutputRoot, std::string& Folder, std::string& Reason) {
    const std::string Full = LexicalAbsolute(GifPath, Cwd);
    const std::string Prefix = Base == "/" ? Base : Base + "/";
    if (Full.size() <= Prefix.size() || Full.compare(0, Prefix.size(), Prefix) != 0) {
        Reason = "is not inside the base folder \"" + Base +
                 "\" (--base): its frames would be written outside the output folder";
        return false;
    }
    // The path inside Base names the GIF; the folder is made from that as next to the GIF.
    const TSplitNames Names = SplitNamesOf(Full.substr(Prefix.size()));
    Folder = WithSlash(OutputRoot) + Names.Folder;
    return true;
}

namespace {

// The parent folder of Folder ("/" at the end of both).
std::string ParentOf(const std::string& Folder) {
    return Folder.substr(0, Folder.find_last_of('/', Folder.size() - 2) + 1);
}

struct TGifIdentity {
    bool Found = false;
    std::uint64_t Device = 0, Inode = 0;
};

TGifIdentity IdentityOf(const std::string& Path) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return {};
    return TGifIdentity{true, std::uint64_t(St.st_dev), std::uint64_t(St.st_ino)};
}

}  // namespace

void SettleOutputFolders(const std::vector<std::string>& Paths, std::vector<std::string>& Folders,
                         const std::function<void(std::size_t Index, const std::string& Note)>& Moved) {
    // The entries of each folder name; nearly every name has one.
    std::unordered_map<std::string_view, std::size_t> First;
    std::unordered_map<std::size_t, std::vector<std::size_t>> Shared;  // by the first entry
    First.reserve(Folders.size());
    for (std::size_t I = 0; I < Folders.size() && I < Paths.size(); ++I) {
        const auto [At, New] = First.emplace(Folders[I], I);
        if (New) continue;
        std::vector<std::size_t>& Group = Shared[At->second];
        if (Group.empty()) Group.push_back(At->second);
        Group.push_back(I);
    }
    if (Shared.empty()) return;
    // Names taken: every GIF's own folder, and those given here.
    std::unordered_set<std::string> Taken(Folders.begin(), Folders.end());
    // The groups in queue order, so that the names given do not depend on the hash table.
    std::vector<std::size_t> Firsts;
    for (const auto& G : Shared) Firsts.push_back(G.first);
    std::sort(Firsts.begin(), Firsts.end());
    std::vector<std::pair<std::size_t, std::string>> Changes;
    for (const std::size_t FirstIndex : Firsts) {
        std::vector<std::size_t> Group = Shared[FirstIndex];
        // By file name as the split's tree rule ranks GIFs side by side (the extension ".gif"
        // exactly first, then byte order), so that both give one GIF the folder; the same name
        // (from other folders): by path as a folder search lists them.
        std::stable_sort(Group.begin(), Group.end(), [&](std::size_t A, std::size_t B) {
            const TSplitNames NamesA = SplitNamesOf(Paths[A]), NamesB = SplitNamesOf(Paths[B]);
            if (NamesA.FileName == NamesB.FileName) return ScanOrderBefore(Paths[A], Paths[B]);
            const bool ExactA = NamesA.Extension == ".gif", ExactB = NamesB.Extension == ".gif";
            return ExactA != ExactB ? ExactA : NamesA.FileName < NamesB.FileName;
        });
        const std::string Own = Folders[Group.front()];
        // The distinct GIFs of the group, in that order, each with the folder it gets.
        struct TGif {
            std::string Path;
            TGifIdentity Id;
            std::string Folder;
        };
        std::vector<TGif> Gifs;
        std::string Holder;  // the GIF that keeps Own, once one that is there has it
        for (const std::size_t I : Group) {
            const TGifIdentity Id = IdentityOf(Paths[I]);
            const auto Same = std::find_if(Gifs.begin(), Gifs.end(), [&](const TGif& G) {
                return G.Path == Paths[I] || (Id.Found && G.Id.Found && Id.Device == G.Id.Device && Id.Inode == G.Id.Inode);
            });
            std::string Folder = Same != Gifs.end() ? Same->Folder : Own;
            if (Same == Gifs.end() && Id.Found && !Holder.empty()) {
                const std::string Frames = ParentOf(Own) + SplitNamesOf(Paths[I]).FileName + ".frames";
                Folder = Frames + "/";
                for (int N = 2; Taken.count(Folder) != 0; ++N) Folder = Frames + "." + std::to_string(N) + "/";
                Taken.insert(Folder);
            }
            if (Same == Gifs.end()) {
                if (Id.Found && Holder.empty()) Holder = Paths[I];
                Gifs.push_back(TGif{Paths[I], Id, Folder});
            }
            if (Folder != Own && Moved)
                Moved(I, "its frames go to \"" + Folder + "\": \"" + Own + "\" holds the frames of " + Holder + " in this run");
            Changes.emplace_back(I, std::move(Folder));
        }
    }
    for (auto& [I, Folder] : Changes) Folders[I] = std::move(Folder);
}
