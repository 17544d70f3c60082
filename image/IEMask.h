#pragma once
// An 8-bit (or 1-bit) plane with a bounding box of its non-zero pixels.
#include <cstdint>
#include <memory>

class TIEMask {
public:
    TIEMask() = default;
    TIEMask(const TIEMask&) = delete;
    TIEMask& operator=(const TIEMask&) = delete;

    /// Sets size and depth; the bits are reserved zero-filled on first access.
    void AllocateBits(int Width, int Height, int BitsPerPixel);
    /// Row Row (0 = top); rows are stored bottom-up.
    std::uint8_t* GetScanLine(int Row);
    void Fill(std::uint8_t Alpha);
    /// Stores a value, widening the bounding box for non-zero values; outside coordinates are ignored.
    void SetPixel(int x, int y, std::uint8_t Alpha);
    std::uint8_t GetPixel(int x, int y);
    void SyncFull();
    bool IsEmpty() const { return X1 == 2147483647; }
    std::uint8_t* Bits();

    int Width = 0, Height = 0;
    int BitsPerPixel = 8;
    std::int64_t Rowlen = 0;
    int X1 = 2147483647, Y1 = 2147483647, X2 = 0, Y2 = 0;
    bool Full = false;

private:
    std::unique_ptr<std::uint8_t[]> fBits;
};
