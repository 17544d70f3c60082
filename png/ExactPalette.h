#pragma once
// The distinct RGBA values of a picture, when there are few enough of them for a PNG palette.
#include <array>
#include <cstdint>
#include <vector>

#include "image/IEColor.h"

/// Collects the colours of 24-bit rows (with an alpha byte per pixel, or opaque) into a palette
/// of at most 256 exact entries, then maps the rows to packed palette indices. The entries that
/// are not opaque come first, so a tRNS chunk needs only TransparentCount() values.
class TExactPalette {
public:
    static constexpr int kMaxEntries = 256;

    /// Adds the colours of one row; Alpha null means every pixel is opaque. False (and the
    /// palette unusable) once the picture holds more than kMaxEntries distinct values.
    bool AddRow(const TRGB* Row, const std::uint8_t* Alpha, int Width);
    /// Puts the non-opaque entries first; call once, after the last AddRow.
    void Finish();

    int Count() const { return int(fEntries.size()); }
    int TransparentCount() const { return fTransparent; }
    /// The smallest PNG bit depth (1, 2, 4 or 8) whose indices reach every entry.
    int BitDepth() const;
    TRGB Color(int Index) const;
    std::uint8_t Alpha(int Index) const { return std::uint8_t(fEntries[std::size_t(Index)] >> 24); }
    /// The first entry whose colour is C, whatever its alpha; -1 when none is.
    int IndexOfColor(TRGB C) const;
    /// Writes the row as packed indices of BitDepth() bits, leftmost pixel in the high bits.
    void MapRow(const TRGB* Row, const std::uint8_t* Alpha, int Width, std::uint8_t* Out) const;

private:
    static constexpr int kSlots = 1024;  // a power of two, at least four times kMaxEntries
    static std::uint32_t Key(TRGB C, std::uint8_t A) { return TRGB2Int(C) | (std::uint32_t(A) << 24); }
    int Slot(std::uint32_t Key) const;
    int IndexOf(std::uint32_t Key) const { return fSlotIndex[std::size_t(Slot(Key))]; }

    std::vector<std::uint32_t> fEntries;           // the values, in palette order
    std::array<std::uint32_t, kSlots> fSlotKey{};
    std::array<std::int16_t, kSlots> fSlotIndex = MakeEmptySlots();
    int fTransparent = 0;
    bool fOverflow = false;

    static std::array<std::int16_t, kSlots> MakeEmptySlots() {
        std::array<std::int16_t, kSlots> S;
        S.fill(-1);
        return S;
    }
};
