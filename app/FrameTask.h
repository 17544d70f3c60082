#pragma once
// One frame file to write: what a GIF's thread hands to the encoder pool (or writes itself), and
// the write itself. A task is filled on the GIF's thread, written on an encoder thread or on the
// GIF's thread, and read back on the GIF's thread; the pool's lock orders these hand-overs.
#include <cstdint>
#include <memory>
#include <string>

#include "app/SafeSave.h"
#include "image/IEBitmap.h"
#include "io/ImageIO.h"

class TFrameBatch;

class TSplitWatch;

struct TFrameTask {
    int Index = 0;
    std::shared_ptr<const TSafeFolder> Folder;  ///< the GIF's output folder
    std::string Name;                   ///< the frame file's name in it
    std::string Path;                   ///< the same as a path, for messages
    std::unique_ptr<TIEBitmap> Bitmap;  ///< null: write from the worker image itself
    TIOWriteSettings Settings;          ///< the writer's settings, with Bitmap
    std::int64_t Bytes = 0;             ///< storage of Bitmap with its alpha channel
    std::string Failure;                ///< "" when written (or OutOfMemory)
    bool OutOfMemory = false;           ///< the write failed for want of memory (told by the GIF's thread)
    bool Done = false;                  ///< written or failed; under the pool's lock
    TFrameBatch* Batch = nullptr;       ///< the GIF's frames it belongs to
    /// Told of the file as it lands, from the thread that wrote it (null: none), with the GIF's
    /// place in the queue.
    TSplitWatch* Watch = nullptr;
    std::size_t Gif = 0;
};

/// Writes Task's frame file from IO's bitmap, with the black background removed first when
/// RemoveBlack (in place: IO's bitmap is the frame's own copy, or the worker image that is
/// cleared before the next load). The file is written through the output folder's descriptor.
/// Never throws: a failure is left in Task. Each call has its own IO, so calls may run on
/// several threads at once.
void WriteFrame(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack);
/// The same for a task that carries its own copy of the frame and the writer's settings: IO is
/// pointed at the copy and takes the settings whole for the write, and is left pointing at its
/// own bitmap.
void WriteFrameCopy(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack);

/// The storage of a bitmap with its alpha channel.
std::int64_t StorageOf(const TIEBitmap& Bitmap);
/// Source's pixels and alpha channel in a bitmap in memory, handed over without a copy; Source
/// is left empty. Throws std::bad_alloc (Source untouched) when the bitmap cannot be had.
std::unique_ptr<TIEBitmap> HandOver(TIEBitmap& Source);
