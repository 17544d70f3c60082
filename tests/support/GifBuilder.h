#pragma once
// A small GIF writer for tests: every block of the format, LZW data from pixel indices through a
// real encoder, or from raw codes at chosen widths so that a test can plant exactly one bad code.
//
//   auto Gif = GifBuilder().Screen(4, 4, {Red, Green}).Gce(2, 1, 10)
//                  .Image(0, 0, 4, 4, Indices).Trailer().Bytes();
#include <cstdint>
#include <string>
#include <vector>

#include "image/IEColor.h"

using GifPalette = std::vector<TRGB>;

/// One LZW code and the number of bits it is written with.
struct LzwCode {
    unsigned Code;
    int Width;
};

struct LzwOptions {
    bool ClearFirst = true;     ///< start with a clear code
    bool EndCode = true;        ///< finish with the end-of-information code
    bool ClearWhenFull = true;  ///< a clear code once the table is full; false keeps coding at 12 bits
};

/// LZW-encodes Indices (each below 2^MinCodeSize) into the list of codes.
std::vector<unsigned> LzwEncodeCodes(const std::vector<std::uint8_t>& Indices, int MinCodeSize,
                                     const LzwOptions& Options = {});
/// The same codes packed by PackCodesAuto.
std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& Indices, int MinCodeSize,
                                    const LzwOptions& Options = {});
/// Packs codes at the given widths, least significant bit first; the last byte is zero-padded.
std::vector<std::uint8_t> PackCodes(const std::vector<LzwCode>& Codes);
/// Packs codes, least significant bit first, at the widths a decoder reads them with: as many
/// bits as its next free code needs (at most 12). A clear code resets that code; every code but
/// the first after a clear adds a table entry.
std::vector<std::uint8_t> PackCodesAuto(int MinCodeSize, const std::vector<unsigned>& Codes);
/// Splits Data into sub-blocks of at most BlockSize bytes and adds the zero terminator.
std::vector<std::uint8_t> SubBlocks(const std::vector<std::uint8_t>& Data, int BlockSize = 255);
/// What follows an image descriptor: the code size byte, the sub-blocks and their terminator.
std::vector<std::uint8_t> LzwImageData(int MinCodeSize, const std::vector<std::uint8_t>& Packed,
                                       int BlockSize = 255);
/// Rows of a W x H picture (row order) in the order an interlaced GIF stores them.
std::vector<std::uint8_t> InterlaceRows(const std::vector<std::uint8_t>& Indices, int W, int H);
/// The smallest LZW minimum code size (2 to 8) that covers the palette size or the indices.
int MinCodeSizeFor(int PaletteSize, const std::vector<std::uint8_t>& Indices);

/// 256 distinct colours, for pictures that use a full table.
GifPalette Palette256();
/// W x H indices of noise (0 to 255), the same for the same seed: pictures that compress badly.
std::vector<std::uint8_t> NoiseIndices(int W, int H, std::uint32_t Seed);

class GifBuilder {
public:
    /// The 6-byte signature and version; Screen writes "GIF89a" when none was written.
    GifBuilder& Header(const std::string& Signature = "GIF89a");
    /// Logical screen descriptor and, when Global is not empty, the global colour table
    /// (padded with black to a power of two). SizeBits >= 0 writes those size bits as they are.
    GifBuilder& Screen(int W, int H, const GifPalette& Global = {}, int Background = 0, int AspectRatio = 0,
                       int SizeBits = -1);
    /// Graphic control extension; TransparentIndex < 0 means no transparency.
    GifBuilder& Gce(int Disposal, int TransparentIndex = -1, int Delay = 0);
    /// Comment extension with one sub-block per string.
    GifBuilder& Comment(const std::vector<std::string>& SubBlocks);
    /// Any extension: label and sub-blocks.
    GifBuilder& Extension(std::uint8_t Label, const std::vector<std::string>& SubBlocks);
    /// Image descriptor, local table, and LZW data encoded from Indices (row order; interlaced
    /// images are reordered here). MinCodeSize < 0 picks it from the palettes and indices.
    GifBuilder& Image(int X, int Y, int W, int H, const std::vector<std::uint8_t>& Indices,
                      const GifPalette& Local = {}, bool Interlaced = false, int MinCodeSize = -1,
                      const LzwOptions& Options = {});
    /// Image descriptor and local colour table only.
    GifBuilder& Descriptor(int X, int Y, int W, int H, const GifPalette& Local = {}, bool Interlaced = false);
    /// Raw image data after a descriptor: code size byte, Packed in sub-blocks, terminator.
    GifBuilder& Data(int MinCodeSize, const std::vector<std::uint8_t>& Packed, int BlockSize = 255);
    /// Bytes as they are (stray bytes, truncated blocks).
    GifBuilder& Raw(const std::vector<std::uint8_t>& Bytes);
    GifBuilder& Trailer();

    const std::vector<std::uint8_t>& Bytes() const { return fOut; }

private:
    void Put16(int V);
    void PutTable(const GifPalette& Table);
    static int TableBits(std::size_t Count);

    std::vector<std::uint8_t> fOut;
    bool fHeader = false;
    int fGlobalCount = 0;
};
