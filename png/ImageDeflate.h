#pragma once
// The image data of a PNG file: its filtered rows deflated into one zlib stream, by the library
// and level a compression level stands for, in pieces on idle threads when the image is large.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

class TTaskRunner;

enum TDeflateLibrary {
    idlStored,      ///< stored blocks: no compression
    idlLibdeflate,  ///< libdeflate, levels 1 to 12
    idlIgzip,       ///< ISA-L's igzip, levels 0 to 3 (x86-64 builds that found it)
    idlZlib,        ///< zlib, levels 1 to 9
};

struct TDeflateMethod {
    TDeflateLibrary Library = idlLibdeflate;
    int Level = 6;
    bool operator==(const TDeflateMethod&) const = default;
};

/// Bytes that a resize leaves as they are rather than zeroing them (a stream's room is written
/// over before it is read), on 64-byte boundaries: igzip's bytes depend on where its buffers
/// lie, so they lie alike in every run.
template <class T>
struct TNoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TNoInitAllocator<U>;
    };
    TNoInitAllocator() = default;
    template <class U>
    TNoInitAllocator(const TNoInitAllocator<U>&) {}
    T* allocate(std::size_t N) { return static_cast<T*>(::operator new(N * sizeof(T), std::align_val_t(64))); }
    void deallocate(T* P, std::size_t) { ::operator delete(P, std::align_val_t(64)); }
    template <class U>
    void construct(U* P) {
        ::new (static_cast<void*>(P)) U;
    }
    template <class U, class... A>
    void construct(U* P, A&&... Args) {
        ::new (static_cast<void*>(P)) U(std::forward<A>(Args)...);
    }
};
using TDeflateBytes = std::vector<std::uint8_t, TNoInitAllocator<std::uint8_t>>;

/// True when this build deflates with igzip.
bool HasIgzip();
/// The method of compression level Level (0 to 9).
TDeflateMethod DeflateMethodOf(int Level);

/// Deflates Size bytes as raw deflate into Out (appended). Dict holds the DictSize bytes just
/// before Data (at most 32 KiB; used by igzip and zlib, which can be primed with it). A piece
/// that is not Final ends on a byte boundary with a block that is not the last, so that the next
/// piece's bytes may follow it.
void DeflatePiece(TDeflateMethod Method, const std::uint8_t* Dict, std::size_t DictSize, const std::uint8_t* Data,
                  std::size_t Size, bool Final, TDeflateBytes& Out);

/// The Adler-32 of Size bytes, continuing Adler (1 to start).
std::uint32_t ImageAdler32(std::uint32_t Adler, const std::uint8_t* Data, std::size_t Size);
/// The Adler-32 of A's bytes followed by SizeB bytes whose own Adler-32 is B.
std::uint32_t CombineAdler32(std::uint32_t A, std::uint32_t B, std::size_t SizeB);

/// The two bytes of a zlib stream's header for a compression level.
void ZlibHeader(int Level, std::uint8_t Out[2]);

/// How the rows of an image are cut: pieces of whole rows, the same for any number of threads.
/// An image of at most kWholeBytes of row data is one piece.
struct TPieceCut {
    static constexpr std::size_t kWholeBytes = std::size_t(8) << 20;
    static constexpr std::size_t kPieceBytes = std::size_t(2) << 20;
    int Height = 0;
    std::size_t RowBytes = 0;  ///< with the filter byte
    int RowsPerPiece = 0;

    TPieceCut(int Height, std::size_t RowBytes);
    int Pieces() const { return Height > 0 ? (Height + RowsPerPiece - 1) / RowsPerPiece : 0; }
    int FirstRow(int Piece) const { return Piece * RowsPerPiece; }
    int EndRow(int Piece) const;
};

/// Writes rows Y0 to Y1 - 1 of the image, each its filter byte and its bytes, to Out. Called on
/// several threads at once when ThreadSafe.
using TRowMaker = std::function<void(int Y0, int Y1, std::uint8_t* Out)>;
/// Takes the stream's bytes in order; false stops the stream.
using TStreamSink = std::function<bool(const std::uint8_t* Bytes, std::size_t Size)>;
/// Called on the caller's thread when the rows before Row are deflated and handed on.
using TRowsDone = std::function<void(int Row)>;

/// Deflates the image's rows into one zlib stream handed to Sink, piece by piece, and calls
/// Done after each. Pieces go to Runner's threads as well (when Runner and ThreadSafe) and are
/// joined in order; the bytes are the same with or without it. False when Sink or Done stopped
/// the stream (Done stops it by setting *Stop). Returns only when no other thread makes rows.
/// Throws std::bad_alloc.
bool DeflateImage(const TPieceCut& Cut, TDeflateMethod Method, int Level, const TRowMaker& Rows, bool ThreadSafe,
                  TTaskRunner* Runner, const TStreamSink& Sink, const TRowsDone& Done, const bool* Stop);
