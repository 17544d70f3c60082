#pragma once
// A colour quantizer for paletted and gray PNG output: builds a map of at most N colours for an
// image and maps any colour to its entry.
#include <cstdint>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEColor.h"

/// Built once per image and read only afterwards, so one object may serve several threads.
///
/// - Gray image (every pixel r = g = b; always for ie8g and ie16g): the map is the gray ramp
///   entry i = trunc(256 / N * i), and a colour maps to the ramp entry nearest its gray level
///   (with N = 256, the gray level itself).
/// - ie8p image: the map is the bitmap's own palette, so its index bytes stay valid.
/// - Other images with at most N distinct colours: the map holds exactly those colours.
/// - More colours: median cut into N boxes, each entry the pixel-weighted mean of its box.
/// Colours that are not in the image map to the nearest entry (squared RGB distance).
class TColorQuantizer {
public:
    /// Bitmap: ie24RGB, ie8p, ie8g or ie16g (other formats are read as empty). NColors: 1..256.
    TColorQuantizer(const TIEBitmap& Bitmap, int NColors);

    bool IsGrayScale() const { return fGrayScale; }
    int ColorCount() const { return fNColors; }
    /// Entries 0..ColorCount()-1 are the palette; the rest of the 256 are black.
    const TRGB* ColorMap() const { return fColorMap; }
    /// The map entry for Color (0..ColorCount()-1).
    int RGBIndex(TRGB Color) const;
    /// The map entry for a gray level; on a gray image the same as RGBIndex of that gray.
    int GrayIndex(std::uint8_t Gray) const { return fGrayIndex[Gray]; }

private:
    void BuildGray();
    void BuildFromPalette(const TIEBitmap& Bitmap);
    void BuildFromPixels(const TIEBitmap& Bitmap);
    // The map entry of every grey level, through RGBIndex.
    void IndexGrays();
    void BuildFromColors(std::vector<std::uint32_t>& Pixels);
    int Nearest(TRGB Color) const;

    int fNColors;
    bool fGrayScale = false;
    TRGB fColorMap[256]{};
    std::uint8_t fGrayIndex[256]{};
    // Colours of the image (24-bit b | g << 8 | r << 16, ascending) and their map entries.
    std::vector<std::uint32_t> fKnown;
    std::vector<std::uint8_t> fKnownIndex;
};
