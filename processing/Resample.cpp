/*
 * Resizes ie24RGB and ie8g bitmaps, and an alpha channel if there is one, by weighted sums of
 * source pixels. The filter is first turned into a kernel, from which each axis gets one table of
 * source indices and weights. The table for x is then applied to every source row and the table
 * for y to the float rows that result, so the cost per pixel grows with the sum of the two kernel
 * widths, not their product. Bytes are rounded once, at the end.
 */
#include "processing/Resample.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "image/IEGlobalSettings.h"
#include "processing/SampleMath.h"


namespace {

struct TFilterKernel {
    double Support;  // 0: nearest pixel
    // Null selects the nearest pixel; Contributions tests this pointer, not Support. Weight has to
    // be zero beyond Support, since no pixel farther out is visited.
    double (*Weight)(double);
};

// Both edges count: going from 2 pixels to 3, the middle output lies 0.5 from each source pixel
// and becomes their mean.
double BoxWeight(double x) { return std::fabs(x) <= 0.5 ? 1.0 : 0.0; }
double TriangleWeight(double x) {
    x = std::fabs(x);
    return x < 1 ? 1 - x : 0;
}
double HermiteWeight(double x) {
    x = std::fabs(x);
    return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}
double BellWeight(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0;
}
// Not interpolating: even at unchanged size a pixel gets weights 1/6, 2/3, 1/6 from its neighbours
// and itself, so the image softens.
double BSplineWeight(double x) {
    x = std::fabs(x);
    if (x < 1) return 0.5 * x * x * x - x * x + 2.0 / 3;
    if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
    return 0;
}
double Sinc(double x) {
    // The limit at 0, where the division would give NaN; reached whenever an output centre falls
    // on a source pixel.
    if (x == 0) return 1;
    x *= 3.14159265358979323846;
    return std::sin(x) / x;
}
double Lanczos3Weight(double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
// Mitchell-Netravali cubics: B = C = 1/3 (Mitchell), B = 0, C = 1/2 (Catmull-Rom, for bicubic).
double Cubic(double x, double B, double C) {
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}
double MitchellWeight(double x) { return Cubic(x, 1.0 / 3, 1.0 / 3); }
double CatmullRomWeight(double x) { return Cubic(x, 0, 0.5); }

TFilterKernel KernelOf(TResampleFilter F) {
    switch (F) {
        case rfTriangle:
        case rfLinear:
        case rfFastLinear:
        case rfBilinear:
        case rfWICLinear: return {1.0, TriangleWeight};
        case rfHermite: return {1.0, HermiteWeight};
        case rfBell: return {1.5, BellWeight};
        case rfBSpline: return {2.0, BSplineWeight};
        case rfLanczos3: return {3.0, Lanczos3Weight};
        case rfMitchell: return {2.0, MitchellWeight};
        case rfBicubic:
        case rfWICCubic: return {2.0, CatmullRomWeight};
        // Area averaging: each output pixel takes the mean of the source pixels it covers.
        case rfProjectBW:
        case rfProjectWB:
        case rfWICFant: return {0.5, BoxWeight};
        // rfNone, rfNearest and rfWICNearestNeighbor end here, as does any value outside the enum.
        default: return {0.0, nullptr};
    }
}

// For every output index of one axis, the source indices and normalised weights that make it.
struct TContributions {
    // Has one entry more than there are outputs, so output i owns the range Start[i] to Start[i +
    // 1], the last one included.
    std::vector<int> Start;   // first entry in Index/Weight of output i
    std::vector<int> Index;
    std::vector<double> Weight;
};

TContributions Contributions(int Src, int Dst, const TFilterKernel& K) {
    TContributions C;
    C.Start.resize(std::size_t(Dst) + 1);
    const double Scale = double(Dst) / Src;
    for (int i = 0; i < Dst; ++i) {
        C.Start[std::size_t(i)] = int(C.Index.size());
        // Pixel centres lie at half positions: going from 4 pixels to 2, outputs 0 and 1 are
        // centred on source 0.5 and 2.5.
        const double Center = (i + 0.5) / Scale - 0.5;
        if (!K.Weight) {
            C.Index.push_back(std::clamp(int(std::floor(Center + 0.5)), 0, Src - 1));
            C.Weight.push_back(1.0);
            continue;
        }
        // Shrinking widens the kernel so that every source pixel contributes.
        const double Factor = Scale < 1 ? Scale : 1.0;
        // Going from 4 pixels to 2 with the triangle, Width is 2, so output 0 visits j = -1 to 2
        // with weights 0.25, 0.75, 0.75, 0.25.
        const double Width = K.Support / Factor;
        const int Left = int(std::ceil(Center - Width)), Right = int(std::floor(Center + Width));
        const std::size_t First = C.Index.size();
        double Sum = 0;
        for (int j = Left; j <= Right; ++j) {
            const double W = K.Weight((Center - j) * Factor);
            if (W == 0) continue;
            // Positions past an edge repeat the edge pixel, so an index may occur twice in one
            // range; its weights simply add up.
            C.Index.push_back(std::clamp(j, 0, Src - 1));
            C.Weight.push_back(W);
            Sum += W;
        }
        // Without a usable sum the division below would fail, so the entries of this output are
        // dropped for the nearest pixel.
        if (C.Index.size() == First || Sum == 0) {
            C.Index.resize(First);
            C.Weight.resize(First);
            C.Index.push_back(std::clamp(int(std::floor(Center + 0.5)), 0, Src - 1));
            C.Weight.push_back(1.0);
            continue;
        }
        // Weights then sum to 1, which keeps flat areas at their value.
        for (std::size_t k = First; k < C.Weight.size(); ++k) C.Weight[k] /= Sum;
    }
    C.Start[std::size_t(Dst)] = int(C.Index.size());
    return C;
}

// Resamples a plane of Channels bytes per pixel: horizontally into floats, then vertically.
bool ResamplePlane(const TIEBitmap& Src, TIEBitmap& Dst, int Channels, const TFilterKernel& K) {
    const int SW = Src.Width(), SH = Src.Height(), DW = Dst.Width(), DH = Dst.Height();
    // Widened before multiplying, so the product is not computed in int. 100 source rows at a new
    // width of 50 in ie24RGB need 100 * 50 * 3 * 4 = 60000 bytes.
    const std::int64_t TempBytes = std::int64_t(SH) * DW * Channels * std::int64_t(sizeof(float));
    if (TempBytes > IEGlobalSettings().MaxBitmapBytes) return false;
    const TContributions CX = Contributions(SW, DW, K), CY = Contributions(SH, DH, K);
    std::vector<float> Temp(std::size_t(SH) * std::size_t(DW) * std::size_t(Channels));
    for (int y = 0; y < SH; ++y) {
        const std::uint8_t* S = Src.ScanLine8(y);
        float* T = Temp.data() + std::size_t(y) * std::size_t(DW) * std::size_t(Channels);
        for (int x = 0; x < DW; ++x)
            for (int ch = 0; ch < Channels; ++ch) {
                double Acc = 0;
                for (int k = CX.Start[std::size_t(x)]; k < CX.Start[std::size_t(x) + 1]; ++k)
                    Acc += CX.Weight[std::size_t(k)] * S[std::size_t(CX.Index[std::size_t(k)]) * std::size_t(Channels) + std::size_t(ch)];
                T[std::size_t(x) * std::size_t(Channels) + std::size_t(ch)] = float(Acc);
            }
    }
    const std::size_t RowFloats = std::size_t(DW) * std::size_t(Channels);
    for (int y = 0; y < DH; ++y) {
        std::uint8_t* D = Dst.ScanLine8(y);
        for (std::size_t i = 0; i < RowFloats; ++i) {
            double Acc = 0;
            for (int k = CY.Start[std::size_t(y)]; k < CY.Start[std::size_t(y) + 1]; ++k)
                Acc += CY.Weight[std::size_t(k)] * Temp[std::size_t(CY.Index[std::size_t(k)]) * RowFloats + i];
            // Kernels with negative lobes, such as Lanczos, can leave 0 to 255; the floats keep
            // that overshoot until this clamp.
            D[i] = RoundByte(Acc);
        }
    }
    return true;
}

}  // namespace

bool IEResampleBitmap(const TIEBitmap& Source, TIEBitmap& Dest, int NewWidth, int NewHeight, TResampleFilter Filter) {
    const TIEPixelFormat F = Source.PixelFormat();
    if ((F != ie24RGB && F != ie8g) || Source.IsEmpty() || NewWidth <= 0 || NewHeight <= 0) return false;
    const TFilterKernel K = KernelOf(Filter);
    try {
        // Dest is reallocated before Source is read, so they must be different bitmaps, and a
        // later false leaves Dest changed.
        if (!Dest.Allocate(NewWidth, NewHeight, F)) return false;
        if (!ResamplePlane(Source, Dest, F == ie24RGB ? 3 : 1, K)) return false;
        // Alpha goes through the same kernel as the colours, so their edges stay aligned; it must
        // have the size of Source.
        if (const TIEBitmap* A = Source.AlphaChannelOpt()) {
            TIEBitmap* DA = Dest.AlphaChannel();
            if (!DA || DA->IsEmpty() || A->Width() != Source.Width() || A->Height() != Source.Height()) return false;
            if (!ResamplePlane(*A, *DA, 1, K)) return false;
            DA->SetFull(A->Full());
        } else {
            Dest.RemoveAlphaChannel(false);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
