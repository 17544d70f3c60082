#pragma once
// The processing component: operations on one attached bitmap, either a view's current image or
// a bare bitmap, with the shared machinery of every operation (format check, working region,
// undo snapshot, finish notification).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEColor.h"
#include "image/IEMask.h"
#include "image/ProgressRec.h"

class TIEImageView;

enum TIEChannel : std::uint8_t { iecRed = 0, iecGreen = 1, iecBlue = 2 };

enum TIEUndoSource : std::uint8_t {
    ieuUnknown = 0,
    ieuImage = 1,
    ieuSelection = 2,
    ieuObject = 3,
    ieuLayer = 4,
    ieuFullLayer = 5,
    ieuObjectsAndLayers = 6,
};

/// Where an operation works: the rectangle [x1, x2) x [y1, y2) of ProcBitmap and, when the view
/// has an active non-empty selection, its mask (null otherwise). With a mask ProcBitmap is a copy
/// of the mask's bounding box, owned here, and the rectangle is the whole copy.
struct TIEWorkArea {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* ProcBitmap = nullptr;
    TIEMask* Mask = nullptr;
    std::unique_ptr<TIEBitmap> Copy;
};

class TIEImageProc {
public:
    /// With an owner (the view that creates it) every modifying operation takes an undo
    /// snapshot first; the view attaches it. Without one it works on a private empty bitmap
    /// until a bitmap or a view is attached.
    explicit TIEImageProc(TIEImageView* Owner = nullptr);
    TIEImageProc(const TIEImageProc&) = delete;
    TIEImageProc& operator=(const TIEImageProc&) = delete;
    ~TIEImageProc();

    // Attachment
    TIEImageView* AttachedView() const { return fAttachedView; }
    /// Follows View's current image from now on (null detaches and returns to a private bitmap).
    void SetAttachedView(TIEImageView* View);
    TIEBitmap* AttachedIEBitmap() const { return fIEBitmap; }
    /// Works on Bitmap (not owned; null returns to a private bitmap); detaches from a view.
    void SetAttachedIEBitmap(TIEBitmap* Bitmap);

    // Operations
    /// The average colour of the working region, each component rounded down; (0, 0, 0) for an
    /// empty region. A bitmap of another format is converted to ie24RGB first, for good.
    TRGB CalcAverageRGB();
    /// A new ie24RGB bitmap without alpha whose three samples carry the channel's value; null for
    /// an invalid channel or a format that cannot be made ie24RGB. The caller owns the result.
    std::unique_ptr<TIEBitmap> GetRGBChannel(TIEChannel Channel);
    /// Paints the working region; the alpha channel stays as it was.
    void Fill(TRGB Color);
    /// Fill with a TColor (system colours resolved).
    void Fill(TColor Color);

    // The steps shared by every operation
    /// True when the attached bitmap is, or has been converted to, one of Allowed (empty: any).
    bool MakeConsistentBitmap(TIEPixelFormatSet Allowed);
    /// The working region of the attached bitmap and the selection mask that limits it.
    void GetReSel(int& x1, int& y1, int& x2, int& y2, TIEMask*& Mask);
    bool BeginImageAnalysis(TIEPixelFormatSet Allowed, TIEWorkArea& Area);
    void EndImageAnalysis(TIEWorkArea& Area);
    /// As BeginImageAnalysis, with the undo snapshot first when AutoUndo.
    bool BeginImageProcessing(TIEPixelFormatSet Allowed, const std::string& Caption, TIEWorkArea& Area);
    /// Writes a copied area back where the mask selects, then tells the view its image changed.
    void EndImageProcessing(TIEWorkArea& Area);
    void SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source);
    /// OnProgress with 100, then OnFinishWork, each when assigned.
    void DoFinishWork();

    // Undo snapshots, oldest first
    int UndoCount() const { return static_cast<int>(fUndo.size()); }
    const std::string& UndoCaption(int Index) const { return fUndo.at(static_cast<std::size_t>(Index)).Caption; }
    TIEUndoSource UndoSource(int Index) const { return fUndo.at(static_cast<std::size_t>(Index)).Source; }
    /// The image as it was before the operation that took the snapshot.
    const TIEBitmap& UndoBitmap(int Index) const { return *fUndo.at(static_cast<std::size_t>(Index)).Bitmap; }
    /// The current layer index recorded with the snapshot (-1 without a view).
    int UndoLayer(int Index) const { return fUndo.at(static_cast<std::size_t>(Index)).Layer; }
    void ClearAllUndo() { fUndo.clear(); }

    bool AutoUndo;
    int UndoLimit = 1;
    /// Storage class of the snapshots; every location keeps its rows in memory here.
    TIELocation UndoLocation = ieFile;
    bool AutoConvertFormat = true;
    TColor Background = 0;
    TIEProgressEvent OnProgress;
    TIEFinishWorkEvent OnFinishWork;

private:
    struct TUndoSnapshot {
        std::unique_ptr<TIEBitmap> Bitmap;
        TIEUndoSource Source;
        std::string Caption;
        int Layer;
    };

    void Report(int Percent);
    void OnViewBitmapChange(bool Destroying);
    void UsePrivateBitmap();

    std::unique_ptr<TIEBitmap> fPrivateBitmap;
    TIEBitmap* fIEBitmap = nullptr;
    TIEImageView* fAttachedView = nullptr;
    std::vector<TUndoSnapshot> fUndo;
};
