#pragma once
// The base of image views: what the IO and processing components need of the container whose
// current bitmap they work on.
#include <functional>
#include <vector>

#include "image/IEBitmap.h"

/// Told that the view's current bitmap changed; Destroying is true once, when the view goes away.
using TIEBitmapChangeEvent = std::function<void(bool Destroying)>;

class TIEView {
public:
    TIEView() = default;
    TIEView(const TIEView&) = delete;
    TIEView& operator=(const TIEView&) = delete;
    virtual ~TIEView();

    virtual void SetBackGround(TColor Value) { fBackground = Value; }
    TColor Background() const { return fBackground; }
    /// The platform bitmap holding the current bitmap's colour pixels, or null.
    virtual TBitmap* GetFBitmap() = 0;
    /// The current bitmap (never null).
    virtual TIEBitmap* GetIEBitmap() = 0;
    virtual TIEBitmap* GetAlphaChannel() { return GetIEBitmap()->AlphaChannel(); }
    virtual bool GetHasAlphaChannel() { return GetIEBitmap()->HasAlphaChannel(); }
    virtual void RemoveAlphaChannel(bool Merge) { GetIEBitmap()->RemoveAlphaChannel(Merge, fBackground); }
    virtual void LockPaint() {}
    virtual void UnLockPaint() {}
    virtual void NPUnLockPaint() {}
    virtual void SetDPIX(int Value) { fDPIX = Value; }
    virtual void SetDPIY(int Value) { fDPIY = Value; }
    virtual void SetDPI(int X, int Y) {
        SetDPIX(X);
        SetDPIY(Y);
    }
    int DPIX() const { return fDPIX; }
    int DPIY() const { return fDPIY; }
    /// Tells the view that its image changed.
    virtual void ImageChange() {}
    /// Refreshes the view's bookkeeping.
    virtual void Update() {}
    /// Moves the current layer to a position (layered views only).
    virtual void PlaceCurrentLayer(int /*X*/, int /*Y*/) {}

    /// Calls every registered callback, in registration order.
    virtual void CallBitmapChangeEvents();
    void RegisterBitmapChangeEvent(const void* Subscriber, TIEBitmapChangeEvent Event);
    void RemoveBitmapChangeEvent(const void* Subscriber);

protected:
    /// Tells every subscriber that the view is going away and forgets them. Derived views call
    /// it first thing in their destructor.
    void NotifyDestroying();

    TColor fBackground = clBtnFace;
    int fDPIX = 300;
    int fDPIY = 300;

private:
    struct TSubscriber {
        const void* Who;
        TIEBitmapChangeEvent Event;
    };
    std::vector<TSubscriber> fBitmapChangeEvents;
};
