#pragma once
// The image container: a stack of layers, one of them current, whose bitmap is the container's
// image; the container owns its IO and processing components.
//
// This container has no window: it holds images and layer stacks for the worker thread and is
// never shown, so painting, zoom and mouse interaction are absent.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IEView.h"
#include "image/ProgressRec.h"
#include "processing/LayerMerge.h"

class TIEImageIO;
class TIEImageProc;
class TIEImageView;

/// A layer's identifier: 128 bits, unique within the process and, with overwhelming likelihood,
/// across processes.
using TIEGUID = std::array<std::uint8_t, 16>;

enum TIEMagnifyStyle : std::uint8_t { iemRectangle = 0, iemEllipse = 1 };
enum TIEMagnifySource : std::uint8_t { iemCanvas = 0, iemBackgroundLayer = 1 };

struct TIEMagnify {
    bool Enabled = false;
    double Rate = 2.0;
    TIEMagnifyStyle Style = iemRectangle;
    TIEMagnifySource Source = iemCanvas;
};

struct TIELayerRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TIEDrawingInfo {
    int XDst = 0, YDst = 0, WidthDst = 0, HeightDst = 0;
    int XSrc = 0, YSrc = 0, WidthSrc = 0, HeightSrc = 0;
    int RotatedDest = 0;
};

/// One layer of a view: a bitmap with its alpha channel, placed in the stack's coordinates.
class TIELayer {
public:
    /// With JustAssign the layer takes Template itself as its Bitmap; otherwise it gets a new
    /// bitmap of Template's size, format and storage (pixels undefined) or, without a template,
    /// an empty one.
    TIELayer(TIEImageView* Owner, TIEBitmap* Template, bool JustAssign);
    TIELayer(const TIELayer&) = delete;
    TIELayer& operator=(const TIELayer&) = delete;
    virtual ~TIELayer();

    /// Resets the attributes to a new layer's (bitmap, owner, GUID, name and resampling stay).
    void SetDefaults();
    /// ResizedWidth (ResizedHeight) when not 0, else the bitmap's.
    int GetWidth() const;
    int GetHeight() const;
    int Width() const { return GetWidth(); }
    int Height() const { return GetHeight(); }
    /// The layer's index in its owner's stack; -1 when absent.
    int GetIndex() const;
    /// The layer just above when that one IsMask, else null.
    TIELayer* GetLayerMask() const;
    TIEImageView* Owner() const { return fOwner; }
    double Rotate() const { return fRotate; }
    /// Degrees; a whole multiple of 360 is stored as 0.
    void SetRotate(double Value);
    const TIEGUID& GUID() const { return fGUID; }

    int ResizedWidth = 0, ResizedHeight = 0;
    /// Owned when FreeBitmapOnDestroy (with the platform bitmap it is stored in).
    TIEBitmap* Bitmap = nullptr;
    bool Visible = true;
    bool VisibleBox = true;
    /// Caps the layer's alpha (0-255) in a merge.
    int Transparency = 255;
    /// Scales the layer's alpha (0-1) in a merge.
    double Opacity = 1.0;
    int PosX = 0, PosY = 0;
    TIELayerRect ClientAreaBox;
    /// As the upper layer of a merge, cut at the lower layer's extent.
    bool Cropped = false;
    bool Locked = false;
    bool Selectable = true;
    TIEMagnify Magnify;
    TIERenderOperation Operation = ielNormal;
    /// Caller data, released with std::free when UserDataLen > 0.
    void* UserData = nullptr;
    int UserDataLen = 0;
    bool FreeBitmapOnDestroy = true;
    TResampleFilter ResampleFilter = rfNone;
    bool UseResampleFilter = false;
    std::string Name;
    /// This layer is the mask of the layer below it.
    bool IsMask = false;
    TIEDrawingInfo DrawingInfo;
    bool DrawOuter = false;
    double RotateCenterX = 0.5, RotateCenterY = 0.5;

private:
    friend class TIEImageView;
    TIEImageView* fOwner;
    TIEGUID fGUID{};
    double fRotate = 0;
    std::unique_ptr<TIEBitmap> fCachedLayerMask;  // display cache; Update drops it
    std::unique_ptr<TIEMask> fSavedSelection;     // the selection while another layer is current
};

/// The image container: IEBitmap is always the current layer's Bitmap.
class TIEImageView : public TIEView {
public:
    TIEImageView();
    ~TIEImageView() override;

    // The components, created on first request and attached to this view.
    TIEImageIO* GetImageIO();
    TIEImageProc* GetImageProc();
    TIEImageIO* IO() { return GetImageIO(); }
    TIEImageProc* Proc() { return GetImageProc(); }

    // The current image
    TIEBitmap* GetIEBitmap() override { return fIEBitmap; }
    /// The platform bitmap holding the current image's colour pixels (no alpha), or null when the
    /// current bitmap is not stored in one.
    TBitmap* GetFBitmap() override;
    TIEBitmap* IEBitmap() { return GetIEBitmap(); }
    TBitmap* Bitmap() { return GetFBitmap(); }
    /// Fills the current image with Background and drops its alpha channel; size and format stay.
    void Clear();
    /// Drops the current image's alpha channel, with Merge first blending towards Background.
    void RemoveAlphaChannel(bool Merge) override;
    /// Refreshes the bookkeeping after the current image changed size.
    void Update() override;
    void ImageChange() override;
    /// Moves the current layer.
    void PlaceCurrentLayer(int X, int Y) override;

    // The layer stack
    int GetLayersCount() const { return static_cast<int>(fLayersList.size()); }
    int LayersCount() const { return GetLayersCount(); }
    /// The layer at Index (0 = bottom), not a copy; std::out_of_range for a bad index.
    TIELayer* GetLayer(int Index) const { return fLayersList.at(static_cast<std::size_t>(Index)).get(); }
    int LayersCurrent() const { return fLayersCurrent; }
    /// Makes a layer current; invalid indices and the current index are ignored. A layer that is
    /// not Selectable passes the choice down to the next one below (LayersSelectConstrains).
    void SetLayersCurrent(int Index);
    /// Adds a layer on top with a Background-filled bitmap of the current one's size and format,
    /// makes it current and returns its index.
    int LayersAdd();
    /// Removes a layer (and its mask layer); the last remaining layer and invalid indices are kept.
    void LayersRemove(int Index);
    /// Makes the grey of the current image the alpha channel of the layer at Index, cut or padded
    /// with 0 to that layer's size; std::out_of_range for a bad index.
    void LayersCopyToAlpha(int Index);
    /// Merges the layers First and Second into Destination (lower = the lower index).
    void LayersMergeTo(int First, int Second, TIEBitmap& Destination);
    /// Replaces the lower of two layers by their merge, the upper removed with RemoveUpper; the
    /// merge becomes current. std::out_of_range for a bad index; First = Second does nothing.
    void LayersMerge(int First, int Second, bool RemoveUpper);

    // Selection, read by the processing component's working region.
    bool Selected() const { return fSelected; }
    /// Activates or ends the selection; ending it empties the mask.
    void SetSelected(bool Value);
    /// 1 bit per pixel, the current image's size.
    TIEMask& SelectionMask() { return *fSelectionMask; }

    TResampleFilter ZoomFilter = rfNone;
    bool LayersSelectConstrains = true;
    bool EnableAlphaChannel = true;
    /// The initial bitmap and the layers made from it are stored in platform bitmaps.
    bool LegacyBitmap = true;
    /// Handed to the components when they are created.
    TIEProgressEvent OnProgress;
    TIEFinishWorkEvent OnFinishWork;
    /// Called when the image changed (after a processing operation or a load).
    std::function<void(TIEImageView* Sender)> OnImageChange;

private:
    void ResetSelectionMask();
    void RemoveLayerAt(int Index);

    TIEBitmap* fIEBitmap = nullptr;
    std::vector<std::unique_ptr<TIELayer>> fLayersList;
    int fLayersCurrent = 0;
    bool fSelected = false;
    std::unique_ptr<TIEMask> fSelectionMask;
    int fLastWidth = 0, fLastHeight = 0;
    // Destroyed before the layers: their bitmaps are the components' targets.
    std::unique_ptr<TIEImageIO> fIO;
    std::unique_ptr<TIEImageProc> fProc;
};

/// The container that creates its IO and processing components at once.
class TIEImage : public TIEImageView {
public:
    TIEImage();
};
