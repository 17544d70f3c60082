// libFuzzer target for the GIF reader. Each input is scanned in parameters-only mode, then read
// for several image indexes (the first, the last, the one past it and one taken from a hash of
// the input, so the GIF bytes stay as they are), and the first frames are read once more one
// after another in a single pass, which must give the same bitmaps and masks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/GIFReader.h"
#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "platform/Stream.h"
#include "fuzz/FuzzCheck.h"


namespace {

// Our own storage guard must fire well before the fuzzer's memory limit does; a small limit
// also keeps every run quick.
bool Setup() {
    IEInitialize_imageio();
    IEGlobalSettings().MaxBitmapBytes = std::int64_t(16) << 20;
    return true;
}

struct TRead {
    TIEBitmap Bitmap;
    std::unique_ptr<TIEMask> Mask;
    std::unique_ptr<TIOParamsVals> Params = std::make_unique<TIOParamsVals>();
    int Count = -1;
    bool Aborting = false;
    bool Decoded = false;  // the selected image reached the bitmap
};

/// Bitmap rows as bytes, for comparing two reads.
std::vector<std::uint8_t> Rows(TIEBitmap& B) {
    std::vector<std::uint8_t> Out;
    const std::size_t Used = std::size_t((std::int64_t(B.Width()) * B.BitCount() + 7) / 8);
    for (int y = 0; y < B.Height(); ++y) Out.insert(Out.end(), B.ScanLine8(y), B.ScanLine8(y) + Used);
    return Out;
}

std::vector<std::uint8_t> MaskBytes(TIEMask* M) {
    std::vector<std::uint8_t> Out;
    if (!M) return Out;
    for (int y = 0; y < M->Height; ++y) Out.insert(Out.end(), M->GetScanLine(y), M->GetScanLine(y) + M->Width);
    return Out;
}

void Read(const std::uint8_t* Data, std::size_t Size, int Index, bool Preview, TRead& R) {
    TMemoryStream S(Data, std::int64_t(Size));
    TProgressRec P;
    P.Aborting = &R.Aborting;
    int Last = -1;
    P.fOnProgress = [&](void*, int Percent) {
        Check(Percent > Last && Percent <= 100);  // 0, 30, 70, 100 in this order
        Last = Percent;
        if (Percent == 70) R.Decoded = true;
    };
    R.Params->SetGIF_ImageIndex(Index);
    ReadGIFStream(S, R.Bitmap, R.Count, *R.Params, P, Preview, R.Mask, false);
    Check(Last >= 0);
    if (!R.Aborting) Check(Last == 100);
    if (Preview || !R.Decoded) Check(R.Mask == nullptr);
    if (R.Decoded && !R.Aborting) {
        Check(R.Bitmap.Width() == R.Params->Width && R.Bitmap.Height() == R.Params->Height);
        Check(R.Bitmap.PixelFormat() == ie24RGB || R.Bitmap.PixelFormat() == ie1g);
    }
    if (R.Mask) {
        // A mask is kept only when it holds a transparent pixel.
        Check(R.Mask->Width == R.Bitmap.Width() && R.Mask->Height == R.Bitmap.Height());
        const std::vector<std::uint8_t> M = MaskBytes(R.Mask.get());
        bool AnyZero = false;
        for (std::uint8_t V : M) {
            Check(V == 0 || V == 255);
            AnyZero |= V == 0;
        }
        Check(AnyZero);
    }
}

std::uint32_t Hash(const std::uint8_t* Data, std::size_t Size) {
    std::uint32_t H = 2166136261u;
    for (std::size_t i = 0; i < Size; ++i) H = (H ^ Data[i]) * 16777619u;
    return H;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Ready = Setup();
    (void)Ready;

    TRead Scan;
    Read(Data, Size, 1 << 30, true, Scan);
    // Images seen by a scan that selects none; a scan selecting one may see others, since it
    // takes the graphic control extensions before that image rather than skipping them.
    const int Total = Scan.Count;
    Check(Total >= 0);

    const int Indexes[] = {0, Total - 1, Total, int(Hash(Data, Size) % unsigned(Total + 1))};
    for (int Index : Indexes) {
        if (Index < 0) continue;
        TRead R;
        Read(Data, Size, Index, false, R);
        TRead Params;
        Read(Data, Size, Index, true, Params);
        // Decoding and skipping the selected image leave the stream in the same place, so the
        // two scans see the same images unless the decoding one stopped at the selected image.
        Check(R.Count == Params.Count || R.Count == Index);
    }

    // One pass over the first frames gives what one read per index gives.
    TMemoryStream S(Data, std::int64_t(Size));
    TIOParamsVals Params;
    bool Aborting = false;
    TProgressRec P;
    P.Aborting = &Aborting;
    TGIFScanState State;
    if (!ReadGIFHeader(S, Params, P, State)) return 0;
    for (int j = 0; j < 3 && !Aborting; ++j) {
        TIEBitmap Frame;
        std::unique_ptr<TIEMask> Mask;
        const TGIFNextImage Got = ReadGIFNextImage(S, Frame, Params, P, Mask, State, {});
        if (Got != gifImageRead) break;
        TRead R;
        Read(Data, Size, j, false, R);
        Check(!R.Aborting && R.Decoded);
        Check(Frame.Width() == R.Bitmap.Width() && Frame.Height() == R.Bitmap.Height());
        Check(Frame.PixelFormat() == R.Bitmap.PixelFormat());
        Check(Rows(Frame) == Rows(R.Bitmap));
        Check(MaskBytes(Mask.get()) == MaskBytes(R.Mask.get()));
        Check(Params.GIF_DelayTime == R.Params->GIF_DelayTime && Params.GIF_Action == R.Params->GIF_Action);
    }
    return 0;
}
