#include "gif/GIFLZW.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "image/IEGlobalSettings.h"
#include "platform/Stream.h"

namespace {

thread_local TGIFLZWResult tLastResult;

constexpr unsigned kTableSize = 4096;  // codes of at most 12 bits
constexpr int kMaxCodeSize = 12;
inline std::uint32_t Load32LE(const std::uint8_t* P) {
    std::uint32_t V;
    std::memcpy(&V, P, 4);
    if constexpr (std::endian::native == std::endian::big)
        V = (V >> 24) | ((V >> 8) & 0xFF00u) | ((V << 8) & 0xFF0000u) | (V << 24);
    return V;
}

// Bytes a string copy may read or write past the string's end.
constexpr unsigned kCopySlack = 8;

inline std::uint64_t Load64(const std::uint8_t* P) {
    std::uint64_t V;
    std::memcpy(&V, P, 8);
    return V;
}
inline void Store64(std::uint8_t* P, std::uint64_t V) { std::memcpy(P, &V, 8); }

// Copies Count bytes in whole 8-byte words; up to 7 bytes past Dst + Count get garbage. The
// string never overlaps its source, so the bytes that matter are read before they are written.
inline void CopyWords(std::uint8_t* Dst, const std::uint8_t* Src, unsigned Count) {
    for (unsigned i = 0; i < Count; i += 8) Store64(Dst + i, Load64(Src + i));
}

// Exact copy, for the last bytes of the buffer.
inline void CopyBytes(std::uint8_t* Dst, const std::uint8_t* Src, unsigned Count) {
    while (Count--) *Dst++ = *Src++;
}

// Copies Count bytes of a string to Lin + K, where a string of N >= Count bytes goes. Word copies
// overshoot into pixels that later codes fill; what those pixels held is put back at once, as
// decoding may end before they are reached. Near the buffer's end the copy is exact.
inline void CopyString(std::uint8_t* Lin, std::uint64_t K, unsigned N, const std::uint8_t* Src, unsigned Count,
                       std::uint64_t Total) {
    if (K + N + kCopySlack <= Total) {
        const std::uint64_t Behind = Load64(Lin + K + N);
        CopyWords(Lin + K, Src, Count);
        Store64(Lin + K + N, Behind);
    } else {
        CopyBytes(Lin + K, Src, Count);
    }
}

// One more table entry: the code size grows when the entry fills the last slot of the current
// size; at 12 bits a full table freezes until the next clear code.
inline void GrowCodes(unsigned& Next, unsigned& Limit, unsigned& Size, unsigned& Mask, bool& Full) {
    if (++Next != Limit) return;
    if (Size < unsigned(kMaxCodeSize)) {
        Limit <<= 1;
        ++Size;
        Mask = (1u << Size) - 1;
    } else {
        Full = true;
    }
}

/// One decode of one image's gathered LZW data.
///
/// Pixels are produced as one linear sequence (pixel k belongs to the k-th row the data fills,
/// in the order the rows arrive). While that sequence still fits the image, it is written to a
/// linear buffer: FData itself when the image is not interlaced, a staging buffer put into
/// interlace order afterwards when it is. There every code's string already stands in the
/// buffer, so emitting a code is one copy (Src/Len). What does not fit (surplus pixels, or a
/// whole image when no staging buffer could be had) goes through the row walk one pixel at a
/// time, with strings unwound through Prefix/Suffix; both tables are kept for every entry.
class TLZWDecoder {
public:
    TLZWDecoder(const std::uint8_t* Data, std::size_t Count, int MinCodeSize, std::uint8_t* FData, int Width,
                int Height, bool Interlaced, std::uint8_t* Linear)
        : fData(Data), fCount(Count), fBitEnd(std::uint64_t(Count) * 8), fMinCodeSize(MinCodeSize),
          fClearCode(1u << MinCodeSize), fEndCode(fClearCode + 1), fHighRoot(fClearCode - 1), fOut(FData),
          fWidth(Width), fHeight(Height), fInterlaced(Interlaced), fLinear(Linear) {
        std::memset(fRoots, 0, sizeof fRoots);
        for (unsigned c = 0; c <= fHighRoot; ++c) {
            fRoots[c] = std::uint8_t(c);  // with 9-bit roots only the low 8 bits make the pixel
            fSrc[c] = &fRoots[c];
            fLen[c] = 1;
        }
        if (Width <= 0 || Height <= 0 || !FData) {
            fLinear = nullptr;
            fDropping = true;
        } else {
            fTotal = std::uint64_t(Width) * std::uint64_t(Height);
        }
        ResetTable();
    }

    /// Pixels the data reached so far.
    std::uint64_t Pixels() const { return fK + fSlowPixels; }
    /// Bytes after the end code (see TGIFLZWResult).
    std::uint64_t BytesAfterEnd() const { return fEndMet ? fCount - (fBitPos + 7) / 8 : 0; }

    /// True: success. Either way the pixels decoded so far are in FData.
    bool Run() {
        int Result = kHandover;
        if (fLinear) {
            Result = FastLoop();
            if (Result == kHandover && fK == fTotal) LinearComplete();
        }
        if (Result == kHandover) Result = SlowLoop() ? kSuccess : kFailure;
        if (fLinear && !fFlushed) FlushLinear();
        return Result == kSuccess;
    }

private:
    enum : int { kSuccess, kFailure, kHandover };

    void ResetTable() {
        fCodeSize = fMinCodeSize + 1;
        fNextFree = fEndCode + 1;
        fLimit = 1u << fCodeSize;
        fFull = false;
        fFirst = true;
    }

    void Advance() {
        unsigned Size = unsigned(fCodeSize), Mask = 0;
        GrowCodes(fNextFree, fLimit, Size, Mask, fFull);
        fCodeSize = int(Size);
    }

    bool HaveCode() const { return fBitPos + unsigned(fCodeSize) <= fBitEnd; }
    unsigned ReadCode() {
        const unsigned C = (Load32LE(fData + (fBitPos >> 3)) >> (fBitPos & 7)) & ((1u << fCodeSize) - 1);
        fBitPos += unsigned(fCodeSize);
        return C;
    }

    /// The state of the code loop over the linear buffer, held in locals while it runs.
    struct TFastState {
        std::uint64_t BitPos, K, PrevPos;
        unsigned Size, Mask, Next, Limit, Prev, PrevLen;
        bool Full, First;
    };
    TFastState TakeState() const;
    /// Stores S back into the members; returns Result.
    int KeepState(const TFastState& S, int Result);

    /// After a clear code: the table holds the roots again.
    void RestartCodes(TFastState& S) const {
        S.Size = unsigned(fMinCodeSize) + 1;
        S.Mask = (1u << S.Size) - 1;
        S.Next = fEndCode + 1;
        S.Limit = 1u << S.Size;
        S.Full = false;
        S.First = true;
    }

    /// The code read last goes to the row walk, which reads it again.
    static int HandBack(TFastState& S) {
        S.BitPos -= S.Size;
        return kHandover;
    }

    /// Code's string of N pixels was placed at S.K: it is the previous string for the next code.
    static void NextString(TFastState& S, unsigned Code, unsigned N) {
        S.PrevPos = S.K;
        S.PrevLen = N;
        S.K += N;
        S.Prev = Code;
    }

    int FastLoop();
    bool SlowLoop();

    /// Unwinds Code's string, places it and returns its first character.
    std::uint8_t Emit(unsigned Code) {
        unsigned N = 0;
        while (Code > fHighRoot) {
            fStack[N++] = fSuffix[Code];
            Code = fPrefix[Code];
        }
        const std::uint8_t First = fRoots[Code];
        fStack[N++] = First;
        while (N) Put(fStack[--N]);
        return First;
    }

    std::uint8_t FirstChar(unsigned Code) const {
        while (Code > fHighRoot) Code = fPrefix[Code];
        return fRoots[Code];
    }

    void Put(std::uint8_t V) {
        if (fLinear && fK < fTotal) {
            fLinear[fK++] = V;
            if (fK == fTotal) LinearComplete();
            return;
        }
        ++fSlowPixels;
        if (fDropping) return;
        // Rows past the image height are dropped; an interlaced stream with surplus data starts
        // again at row 0.
        if (fRow < fHeight) fOut[fRow * fWidth + fCol - 1] = V;
        if (++fCol > fWidth) {
            fCol = 1;
            if (!fInterlaced) {
                if (++fRow >= fHeight) fDropping = true;
            } else {
                fRow += fStep;
                while (fRow >= fHeight) {
                    if (fPass > 0) fStep /= 2;
                    ++fPass;
                    fRow = fStep / 2;
                }
            }
        }
    }

    /// Every row has been filled once: the row walk goes on where the four passes end.
    void LinearComplete() {
        FlushLinear();
        fCol = 1;
        if (fInterlaced) {
            fRow = 0;
            fStep = 1;
            fPass = 4;
        } else {
            fDropping = true;
        }
    }

    /// Moves the first fK linear pixels to their rows.
    void FlushLinear() {
        fFlushed = true;
        if (!fInterlaced) return;  // the linear buffer is FData
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        std::uint64_t Done = 0;
        for (int Pass = 0; Pass < 4; ++Pass)
            for (std::int64_t Row = kStart[Pass]; Row < fHeight; Row += kStep[Pass]) {
                if (Done >= fK) return;
                const std::uint64_t N = std::min<std::uint64_t>(std::uint64_t(fWidth), fK - Done);
                std::memcpy(fOut + Row * fWidth, fLinear + Done, std::size_t(N));
                Done += N;
            }
    }

    // Input
    const std::uint8_t* fData;
    std::size_t fCount;
    std::uint64_t fBitPos = 0;
    std::uint64_t fBitEnd;
    const int fMinCodeSize;
    const unsigned fClearCode, fEndCode, fHighRoot;

    // Code table state
    int fCodeSize = 0;
    unsigned fNextFree = 0, fLimit = 0;
    bool fFull = false;
    bool fFirst = true;    // the next code is the first after a clear code (or the first of all)
    bool fEndMet = false;  // the data ended at an end code
    unsigned fPrev = 0;

    // Output
    std::uint8_t* fOut;
    const std::int64_t fWidth, fHeight;
    const bool fInterlaced;
    std::uint8_t* fLinear;        // linear pixel buffer, null when every pixel takes the row walk
    std::uint64_t fTotal = 0;     // Width * Height
    std::uint64_t fK = 0;         // linear pixels written
    std::uint64_t fSlowPixels = 0;  // pixels that took the row walk, dropped ones included
    std::uint64_t fPrevPos = 0;   // where the previous code's string starts in the linear buffer
    unsigned fPrevLen = 0;
    bool fFlushed = false;
    bool fDropping = false;       // every further pixel falls outside the image
    std::int64_t fRow = 0, fCol = 1, fStep = 8;
    int fPass = 0;

    // Tables
    const std::uint8_t* fSrc[kTableSize];  // where each code's string can be copied from
    std::uint16_t fLen[kTableSize];
    std::uint16_t fPrefix[kTableSize];
    std::uint8_t fSuffix[kTableSize];
    std::uint8_t fRoots[512 + kCopySlack];  // word copies of a root read past it
    std::uint8_t fStack[kTableSize];
};

TLZWDecoder::TFastState TLZWDecoder::TakeState() const {
    const unsigned Size = unsigned(fCodeSize);
    return TFastState{fBitPos, fK, fPrevPos, Size, (1u << Size) - 1, fNextFree, fLimit, fPrev, fPrevLen, fFull, fFirst};
}

int TLZWDecoder::KeepState(const TFastState& S, int Result) {
    fBitPos = S.BitPos;
    fCodeSize = int(S.Size);
    fNextFree = S.Next;
    fLimit = S.Limit;
    fFull = S.Full;
    fFirst = S.First;
    fPrev = S.Prev;
    fPrevLen = S.PrevLen;
    fK = S.K;
    fPrevPos = S.PrevPos;
    return Result;
}

int TLZWDecoder::FastLoop() {
    const std::uint8_t* const Data = fData;
    const std::uint64_t BitEnd = fBitEnd;
    const unsigned ClearCode = fClearCode, EndCode = fEndCode;
    std::uint8_t* const Lin = fLinear;
    const std::uint64_t Total = fTotal;
    const std::uint8_t** const Src = fSrc;
    std::uint16_t* const Len = fLen;
    std::uint16_t* const Prefix = fPrefix;
    std::uint8_t* const Suffix = fSuffix;
    TFastState S = TakeState();

    for (;;) {
        // Codes are read while a whole code remains, the bits left in the last byte included.
        if (S.BitPos + S.Size > BitEnd) return KeepState(S, kSuccess);
        unsigned Code = (Load32LE(Data + (S.BitPos >> 3)) >> (S.BitPos & 7)) & S.Mask;
        S.BitPos += S.Size;

        if (Code == ClearCode) {
            RestartCodes(S);
            continue;
        }
        // After a first code, an end code ends the data; right after a clear code, whatever
        // follows it up to the terminator is padding some encoders leave.
        if (Code == EndCode) {
            fEndMet = true;
            return KeepState(S, kSuccess);
        }
        if (S.First) {
            if (Code >= S.Next) Code = 0;
            if (S.K >= Total) return KeepState(S, HandBack(S));
            Lin[S.K] = std::uint8_t(Code);
            NextString(S, Code, 1);
            S.First = false;
            continue;
        }

        unsigned N;
        if (Code < S.Next) {
            N = Len[Code];
            if (S.K + N > Total) return KeepState(S, HandBack(S));
            CopyString(Lin, S.K, N, Src[Code], N, Total);
            if (!S.Full) {
                Src[S.Next] = Lin + S.PrevPos;
                Len[S.Next] = std::uint16_t(S.PrevLen + 1);
                Prefix[S.Next] = std::uint16_t(S.Prev);
                Suffix[S.Next] = Lin[S.K];
                GrowCodes(S.Next, S.Limit, S.Size, S.Mask, S.Full);
            }
        } else if (Code == S.Next) {
            // The string being defined: the previous string followed by its own first character.
            N = S.PrevLen + 1;
            if (S.K + N > Total) return KeepState(S, HandBack(S));
            CopyString(Lin, S.K, N, Lin + S.PrevPos, S.PrevLen, Total);
            Lin[S.K + S.PrevLen] = Lin[S.PrevPos];
            Src[S.Next] = Lin + S.PrevPos;
            Len[S.Next] = std::uint16_t(N);
            Prefix[S.Next] = std::uint16_t(S.Prev);
            Suffix[S.Next] = Lin[S.PrevPos];
            GrowCodes(S.Next, S.Limit, S.Size, S.Mask, S.Full);
        } else {
            // A code beyond the next free slot cannot come from an encoder.
            return KeepState(S, kFailure);
        }
        NextString(S, Code, N);
    }
}

bool TLZWDecoder::SlowLoop() {
    for (;;) {
        if (!HaveCode()) return true;
        unsigned Code = ReadCode();
        if (Code == fClearCode) {
            ResetTable();
            continue;
        }
        if (Code == fEndCode) {
            fEndMet = true;
            return true;
        }
        if (fFirst) {
            if (Code >= fNextFree) Code = 0;
            Put(fRoots[Code]);
            fPrev = Code;
            fFirst = false;
            continue;
        }
        if (Code < fNextFree) {
            if (fDropping) {
                if (!fFull) Advance();
            } else {
                const std::uint8_t First = Emit(Code);
                if (!fFull) {
                    fPrefix[fNextFree] = std::uint16_t(fPrev);
                    fSuffix[fNextFree] = First;
                    Advance();
                }
            }
        } else if (Code == fNextFree) {
            if (!fDropping) {
                fPrefix[fNextFree] = std::uint16_t(fPrev);
                fSuffix[fNextFree] = FirstChar(fPrev);
            }
            Advance();
            if (!fDropping) Emit(Code);
        } else {
            return false;
        }
        fPrev = Code;
    }
}

}  // namespace

const TGIFLZWResult& GIFLZWLastResult() { return tLastResult; }

namespace {

// Gathered data starts this small and doubles as the image's own sub-blocks need it.
constexpr std::size_t kFirstGather = 4096;

/// Gathers the data sub-blocks at the stream's position into Data, up to the terminator. False
/// when they need more than Limit bytes (or the memory cannot be had); CutShort tells that the
/// stream ended inside them.
bool GatherSubBlocks(TStream& Stream, TIEByteArray& Data, std::size_t Limit, bool& CutShort) {
    if (!Data.Reserve(std::min(Limit, kFirstGather))) return false;
    for (;;) {
        std::uint8_t BlockLen = 0;
        if (!Stream.ReadByte(BlockLen)) {
            CutShort = true;
            return true;
        }
        if (BlockLen == 0) return true;
        const std::int64_t Got = Data.AppendFromStream(Stream, BlockLen, Limit);
        if (Got < 0) return false;
        if (Got < BlockLen) {
            CutShort = true;
            return true;
        }
    }
}

}  // namespace

bool GIFLZWGather(TStream& Stream, TGIFLZWData& Out) {
    Out = TGIFLZWData();
    Out.Start = Out.End = Stream.Position();
    if (!Stream.ReadByte(Out.MinCodeSize) || Out.MinCodeSize < 2 || Out.MinCodeSize > 9) {
        Stream.SetPosition(Out.Start);
        return false;
    }
    // Gather every sub-block first, so that decoding never goes back to the stream. The buffer
    // grows with the image's own data, within the storage one picture may take.
    const std::int64_t Budget = std::max<std::int64_t>(IEGlobalSettings().MaxBitmapBytes, 1);
    if (!GatherSubBlocks(Stream, Out.Data, std::size_t(Budget), Out.CutShort)) {
        Stream.SetPosition(Out.Start);
        Out.Data = TIEByteArray();
        return false;
    }
    Out.End = Stream.Position();
    Out.Gathered = true;
    return true;
}

bool GIFLZWDecodeGathered(const TGIFLZWData& In, int Height, int Width, bool Interlaced, std::uint8_t* FData,
                          TGIFLZWResult& Result) {
    Result = TGIFLZWResult();
    Result.CutShort = In.CutShort;
    if (!In.Gathered) return false;
    if (In.Data.Count() == 0) return true;

    // Interlaced rows arrive out of order; they are staged linearly and moved into place at the
    // end. Without the staging buffer every pixel takes the row walk.
    std::unique_ptr<std::uint8_t[]> Staging;
    std::uint8_t* Linear = FData;
    if (Interlaced && Width > 0 && Height > 0) {
        Staging.reset(new (std::nothrow) std::uint8_t[std::size_t(Width) * std::size_t(Height)]);
        Linear = Staging.get();
    }
    std::unique_ptr<TLZWDecoder> Decoder(new (std::nothrow) TLZWDecoder(
        In.Data.Data(), In.Data.Count(), In.MinCodeSize, FData, Width, Height, Interlaced, Linear));
    const bool Ok = Decoder && Decoder->Run();
    if (Decoder) {
        Result.Pixels = Decoder->Pixels();
        Result.BytesAfterEnd = Decoder->BytesAfterEnd();
    }
    return Ok;
}

void GIFLZWDecompress(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData) {
    TGIFLZWData Data;
    GIFLZWGather(Stream, Data);
    if (!GIFLZWDecodeGathered(Data, Height, Width, Interlaced, FData, tLastResult)) Stream.SetPosition(Data.Start);
}
