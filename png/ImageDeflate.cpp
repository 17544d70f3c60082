#include "png/ImageDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/TaskPool.h"
#include "platform/ThreadLocal.h"

#ifdef IE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr std::size_t kWindow = 32768;
[[maybe_unused]] constexpr std::size_t kIgzipLeast = 64 * 1024;

// One compressor per level and thread, made on first use and kept: a thread that writes many
// frames allocates each once.
struct TLibdeflateCompressors {
    std::array<libdeflate_compressor*, 13> fByLevel{};
    ~TLibdeflateCompressors() {
        for (libdeflate_compressor* C : fByLevel) libdeflate_free_compressor(C);
    }
    libdeflate_compressor* Get(int Level) {
        libdeflate_compressor*& C = fByLevel[std::size_t(Level)];
        if (!C) C = libdeflate_alloc_compressor(Level);
        if (!C) throw std::bad_alloc();
        return C;
    }
};

// The calling thread's compressors.
TLibdeflateCompressors& Compressors() { return PerThread<TLibdeflateCompressors>().Get(); }

// Room for Size bytes of rows with a few zero bytes before and after them: igzip looks a little
// past both ends of its input, and what lies there (a thread's earlier frame, the allocator's
// own words) must not change its bytes.
constexpr std::size_t kSlack = 64;

std::uint8_t* RowBuffer(TDeflateBytes& B, std::size_t Size) {
    B.resize(kSlack + Size + kSlack);
    std::memset(B.data(), 0, kSlack);
    std::memset(B.data() + kSlack + Size, 0, kSlack);
    return B.data() + kSlack;
}

// Grows Out by Extra bytes without value-initialising them twice over: a buffer reused for the
// next piece keeps its capacity.
std::uint8_t* Extend(TDeflateBytes& Out, std::size_t Extra) {
    const std::size_t Old = Out.size();
    Out.resize(Old + Extra);
    return Out.data() + Old;
}

void StoredPiece(const std::uint8_t* Data, std::size_t Size, bool Final, TDeflateBytes& Out) {
    constexpr std::size_t kMax = 65535;
    std::size_t Blocks = std::max<std::size_t>(1, (Size + kMax - 1) / kMax);
    std::uint8_t* P = Extend(Out, Size + 5 * Blocks);
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t Len = std::min(kMax, Size - b * kMax);
        *P++ = (Final && b + 1 == Blocks) ? 1 : 0;
        P[0] = std::uint8_t(Len);
        P[1] = std::uint8_t(Len >> 8);
        P[2] = std::uint8_t(~Len);
        P[3] = std::uint8_t(~Len >> 8);
        P += 4;
        if (Len) std::memcpy(P, Data + b * kMax, Len);
        P += Len;
    }
}

// libdeflate ends every stream with a final block. A piece that others follow has that block's
// first bit cleared and an empty stored block appended, which ends it on a byte boundary as
// zlib's sync flush does. Where the last block starts is found by inflating the piece.
void MakeNotFinal(TDeflateBytes& Out, std::size_t Start) {
    z_stream S{};
    if (inflateInit2(&S, -15) != Z_OK) throw std::bad_alloc();
    struct TScratch {
        TDeflateBytes fBytes = TDeflateBytes(kWindow * 2);
    };
    TDeflateBytes& tScratch = PerThread<TScratch>().Get().fBytes;
    S.next_in = Out.data() + Start;
    const std::size_t Size = Out.size() - Start;
    S.avail_in = uInt(Size);
    std::size_t LastBlockBit = 0;
    int Unused = 0;  // the bits of the last byte after the end of the last block
    int Ret = Z_OK;
    while (Ret == Z_OK) {
        S.next_out = tScratch.data();
        S.avail_out = uInt(tScratch.size());
        Ret = inflate(&S, Z_BLOCK);
        // data_type: the bits inflate holds that it has not used (in its low six bits, more
        // than a byte's when it read ahead), 64 once in the last block, 128 at the end of one.
        const int Bits = S.data_type & 63;
        if ((S.data_type & 128) && !(S.data_type & 64)) LastBlockBit = std::size_t(S.total_in) * 8 - std::size_t(Bits);
        if ((S.data_type & 128) && (S.data_type & 64)) Unused = Bits;
    }
    inflateEnd(&S);
    if (Ret != Z_STREAM_END) throw std::bad_alloc();  // a stream of our own that does not inflate
    Out[Start + LastBlockBit / 8] &= std::uint8_t(~(1u << (LastBlockBit % 8)));
    // The stored block's three header bits fit in the last byte's padding, or take one more.
    static constexpr std::uint8_t kTail[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    const std::size_t From = Unused >= 3 ? 1 : 0;
    Out.insert(Out.end(), kTail + From, kTail + sizeof kTail);
}

void LibdeflatePiece(int Level, const std::uint8_t* Data, std::size_t Size, bool Final, TDeflateBytes& Out) {
    libdeflate_compressor* C = Compressors().Get(Level);
    const std::size_t Start = Out.size();
    const std::size_t Bound = libdeflate_deflate_compress_bound(C, Size);
    std::uint8_t* P = Extend(Out, Bound);
    const std::size_t Made = libdeflate_deflate_compress(C, Data, Size, P, Bound);
    if (Made == 0) throw std::bad_alloc();
    Out.resize(Start + Made);
    if (!Final) MakeNotFinal(Out, Start);
}

void ZlibPiece(int Level, const std::uint8_t* Dict, std::size_t DictSize, const std::uint8_t* Data, std::size_t Size,
               bool Final, TDeflateBytes& Out) {
    z_stream S{};
    if (deflateInit2(&S, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    if (DictSize) deflateSetDictionary(&S, Dict, uInt(DictSize));
    const std::size_t Start = Out.size();
    const std::size_t Bound = deflateBound(&S, uLong(Size)) + 16;
    S.next_in = const_cast<Bytef*>(Data);
    S.avail_in = uInt(Size);
    S.next_out = Extend(Out, Bound);
    S.avail_out = uInt(Bound);
    const int Ret = deflate(&S, Final ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t Made = Bound - S.avail_out;
    deflateEnd(&S);
    if (Ret != (Final ? Z_STREAM_END : Z_OK)) throw std::bad_alloc();
    Out.resize(Start + Made);
}

#ifdef IE_HAVE_ISAL
struct TIgzipBuffers {
    std::unique_ptr<isal_zstream> fStream = std::make_unique<isal_zstream>();
    TDeflateBytes fLevelBuf;
};


void IgzipPiece(int Level, const std::uint8_t* Dict, std::size_t DictSize, const std::uint8_t* Data, std::size_t Size,
                bool Final, TDeflateBytes& Out) {
    // The small buffers: as fast on frames as the large ones, and on the benchmark GIFs no larger.
    static constexpr std::size_t kLevelBuf[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_SMALL, ISAL_DEF_LVL2_SMALL,
                                                ISAL_DEF_LVL3_SMALL};
    // The match history starts clear: what an earlier frame of this thread left in it would
    // change the bytes.
    TIgzipBuffers& tIgzip = PerThread<TIgzipBuffers>().Get();
    isal_zstream& S = *tIgzip.fStream;
    isal_deflate_init(&S);
    tIgzip.fLevelBuf.assign(kLevelBuf[Level], 0);
    S.level = std::uint32_t(Level);
    S.level_buf = tIgzip.fLevelBuf.data();
    S.level_buf_size = std::uint32_t(kLevelBuf[Level]);
    S.flush = Final ? NO_FLUSH : SYNC_FLUSH;
    S.end_of_stream = Final ? 1 : 0;
    if (DictSize && isal_deflate_set_dict(&S, const_cast<std::uint8_t*>(Dict), std::uint32_t(DictSize)) != COMP_OK)
        throw std::bad_alloc();
    const std::size_t Start = Out.size();
    const std::size_t Bound = Size + Size / 8 + 1024;
    S.next_in = const_cast<std::uint8_t*>(Data);
    S.avail_in = std::uint32_t(Size);
    S.next_out = Extend(Out, Bound);
    S.avail_out = std::uint32_t(Bound);
    if (isal_deflate(&S) != COMP_OK || S.avail_in != 0) throw std::bad_alloc();
    if (Final && S.internal_state.state != ZSTATE_END) throw std::bad_alloc();
    Out.resize(Start + (Bound - S.avail_out));
}
#endif

}  // namespace

bool HasIgzip() {
#ifdef IE_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

// Measured by bench/deflate_table over the image data of the benchmark GIFs' frames (the README's
// "Deflate level"), against zlib's level 5 that wrote them before: igzip's level 0 deflates in
// under a tenth of its time at 1.5 to 1.7 times its bytes, igzip's level 1 in a tenth to a sixth
// at 1.23 to 1.34 times; libdeflate's level 1 takes 0.36 to 0.39 of the time at 1.08 to 1.27
// times the bytes, its level 3 0.54 at 1.02 to 1.16, its level 6 (the default) 0.70 at 0.88 to
// 0.99, 7 0.85 at 0.81 to 0.98, 8 1.2 to 1.6 at 0.79 to 0.87, 9 a little smaller and slower, and
// 12, the smallest, 0.72 to 0.79 of the bytes in 25 to 44 times the time (10 and 11 are larger
// than 9 on some frames). Without igzip the fastest levels are libdeflate's first four.
TDeflateMethod DeflateMethodOf(int Level) {
    if (Level <= 0) return {idlStored, 0};
    if (HasIgzip() && Level <= 2) return {idlIgzip, Level - 1};
    static constexpr int kWithIgzip[] = {0, 0, 0, 1, 3, 6, 7, 8, 9, 12};
    static constexpr int kWithout[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 12};
    const int i = std::min(Level, 9);
    return {idlLibdeflate, HasIgzip() ? kWithIgzip[i] : kWithout[i]};
}

void DeflatePiece(TDeflateMethod Method, const std::uint8_t* Dict, std::size_t DictSize, const std::uint8_t* Data,
                  std::size_t Size, bool Final, TDeflateBytes& Out) {
    switch (Method.Library) {
        case idlStored: StoredPiece(Data, Size, Final, Out); return;
        case idlZlib: ZlibPiece(Method.Level, Dict, DictSize, Data, Size, Final, Out); return;
#ifdef IE_HAVE_ISAL
        case idlIgzip:
            // igzip's bytes of a short input differ now and then from run to run (rows of a 2 x 2
            // frame: about one run in thirty), where the same input must give the same file:
            // libdeflate's fastest level takes such inputs.
            if (Size >= kIgzipLeast) {
                IgzipPiece(Method.Level, Dict, DictSize, Data, Size, Final, Out);
                return;
            }
            LibdeflatePiece(1, Data, Size, Final, Out);
            return;
#endif
        default: LibdeflatePiece(std::clamp(Method.Level, 1, 12), Data, Size, Final, Out); return;
    }
}

std::uint32_t ImageAdler32(std::uint32_t Adler, const std::uint8_t* Data, std::size_t Size) {
    return libdeflate_adler32(Adler, Data, Size);
}

std::uint32_t CombineAdler32(std::uint32_t A, std::uint32_t B, std::size_t SizeB) {
    return std::uint32_t(adler32_combine64(A, B, z_off64_t(SizeB)));
}

void ZlibHeader(int Level, std::uint8_t Out[2]) {
    // The level class zlib itself writes: 0 for levels 0 and 1, 1 up to 5, 2 for 6, 3 above.
    const int Class = Level <= 1 ? 0 : Level <= 5 ? 1 : Level == 6 ? 2 : 3;
    Out[0] = 0x78;
    Out[1] = std::uint8_t(Class << 6);
    Out[1] = std::uint8_t(Out[1] + (31 - (Out[0] * 256 + Out[1]) % 31) % 31);
}

TPieceCut::TPieceCut(int H, std::size_t Bytes) : Height(H), RowBytes(Bytes) {
    const std::size_t Total = std::size_t(std::max(H, 0)) * Bytes;
    const std::size_t Rows = kPieceBytes / std::max<std::size_t>(Bytes, 1);
    RowsPerPiece = Total <= kWholeBytes ? std::max(H, 1) : int(std::max<std::size_t>(Rows, 1));
}

int TPieceCut::EndRow(int Piece) const { return std::min(Height, (Piece + 1) * RowsPerPiece); }

namespace {

// What the pieces of one image share: the thread that writes the image and the tasks that help
// it. A piece is claimed under the lock, and the writer returns only when no claimed piece is
// still being made, so a task that starts later finds nothing to do and never reads the rows.
struct TPieceWork {
    TPieceCut fCut;
    TDeflateMethod fMethod;
    TRowMaker fRows;
    std::mutex fMutex;
    std::condition_variable fDone;
    int fNext = 0;
    int fBusy = 0;
    bool fClosed = false;
    bool fFailed = false;
    struct TPiece {
        TDeflateBytes Bytes;
        std::uint32_t Adler = 1;
        bool Done = false;
    };
    std::vector<TPiece> fPieces;

    TPieceWork(const TPieceCut& C, TDeflateMethod M, const TRowMaker& R) : fCut(C), fMethod(M), fRows(R) {
        fPieces.resize(std::size_t(fCut.Pieces()));
    }
    bool Claim(int& Piece);
    void Make(int Piece);
    void WorkAll();
};

bool TPieceWork::Claim(int& Piece) {
    std::lock_guard<std::mutex> Lock(fMutex);
    if (fClosed || fFailed || fNext >= int(fPieces.size())) return false;
    Piece = fNext++;
    ++fBusy;
    return true;
}

// Makes piece P: its rows, with the window before them when the method can be primed with it,
// deflated in buffers the thread keeps; the piece keeps a copy of just its bytes.
void TPieceWork::Make(int P) {
    struct TPieceBuffers {
        TDeflateBytes fRaw, fOut;
    };
    const bool Primed = fMethod.Library == idlZlib || fMethod.Library == idlIgzip;
    const int Y0 = fCut.FirstRow(P), Y1 = fCut.EndRow(P);
    const int DictRows = P > 0 && Primed ? std::min<int>(Y0, int((kWindow + fCut.RowBytes - 1) / fCut.RowBytes)) : 0;
    const std::size_t DictBytes = std::min(kWindow, std::size_t(DictRows) * fCut.RowBytes);
    TDeflateBytes Out;
    std::uint32_t Adler = 1;
    bool Ok = true;
    TPieceBuffers* Buffers = nullptr;
    // Whatever fails here fails the piece, never the count of pieces being made: the writer
    // waits for that count to reach zero before its rows go.
    try {
        Buffers = &PerThread<TPieceBuffers>().Get();
        std::uint8_t* Rows0 = RowBuffer(Buffers->fRaw, std::size_t(Y1 - Y0 + DictRows) * fCut.RowBytes);
        fRows(Y0 - DictRows, Y1, Rows0);
        const std::uint8_t* Data = Rows0 + std::size_t(DictRows) * fCut.RowBytes;
        const std::size_t Size = std::size_t(Y1 - Y0) * fCut.RowBytes;
        Buffers->fOut.clear();
        DeflatePiece(fMethod, Data - DictBytes, DictBytes, Data, Size, P + 1 == int(fPieces.size()), Buffers->fOut);
        Out.assign(Buffers->fOut.begin(), Buffers->fOut.end());
        Adler = ImageAdler32(1, Data, Size);
    } catch (...) {
        Ok = false;
    }
    // Buffers for a few pieces are kept for the thread's next frame; larger ones are given back.
    if (Buffers)
        for (TDeflateBytes* B : {&Buffers->fRaw, &Buffers->fOut})
            if (B->capacity() > 4 * TPieceCut::kPieceBytes) TDeflateBytes().swap(*B);
    std::lock_guard<std::mutex> Lock(fMutex);
    --fBusy;
    if (!Ok) fFailed = true;
    fPieces[std::size_t(P)].Bytes = std::move(Out);
    fPieces[std::size_t(P)].Adler = Adler;
    fPieces[std::size_t(P)].Done = Ok;
    fDone.notify_all();
}

void TPieceWork::WorkAll() {
    int P = 0;
    while (Claim(P)) Make(P);
}

// Closes the pieces to other threads and waits for those they are making: on every way out of
// JoinPieces, so that no thread reads the rows once the writer has returned.
struct TPiecesClosed {
    TPieceWork& W;
    ~TPiecesClosed() {
        std::unique_lock<std::mutex> Lock(W.fMutex);
        W.fClosed = true;
        W.fDone.wait(Lock, [&] { return W.fBusy == 0; });
    }
};

// Hands over the pieces in order as they are done, making pieces itself while the next one is
// not; at the end (or at a stop) waits for the pieces others are still making.
bool JoinPieces(TPieceWork& W, int Level, const TStreamSink& Sink, const TRowsDone& Done, const bool* Stop) {
    const TPiecesClosed Closed{W};
    std::uint8_t Head[2];
    ZlibHeader(Level, Head);
    bool Going = Sink(Head, 2);
    std::uint32_t Adler = 1;
    const int N = int(W.fPieces.size());
    for (int k = 0; k < N && Going; ++k) {
        std::unique_lock<std::mutex> Lock(W.fMutex);
        while (!W.fPieces[std::size_t(k)].Done && !W.fFailed) {
            int P = 0;
            if (W.fNext < N) {
                P = W.fNext++;
                ++W.fBusy;
                Lock.unlock();
                W.Make(P);
                Lock.lock();
            } else {
                W.fDone.wait(Lock);
            }
        }
        if (W.fFailed) break;
        TDeflateBytes Bytes = std::move(W.fPieces[std::size_t(k)].Bytes);
        const std::uint32_t PieceAdler = W.fPieces[std::size_t(k)].Adler;
        Lock.unlock();
        const std::size_t PieceSize = std::size_t(W.fCut.EndRow(k) - W.fCut.FirstRow(k)) * W.fCut.RowBytes;
        Adler = k == 0 ? PieceAdler : CombineAdler32(Adler, PieceAdler, PieceSize);
        Going = Sink(Bytes.data(), Bytes.size());
        if (Going) Done(W.fCut.EndRow(k));
        if (Stop && *Stop) Going = false;
    }
    {
        std::unique_lock<std::mutex> Lock(W.fMutex);
        W.fClosed = true;
        W.fDone.wait(Lock, [&] { return W.fBusy == 0; });
        if (W.fFailed) throw std::bad_alloc();
    }
    if (!Going) return false;
    const std::uint8_t Tail[4] = {std::uint8_t(Adler >> 24), std::uint8_t(Adler >> 16), std::uint8_t(Adler >> 8),
                                  std::uint8_t(Adler)};
    return Sink(Tail, 4);
}

}  // namespace

namespace {

// An image of one piece, on the caller's thread, in buffers the thread keeps for its next one.
// libdeflate codes a small image in up to half as many bytes again as zlib did (measured over
// the conformance suite's frames: 108 of 112 frames that grew had at most 4 KiB of rows, the
// other four 40 KB, by 8 %): below 16 KiB of rows zlib deflates it too, a small cost on such a
// frame, and the smaller stream is kept.
bool DeflateWhole(const TPieceCut& Cut, TDeflateMethod Method, int Level, const TRowMaker& Rows,
                  const TStreamSink& Sink, const TRowsDone& Done) {
    constexpr std::size_t kSmallBytes = 16 * 1024;
    struct TWholeBuffers {
        TDeflateBytes fRaw, fOut, fZlib;
    };
    TWholeBuffers& Buffers = PerThread<TWholeBuffers>().Get();
    TDeflateBytes &tRaw = Buffers.fRaw, &tOut = Buffers.fOut, &tZlib = Buffers.fZlib;
    const std::size_t Size = std::size_t(Cut.Height) * Cut.RowBytes;
    const std::uint8_t* Raw = RowBuffer(tRaw, Size);
    Rows(0, Cut.Height, tRaw.data() + kSlack);
    tOut.resize(2);
    ZlibHeader(Level, tOut.data());
    DeflatePiece(Method, nullptr, 0, Raw, Size, true, tOut);
    if (Size < kSmallBytes && Method.Library != idlStored) {
        tZlib.resize(2);
        ZlibHeader(Level, tZlib.data());
        DeflatePiece({idlZlib, std::clamp(Level, 1, 9)}, nullptr, 0, Raw, Size, true, tZlib);
        if (tZlib.size() < tOut.size()) tOut.swap(tZlib);
    }
    const std::uint32_t Adler = ImageAdler32(1, Raw, Size);
    const std::uint8_t Tail[4] = {std::uint8_t(Adler >> 24), std::uint8_t(Adler >> 16), std::uint8_t(Adler >> 8),
                                  std::uint8_t(Adler)};
    tOut.insert(tOut.end(), Tail, Tail + 4);
    const bool Going = Sink(tOut.data(), tOut.size());
    if (Going) Done(Cut.Height);
    for (TDeflateBytes* B : {&tRaw, &tOut, &tZlib})
        if (B->capacity() > 2 * TPieceCut::kWholeBytes) TDeflateBytes().swap(*B);
    return Going;
}

}  // namespace

bool DeflateImage(const TPieceCut& Cut, TDeflateMethod Method, int Level, const TRowMaker& Rows, bool ThreadSafe,
                  TTaskRunner* Runner, const TStreamSink& Sink, const TRowsDone& Done, const bool* Stop) {
    // libdeflate misses much of what a row has in common with the one above it once rows are
    // long (bench/deflate_table: 4096 x 4096 frames, rows of 16 KiB, take 1.19 times zlib's bytes
    // at its level 6, 1.03 at level 4; rows of 5 KiB 0.99): zlib deflates such rows at the level.
    constexpr std::size_t kLongRow = 8 * 1024;
    if (Method.Library == idlLibdeflate && Cut.RowBytes > kLongRow) Method = {idlZlib, std::clamp(Level, 1, 9)};
    if (Cut.Pieces() == 1) return DeflateWhole(Cut, Method, Level, Rows, Sink, Done);
    auto W = std::make_shared<TPieceWork>(Cut, Method, Rows);
    const int N = Cut.Pieces();
    if (Runner && ThreadSafe && N > 1) {
        const int Helpers = std::min(N - 1, Runner->Threads() - 1);
        // A helper that cannot be had leaves its pieces to the others and to this thread; the
        // pieces are joined (and waited for) whatever happens here.
        try {
            for (int i = 0; i < Helpers; ++i)
                if (!Runner->Run([W] { W->WorkAll(); })) break;
        } catch (...) {
        }
    }
    return JoinPieces(*W, Level, Sink, Done, Stop);
}
