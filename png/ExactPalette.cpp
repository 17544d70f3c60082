/*
 * Gathers a picture's distinct RGBA values in a list, with an open-addressed hash table giving
 * each value's index. Rows go through AddRow first, then Finish reorders the list and renumbers
 * the table, and MapRow turns the same rows into packed indices. Indices taken before Finish may
 * no longer match.
 */
#include "png/ExactPalette.h"

#include <algorithm>

// Returns the key's slot or the empty one where it belongs; probing ends because at most 256 of
// the 1024 slots fill.
int TExactPalette::Slot(std::uint32_t Key) const {
    std::uint32_t h = (Key * 0x9E3779B1u) >> 22;  // the top 10 bits: kSlots = 1024
    while (fSlotIndex[h] >= 0 && fSlotKey[h] != Key) h = (h + 1) & (kSlots - 1);
    return int(h);
}

bool TExactPalette::AddRow(const TRGB* Row, const std::uint8_t* Alpha, int Width) {
    if (fOverflow) return false;
    // Runs of one value are common in frames: a pixel like the one before costs one compare.
    std::uint32_t Last = 0;
    bool HaveLast = false;
    for (int x = 0; x < Width; ++x) {
        const std::uint32_t K = Key(Row[x], Alpha ? Alpha[x] : 255);
        if (HaveLast && K == Last) continue;
        Last = K;
        HaveLast = true;
        const int S = Slot(K);
        if (fSlotIndex[std::size_t(S)] >= 0) continue;
        // Reached only for a new value, so a full palette still accepts repeats.
        if (int(fEntries.size()) == kMaxEntries) {
            fOverflow = true;
            return false;
        }
        fSlotKey[std::size_t(S)] = K;
        fSlotIndex[std::size_t(S)] = std::int16_t(fEntries.size());
        fEntries.push_back(K);
    }
    return true;
}

void TExactPalette::Finish() {
    const auto Opaque = std::stable_partition(fEntries.begin(), fEntries.end(),
                                              [](std::uint32_t K) { return (K >> 24) != 255; });
    fTransparent = int(Opaque - fEntries.begin());
    // Keys stay in their slots; only the indices changed when the entries moved.
    for (std::size_t i = 0; i < fEntries.size(); ++i) fSlotIndex[std::size_t(Slot(fEntries[i]))] = std::int16_t(i);
}

int TExactPalette::BitDepth() const {
    const int N = Count();
    return N <= 2 ? 1 : N <= 4 ? 2 : N <= 16 ? 4 : 8;
}

TRGB TExactPalette::Color(int Index) const { return Int2TRGB(fEntries[std::size_t(Index)] & 0xFFFFFF); }

int TExactPalette::IndexOfColor(TRGB C) const {
    for (std::size_t i = 0; i < fEntries.size(); ++i)
        if ((fEntries[i] & 0xFFFFFF) == TRGB2Int(C)) return int(i);
    return -1;
}

void TExactPalette::MapRow(const TRGB* Row, const std::uint8_t* Alpha, int Width, std::uint8_t* Out) const {
    const int Depth = BitDepth();
    std::uint32_t Last = 0;
    int LastIndex = -1;
    unsigned Acc = 0;
    int Bits = 0;
    for (int x = 0; x < Width; ++x) {
        const std::uint32_t K = Key(Row[x], Alpha ? Alpha[x] : 255);
        // Key 0 (transparent black) is valid, so the negative index marks the first pixel.
        if (LastIndex < 0 || K != Last) {
            Last = K;
            LastIndex = IndexOf(K);
        }
        if (Depth == 8) {
            Out[x] = std::uint8_t(LastIndex);
            continue;
        }
        Acc = (Acc << Depth) | unsigned(LastIndex);
        Bits += Depth;
        if (Bits == 8) {
            *Out++ = std::uint8_t(Acc);
            Acc = 0;
            Bits = 0;
        }
    }
    // Pads the last byte with low zero bits: at depth 2, indices 1, 0, 3 give 010011, stored as
    // 01001100.
    if (Bits > 0) *Out = std::uint8_t(Acc << (8 - Bits));
}
