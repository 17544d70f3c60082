#pragma once
// Process-wide settings of the imaging layer. Written at start-up (and by tests),
// only read while images are being processed.
#include <cstdint>
#include <string>

class TStream;

/// Decodes the LZW raster of one GIF image into Width x Height index bytes.
/// Success leaves the stream after the data's block terminator; failure puts it back where it was.
using TGIFLZWDecompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData);
/// Placeholder for the GIF encoder hook; nothing here writes GIF.
using TGIFLZWCompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced, const std::uint8_t* FData, int BitsPerPixel);

/// The limit the system sets on the process's memory (getrlimit): the address-space limit
/// (RLIMIT_AS, as containers and batch schedulers set it) or the data-size limit (RLIMIT_DATA),
/// whichever leaves less room.
struct TIEMemoryLimit {
    std::int64_t Bytes = 0;  ///< the limit; 0: neither limit is set
    std::int64_t Room = 0;   ///< what it left when it was read: the limit less what the process had taken
    const char* Name = "";   ///< "an address-space limit" or "a data-size limit"
};

class TIEGlobalSettings {
public:
    TIEGlobalSettings();

    int DefaultDPIX = 300;
    int DefaultDPIY = 300;
    int RedToGrayCoef = 21;
    int GreenToGrayCoef = 71;
    int BlueToGrayCoef = 8;
    TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
    TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;
    /// Byte size above which rows would go to a file mapping; -1: unset (see TIEBitmap::MinFileSize).
    std::int64_t DefMinFileSize = -1;
    bool AutoFragmentBitmap = true;
    bool AutoLocateOnDisk = true;
    /// Largest pixel block (bytes) one bitmap may reserve, and what a split's pictures take
    /// together. Linux over-commits memory, so a huge request would "succeed" and kill the
    /// process later; beyond this Allocate fails instead. Default: one eighth of the physical
    /// memory, or half of what a memory limit leaves when that is less (see FollowMemoryLimit).
    std::int64_t MaxBitmapBytes = 0;
    /// The process's memory limit as FollowMemoryLimit last read it.
    TIEMemoryLimit MemoryLimit;

    /// Reads the process's memory limits again (the constructor does it once) and sets
    /// MaxBitmapBytes to the default, or to half of the room a limit leaves when that is less:
    /// the other half is for the threads' stacks, the encoders' state and the allocator. Under a
    /// limit the allocator is also kept from reserving address space per thread (glibc's arenas
    /// reserve 64 MiB each). Call before threads start.
    void FollowMemoryLimit();

    /// What the memory limit leaves beside the pictures' budget and the libraries' room, for
    /// the threads (0 at least); -1 when no limit is set.
    std::int64_t RoomBesidePictures() const;

    /// Total physical memory in bytes (0 when unknown).
    static std::int64_t PhysicalMemory();

private:
    std::int64_t fLibraryRoom = 0;  // what the limit keeps for the libraries and the allocator
};

/// The one settings object of the process.
TIEGlobalSettings& IEGlobalSettings();

/// How many times on this thread memory could not be had (a picture's storage, or any request
/// of operator new, counted from the settings' first use on): a load that stopped tells a
/// shortage of memory from damage by it.
std::uint64_t IEStorageShortfalls();
/// Counts one (on this thread).
void IENoteStorageShortfall();

/// "the memory allowed (N MiB)", N the budget MaxBitmapBytes, with the limit it lies within
/// when one is set: "the memory allowed (N MiB, within an address-space limit of M MiB)".
std::string IEMemoryAllowedText();
