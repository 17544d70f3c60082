#pragma once
// A GIF opened for looking at before it is split: its timing, and any one frame composed exactly
// as the split writes it (the same loads in the same order, the removal of the black background
// when asked). Not bound to a thread, but used by one thread at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/GifFrameSource.h"
#include "io/GIFInfo.h"

class TIEBitmap;
class TIEImage;
class TIEImageIO;
class TTaskRunner;

/// What one ComposeFrame call gave.
enum TPreviewResult : int {
    prComposed = 0,   ///< the frame is in the bitmap
    prDamaged = 1,    ///< the frame is in the bitmap as the damaged data left it; Reason says why
    prCancelled = 2,  ///< stopped by the cancel flag; the bitmap holds nothing to show
    prFailed = 3      ///< nothing could be read; Reason says why
};

class TGifPreview {
public:
    /// Opens Path: counts its frames as the split does and reads what the file says of itself. A GIF that cannot be read, or is damaged, has its Reason in the split's words.
    /// Stop (null: the process's) is looked at by every read, the opening's count and scan too,
    /// until SetStop changes it; it must outlive that use.
    explicit TGifPreview(std::string Path, const TStopToken* Stop = nullptr);
    /// Opens the GIF that Bytes hold (never changed while the preview lives), Name standing for
    /// its path in what it tells.
    TGifPreview(std::string Name, std::shared_ptr<const std::vector<std::uint8_t>> Bytes,
                const TStopToken* Stop = nullptr);
    TGifPreview(const TGifPreview&) = delete;
    TGifPreview& operator=(const TGifPreview&) = delete;
    ~TGifPreview();

    const std::string& Path() const { return fPath; }
    /// The frames the split writes (0 when it writes none).
    int FrameCount() const { return fFrameCount; }
    int CanvasWidth() const { return fCanvasWidth; }
    int CanvasHeight() const { return fCanvasHeight; }
    /// -1: the GIF has no looping extension (it plays once); 0: it loops forever; else the count.
    int LoopCount() const { return fLoopCount; }
    /// The delay of frame Index in milliseconds as the file gives it (0 where it gives none).
    int DelayMs(int Index) const;
    /// What the file says of itself and of its images (empty when it could not be read).
    const TGifInfo& Info() const { return fInfo; }
    /// The same with the texts of the comment blocks, read anew from the file (Info keeps none:
    /// a preview shows none, and a huge one must not cost its size in memory).
    TGifInfo InfoWithComments() const;
    /// Why the split would fail on this GIF, or "" while nothing is wrong. A damaged frame met by
    /// ComposeFrame sets it.
    const std::string& Reason() const { return fReason; }

    /// Composes frame Index into Frame (an ie24RGB or ie1g bitmap, with an alpha channel where
    /// the frame has transparent parts), as the split writes its file; with RemoveBlack, after
    /// the black background removal. Cancel is looked at between the frames that the
    /// composition draws; once it is set the call returns prCancelled.
    TPreviewResult ComposeFrame(int Index, bool RemoveBlack, TIEBitmap& Frame, const std::atomic<bool>& Cancel);

    /// Called at the start of every ComposeFrame, on the composing thread (for tests: which
    /// thread composes what). Set it while no frame is being composed.
    using TComposeHook = std::function<void(const std::string& Path, int Index)>;
    static void SetComposeHook(TComposeHook Hook);

    /// Where the frames after the one composed are decoded meanwhile (null: by ComposeFrame
    /// itself); the frames are the same. Runner must outlive the preview.
    void SetDecodeRunner(TTaskRunner* Runner);
    /// A GIF of one image composed at its logical screen's size, as the split's FullCanvas
    /// option writes it; set before the first frame is composed.
    void SetFullCanvas(bool FullCanvas);
    /// The stop the reads look at from here on (null: the process's).
    void SetStop(const TStopToken* Stop);

    /// The worst of what the frame source met so far (gfsCannotOpen when it could not start).
    TGifFrameStatus Status() const;
    /// The first frame the damage met so far affects, as the split's verdict gives it; -1: none.
    int DamagedFrom() const;

private:
    /// Counts the frames and reads the description, once the source is known.
    void OpenSource();
    /// A fresh worker image and frame source, opened: what the split starts a GIF with.
    bool NewSource();
    /// Why the frame source stopped or what it lost, in the split's words ("" when nothing).
    std::string SourceReason() const;

    std::string fPath;
    int fFrameCount = 0;
    int fCanvasWidth = 0;
    int fCanvasHeight = 0;
    int fLoopCount = -1;
    TGifInfo fInfo;
    std::shared_ptr<const std::vector<std::uint8_t>> fBytes;  // the GIF's bytes, when not read from its path
    std::string fReason;
    std::unique_ptr<TIEImage> fWorker;  // the split's worker image: frames in order continue a pass
    TIEImageIO* fIO = nullptr;          // the worker image's IO
    std::unique_ptr<TGifFrameSource> fSource;  // the split's frames of this GIF, through fIO
    int fLastLoaded = -1;               // the last frame fSource loaded
    TTaskRunner* fRunner = nullptr;
    bool fFullCanvas = false;
    const TStopToken* fStop = nullptr;
};
