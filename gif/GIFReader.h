#pragma once
// The GIF reader: scans a whole GIF file and decodes the one image that GIF_ImageIndex selects.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFLZW.h"
#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"
#include "platform/StopToken.h"

/// Reads the GIF that starts at the stream's position. NumImages receives the number of image
/// descriptors met. The image at Params.GIF_ImageIndex() is decoded into Bitmap at its own size,
/// with Mask receiving its transparency (null when no pixel is transparent). Preview reads the
/// parameters only. Unreadable data sets *Progress.Aborting; nothing is thrown.
void ReadGIFStream(TStream& Stream, TIEBitmap& Bitmap, int& NumImages, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview, std::unique_ptr<TIEMask>& Mask, bool NoMask);

// Image by image: the pieces ReadGIFStream is made of, for callers that want every image of a
// file in one pass. ReadGIFHeader once, then ReadGIFNextImage until it returns something other
// than gifImageRead. Image j then gets the same bitmap, mask and image parameters as from
// ReadGIFStream with GIF_ImageIndex j, decoded once. Comments accumulate in Params as they are
// met; the image count is left to the caller (State.ImageCounter).

/// The comment blocks a scan meets, whole: each block's sub-blocks joined, every byte kept (zero
/// bytes, and empty blocks too), in file order. Memory stays bounded whatever the file holds:
/// a block's text is kept up to MaxBytesEach bytes, and blocks are kept while the texts kept
/// stay within MaxBytesAll bytes and MaxCount blocks; Truncated tells that something was cut.
struct TGIFCommentBlocks {
    std::size_t MaxBytesEach = 65536;
    std::size_t MaxBytesAll = std::size_t(1) << 20;
    std::size_t MaxCount = 10000;
    std::vector<std::string> Texts;  ///< the blocks kept, each cut to MaxBytesEach bytes
    std::int64_t Count = 0;          ///< the blocks met, kept or not
    std::size_t BytesKept = 0;
    bool Truncated = false;          ///< a block was cut, or left out
};

/// What a scan carries from one image to the next.
struct TGIFScanState {
    std::int64_t StreamSize = 0;     ///< read once, by ReadGIFHeader
    std::int64_t ScanPos = 0;        ///< where the search for the next image starts
    bool Ended = false;              ///< that search has met the trailer (or the stream's end)
    bool MetTrailer = false;         ///< a scan of this state has met a trailer byte
    int ScreenTableBits = 0;         ///< size bits n of the screen descriptor: 2^(n+1) entries
    bool HasGlobalTable = false;
    int BackgroundIndex = 0;         ///< the screen descriptor's background colour index
    TRGB GlobalTable[256] = {};      ///< in TRGB order; entries the file does not give are black
    /// The graphic control data waiting for the next image: packed byte, delay (little-endian),
    /// transparent index. Zero when no extension came since the previous image.
    std::uint8_t GraphicControl[4] = {};
    int ImageCounter = 0;            ///< image descriptors met so far
    std::int64_t ImageDataPos = 0;   ///< where the data of the last image skimmed (read with Preview) starts
    int LoopCount = -1;              ///< the last looping extension's repeat count; -1: none met
    std::int64_t ImageEnd = 0;       ///< where the data of the last image read ended
    /// The comments that the search for the last image met (between the image before and it,
    /// or the end), as a read that selects it meets them; with Params.GIF_KeepComments only.
    std::vector<std::string> SearchComments;
    /// Set after ReadGIFHeader: ReadGIFNextImage adds every comment block to it once, as the
    /// search for the images after it meets them (whatever GIF_KeepComments says).
    TGIFCommentBlocks* Blocks = nullptr;
    /// The stop the scan looks at between blocks and while it passes over bytes that introduce
    /// none: the process's unless the caller hangs a narrower one (a run's) here; ReadGIFHeader
    /// keeps it. A stop ends the scan as a set abort flag does, with Aborting set.
    const TStopToken* Stop = &ProcessStopToken();
};

/// What the picture of one image is made from besides its data. A picture made ahead of the
/// read that needs it is used only by a read that asks for the same.
struct TGIFPictureRequest {
    std::int64_t DataPos = 0;           ///< the data's code size byte
    int Width = 0, Height = 0;
    bool Interlaced = false;
    TIEPixelFormat Format = ie24RGB;
    int BitsPerSample = 1;              ///< Map holds 1 << BitsPerSample colours
    TRGB Map[256] = {};
    bool FlagTransparent = false;
    std::uint8_t TransparentIndex = 0;
    bool NoMask = false;
    bool operator==(const TGIFPictureRequest& Other) const;
};

/// A picture made from gathered data, with what its read learns of the data.
struct TGIFPicture {
    bool Ran = false;                   ///< the decode ran (its index buffer could be had)
    bool Decoded = false;               ///< the decoder took the data (a read goes on from End)
    std::int64_t End = 0;               ///< where the read's stream stands after the data
    TGIFLZWResult Found;
    bool Made = false;                  ///< Bitmap and Mask hold the picture
    std::unique_ptr<TIEBitmap> Bitmap;
    std::unique_ptr<TIEMask> Mask;      ///< null when no pixel is transparent (or NoMask)
};

/// Decodes Data as the read of Request's image decodes it, on any thread. A picture the read
/// would refuse, or whose storage cannot be had, is not made (Made false, Ran telling whether
/// the decode itself ran).
void MakeGIFPicture(const TGIFLZWData& Data, const TGIFPictureRequest& Request, TGIFPicture& Out);

/// The picture a read of the image just skimmed (ReadGIFNextImage with Preview into State and
/// Params) would ask for; false when such a read makes its picture itself.
bool GIFPictureRequestOfSkim(const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                             TGIFPictureRequest& Out);

/// Pictures made ahead of the reads that need them.
class TGIFDecodedAhead {
public:
    virtual ~TGIFDecodedAhead() = default;
    /// Moves the picture made for Request into Out; false when there is none for it.
    virtual bool Take(const TGIFPictureRequest& Request, TGIFPicture& Out) = 0;
};

enum TGIFNextImage : int {
    gifImageRead = 0,  ///< an image was read and counted
    gifNoImage = 1,    ///< the trailer (or the end of the stream) came first
    gifStopped = 2,    ///< reading stopped at this image: Aborting is set, or its buffer could not be had
};

/// The image descriptors of the GIF at the stream's position as a read that selects none finds
/// them, with no image decoded and no comment kept. MetTrailer tells whether that scan ended at a
/// trailer rather than at the end of the stream. -1 when the data does not start with "GIF".
/// The count stops once image Last is counted, the rest of the file unread, and More (may be
/// null) tells so; for Last 0 only when another image follows (its descriptor is read), which
/// tells whether the GIF is an animation.
/// Stop (null: the process's) ends the scan early.
int CountGIFImages(TStream& Stream, bool* MetTrailer = nullptr, int Last = INT_MAX, bool* More = nullptr,
                   const TStopToken* Stop = nullptr);

/// Reads the header, the logical screen descriptor and the global colour table at the stream's
/// position into State and stores the file-level parameters. False, with Aborting set and
/// nothing stored, when the data does not start with "GIF". True otherwise, with Aborting set
/// when nothing follows the tables.
bool ReadGIFHeader(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TGIFScanState& State);

/// From State.ScanPos, finds the next image as a read that selects another one finds it (graphic
/// control extensions skipped by their sub-block lengths) and skips its data. True with the image
/// counted and State.ScanPos after its data; false at the trailer or the end of the stream.
/// Comments met on the way are appended to a non-null Comments.
bool SkipGIFNextImage(TStream& Stream, TGIFScanState& State, std::vector<std::string>* Comments = nullptr);

/// Whether SkipGIFNextImage would find an image from State.ScanPos, read no further than that
/// image's descriptor and colour table (its data is not read). State.ScanPos is left as it was;
/// MetTrailer is set when that search meets the trailer.
bool GIFImageFollows(TStream& Stream, TGIFScanState& State);

/// How ReadGIFNextImage reads the image it finds.
struct TGIFReadOptions {
    bool Preview = false;               ///< the image's parameters only: its data is passed over
    bool NoMask = false;                ///< no mask is made, whatever the image's transparency
    TGIFDecodedAhead* Ahead = nullptr;  ///< may hold the image's picture, made ahead of this read
};
/// A skim: each image's parameters, no picture.
inline constexpr TGIFReadOptions kGIFSkim{true, true, nullptr};

/// From State.ScanPos, reads the blocks up to the next image and decodes that image as
/// ReadGIFStream decodes the selected one (parameters, Bitmap, Mask, progress 30 and 70); the
/// graphic control extensions met on the way apply to it. On gifImageRead the image is counted,
/// the pending graphic control data is cleared and the stream stands at the new State.ScanPos,
/// after the image's data (State.ImageEnd tells where the data as read ended). On gifStopped
/// the image is not counted. On gifNoImage the comments after the last image are collected.
/// A picture in Options.Ahead is taken from there when it is the one this read would make.
TGIFNextImage ReadGIFNextImage(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                               std::unique_ptr<TIEMask>& Mask, TGIFScanState& State, const TGIFReadOptions& Options);
