/*
 * Reduces a bitmap to a palette of at most 256 colours and maps colours to palette indices. The
 * constructor chooses the way by pixel format: an even gray ramp, the bitmap's own palette, or for
 * true colour a median cut over the distinct colours, with an all-gray picture taking the ramp
 * instead. The palette and median cut ways also leave the source colours sorted in fKnown, with
 * their indices beside them in fKnownIndex, so that RGBIndex finds those by binary search and runs
 * the slower Nearest for others. IndexGrays comes last in both because it asks RGBIndex.
 */
#include "png/ColorQuantizer.h"

#include <algorithm>
#include <cstdlib>

#include "image/IEPixel.h"

namespace {

struct TWeightedColor {
    std::uint32_t Color;  // b | g << 8 | r << 16
    std::uint32_t Count;
};

inline int Channel(std::uint32_t C, int Axis) { return int((C >> (8 * Axis)) & 0xFF); }

struct TBox {
    std::size_t Begin, End;  // range of the colour list
    int Axis = 0;            // channel with the widest spread (0 b, 1 g, 2 r)
    int Range = 0;           // that spread; 0: a single colour, cannot be split
    std::uint64_t Pixels = 0;
};

// Must run again whenever Begin or End changes, since WidestBox and SplitBox rely on Axis, Range
// and Pixels. When two channels spread equally the lower axis stays: blue 10 to 50 and green 0 to
// 40 give Axis 0.
void Measure(TBox& Box, const std::vector<TWeightedColor>& Colors) {
    int Lo[3] = {255, 255, 255}, Hi[3] = {0, 0, 0};
    Box.Pixels = 0;
    for (std::size_t i = Box.Begin; i < Box.End; ++i) {
        for (int a = 0; a < 3; ++a) {
            const int v = Channel(Colors[i].Color, a);
            Lo[a] = std::min(Lo[a], v);
            Hi[a] = std::max(Hi[a], v);
        }
        Box.Pixels += Colors[i].Count;
    }
    Box.Axis = 0;
    Box.Range = Hi[0] - Lo[0];
    for (int a = 1; a < 3; ++a)
        if (Hi[a] - Lo[a] > Box.Range) {
            Box.Axis = a;
            Box.Range = Hi[a] - Lo[a];
        }
}

// The distinct colours of Pixels (which it sorts and then frees) with their pixel counts.
std::vector<TWeightedColor> CountColors(std::vector<std::uint32_t>& Pixels) {
    // Sorting puts equal colours side by side, so one pass counts them, and the result comes out
    // in ascending colour order, which BuildFromColors relies on for fKnown when no cut is needed.
    std::sort(Pixels.begin(), Pixels.end());
    std::vector<TWeightedColor> Colors;
    for (std::size_t i = 0; i < Pixels.size();) {
        std::size_t j = i + 1;
        while (j < Pixels.size() && Pixels[j] == Pixels[i]) ++j;
        Colors.push_back(TWeightedColor{Pixels[i], std::uint32_t(std::min<std::size_t>(j - i, 0xFFFFFFFFu))});
        i = j;
    }
    Pixels.clear();
    Pixels.shrink_to_fit();
    return Colors;
}

// The box whose widest channel spreads most (more pixels break a tie); Boxes.size() when no box
// can be split.
std::size_t WidestBox(const std::vector<TBox>& Boxes) {
    std::size_t Pick = Boxes.size();
    for (std::size_t b = 0; b < Boxes.size(); ++b) {
        if (Boxes[b].Range == 0) continue;
        if (Pick == Boxes.size() || Boxes[b].Range > Boxes[Pick].Range ||
            (Boxes[b].Range == Boxes[Pick].Range && Boxes[b].Pixels > Boxes[Pick].Pixels))
            Pick = b;
    }
    return Pick;
}

// Splits Box at the weighted median of its widest channel, keeping at least one colour on each
// side; returns the upper part.
TBox SplitBox(TBox& Box, std::vector<TWeightedColor>& Colors) {
    const int Axis = Box.Axis;
    std::sort(Colors.begin() + std::ptrdiff_t(Box.Begin), Colors.begin() + std::ptrdiff_t(Box.End),
              [Axis](const TWeightedColor& A, const TWeightedColor& B) {
                  const int a = Channel(A.Color, Axis), b = Channel(B.Color, Axis);
                  return a != b ? a < b : A.Color < B.Color;
              });
    std::uint64_t Acc = 0;
    std::size_t Cut = Box.Begin + 1;
    // The loop stops before the last colour, so the upper part is never empty. Counts 5, 1, 1, 1
    // cut after the first colour (2 * 5 >= 8); counts 1, 1, 1, 5 never reach half and cut after
    // the third.
    for (std::size_t i = Box.Begin; i + 1 < Box.End; ++i) {
        Acc += Colors[i].Count;
        Cut = i + 1;
        if (2 * Acc >= Box.Pixels) break;
    }
    TBox Upper{Cut, Box.End};
    Box.End = Cut;
    Measure(Box, Colors);
    Measure(Upper, Colors);
    return Upper;
}

// Median cut: the colour list split into at most N boxes.
std::vector<TBox> CutBoxes(std::vector<TWeightedColor>& Colors, int N) {
    std::vector<TBox> Boxes;
    Boxes.push_back(TBox{0, Colors.size()});
    Measure(Boxes[0], Colors);
    while (int(Boxes.size()) < N) {
        const std::size_t Pick = WidestBox(Boxes);
        if (Pick == Boxes.size()) break;
        const TBox Upper = SplitBox(Boxes[Pick], Colors);
        Boxes.push_back(Upper);
    }
    return Boxes;
}

// The pixel-weighted mean colour of a box, rounded to nearest.
TRGB BoxMean(const std::vector<TWeightedColor>& Colors, const TBox& Box) {
    std::uint64_t Sum[3] = {0, 0, 0};
    for (std::size_t i = Box.Begin; i < Box.End; ++i)
        for (int a = 0; a < 3; ++a) Sum[a] += std::uint64_t(Channel(Colors[i].Color, a)) * Colors[i].Count;
    const std::uint64_t N = std::max<std::uint64_t>(1, Box.Pixels);
    // Adding N / 2 does the rounding: three pixels of 10 and one of 13 sum to 43, and (43 + 2) / 4
    // gives 11.
    return TRGB{std::uint8_t((Sum[0] + N / 2) / N), std::uint8_t((Sum[1] + N / 2) / N), std::uint8_t((Sum[2] + N / 2) / N)};
}

}  // namespace

// The clamp keeps palette indices within a byte and the divisor in BuildGray above zero.
TColorQuantizer::TColorQuantizer(const TIEBitmap& Bitmap, int NColors) : fNColors(std::clamp(NColors, 1, 256)) {
    switch (Bitmap.PixelFormat()) {
        case ie8g:
        case ie16g:
            fGrayScale = true;
            BuildGray();
            return;
        case ie8p: BuildFromPalette(Bitmap); return;
        case ie24RGB: BuildFromPixels(Bitmap); return;
        default: BuildGray(); return;
    }
}

void TColorQuantizer::BuildFromPalette(const TIEBitmap& Bitmap) {
    // The indices stay as they are, so the map must be the palette itself.
    const int Len = std::min(Bitmap.GetPaletteLen(), 256);
    std::vector<std::uint32_t> Entries;
    for (int i = 0; i < Len; ++i) fColorMap[i] = Bitmap.GetPalette(i);
    // Colour and index share one number, colour on top: 0x102030 at index 3 becomes 0x10203003.
    // Just the first fNColors entries can be found by a lookup, while fColorMap takes the whole
    // palette.
    for (int i = 0; i < std::min(Len, fNColors); ++i) Entries.push_back(TRGB2Int(fColorMap[i]) << 8 | std::uint32_t(i));
    // Sorted by colour, then by index: the first of equal colours is the lowest index.
    std::sort(Entries.begin(), Entries.end());
    for (std::uint32_t E : Entries) {
        const std::uint32_t C = E >> 8;
        if (!fKnown.empty() && fKnown.back() == C) continue;
        fKnown.push_back(C);
        fKnownIndex.push_back(std::uint8_t(E & 0xFF));
    }
    IndexGrays();
}

void TColorQuantizer::BuildFromPixels(const TIEBitmap& Bitmap) {
    const int W = Bitmap.Width(), H = Bitmap.Height();
    std::vector<std::uint32_t> Pixels;
    bool Gray = true;
    if (!Bitmap.IsEmpty()) {
        Pixels.reserve(std::size_t(W) * std::size_t(H));
        for (int y = 0; y < H; ++y) {
            const TRGB* Row = Bitmap.ScanLineRGB(y);
            for (int x = 0; x < W; ++x) {
                Gray = Gray && IEIsGray(Row[x]);
                Pixels.push_back(TRGB2Int(Row[x]));
            }
        }
    }
    // An empty bitmap has no pixel that clears Gray, so it takes the ramp too, and the median cut
    // gets at least one colour.
    if (Gray) {
        fGrayScale = true;
        BuildGray();
        return;
    }
    BuildFromColors(Pixels);
}

void TColorQuantizer::BuildGray() {
    for (int i = 0; i < fNColors; ++i) {
        // Four colours give 0, 64, 128 and 192; 256 colours give each gray its own entry.
        const std::uint8_t v = std::uint8_t(256 * i / fNColors);
        fColorMap[i] = IEGrayRGB(v);
    }
    // Ramp values rise with i, so the nearest entry is found by one sweep.
    int i = 0;
    // A tie stays with the darker entry: with entries 0 and 64, gray 32 maps to 0 and 33 to 64.
    for (int g = 0; g < 256; ++g) {
        while (i + 1 < fNColors && std::abs(fColorMap[i + 1].r - g) < std::abs(fColorMap[i].r - g)) ++i;
        fGrayIndex[g] = std::uint8_t(i);
    }
}

void TColorQuantizer::BuildFromColors(std::vector<std::uint32_t>& Pixels) {
    std::vector<TWeightedColor> Colors = CountColors(Pixels);
    fKnown.resize(Colors.size());
    fKnownIndex.resize(Colors.size());
    if (Colors.size() <= std::size_t(fNColors)) {
        for (std::size_t i = 0; i < Colors.size(); ++i) {
            fColorMap[i] = Int2TRGB(Colors[i].Color);
            fKnown[i] = Colors[i].Color;
            fKnownIndex[i] = std::uint8_t(i);
        }
    } else {
        const std::vector<TBox> Boxes = CutBoxes(Colors, fNColors);
        for (std::size_t b = 0; b < Boxes.size(); ++b) {
            // The mean must be taken before Count is overwritten with the box index; the boxes do
            // not overlap, so the counts of later boxes are still intact.
            fColorMap[b] = BoxMean(Colors, Boxes[b]);
            for (std::size_t i = Boxes[b].Begin; i < Boxes[b].End; ++i) Colors[i].Count = std::uint32_t(b);
        }
        // CutBoxes left the list grouped by box; the binary search in RGBIndex needs it in colour
        // order.
        std::sort(Colors.begin(), Colors.end(),
                  [](const TWeightedColor& A, const TWeightedColor& B) { return A.Color < B.Color; });
        for (std::size_t i = 0; i < Colors.size(); ++i) {
            fKnown[i] = Colors[i].Color;
            fKnownIndex[i] = std::uint8_t(Colors[i].Count);  // the box index, stored in Count above
        }
    }
    IndexGrays();
}

void TColorQuantizer::IndexGrays() {
    for (int g = 0; g < 256; ++g) fGrayIndex[g] = std::uint8_t(RGBIndex(IEGrayRGB(std::uint8_t(g))));
}

int TColorQuantizer::Nearest(TRGB Color) const {
    int Best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
    // taken; equal distances keep the lower index.
    int BestDist = 1 << 30;
    for (int i = 0; i < fNColors; ++i) {
        const int dr = int(fColorMap[i].r) - Color.r, dg = int(fColorMap[i].g) - Color.g, db = int(fColorMap[i].b) - Color.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < BestDist) {
            BestDist = d;
            Best = i;
        }
    }
    return Best;
}

int TColorQuantizer::RGBIndex(TRGB Color) const {
    if (fGrayScale) {
        if (IEIsGray(Color)) return fGrayIndex[Color.r];
        return Nearest(Color);
    }
    const std::uint32_t C = TRGB2Int(Color);
    const auto It = std::lower_bound(fKnown.begin(), fKnown.end(), C);
    // After a median cut, a source colour gets the entry of its own box, even where the mean of
    // another box lies nearer.
    if (It != fKnown.end() && *It == C) return fKnownIndex[std::size_t(It - fKnown.begin())];
    return Nearest(Color);
}
