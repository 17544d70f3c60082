#pragma once
// What a GIF file says of itself and of each of its images, read in one pass without decoding
// any image: for the front ends that describe a GIF (its frames.json, a preview) and for the
// split's count of frames.
#include <cstdint>
#include <string>
#include <vector>

#include "image/IEColor.h"
#include "platform/Stream.h"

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
    bool HasBackground = false;  ///< a global colour table gives the background colour
    TRGB Background{};
    std::vector<std::string> Comments;
    std::vector<TGifImageInfo> Images;
};


/// The file-level and per-image parameters of the GIF at the stream's position; empty when it is
/// not a GIF. Without KeepComments the comment blocks are passed over unread (Comments stays
/// empty), so that a huge comment costs no memory.
TGifInfo ReadGifInfo(TStream& Stream, bool KeepComments = true);

/// The image descriptors of the GIF at the stream's position, counted without decoding and
/// without keeping comments; -1 when it is not a GIF. MetTrailer (may be null) tells whether
/// the count ended at the trailer rather than at the end of the data.
int CountGifImages(TStream& Stream, bool* MetTrailer = nullptr);

/// The storage a composed load of a W x H canvas takes (the canvas with its alpha channel, the
/// copy handed over and, WithSaved, the copy kept for restoring): for callers that plan memory.
std::int64_t GifComposedLoadBytes(int W, int H, bool WithSaved);
