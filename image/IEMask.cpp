/*
 * Keeps a mask of 1-bit or 8-bit pixels in bottom-up rows, with a Full flag and a box around the
 * non-zero pixels set. AllocateBits only fixes the geometry; the first access through Bits obtains
 * the memory. Pixel reads and writes go through GetScanLine, so even a read can allocate and
 * throw.
 */
#include "image/IEMask.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/IEGlobalSettings.h"
#include "image/IEPixel.h"

void TIEMask::AllocateBits(int AWidth, int AHeight, int ABitsPerPixel) {
    fBits.reset();
    Width = std::max(0, AWidth);
    Height = std::max(0, AHeight);
    BitsPerPixel = ABitsPerPixel;
    // Rows are padded to 4 bytes: 10 pixels take 4 bytes at 1 bit, 12 at 8 bits.
    Rowlen = ((std::int64_t(Width) * BitsPerPixel + 31) / 32) * 4;
    // An inverted box means empty, so the first non-zero pixel sets all four edges.
    X1 = Y1 = 2147483647;
    X2 = Y2 = 0;
    Full = false;
}

std::uint8_t* TIEMask::Bits() {
    if (!fBits && Rowlen * Height > 0) {
        // The trailing parentheses zero the block, so unwritten pixels read as 0.
        fBits.reset(new (std::nothrow) std::uint8_t[std::size_t(Rowlen * Height)]());
        if (!fBits) {
            IENoteStorageShortfall();
            throw std::bad_alloc();
        }
    }
    return fBits.get();
}

std::uint8_t* TIEMask::GetScanLine(int Row) { return Bits() + std::int64_t(Height - 1 - Row) * Rowlen; }

void TIEMask::Fill(std::uint8_t Alpha) {
    if (std::uint8_t* B = Bits()) std::memset(B, Alpha, std::size_t(Rowlen * Height));
    Full = BitsPerPixel == 8 ? Alpha == 255 : Alpha != 0;
}

void TIEMask::SetPixel(int x, int y, std::uint8_t Alpha) {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return;
    // The box only grows; clearing a pixel leaves it as it was.
    if (Alpha != 0) {
        X1 = std::min(X1, x);
        Y1 = std::min(Y1, y);
        X2 = std::max(X2, x);
        Y2 = std::max(Y2, y);
    }
    std::uint8_t* Row = GetScanLine(y);
    if (BitsPerPixel == 8) {
        Row[x] = Alpha;
        // Writes can only lower Full; regaining it takes Fill or a SyncFull scan.
        if (Full && Alpha != 255) Full = false;
    } else {
        IESetBit(Row, x, Alpha != 0);
        if (!Alpha) Full = false;
    }
}

std::uint8_t TIEMask::GetPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
    const std::uint8_t* Row = GetScanLine(y);
    if (BitsPerPixel == 8) return Row[x];
    return IEGetBit(Row, x) ? 255 : 0;
}

void TIEMask::SyncFull() {
    // Stays true for a mask without pixels.
    Full = true;
    for (int y = 0; y < Height && Full; ++y) {
        const std::uint8_t* Row = GetScanLine(y);
        if (BitsPerPixel == 8) {
            for (int x = 0; x < Width; ++x)
                if (Row[x] != 255) { Full = false; break; }
        } else {
            for (int x = 0; x < Width; ++x)
                if (!IEGetBit(Row, x)) { Full = false; break; }
        }
    }
}
