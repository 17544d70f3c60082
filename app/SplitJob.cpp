#include "app/SplitJob.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/BlackBackground.h"
#include "app/SafeSave.h"
#include "image/IEErrors.h"
#include "image/ImageIO.h"
#include "processing/Layers.h"

TSplitNames SplitNamesOf(const std::string& GifPath) {
    TSplitNames N;
    const std::size_t Slash = GifPath.find_last_of('/');
    N.Directory = Slash == std::string::npos ? std::string() : GifPath.substr(0, Slash + 1);
    N.FileName = Slash == std::string::npos ? GifPath : GifPath.substr(Slash + 1);
    const std::size_t Dot = N.FileName.find_last_of('.');
    N.Extension = Dot == std::string::npos ? std::string() : N.FileName.substr(Dot);
    N.BaseName = N.FileName.substr(0, N.FileName.size() - N.Extension.size());
    // A name that is all extension (".gif") would make the GIF's own folder the output folder
    // and replace unrelated files there; its frames get a folder of their own instead.
    N.Folder = N.Directory + (N.BaseName.empty() ? N.FileName + ".frames" : N.BaseName) + "/";
    return N;
}

std::string FramePathOf(const TSplitNames& Names, int Index) { return Names.Folder + std::to_string(Index) + ".png"; }

namespace {

bool HasGIFSignature(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    char Sig[3] = {};
    return F.read(Sig, 3) && std::memcmp(Sig, "GIF", 3) == 0;
}

class TJob {
public:
    TJob(TSplitHost& Host, bool RemoveBlack) : fHost(Host), fRemoveBlack(RemoveBlack) {}

    std::vector<TSplitFailure> Run() {
        const std::vector<std::string> List = fHost.ReadQueue();
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        for (const std::string& Path : List) {
            if (fHost.Cancelled()) break;
            SplitOne(Worker, IO, Path);
        }
        fHost.SetProgressPosition(0);
        fHost.ClearQueue();
        return std::move(fFailures);
    }

private:
    void Fail(const std::string& Path, const std::string& Reason) { fFailures.push_back(TSplitFailure{Path, Reason}); }

    void SplitOne(TIEImage& Worker, TIEImageIO& IO, const std::string& Path) {
        Worker.Clear();
        int Count = 0;
        bool CountAborted = false;
        try {
            // What the first load of the GIF reports (its frame count), without composing it.
            Count = IO.CountFramesGIF(Path, CountAborted);
        } catch (const EFOpenError& E) {
            Fail(Path, std::string("cannot be opened: ") + std::strerror(E.Errno()));
            return;
        } catch (const std::exception& E) {
            Fail(Path, E.what());
            return;
        }
        const TSplitNames Names = SplitNamesOf(Path);
        std::error_code Ec;
        std::filesystem::create_directories(Names.Folder, Ec);
        if (!std::filesystem::is_directory(Names.Folder)) {
            Fail(Path, "cannot create the folder \"" + Names.Folder + "\": " +
                           (Ec ? Ec.message() : std::string(std::strerror(ENOTDIR))));
            return;
        }
        if (Count <= 0) {
            if (!HasGIFSignature(Path)) Fail(Path, "is not a GIF file");
            else if (CountAborted) Fail(Path, "is damaged: no frame can be decoded");
            else Fail(Path, "holds no image");
        } else if (CountAborted) {
            Fail(Path, "is damaged: only the first " + std::to_string(Count) + " frame(s) can be read");
        }
        fHost.GifStarted(Path, Count);
        fHost.SetProgressMax(Count - 1);
        fHost.SetProgressPosition(0);
        bool Damaged = false;
        for (int j = 0; j < Count; ++j) {
            const std::string FramePath = FramePathOf(Names, j);
            Worker.Clear();
            IO.Params().SetImageIndex(j);
            try {
                IO.LoadFromFileGIF(Path);
            } catch (const EFOpenError& E) {
                Fail(Path, std::string("cannot be opened: ") + std::strerror(E.Errno()));
                return;
            } catch (const std::exception& E) {
                Fail(Path, "frame " + std::to_string(j) + " cannot be read: " + E.what());
                return;
            }
            if (IO.Aborting && !Damaged && !CountAborted) {
                // The frame is still written, as the reader left it; the user hears of it.
                Damaged = true;
                Fail(Path, "is damaged: frame " + std::to_string(j) +
                               " cannot be decoded (it and the frames after it may be incomplete)");
            }
            IO.Params().BitsPerSample = 4;
            IO.Params().SamplesPerPixel = 3;
            try {
                SafeReplaceFile(FramePath, [&](const std::string& Temp) {
                    IO.SaveToFilePNG(Temp);
                    return !IO.Aborting;
                });
            } catch (const std::exception& E) {
                Fail(Path, "frame " + std::to_string(j) + " could not be written: " + E.what());
                return;
            }
            if (fRemoveBlack) {
                try {
                    RemoveBlackBackground(FramePath, FramePath);
                } catch (const std::exception& E) {
                    Fail(Path, "the black background of frame " + std::to_string(j) +
                                   " could not be removed (the frame is kept as split): " + E.what());
                }
            }
            fHost.FrameWritten(FramePath);
            fHost.SetProgressPosition(j);
            if (fHost.Cancelled()) return;
        }
    }

    TSplitHost& fHost;
    bool fRemoveBlack;
    std::vector<TSplitFailure> fFailures;
};

}  // namespace

std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground) {
    return TJob(Host, RemoveBlackBackground).Run();
}
