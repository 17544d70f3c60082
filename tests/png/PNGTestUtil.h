#pragma once
// Fixtures for the PNG codec tests: bitmaps from pictures, files made directly with libpng,
// a chunk walker, an independent decode through libpng's simplified API, and pngcheck.
#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"

namespace pngtest {

using TBytes = std::vector<std::uint8_t>;

/// An ie24RGB bitmap from rows of colours (row 0 on top).
void FillRGB(TIEBitmap& B, const std::vector<std::vector<TRGB>>& Rows);
/// A W x H ie24RGB bitmap whose every pixel differs: r = 8x, g = 8y, b = x ^ y.
void FillGradient(TIEBitmap& B, int W, int H);
/// An 8-bit mask of the bitmap's size, every byte 255 except those listed ({x, y, alpha}).
struct TAlphaPoint {
    int x, y;
    std::uint8_t a;
};
void MakeMask(TIEMask& M, int W, int H, const std::vector<TAlphaPoint>& Points);

/// Runs WritePNGStream into memory; Percents collects the progress calls.
struct TWriteResult {
    TBytes Bytes;
    bool Aborting = false;
    std::vector<int> Percents;
};
TWriteResult Write(TIEBitmap& B, TIOParamsVals& P, TIEMask* Mask = nullptr, std::int64_t WriteLimit = -1);

/// Runs WritePNGStream with default parameters and a progress hook that stops the write at its
/// StopAt-th call: what reached the stream, and the calls made.
struct TStoppedWrite {
    TBytes Bytes;
    int Calls = 0;
};
TStoppedWrite WriteStoppedAtCall(TIEBitmap& B, int StopAt);

/// Runs ReadPNGStream on bytes.
struct TReadResult {
    bool Aborting = false;
    std::vector<int> Percents;
};
TReadResult Read(const TBytes& Bytes, TIEBitmap& B, TIOParamsVals& P, bool Preview = false);

struct TChunk {
    std::string Type;
    TBytes Data;
};
/// The chunks of a datastream, in file order (stops at the first chunk that does not fit).
std::vector<TChunk> Chunks(const TBytes& File);
std::uint32_t BE32(const std::uint8_t* p);
/// IHDR fields of a datastream.
struct TIHDR {
    std::uint32_t Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0, Interlace = 0;
};
TIHDR Header(const TBytes& File);
/// A zlib stream inflated with zlib: empty unless it ends, at its last byte, with a good check.
TBytes InflateZlib(const TBytes& Z);
/// The concatenated IDAT payload, inflated with zlib (empty when it does not inflate).
TBytes InflateIDAT(const TBytes& File);

/// The image as libpng's simplified API decodes it: 8-bit RGBA, rows top to bottom.
struct TDecoded {
    bool Ok = false;
    int Width = 0, Height = 0;
    TBytes RGBA;
};
TDecoded DecodeSimplified(const TBytes& File);

/// A file made with libpng's write API from raw PNG rows (filter bytes not included).
struct TRawPNG {
    int Width = 1, Height = 1, BitDepth = 8, ColorType = 2;
    bool Interlaced = false;
    std::vector<TBytes> Rows;
    std::vector<TRGB> Palette;          // as r, g, b in TRGB fields
    TBytes Trans;                       // palette alpha values
    std::optional<std::uint16_t> TransGray;
    std::optional<std::array<std::uint16_t, 3>> TransRGB;  // r, g, b
    std::optional<std::uint16_t> BkgdRed, BkgdGreen, BkgdBlue, BkgdGray;
    std::optional<int> BkgdIndex;
    std::optional<std::uint32_t> PhysX, PhysY;
    int PhysUnit = 1;
    std::vector<std::pair<std::string, std::string>> TextBefore, TextAfter;
};
TBytes MakePNG(const TRawPNG& Layout);

/// A chunk with its length and CRC, for hand-made datastreams.
TBytes ChunkBytes(const std::string& Type, const TBytes& Data);
extern const TBytes kSignature;

/// Output of `pngcheck -v` on the bytes (empty when it could not run).
std::string RunPngcheck(const TBytes& File, const std::string& Options = "-v");

}  // namespace pngtest
