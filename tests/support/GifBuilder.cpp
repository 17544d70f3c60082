/*
 * Assembles GIF streams byte by byte for tests. Pixel indices are turned into LZW codes, the codes
 * are packed into bits at the widths a decoder will expect, and the bytes are cut into sub-blocks;
 * the builder puts these between the headers it appends to one buffer. Calls append in the order
 * made and nothing checks that order, so a test can also build a broken file. Screen must come
 * before Image if the code size is to be derived from the global palette.
 */
#include "support/GifBuilder.h"

#include <algorithm>
#include <random>
#include <unordered_map>

namespace {

/// Bits the decoder reads a code with while its next free code is N.
int CodeWidth(unsigned N) {
    // For N = 7 three bits are enough, since 7 < 8; at N = 8 the width becomes 4. It stays at 12
    // once the table is full.
    int W = 1;
    while (W < 12 && N >= (1u << W)) ++W;
    return W;
}

class TBitWriter {
public:
    void Put(unsigned Code, int Width) {
        // New bits go above those still waiting, of which there are at most 7. Codes 4 and 5 at 3
        // bits each give 4 + (5 << 3) = 44.
        fAcc |= std::uint64_t(Code & ((1u << Width) - 1)) << fBits;
        fBits += Width;
        while (fBits >= 8) {
            fOut.push_back(std::uint8_t(fAcc));
            fAcc >>= 8;
            fBits -= 8;
        }
    }
    std::vector<std::uint8_t> Finish() {
        if (fBits > 0) fOut.push_back(std::uint8_t(fAcc));
        fAcc = 0;
        fBits = 0;
        // The buffer is moved out, so a writer is good for one Finish only.
        return std::move(fOut);
    }

private:
    std::vector<std::uint8_t> fOut;
    std::uint64_t fAcc = 0;
    int fBits = 0;
};

/// Follows the decoder's table growth to know each code's width.
class TWidthTracker {
public:
    // The clear and end codes take the two numbers after the plain indices, so the first free code
    // is fClear + 2.
    explicit TWidthTracker(int MinCodeSize) : fClear(1u << MinCodeSize), fNext(fClear + 2) {}
    int Next(unsigned Code) {
        // The width is taken before the table grows, because a decoder has to read a code before
        // it can add an entry for it. With a minimum size of 2, the first free code is 6: after a
        // clear, three codes are written at 3 bits, raising it to 8, and the fourth takes 4 bits.
        const int W = CodeWidth(fNext);
        if (Code == fClear) {
            fNext = fClear + 2;
            fSinceClear = 0;
        } else if (Code != fClear + 1) {
            // The first code after a clear adds nothing; every later one adds an entry.
            if (++fSinceClear >= 2 && fNext < 4096) ++fNext;
        }
        return W;
    }

private:
    unsigned fClear;
    unsigned fNext;
    int fSinceClear = 0;
};

}  // namespace

std::vector<std::uint8_t> PackCodes(const std::vector<LzwCode>& Codes) {
    TBitWriter W;
    for (const LzwCode& C : Codes) W.Put(C.Code, C.Width);
    return W.Finish();
}

std::vector<std::uint8_t> PackCodesAuto(int MinCodeSize, const std::vector<unsigned>& Codes) {
    TWidthTracker Track(MinCodeSize);
    TBitWriter W;
    for (unsigned C : Codes) W.Put(C, Track.Next(C));
    return W.Finish();
}

// Greedy LZW: extends the current phrase while the dictionary knows it, then emits its code and
// stores the phrase plus one index as a new entry. With a minimum size of 2, the indices 1, 1, 1
// give 4 (clear), 1, 6, 5 (end).
std::vector<unsigned> LzwEncodeCodes(const std::vector<std::uint8_t>& Indices, int MinCodeSize,
                                     const LzwOptions& Options) {
    const unsigned Clear = 1u << MinCodeSize, End = Clear + 1;
    std::vector<unsigned> Out;
    auto Emit = [&](unsigned C) { Out.push_back(C); };

    std::unordered_map<std::uint32_t, unsigned> Dict;
    unsigned Next = End + 1;
    if (Options.ClearFirst) Emit(Clear);
    if (!Indices.empty()) {
        unsigned Cur = Indices[0];
        for (std::size_t i = 1; i < Indices.size(); ++i) {
            const unsigned Ch = Indices[i];
            // An index is below 256 and fits in the low 9 bits, so no two pairs of phrase and
            // index share a key.
            const std::uint32_t Key = (Cur << 9) | Ch;
            if (auto It = Dict.find(Key); It != Dict.end()) {
                Cur = It->second;
                continue;
            }
            Emit(Cur);
            // 4095 is the highest code 12 bits can hold. When the table is full and no clear is
            // wanted, the dictionary stays frozen and coding goes on with the entries it has.
            if (Next < 4096) {
                Dict.emplace(Key, Next++);
            } else if (Options.ClearWhenFull) {
                // The code just written filled the decoder's last slot.
                Emit(Clear);
                Dict.clear();
                Next = End + 1;
            }
            // The index that broke the match has not been emitted yet, so it starts the next
            // phrase, also after a clear.
            Cur = Ch;
        }
        // The last phrase is still pending when the input ends. Empty input skips this and leaves
        // just the clear and end codes, if asked for.
        Emit(Cur);
    }
    if (Options.EndCode) Emit(End);
    return Out;
}

std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& Indices, int MinCodeSize,
                                    const LzwOptions& Options) {
    return PackCodesAuto(MinCodeSize, LzwEncodeCodes(Indices, MinCodeSize, Options));
}

// BlockSize has to be 1 to 255, as the length is stored in one byte and 0 would never advance. 600
// bytes at 255 become blocks of 255, 255 and 90, then the 0.
std::vector<std::uint8_t> SubBlocks(const std::vector<std::uint8_t>& Data, int BlockSize) {
    std::vector<std::uint8_t> Out;
    for (std::size_t i = 0; i < Data.size(); i += std::size_t(BlockSize)) {
        const std::size_t N = std::min(Data.size() - i, std::size_t(BlockSize));
        Out.push_back(std::uint8_t(N));
        Out.insert(Out.end(), Data.begin() + std::ptrdiff_t(i), Data.begin() + std::ptrdiff_t(i + N));
    }
    Out.push_back(0);
    return Out;
}

std::vector<std::uint8_t> LzwImageData(int MinCodeSize, const std::vector<std::uint8_t>& Packed, int BlockSize) {
    std::vector<std::uint8_t> Out{std::uint8_t(MinCodeSize)};
    const std::vector<std::uint8_t> Blocks = SubBlocks(Packed, BlockSize);
    Out.insert(Out.end(), Blocks.begin(), Blocks.end());
    return Out;
}

// Four passes; for H = 8 the rows come out as 0, 4, 2, 6, 1, 3, 5, 7. Indices must hold at least W
// * H values.
std::vector<std::uint8_t> InterlaceRows(const std::vector<std::uint8_t>& Indices, int W, int H) {
    std::vector<std::uint8_t> Out;
    Out.reserve(Indices.size());
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int Pass = 0; Pass < 4; ++Pass)
        for (int Row = kStart[Pass]; Row < H; Row += kStep[Pass])
            Out.insert(Out.end(), Indices.begin() + std::ptrdiff_t(Row) * W,
                       Indices.begin() + std::ptrdiff_t(Row + 1) * W);
    return Out;
}

// A palette of 2 colours with an index 5 needs 6 values, hence 3 bits.
int MinCodeSizeFor(int PaletteSize, const std::vector<std::uint8_t>& Indices) {
    int Need = std::max(PaletteSize, 1);
    for (std::uint8_t I : Indices) Need = std::max(Need, int(I) + 1);
    int Bits = 2;
    while (Bits < 8 && (1 << Bits) < Need) ++Bits;
    return Bits;
}

// The format stores a table size as 2 << Bits: 3 colours give 1 (4 entries), 5 give 2 (8 entries).
// Bits stops at 7, so PutTable writes at most 256 entries.
int GifBuilder::TableBits(std::size_t Count) {
    int Bits = 0;
    while (Bits < 7 && (std::size_t(2) << Bits) < Count) ++Bits;
    return Bits;
}

void GifBuilder::Put16(int V) {
    fOut.push_back(std::uint8_t(V & 0xFF));
    fOut.push_back(std::uint8_t((V >> 8) & 0xFF));
}

void GifBuilder::PutTable(const GifPalette& Table) {
    const std::size_t Count = std::size_t(2) << TableBits(Table.size());
    for (std::size_t i = 0; i < Count; ++i) {
        const TRGB C = i < Table.size() ? Table[i] : TRGB{};
        fOut.push_back(C.r);
        fOut.push_back(C.g);
        fOut.push_back(C.b);
    }
}

GifBuilder& GifBuilder::Header(const std::string& Signature) {
    fOut.insert(fOut.end(), Signature.begin(), Signature.end());
    fHeader = true;
    return *this;
}

GifBuilder& GifBuilder::Screen(int W, int H, const GifPalette& Global, int Background, int AspectRatio,
                               int SizeBits) {
    if (!fHeader) Header();
    Put16(W);
    Put16(H);
    // A SizeBits override changes only the packed byte; PutTable still pads by the real palette
    // size, so the two can be made to disagree. Four colours without an override give 0x80 | 0x10
    // | 1 = 0x91.
    const int Bits = SizeBits >= 0 ? SizeBits : Global.empty() ? 0 : TableBits(Global.size());
    fOut.push_back(std::uint8_t((Global.empty() ? 0 : 0x80) | (Bits << 4) | Bits));
    fOut.push_back(std::uint8_t(Background));
    fOut.push_back(std::uint8_t(AspectRatio));
    if (!Global.empty()) PutTable(Global);
    fGlobalCount = int(Global.size());
    return *this;
}

GifBuilder& GifBuilder::Gce(int Disposal, int TransparentIndex, int Delay) {
    // Disposal 2 with a transparent index gives (2 << 2) | 1 = 9.
    const std::uint8_t Packed = std::uint8_t(((Disposal & 7) << 2) | (TransparentIndex >= 0 ? 1 : 0));
    Raw({0x21, 0xF9, 4, Packed, std::uint8_t(Delay & 0xFF), std::uint8_t((Delay >> 8) & 0xFF),
         std::uint8_t(TransparentIndex >= 0 ? TransparentIndex : 0), 0});
    return *this;
}

GifBuilder& GifBuilder::Comment(const std::vector<std::string>& Blocks) { return Extension(0xFE, Blocks); }

GifBuilder& GifBuilder::Extension(std::uint8_t Label, const std::vector<std::string>& Blocks) {
    fOut.push_back(0x21);
    fOut.push_back(Label);
    for (const std::string& B : Blocks) {
        // The length is one byte, so a string may have up to 255 characters; an empty one writes a
        // 0, which readers take as the end of the extension.
        fOut.push_back(std::uint8_t(B.size()));
        fOut.insert(fOut.end(), B.begin(), B.end());
    }
    fOut.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::Descriptor(int X, int Y, int W, int H, const GifPalette& Local, bool Interlaced) {
    fOut.push_back(0x2C);
    Put16(X);
    Put16(Y);
    Put16(W);
    Put16(H);
    // A local table of 4 colours with interlacing gives 0x80 | 1 | 0x40 = 0xC1.
    fOut.push_back(std::uint8_t((Local.empty() ? 0 : 0x80 | TableBits(Local.size())) | (Interlaced ? 0x40 : 0)));
    if (!Local.empty()) PutTable(Local);
    return *this;
}

GifBuilder& GifBuilder::Image(int X, int Y, int W, int H, const std::vector<std::uint8_t>& Indices,
                              const GifPalette& Local, bool Interlaced, int MinCodeSize, const LzwOptions& Options) {
    Descriptor(X, Y, W, H, Local, Interlaced);
    const int M = MinCodeSize >= 0 ? MinCodeSize
                                   : MinCodeSizeFor(Local.empty() ? fGlobalCount : int(Local.size()), Indices);
    // Reorders only when the count is exactly W * H. Other counts, used for images with too few or
    // too many pixels, are encoded as they are, since InterlaceRows would read past the end of a
    // short list.
    const bool Reorder = Interlaced && Indices.size() == std::size_t(W) * std::size_t(H);
    return Data(M, LzwEncode(Reorder ? InterlaceRows(Indices, W, H) : Indices, M, Options));
}

GifBuilder& GifBuilder::Data(int MinCodeSize, const std::vector<std::uint8_t>& Packed, int BlockSize) {
    return Raw(LzwImageData(MinCodeSize, Packed, BlockSize));
}

GifBuilder& GifBuilder::Raw(const std::vector<std::uint8_t>& Bytes) {
    fOut.insert(fOut.end(), Bytes.begin(), Bytes.end());
    return *this;
}

GifBuilder& GifBuilder::Trailer() {
    fOut.push_back(0x3B);
    return *this;
}

GifPalette Palette256() {
    GifPalette P;
    // Blue wraps modulo 256 (i = 40 gives 280 - 256 = 24), but red alone already keeps the colours
    // distinct.
    for (int i = 0; i < 256; ++i) P.push_back(CreateRGB(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)));
    return P;
}

std::vector<std::uint8_t> NoiseIndices(int W, int H, std::uint32_t Seed) {
    std::mt19937 Rng(Seed);
    std::vector<std::uint8_t> Out(std::size_t(W) * std::size_t(H));
    // Takes the low byte straight from the engine, whose sequence the standard fixes; a
    // distribution could differ between libraries.
    for (auto& V : Out) V = std::uint8_t(Rng() & 0xFF);
    return Out;
}
