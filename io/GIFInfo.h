#pragma once
// What a GIF file says of itself and of each of its images, read in one pass without decoding
// any image: for the front ends that describe a GIF (its frames.json, a preview) and for the
// split's count of frames.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/IEColor.h"
#include "platform/Stream.h"

class TStopToken;

/// What the GIF reader reports of one image.
struct TGifImageInfo {
    int DelayMs = 0;
    int Disposal = 0;  ///< the graphic control's disposal method, 0 to 7
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TransparentIndex = -1;  ///< -1: no transparent colour
    bool Interlaced = false;
    bool LocalColorTable = false;
};

/// What the GIF reader reports of a whole file, read in one pass without decoding any image.
struct TGifInfo {
    std::string Version;
    int ScreenWidth = 0, ScreenHeight = 0;
    int LoopCount = -1;  ///< -1: no looping extension; 0: forever
    /// The global colour table holds the background colour's index (false without a table, or
    /// when the index lies beyond its entries).
    bool HasBackground = false;
    TRGB Background{};
    /// The comment blocks' texts in file order: each block's sub-blocks joined, every byte kept
    /// (zero bytes and empty blocks too), within the caps below.
    std::vector<std::string> Comments;
    std::int64_t CommentCount = 0;   ///< the comment blocks the file holds, kept or not
    bool CommentsTruncated = false;  ///< a comment was cut at kGifInfoCommentBytes, or left out
    std::vector<TGifImageInfo> Images;
    /// The scan read the whole file (to its trailer or its end); false when it had to stop
    /// early (memory that could not be had): Images and Comments then end where it stopped.
    bool Complete = false;
    /// The scan stopped on purpose after the images asked for (see ReadGifInfo): the file's
    /// later images, comments and looping extensions were not read.
    bool Partial = false;
};

/// Each comment keeps at most this many bytes of its text ...
constexpr std::size_t kGifInfoCommentBytes = 65536;
/// ... the comments kept hold at most this many bytes together, and are at most this many.
constexpr std::size_t kGifInfoAllCommentBytes = std::size_t(1) << 20;
constexpr std::size_t kGifInfoComments = 10000;

/// For tests: called before each image's description is kept by ReadGifInfo, with its index;
/// an exception it throws (std::bad_alloc) stops the scan as memory that cannot be had does.
void SetGifInfoImageHook(std::function<void(int Index)> Hook);


/// The file-level and per-image parameters of the GIF at the stream's position; empty when it is
/// not a GIF. Without KeepComments the comment blocks are passed over unread (Comments stays
/// empty), so that a huge comment costs no memory.
/// With Images >= 0 the scan reads no further than the data of image Images - 1: Partial
/// tells that it stopped there with more of the file unread, and Complete stays true.
/// Stop (null: the process's) ends the scan early.
TGifInfo ReadGifInfo(TStream& Stream, bool KeepComments = true, int Images = -1, const TStopToken* Stop = nullptr);

/// The image descriptors of the GIF at the stream's position, counted without decoding and
/// without keeping comments; -1 when it is not a GIF. MetTrailer (may be null) tells whether
/// the count ended at the trailer rather than at the end of the data.
/// Stop (null: the process's) ends the count early.
int CountGifImages(TStream& Stream, bool* MetTrailer = nullptr, const TStopToken* Stop = nullptr);

/// The count of CountGifImages, made no further than image Last (from 0).
struct TGifImageCount {
    int Images = -1;          ///< -1: not a GIF
    /// False when the count stopped at image Last with more of the file unread: the GIF holds
    /// at least Images (Last + 1) images, and for Last 0 a second image follows.
    bool Known = true;
    bool MetTrailer = false;  ///< with Known: the count ended at the trailer
};
/// Reads the file up to the end of image Last's data; for Last 0 on to the descriptor of the
/// image after it, which tells whether the GIF is an animation.
TGifImageCount CountGifImagesUpTo(TStream& Stream, int Last, const TStopToken* Stop = nullptr);

/// The storage a composed load of a W x H canvas takes (the canvas with its alpha channel, the
/// copy handed over and, WithSaved, the copy kept for restoring): for callers that plan memory.
std::int64_t GifComposedLoadBytes(int W, int H, bool WithSaved);
