#include "processing/Blend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/IEPixel.h"
#include "processing/SampleMath.h"

namespace {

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

inline void Screen(const TRGB& a, TRGB& b) {
    b.r = std::uint8_t((65025 - (255 - a.r) * (255 - b.r)) / 255);
    b.g = std::uint8_t((65025 - (255 - a.g) * (255 - b.g)) / 255);
    b.b = std::uint8_t((65025 - (255 - a.b) * (255 - b.b)) / 255);
}

}  // namespace

void IEBlend(const TRGB& a, TRGB& b, TIERenderOperation Operation, int Row) {
    switch (Operation) {
        case ielNormal: b = a; return;
        case ielScreen: Screen(a, b); return;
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
            const std::uint8_t Left = std::uint8_t(IEGray(b)), Right = std::uint8_t(IEGray(a));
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

void IEBlendRow(const TRGB* Upper, const TRGB* Lower, TRGB* Out, int Count, TIERenderOperation Operation, int Row) {
    // The screen blend of the black background removal gets a loop of its own.
    if (Operation == ielScreen) {
        for (int i = 0; i < Count; ++i) {
            Out[i] = Lower[i];
            Screen(Upper[i], Out[i]);
        }
        return;
    }
    for (int i = 0; i < Count; ++i) {
        Out[i] = Lower[i];
        IEBlend(Upper[i], Out[i], Operation, Row);
    }
}
