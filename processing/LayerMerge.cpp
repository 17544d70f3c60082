#include "processing/LayerMerge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/IEGlobalSettings.h"
#include "processing/Layers.h"

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Nearest integer, halves to even (the default rounding mode), clamped to a byte.
inline std::uint8_t RoundByte(double v) {
    v = std::nearbyint(v);
    if (!(v > 0)) return 0;  // also NaN
    return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

int Gray(const TRGB& c) {
    const TIEGlobalSettings& S = IEGlobalSettings();
    return (c.r * S.RedToGrayCoef + c.g * S.GreenToGrayCoef + c.b * S.BlueToGrayCoef) / 100;
}

// ---- Per-sample operations; u is the upper sample, l the lower one, both 0..255. ------------
//
// The operations 14 to 30 use the published blend-mode formulas (the "pegtop" collection of
// blend modes, and the classic dodge/burn/overlay definitions), written here with x = u / 255
// for the upper layer and y = l / 255 for the lower one and computed in integers (div rounds down):
//   Overlay          y < 1/2 ? 2xy : 1 - 2(1-x)(1-y)             (chooses by the lower sample)
//   HardLight        x < 1/2 ? 2xy : 1 - 2(1-x)(1-y)             (chooses by the upper sample)
//   SoftLight        (1-y)·xy + y·screen(x, y)                   (pegtop soft light)
//   XFader           (x + y) / 2 rounded to nearest              (cross-fade at its mid position)
//   ColorEdge        y / (1-x)                                   (colour dodge, ColorBurn's pair)
//   ColorBurn        1 - (1-y) / x
//   InverseColorDodge x / (1-y)                                  (colour dodge, layers swapped)
//   InverseColorBurn 1 - (1-x) / y
//   SoftDodge        x+y < 1 ? y / 2(1-x) : 1 - (1-x) / 2y
//   SoftBurn         x+y < 1 ? x / 2(1-y) : 1 - (1-y) / 2x
//   Reflect          y² / (1-x)
//   Glow             x² / (1-y)                                  (reflect, layers swapped)
//   Freeze           1 - (1-y)² / x
//   Eat              1 - (1-x)² / y                              (the "heat" mode, freeze swapped)
//   Interpolation    1/2 - cos(πx)/4 - cos(πy)/4                 (rounded to nearest)
//   Stamp            y + 2x - 1
// every result clamped to 0..1; a zero divisor gives the limit (1 for dodges, 0 for burns).

inline int Dodge(int Base, int Top) { return Top >= 255 ? 255 : std::min(255, Base * 255 / (255 - Top)); }
inline int Burn(int Base, int Top) { return Top <= 0 ? 0 : std::max(0, 255 - (255 - Base) * 255 / Top); }

int SoftDodge(int u, int l) {
    if (u + l < 255) return std::min(255, l * 255 / (2 * (255 - u)));
    if (l == 0) return 255;
    return std::max(0, 255 - (255 - u) * 255 / (2 * l));
}

int SoftBurn(int u, int l) {
    if (u + l < 255) return std::min(255, u * 255 / (2 * (255 - l)));
    if (u == 0) return 255;
    return std::max(0, 255 - (255 - l) * 255 / (2 * u));
}

const double* CosTable() {
    static const auto Table = [] {
        std::vector<double> T(256);
        for (int i = 0; i < 256; ++i) T[std::size_t(i)] = 0.25 * std::cos(3.14159265358979323846 * i / 255.0);
        return T;
    }();
    return Table.data();
}

int BlendSample(int u, int l, TIERenderOperation Op) {
    switch (Op) {
        case ielNormal: return u;
        case ielAdd: return std::min(u + l, 255);
        case ielSub: return std::abs(l - u);
        case ielDiv: return l / std::max(u, 1);
        case ielMul: return (u * l) >> 8;
        case ielOR: return u | l;
        case ielAND: return u & l;
        case ielXOR: return u ^ l;
        case ielMAX: return std::max(u, l);
        case ielMIN: return std::min(u, l);
        case ielAverage: return (u + l) >> 1;
        case ielScreen: return (65025 - (255 - u) * (255 - l)) / 255;
        case ielNegation: return 255 - std::abs(255 - u - l);
        case ielExclusion: return Clamp255(u + l - ((u * l) >> 7));
        case ielOverlay: return l < 128 ? 2 * u * l / 255 : 255 - 2 * (255 - u) * (255 - l) / 255;
        case ielHardLight: return u < 128 ? 2 * u * l / 255 : 255 - 2 * (255 - u) * (255 - l) / 255;
        case ielSoftLight: {
            const int Mul = u * l / 255;
            const int Scr = (65025 - (255 - u) * (255 - l)) / 255;
            return ((255 - l) * Mul + l * Scr) / 255;
        }
        case ielXFader: return (u + l + 1) >> 1;
        case ielColorEdge: return Dodge(l, u);
        case ielColorBurn: return Burn(l, u);
        case ielInverseColorDodge: return Dodge(u, l);
        case ielInverseColorBurn: return Burn(u, l);
        case ielSoftDodge: return SoftDodge(u, l);
        case ielSoftBurn: return SoftBurn(u, l);
        case ielReflect: return u >= 255 ? 255 : std::min(255, l * l / (255 - u));
        case ielGlow: return l >= 255 ? 255 : std::min(255, u * u / (255 - l));
        case ielFreeze: return u <= 0 ? 0 : std::max(0, 255 - (255 - l) * (255 - l) / u);
        case ielEat: return l <= 0 ? 0 : std::max(0, 255 - (255 - u) * (255 - u) / l);
        case ielSubtractive: return std::max(u + l - 256, 0);
        case ielInterpolation: {
            const double* C = CosTable();
            return RoundByte(255.0 * (0.5 - C[u] - C[l]));
        }
        case ielStamp: return Clamp255(l + 2 * u - 255);
        default: return l;
    }
}

// ---- HSL (the usual hexcone model: hue 0..1, saturation and lightness 0..1) ------------------

struct THSL {
    double h, s, l;
};

THSL ToHSL(const TRGB& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double Max = std::max({r, g, b}), Min = std::min({r, g, b});
    THSL R{0, 0, (Max + Min) / 2};
    const double d = Max - Min;
    if (d <= 0) return R;
    R.s = R.l > 0.5 ? d / (2 - Max - Min) : d / (Max + Min);
    if (Max == r) R.h = (g - b) / d + (g < b ? 6 : 0);
    else if (Max == g) R.h = (b - r) / d + 2;
    else R.h = (r - g) / d + 4;
    R.h /= 6;
    return R;
}

double HueToRGB(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

TRGB FromHSL(const THSL& c) {
    if (c.s <= 0) {
        const std::uint8_t v = RoundByte(c.l * 255);
        return TRGB{v, v, v};
    }
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    return TRGB{RoundByte(HueToRGB(p, q, c.h - 1.0 / 3) * 255), RoundByte(HueToRGB(p, q, c.h) * 255),
                RoundByte(HueToRGB(p, q, c.h + 1.0 / 3) * 255)};
}

// ---- YCbCr: ITU-R BT.601 with full-range samples (the JFIF form) -----------------------------

void LumaOver(const TRGB& a, TRGB& b) {
    const double Y = 0.299 * a.r + 0.587 * a.g + 0.114 * a.b;
    const double Cb = -0.168736 * b.r - 0.331264 * b.g + 0.5 * b.b;   // centred on 0
    const double Cr = 0.5 * b.r - 0.418688 * b.g - 0.081312 * b.b;
    b.r = RoundByte(Y + 1.402 * Cr);
    b.g = RoundByte(Y - 0.344136 * Cb - 0.714136 * Cr);
    b.b = RoundByte(Y + 1.772 * Cb);
}

// Dubois' least-squares red-cyan anaglyph matrices, applied to the samples as stored; the lower
// layer is the left eye's view, the upper layer the right eye's (as in ielStereoColor).
void Dubois(const TRGB& a, TRGB& b) {
    const double Lr = b.r, Lg = b.g, Lb = b.b, Rr = a.r, Rg = a.g, Rb = a.b;
    const double r = 0.456 * Lr + 0.500 * Lg + 0.176 * Lb - 0.043 * Rr - 0.088 * Rg - 0.002 * Rb;
    const double g = -0.040 * Lr - 0.038 * Lg - 0.016 * Lb + 0.378 * Rr + 0.734 * Rg - 0.018 * Rb;
    const double bl = -0.015 * Lr - 0.021 * Lg - 0.005 * Lb - 0.072 * Rr - 0.113 * Rg + 1.226 * Rb;
    b.r = RoundByte(r);
    b.g = RoundByte(g);
    b.b = RoundByte(bl);
}

}  // namespace

void IEBlend(const TRGB& a, TRGB& b, TIERenderOperation Operation, int Row) {
    switch (Operation) {
        case ielNormal: b = a; return;
        case ielScreen:
            b.r = std::uint8_t((65025 - (255 - a.r) * (255 - b.r)) / 255);
            b.g = std::uint8_t((65025 - (255 - a.g) * (255 - b.g)) / 255);
            b.b = std::uint8_t((65025 - (255 - a.b) * (255 - b.b)) / 255);
            return;
        case ielRed: b.r = a.r; return;
        case ielGreen: b.g = a.g; return;
        case ielBlue: b.b = a.b; return;
        case ielHue: {
            THSL Lo = ToHSL(b);
            Lo.h = ToHSL(a).h;
            b = FromHSL(Lo);
            return;
        }
        case ielSaturation: {
            THSL Lo = ToHSL(b);
            Lo.s = ToHSL(a).s;
            b = FromHSL(Lo);
            return;
        }
        case ielColor: {
            const THSL Up = ToHSL(a);
            THSL Lo = ToHSL(b);
            Lo.h = Up.h;
            Lo.s = Up.s;
            b = FromHSL(Lo);
            return;
        }
        case ielLuminosity: {
            THSL Lo = ToHSL(b);
            Lo.l = ToHSL(a).l;
            b = FromHSL(Lo);
            return;
        }
        case ielStereoBW: {
            const std::uint8_t Left = std::uint8_t(Gray(b)), Right = std::uint8_t(Gray(a));
            b.r = Left;
            b.g = Right;
            b.b = Right;
            return;
        }
        case ielStereoColor:
            b.g = a.g;
            b.b = a.b;
            return;
        case ielStereoColorDubois: Dubois(a, b); return;
        case ielStereoEven:
            if ((Row & 1) == 0) b = a;
            return;
        case ielStereoOdd:
            if ((Row & 1) != 0) b = a;
            return;
        case ielLuminosity2: LumaOver(a, b); return;
        default:
            if (Operation > ielLuminosity2) return;
            b.r = std::uint8_t(BlendSample(a.r, b.r, Operation));
            b.g = std::uint8_t(BlendSample(a.g, b.g, Operation));
            b.b = std::uint8_t(BlendSample(a.b, b.b, Operation));
            return;
    }
}

void IEBlendRGBA(const TRGBA& a, TRGBA& b, TIERenderOperation Operation, int Row) {
    TRGB Lower{b.b, b.g, b.r};
    IEBlend(TRGB{a.b, a.g, a.r}, Lower, Operation, Row);
    b.b = Lower.b;
    b.g = Lower.g;
    b.r = Lower.r;
}

// ---------------------------------------------------------------------------------------------
// Resampling

namespace {

struct TFilterKernel {
    double Support;  // 0: nearest pixel
    double (*Weight)(double);
};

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
double BSplineWeight(double x) {
    x = std::fabs(x);
    if (x < 1) return 0.5 * x * x * x - x * x + 2.0 / 3;
    if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
    return 0;
}
double Sinc(double x) {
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
        default: return {0.0, nullptr};
    }
}

// For every output index of one axis, the source indices and normalised weights that make it.
struct TContributions {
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
        const double Center = (i + 0.5) / Scale - 0.5;
        if (!K.Weight) {
            C.Index.push_back(std::clamp(int(std::floor(Center + 0.5)), 0, Src - 1));
            C.Weight.push_back(1.0);
            continue;
        }
        // Shrinking widens the kernel so that every source pixel contributes.
        const double Factor = Scale < 1 ? Scale : 1.0;
        const double Width = K.Support / Factor;
        const int Left = int(std::ceil(Center - Width)), Right = int(std::floor(Center + Width));
        const std::size_t First = C.Index.size();
        double Sum = 0;
        for (int j = Left; j <= Right; ++j) {
            const double W = K.Weight((Center - j) * Factor);
            if (W == 0) continue;
            C.Index.push_back(std::clamp(j, 0, Src - 1));
            C.Weight.push_back(W);
            Sum += W;
        }
        if (C.Index.size() == First || Sum == 0) {
            C.Index.resize(First);
            C.Weight.resize(First);
            C.Index.push_back(std::clamp(int(std::floor(Center + 0.5)), 0, Src - 1));
            C.Weight.push_back(1.0);
            continue;
        }
        for (std::size_t k = First; k < C.Weight.size(); ++k) C.Weight[k] /= Sum;
    }
    C.Start[std::size_t(Dst)] = int(C.Index.size());
    return C;
}

// Resamples a plane of Channels bytes per pixel: horizontally into floats, then vertically.
bool ResamplePlane(const TIEBitmap& Src, TIEBitmap& Dst, int Channels, const TFilterKernel& K) {
    const int SW = Src.Width(), SH = Src.Height(), DW = Dst.Width(), DH = Dst.Height();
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
        if (!Dest.Allocate(NewWidth, NewHeight, F)) return false;
        if (!ResamplePlane(Source, Dest, F == ie24RGB ? 3 : 1, K)) return false;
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

// ---------------------------------------------------------------------------------------------
// Layer merge

namespace {

// One layer as the merge reads it: pixels at the layer's display size, alpha or none (opaque).
struct TMergeLayer {
    const TIEBitmap* Pixels = nullptr;
    const TIEBitmap* Alpha = nullptr;
    std::unique_ptr<TIEBitmap> OwnPixels, OwnAlpha;
    std::int64_t X = 0, Y = 0;
    int W = 0, H = 0;
    int Cap = 255;
    double Opacity = 1;
    bool OneBit = false;
};

bool PrepareLayer(const TIELayer& L, TResampleFilter Filter, TMergeLayer& M) {
    M.X = L.PosX;
    M.Y = L.PosY;
    M.Cap = std::clamp(L.Transparency, 0, 255);
    M.Opacity = L.Opacity;
    M.W = std::max(0, L.Width());
    M.H = std::max(0, L.Height());
    const TIEBitmap* B = L.Bitmap;
    if (!B || B->IsEmpty() || M.W == 0 || M.H == 0) {
        M.W = M.H = 0;
        return true;
    }
    const bool Resize = B->Width() != M.W || B->Height() != M.H;
    if (B->PixelFormat() != ie24RGB && (B->PixelFormat() != ie1g || Resize)) {
        // Only 24-bit and 1-bit rows are read directly; anything else goes through a 24-bit copy.
        M.OwnPixels = std::make_unique<TIEBitmap>();
        M.OwnPixels->Assign(*B);
        M.OwnPixels->SetPixelFormat(ie24RGB);
        if (M.OwnPixels->PixelFormat() != ie24RGB || M.OwnPixels->IsEmpty()) return false;
        B = M.OwnPixels.get();
    }
    if (Resize) {
        auto R = std::make_unique<TIEBitmap>();
        if (!IEResampleBitmap(*B, *R, M.W, M.H, Filter)) return false;
        M.OwnPixels = std::move(R);
        B = M.OwnPixels.get();
    }
    M.Pixels = B;
    M.OneBit = B->PixelFormat() == ie1g;
    M.Alpha = B->AlphaChannelOpt();
    if (M.Alpha && (M.Alpha->Width() != M.W || M.Alpha->Height() != M.H || M.Alpha->PixelFormat() != ie8g)) {
        // An alpha plane out of step with its bitmap is read at the bitmap's size, opaque beyond.
        M.OwnAlpha = std::make_unique<TIEBitmap>();
        M.OwnAlpha->Assign(*M.Alpha);
        M.OwnAlpha->SetPixelFormat(ie8g);
        M.OwnAlpha->Resize(M.W, M.H, 255, 0);
        if (M.OwnAlpha->Width() != M.W || M.OwnAlpha->Height() != M.H) return false;
        M.Alpha = M.OwnAlpha.get();
    }
    return true;
}

// The mask layer's 8-bit plane at the mask layer's size (nearest-pixel stretch when they differ).
bool PrepareMask(const TIELayer& L, TMergeLayer& M) {
    M.X = L.PosX;
    M.Y = L.PosY;
    M.W = std::max(0, L.Width());
    M.H = std::max(0, L.Height());
    const TIEBitmap* B = L.Bitmap;
    if (!B || B->IsEmpty() || M.W == 0 || M.H == 0) {
        M.W = M.H = 0;
        return true;
    }
    if (B->BitCount() != 8) {
        M.OwnAlpha = std::make_unique<TIEBitmap>();
        M.OwnAlpha->Assign(*B);
        M.OwnAlpha->SetPixelFormat(ie8g);
        if (M.OwnAlpha->PixelFormat() != ie8g || M.OwnAlpha->IsEmpty()) return false;
        B = M.OwnAlpha.get();
    }
    if (B->Width() != M.W || B->Height() != M.H) {
        auto S = std::make_unique<TIEBitmap>();
        if (!S->Allocate(M.W, M.H, ie8g)) return false;
        std::vector<int> Cols(std::size_t(M.W));
        for (int x = 0; x < M.W; ++x) Cols[std::size_t(x)] = int(std::int64_t(x) * B->Width() / M.W);
        for (int y = 0; y < M.H; ++y) {
            const std::uint8_t* Src = B->ScanLine8(int(std::int64_t(y) * B->Height() / M.H));
            std::uint8_t* Dst = S->ScanLine8(y);
            for (int x = 0; x < M.W; ++x) Dst[x] = Src[Cols[std::size_t(x)]];
        }
        M.OwnAlpha = std::move(S);
        B = M.OwnAlpha.get();
    }
    M.Pixels = B;
    return true;
}

void ExpandOneBit(const std::uint8_t* Bits, int W, TRGB* Out);

// Row Row of a layer's colours and alphas, when the layer has that row; otherwise Colours and
// Alphas stay as they are (the background colour with alpha 0). One-bit rows expand into Conv.
void LayerRow(const TMergeLayer& Layer, std::int64_t Row, TRGB* Conv, const std::uint8_t* Opaque, const TRGB*& Colours,
              const std::uint8_t*& Alphas) {
    if (Row < 0 || Row >= Layer.H) return;
    if (Layer.OneBit) {
        ExpandOneBit(Layer.Pixels->ScanLine8(int(Row)), Layer.W, Conv);
        Colours = Conv;
    } else {
        Colours = Layer.Pixels->ScanLineRGB(int(Row));
    }
    Alphas = Layer.Alpha ? Layer.Alpha->ScanLine8(int(Row)) : Opaque;
}

void ExpandOneBit(const std::uint8_t* Bits, int W, TRGB* Out) {
    for (int x = 0; x < W; ++x) {
        const std::uint8_t v = (Bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        Out[x] = TRGB{v, v, v};
    }
}

// The destination column range [First, Last) that a layer at X with width W covers.
void ColumnRange(std::int64_t X, int W, std::int64_t Ox, int DW, int& First, int& Last) {
    First = int(std::clamp<std::int64_t>(X - Ox, 0, DW));
    Last = int(std::clamp<std::int64_t>(X + W - Ox, 0, DW));
}

void MergeInto(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
               TResampleFilter Filter, TColor Background, bool TightBounds) {
    const TIERenderOperation Op = Upper.Operation;
    TMergeLayer L, U, M;
    const bool HasMask = LayerMask != nullptr;
    if (!PrepareLayer(Lower, Filter, L) || !PrepareLayer(Upper, Filter, U) || (HasMask && !PrepareMask(*LayerMask, M))) {
        Destination.FreeImage(true);
        return;
    }
    const bool Crop = Upper.Cropped && !TightBounds;

    if (L.X < 0) {
        U.X -= L.X;
        M.X -= L.X;
        L.X = 0;
    }
    if (L.Y < 0) {
        U.Y -= L.Y;
        M.Y -= L.Y;
        L.Y = 0;
    }
    if (U.X < 0 && !Crop) {
        L.X -= U.X;
        M.X -= U.X;
        U.X = 0;
    }
    if (U.Y < 0 && !Crop) {
        L.Y -= U.Y;
        M.Y -= U.Y;
        U.Y = 0;
    }
    const std::int64_t W = Crop ? L.X + L.W : std::max(L.X + L.W, U.X + U.W);
    const std::int64_t H = Crop ? L.Y + L.H : std::max(L.Y + L.H, U.Y + U.H);
    const std::int64_t Ox = TightBounds ? std::min(L.X, U.X) : 0;
    const std::int64_t Oy = TightBounds ? std::min(L.Y, U.Y) : 0;
    const std::int64_t DW64 = W - Ox, DH64 = H - Oy;
    if (DW64 <= 0 || DH64 <= 0 || DW64 > std::numeric_limits<int>::max() || DH64 > std::numeric_limits<int>::max()) {
        Destination.FreeImage(true);
        return;
    }
    const int DW = int(DW64), DH = int(DH64);
    if (Destination.Width() != DW || Destination.Height() != DH || Destination.PixelFormat() != ie24RGB)
        if (!Destination.Allocate(DW, DH, ie24RGB)) return;
    TIEBitmap* DA = Destination.AlphaChannel();
    if (DA->Width() != DW || DA->Height() != DH) {
        if (!DA->Allocate(DW, DH, ie8g)) {
            Destination.FreeImage(true);
            return;
        }
    }
    DA->SetFull(false);

    const TRGB Bg = TColor2TRGB(Background);
    // Row buffers, made once: the background colour and zero alphas for rows a layer does not
    // reach, 255 for layers without alpha, and 24-bit rows for 1-bit layers.
    const std::size_t Widest = std::size_t(std::max({L.W, U.W, M.W, 1}));
    std::vector<TRGB> BgRow(Widest, Bg);
    std::vector<std::uint8_t> Zeros(Widest, 0), Opaque(Widest, 255);
    std::vector<TRGB> ConvL(L.OneBit ? std::size_t(L.W) : 0), ConvU(U.OneBit ? std::size_t(U.W) : 0);

    // Coverage of an alpha value, capped and scaled: as a fraction (both layers present) and as a
    // truncated byte (one layer alone).
    double CovL[256], CovU[256];
    std::uint8_t ByteL[256], ByteU[256];
    for (int v = 0; v < 256; ++v) {
        CovL[v] = std::min(v, L.Cap) / 255.0 * L.Opacity;
        CovU[v] = std::min(v, U.Cap) / 255.0 * U.Opacity;
        const double TL = std::trunc(std::min(v, L.Cap) * L.Opacity), TU = std::trunc(std::min(v, U.Cap) * U.Opacity);
        ByteL[v] = std::uint8_t(TL > 0 ? (TL < 255 ? TL : 255) : 0);
        ByteU[v] = std::uint8_t(TU > 0 ? (TU < 255 ? TU : 255) : 0);
    }

    // Columns: the coverage of each layer and of the mask is a range, so a row splits into
    // segments with a fixed set of layers present.
    int L0, L1, U0, U1, M0 = 0, M1 = 0;
    ColumnRange(L.X, L.W, Ox, DW, L0, L1);
    ColumnRange(U.X, U.W, Ox, DW, U0, U1);
    if (HasMask) ColumnRange(M.X, M.W, Ox, DW, M0, M1);
    std::vector<int> Cuts = {0, DW, L0, L1, U0, U1, M0, M1};
    std::sort(Cuts.begin(), Cuts.end());
    Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());
    // Offsets from a destination column to a column of each plane.
    const std::int64_t DL = Ox - L.X, DU = Ox - U.X, DM = Ox - M.X;

    std::uint8_t AllAlpha = 255;  // AND of every destination alpha
    for (int r = 0; r < DH; ++r) {
        const std::int64_t y = Oy + r;
        const TRGB* LC = BgRow.data();
        const std::uint8_t* LA = Zeros.data();
        LayerRow(L, y - L.Y, ConvL.data(), Opaque.data(), LC, LA);
        const TRGB* UC = BgRow.data();
        const std::uint8_t* UA = Zeros.data();
        LayerRow(U, y - U.Y, ConvU.data(), Opaque.data(), UC, UA);
        const std::uint8_t* MR = Zeros.data();
        const std::int64_t my = y - M.Y;
        if (HasMask && my >= 0 && my < M.H) MR = M.Pixels->ScanLine8(int(my));

        TRGB* D = Destination.ScanLineRGB(r);
        std::uint8_t* DAlpha = DA->ScanLine8(r);
        for (std::size_t s = 0; s + 1 < Cuts.size(); ++s) {
            const int C0 = Cuts[s], C1 = Cuts[s + 1];
            const bool InL = C0 >= L0 && C0 < L1, InU = C0 >= U0 && C0 < U1;
            const bool InM = HasMask && C0 >= M0 && C0 < M1;
            const TRGB* Lp = InL ? LC + (C0 + DL) : nullptr;
            const std::uint8_t* Lap = InL ? LA + (C0 + DL) : nullptr;
            const TRGB* Up = InU ? UC + (C0 + DU) : nullptr;
            const std::uint8_t* Uap = InU ? UA + (C0 + DU) : nullptr;
            const std::uint8_t* Mp = InM ? MR + (C0 + DM) : nullptr;
            TRGB* Dp = D + C0;
            std::uint8_t* Dap = DAlpha + C0;
            const int N = C1 - C0;
            if (InL && InU) {
                for (int i = 0; i < N; ++i) {
                    int ua = Uap[i];
                    if (HasMask) ua = InM ? std::min<int>(ua, Mp[i]) : 0;
                    const double aL = CovL[Lap[i]], aU = CovU[ua];
                    const double k = (1 - aU) * aL, A = aU + k;
                    const TRGB Lo = Lp[i];
                    TRGB Bl = Up[i];
                    if (Op != ielNormal) {
                        Bl = Lo;
                        IEBlend(Up[i], Bl, Op, int(y));
                    }
                    if (A != 0) {
                        Dp[i].r = RoundByte((Bl.r * aU + Lo.r * k) / A);
                        Dp[i].g = RoundByte((Bl.g * aU + Lo.g * k) / A);
                        Dp[i].b = RoundByte((Bl.b * aU + Lo.b * k) / A);
                    } else {
                        Dp[i] = Bl;
                    }
                    Dap[i] = RoundByte(A * 255);
                    AllAlpha &= Dap[i];
                }
            } else if (InL) {
                std::copy_n(Lp, N, Dp);
                for (int i = 0; i < N; ++i) {
                    Dap[i] = ByteL[Lap[i]];
                    AllAlpha &= Dap[i];
                }
            } else if (InU) {
                std::copy_n(Up, N, Dp);
                for (int i = 0; i < N; ++i) {
                    const int ua = HasMask ? (InM ? std::min<int>(Uap[i], Mp[i]) : 0) : Uap[i];
                    Dap[i] = ByteU[ua];
                    AllAlpha &= Dap[i];
                }
            } else {
                std::fill_n(Dp, N, Bg);
                std::memset(Dap, 0, std::size_t(N));
                AllAlpha = 0;
            }
        }
    }
    if (AllAlpha == 255) Destination.RemoveAlphaChannel(false);
}

}  // namespace

void IELayersMerge(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
                   TResampleFilter Filter, TColor Background, bool TightBounds) {
    const auto Reads = [&Destination](const TIELayer* Layer) {
        return Layer && Layer->Bitmap &&
               (Layer->Bitmap == &Destination || Layer->Bitmap->AlphaChannelOpt() == &Destination);
    };
    if (Reads(&Lower) || Reads(&Upper) || Reads(LayerMask)) {
        // The destination is one of the sources: merge aside, then take the result over.
        TIEBitmap Result;
        MergeInto(Lower, Upper, LayerMask, Result, Filter, Background, TightBounds);
        Destination.Assign(Result);
        return;
    }
    MergeInto(Lower, Upper, LayerMask, Destination, Filter, Background, TightBounds);
}

// ---------------------------------------------------------------------------------------------
// Merging layers of a view

void TIEImageView::LayersMergeTo(int First, int Second, TIEBitmap& Destination) {
    const int Lo = std::min(First, Second), Hi = std::max(First, Second);
    const TIELayer* Lower = GetLayer(Lo);
    const TIELayer* Upper = GetLayer(Hi);
    const TIELayer* Mask = Hi + 1 < GetLayersCount() && GetLayer(Hi + 1)->IsMask ? GetLayer(Hi + 1) : nullptr;
    IELayersMerge(*Lower, *Upper, Mask, Destination, ZoomFilter, fBackground, Lo > 0);
}

void TIEImageView::LayersMerge(int First, int Second, bool RemoveUpper) {
    TIELayer* FirstLayer = GetLayer(First);
    GetLayer(Second);  // both indices are checked before anything changes
    if (First == Second) return;
    const int Lo = std::min(First, Second), Hi = std::max(First, Second);
    auto Merged = std::make_unique<TIELayer>(this, FirstLayer->Bitmap, false);
    LayersMergeTo(First, Second, *Merged->Bitmap);
    const TIELayer* LoLayer = GetLayer(Lo);
    const TIELayer* HiLayer = GetLayer(Hi);
    if (Lo > 0) {
        Merged->PosX = std::min(LoLayer->PosX, HiLayer->PosX);
        Merged->PosY = std::min(LoLayer->PosY, HiLayer->PosY);
    }
    Merged->Locked = LoLayer->Locked;
    Merged->VisibleBox = LoLayer->VisibleBox;
    Merged->Selectable = LoLayer->Selectable;
    if (RemoveUpper) {
        if (Hi + 1 < GetLayersCount() && GetLayer(Hi + 1)->IsMask) RemoveLayerAt(Hi + 1);
        RemoveLayerAt(Hi);
    }
    RemoveLayerAt(Lo);
    fLayersCurrent = -1;
    fLayersList.insert(fLayersList.begin() + Lo, std::move(Merged));
    SetLayersCurrent(Lo);
}
