// Loads every frame of each GIF given both ways — going on from the previous load, as a split
// does, and composed afresh from a memory stream — and checks that bitmaps, alpha channels,
// parameters, counts and Aborting are identical. Usage: continuation_check GIF...
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "io/ImageIO.h"

namespace {

bool SameRows(TIEBitmap& A, TIEBitmap& B) {
    // Size and format are compared first, so that the row loop reads the same number of rows and
    // bytes from both.
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
    // The bits of a row rounded up to whole bytes: 10 pixels of 1 bit give 2 bytes. Anything a row
    // holds beyond that is not compared.
    const std::size_t Bytes = std::size_t((std::int64_t(A.Width()) * A.BitCount() + 7) / 8);
    for (int y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), Bytes) != 0) return false;
    return true;
}

// Flattens the parameters into one text, so that a single comparison covers them. The spaces keep
// neighbouring values apart: 1 and 23 must not read like 12 and 3.
std::string Params(TIOParamsVals& P) {
    std::string S = P.GIF_Version + " " + std::to_string(P.GIF_WinWidth) + "x" + std::to_string(P.GIF_WinHeight);
    // The comments of the GIF enter by their number, not by their text.
    for (int V : {P.Width, P.Height, P.GIF_XPos, P.GIF_YPos, P.GIF_DelayTime, int(P.GIF_FlagTranspColor),
                  int(P.GIF_Interlaced), int(P.GIF_Action), P.BitsPerSample, P.SamplesPerPixel, P.DpiX(), P.DpiY(),
                  P.GIF_ImageIndex(), P.GIF_ImageCount(), P.ColorMapCount, int(TRGB2Int(P.GIF_Background)),
                  int(TRGB2Int(P.GIF_TranspColor)), int(P.GIF_Comments.size())})
        S.append(" ").append(std::to_string(V));
    for (int i = 0; i < P.ColorMapCount; ++i) S.append(" ").append(std::to_string(TRGB2Int(P.ColorMap()[i])));
    return S;
}

// "" when every frame agrees, else the first difference.
std::string Check(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    const std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(F)), {});
    // Declared outside the loop, because the state it keeps between loads is what is being
    // checked; Fresh is made anew for each frame and has none to go on from.
    TIEImageIO Continued;
    for (int j = 0;; ++j) {
        Continued.Params().SetImageIndex(j);
        const int C1 = Continued.LoadFromFileGIF(Path);
        TIEImageIO Fresh;
        Fresh.Params().SetImageIndex(j);
        TMemoryStream S(Bytes);
        const int C2 = Fresh.LoadFromStreamGIF(S);
        TIEBitmap& A = *Continued.IEBitmap();
        TIEBitmap& B = *Fresh.IEBitmap();
        // Presence is compared first, and the short-circuit then keeps the channels from being
        // dereferenced where there is none.
        const bool SameAlpha = A.HasAlphaChannel() == B.HasAlphaChannel() &&
                               (!A.HasAlphaChannel() || SameRows(*A.AlphaChannelOpt(), *B.AlphaChannelOpt()));
        if (C1 != C2 || Continued.Aborting != Fresh.Aborting || !SameRows(A, B) || !SameAlpha ||
            Params(Continued.Params()) != Params(Fresh.Params()))
            return "frame " + std::to_string(j) + " differs";
        // C1 serves as the frame count: with 3, the loop ends after j = 2. A count of 0 or less
        // ends it after the first pass.
        if (j + 1 >= C1) return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    IEInitialize_imageio();
    std::vector<std::future<std::string>> Results;
    // Each file gets its own thread, and async keeps a copy of the path for it. Initialization
    // above is finished before any of them starts.
    for (int i = 1; i < argc; ++i) Results.push_back(std::async(std::launch::async, Check, std::string(argv[i])));
    int Bad = 0;
    for (int i = 1; i < argc; ++i) {
        // Results are fetched in argument order, so the output does not depend on which thread
        // ends first. An exception thrown in Check comes out here.
        const std::string R = Results[std::size_t(i - 1)].get();
        std::printf("  %s: %s\n", argv[i], R.empty() ? "continued and fresh loads identical" : R.c_str());
        Bad += !R.empty();
    }
    return Bad ? 1 : 0;
}
