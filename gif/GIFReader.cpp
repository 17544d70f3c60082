#include "gif/GIFReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gif/GIFLZW.h"
#include "image/IEGlobalSettings.h"
#include "image/IEPixel.h"

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageIntroducer = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;

constexpr TRGB kBlack{};
constexpr TRGB kWhite{255, 255, 255};

/// The image descriptor and, when present, the image's own colour table.
struct TGIFImageDesc {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool HasLocalTable = false;
    bool Interlaced = false;
    int LocalTableBits = 0;
    TRGB LocalTable[256];
};

/// Reads up to Count bytes, going on after short reads; returns how many were read.
std::int64_t ReadFully(TStream& Stream, void* Buffer, std::int64_t Count) {
    auto* P = static_cast<std::uint8_t*>(Buffer);
    std::int64_t Got = 0;
    while (Got < Count) {
        const std::int64_t N = Stream.Read(P + Got, Count - Got);
        if (N <= 0) break;
        Got += N;
    }
    return Got;
}

/// One byte; 0 at the end of the stream.
std::uint8_t ReadU8(TStream& Stream) {
    std::uint8_t B = 0;
    Stream.ReadByte(B);
    return B;
}

int U16(const std::uint8_t* P) { return P[0] | (P[1] << 8); }

/// Reads a table of 2^(Bits+1) red-green-blue entries into Table in TRGB order. Entries the
/// stream does not hold, and the rest of the 256, are black.
void ReadColorTable(TStream& Stream, int Bits, TRGB* Table) {
    const int Count = 1 << (Bits + 1);
    std::uint8_t Raw[768] = {};
    ReadFully(Stream, Raw, 3 * Count);
    for (int i = 0; i < 256; ++i) Table[i] = i < Count ? CreateRGB(Raw[3 * i], Raw[3 * i + 1], Raw[3 * i + 2]) : kBlack;
}

/// Skips data sub-blocks up to the zero length byte (or the end of the stream, or a stop of
/// State.Stop, which the scan then sees).
void SkipSubBlocks(TStream& Stream, const TGIFScanState& State) {
    while (!IsStopped(State.Stop)) {
        std::uint8_t Len = 0;
        if (!Stream.ReadByte(Len) || Len == 0) return;
        if (Stream.Seek(Len, soCurrent) >= State.StreamSize) return;
    }
}

/// Skips the raster of an image that is not decoded: code size byte and data sub-blocks.
void SkipImageData(TStream& Stream, const TGIFScanState& State) {
    ReadU8(Stream);
    SkipSubBlocks(Stream, State);
}

/// Reads a comment extension's sub-blocks. Every non-empty sub-block goes to a non-null Comments
/// as the file's bytes up to its first zero byte; the whole block, every byte, to a non-null
/// Blocks within its caps.
void ReadComment(TStream& Stream, std::vector<std::string>* Comments, TGIFCommentBlocks* Blocks,
                 const TGIFScanState& State) {
    std::string* Whole = nullptr;
    if (Blocks) {
        ++Blocks->Count;
        if (Blocks->Texts.size() < Blocks->MaxCount && Blocks->BytesKept < Blocks->MaxBytesAll) Whole = &Blocks->Texts.emplace_back();
        else Blocks->Truncated = true;
    }
    std::uint8_t Len = ReadU8(Stream);
    while (Len != 0 && Stream.Position() < State.StreamSize && !IsStopped(State.Stop)) {
        char Text[256];
        const std::int64_t N = ReadFully(Stream, Text, Len);
        Text[N] = 0;
        if (Comments)
            if (const std::size_t L = std::strlen(Text)) Comments->emplace_back(Text, L);
        if (Whole) {
            const std::size_t Room = std::min(Blocks->MaxBytesEach - Whole->size(), Blocks->MaxBytesAll - Blocks->BytesKept);
            const std::size_t Take = std::min(Room, std::size_t(N));
            Whole->append(Text, Take);
            Blocks->BytesKept += Take;
            if (Take < std::size_t(N)) Blocks->Truncated = true;
        }
        Len = ReadU8(Stream);
    }
}

/// An application extension: the looping extension's repeat count goes to State, the rest is
/// skipped by its sub-block lengths.
void ReadApplicationExtension(TStream& Stream, TGIFScanState& State) {
    std::uint8_t Len = ReadU8(Stream);
    char Id[256] = {};
    ReadFully(Stream, Id, Len);
    const bool Looping = Len == 11 && (std::memcmp(Id, "NETSCAPE2.0", 11) == 0 || std::memcmp(Id, "ANIMEXTS1.0", 11) == 0);
    while ((Len = ReadU8(Stream)) != 0 && Stream.Position() < State.StreamSize && !IsStopped(State.Stop)) {
        std::uint8_t Data[256] = {};
        const std::int64_t N = ReadFully(Stream, Data, Len);
        if (Looping && N >= 3 && Data[0] == 1) State.LoopCount = U16(Data + 1);
    }
}

/// Reads one extension after its introducer. The graphic control data is taken only when
/// TakeControl is set, comments only into a non-null Comments or Blocks; other extensions (and
/// the ones not taken) are skipped by their sub-block lengths.
void ReadExtension(TStream& Stream, std::vector<std::string>* Comments, TGIFCommentBlocks* Blocks,
                   TGIFScanState& State, bool TakeControl) {
    const std::uint8_t Label = ReadU8(Stream);
    if (Label == kGraphicControlLabel && TakeControl) {
        ReadU8(Stream);  // block size: four is assumed whatever it says
        ReadFully(Stream, State.GraphicControl, 4);
        ReadU8(Stream);  // block terminator
    } else if (Label == kCommentLabel && (Comments || Blocks)) {
        ReadComment(Stream, Comments, Blocks, State);
    } else if (Label == kApplicationLabel) {
        ReadApplicationExtension(Stream, State);
    } else {
        SkipSubBlocks(Stream, State);
    }
}

void ReadImageDescriptor(TStream& Stream, TGIFImageDesc& Desc) {
    std::uint8_t D[9] = {};
    ReadFully(Stream, D, 9);
    Desc.Left = U16(D);
    Desc.Top = U16(D + 2);
    Desc.Width = U16(D + 4);
    Desc.Height = U16(D + 6);
    Desc.HasLocalTable = (D[8] & 0x80) != 0;
    Desc.Interlaced = (D[8] & 0x40) != 0;
    Desc.LocalTableBits = D[8] & 7;
    if (Desc.HasLocalTable) ReadColorTable(Stream, Desc.LocalTableBits, Desc.LocalTable);
}

/// The first byte of P[0, N) that may introduce a block (an extension, an image or the
/// trailer); null when none does.
const std::uint8_t* FirstBlockByte(const std::uint8_t* P, std::size_t N) {
    const void* First = nullptr;
    for (const std::uint8_t B : {kExtensionIntroducer, kImageIntroducer, kTrailer}) {
        const std::size_t Before = First ? std::size_t(static_cast<const std::uint8_t*>(First) - P) : N;
        if (const void* Q = std::memchr(P, B, Before)) First = Q;
    }
    return static_cast<const std::uint8_t*>(First);
}

// Bytes that introduce no block are passed over in pieces that double while none is found, so
// that no byte is read more than twice or so: a stray byte between two blocks costs one small
// read, a long tail of zeros sixteen reads a megabyte (and a look at the stop between them).
constexpr std::size_t kFirstSkipPiece = 256;
constexpr std::size_t kMostSkipPiece = std::size_t(64) << 10;

/// From the stream's position, passes over the bytes below State.StreamSize that introduce no
/// block: true with the stream at the next byte that may introduce one; false at the end of the
/// stream, or when State.Stop is stopped (Aborting then set).
bool SkipToBlockByte(TStream& Stream, const TGIFScanState& State, TProgressRec& Progress) {
    std::uint8_t Small[kFirstSkipPiece];
    std::unique_ptr<std::uint8_t[]> Large;
    std::uint8_t* Piece = Small;
    std::size_t PieceSize = kFirstSkipPiece;
    std::int64_t Pos = Stream.Position();
    while (Pos < State.StreamSize) {
        if (IsStopped(State.Stop)) {
            Progress.Abort();
            return false;
        }
        const std::int64_t Want = std::min<std::int64_t>(std::int64_t(PieceSize), State.StreamSize - Pos);
        const std::int64_t Got = ReadFully(Stream, Piece, Want);
        if (const std::uint8_t* Found = FirstBlockByte(Piece, std::size_t(Got))) {
            Stream.SetPosition(Pos + (Found - Piece));
            return true;
        }
        Pos += Got;
        if (Got < Want) return false;
        if (PieceSize < kMostSkipPiece && !Large) {
            // Without the larger buffer the small one goes on: slower, the same bytes found.
            Large.reset(new (std::nothrow) std::uint8_t[kMostSkipPiece]);
            if (Large) Piece = Large.get();
        }
        if (Large) PieceSize = std::min(PieceSize * 2, kMostSkipPiece);
    }
    return false;
}

/// Reads blocks until an image descriptor (read with its local table into Desc: true) or the
/// trailer, the end of the stream, a set abort flag or a stop of State.Stop (false, Aborting
/// set). Bytes that introduce no block are passed over. Comment blocks go to State.Blocks only
/// WithBlocks.
bool ScanToImage(TStream& Stream, std::vector<std::string>* Comments, TProgressRec& Progress, TGIFScanState& State,
                 bool TakeControl, TGIFImageDesc& Desc, bool WithBlocks = false) {
    while (!Progress.IsAborting()) {
        if (IsStopped(State.Stop)) {
            Progress.Abort();
            return false;
        }
        std::uint8_t B = 0;
        // The file's last byte can introduce nothing: it stands for the trailer.
        if (!Stream.ReadByte(B)) return false;
        if (B == kTrailer) {
            State.MetTrailer = true;
            return false;
        }
        if (Stream.Position() >= State.StreamSize) return false;
        if (B == kExtensionIntroducer) {
            ReadExtension(Stream, Comments, WithBlocks ? State.Blocks : nullptr, State, TakeControl);
        } else if (B == kImageIntroducer) {
            ReadImageDescriptor(Stream, Desc);
            return true;
        } else if (!SkipToBlockByte(Stream, State, Progress)) {
            return false;
        }
    }
    return false;
}

/// Index rows to bitmap rows, with the mask taking 0 wherever the transparent index appears.
/// Map has 1 << BitsPerSample entries.
void ConvertIndices(const std::uint8_t* Indices, int W, int H, TIEBitmap& Bitmap, const TRGB* Map, int BitsPerSample,
                    TIEMask* Mask, std::uint8_t TransparentIndex) {
    const int MapCount = 1 << BitsPerSample;
    const TIEPixelFormat Format = Bitmap.PixelFormat();
    // Each colour as a 4-byte word, its last byte spare: a pixel is stored with one 4-byte write
    // whose spare byte the next pixel's write covers. Indices beyond the colour map (damaged
    // files) show black.
    std::uint32_t Lut[256];
    for (int i = 0; i < 256; ++i) {
        const TRGB C = i < MapCount ? Map[i] : kBlack;
        Lut[i] = 0;
        std::memcpy(&Lut[i], &C, sizeof C);
    }
    if (Format == ie8p) {
        for (int i = 0; i < MapCount; ++i) Bitmap.SetPalette(i, Map[i]);
        Bitmap.SetPaletteUsed(1u << BitsPerSample);
    }
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* Src = Indices + std::size_t(y) * std::size_t(W);
        if (Format == ie24RGB) {
            auto* Dst = reinterpret_cast<std::uint8_t*>(Bitmap.ScanLineRGB(y));
            for (int x = 0; x + 1 < W; ++x) std::memcpy(Dst + 3 * std::size_t(x), &Lut[Src[x]], 4);
            // The row's last pixel: its three bytes alone.
            if (W > 0) std::memcpy(Dst + 3 * std::size_t(W - 1), &Lut[Src[W - 1]], sizeof(TRGB));
        } else if (Format == ie8p) {
            std::memcpy(Bitmap.ScanLine8(y), Src, std::size_t(W));
        } else {
            // ie1g: leftmost pixel in the most significant bit; only an index's lowest bit counts.
            std::uint8_t* Dst = Bitmap.ScanLine8(y);
            std::memset(Dst, 0, std::size_t(Bitmap.RowLen()));
            for (int x = 0; x < W; ++x)
                if (Src[x] & 1) IESetBit(Dst, x, true);
        }
        if (Mask) {
            std::uint8_t* M = Mask->GetScanLine(y);
            for (int x = 0; x < W; ++x) M[x] = Src[x] == TransparentIndex ? 0 : 255;
        }
    }
}

/// What a decode that found R lost of an image of Total pixels, in words ("" when nothing).
std::string DataLossOf(const TGIFLZWResult& R, std::uint64_t Total) {
    if (R.Pixels >= Total && !R.CutShort) return {};
    const std::string Reached = std::to_string(std::min(R.Pixels, Total)) + " of " + std::to_string(Total) + " pixels";
    if (R.CutShort) return "the file ends inside its image data, after " + Reached;
    return "its image data ends after " + Reached;
}

/// What the default decoder found of an image of Total pixels, as the read stores it.
void StoreDataLoss(TIOParamsVals& Params, const TGIFLZWResult& R, std::uint64_t Total) {
    Params.GIF_DataLoss = DataLossOf(R, Total);
    Params.GIF_BytesAfterEnd = std::int64_t(R.BytesAfterEnd);
}

/// The colour map of an image read with Table of 1 << BitsPerSample entries.
void StoreColorMap(TIOParamsVals& Params, const TRGB* Table, int BitsPerSample) {
    Params.FreeColorMap();
    Params.BitsPerSample = BitsPerSample;
    Params.SetColorMap(Table, 1 << BitsPerSample);
}

/// The image's parameters as every read of it stores them.
void StoreImageParams(TIOParamsVals& Params, const TGIFScanState& State, const TGIFImageDesc& Desc, const TRGB* Table) {
    const std::uint8_t* Control = State.GraphicControl;
    Params.GIF_TranspColor = Table[Control[3]];
    Params.GIF_XPos = Desc.Left;
    Params.GIF_YPos = Desc.Top;
    Params.Width = Params.OriginalWidth = Desc.Width;
    Params.Height = Params.OriginalHeight = Desc.Height;
    Params.GIF_DelayTime = U16(Control + 1);
    Params.GIF_FlagTranspColor = (Control[0] & 1) != 0;
    Params.GIF_Interlaced = Desc.Interlaced;
    Params.GIF_TranspIndex = Control[3];
    Params.GIF_LocalColorMap = Desc.HasLocalTable;
    Params.GIF_LoopCount = State.LoopCount;
    Params.GIF_Action = TIEGIFAction((Control[0] >> 2) & 7);
    Params.GIF_DataLoss.clear();
    Params.GIF_BytesAfterEnd = 0;
}

/// Decodes the image data at the stream's position into one colour index per pixel; null when
/// the buffer cannot be had or the decoder read nothing (then Aborting is set).
std::unique_ptr<std::uint8_t[]> DecodeIndices(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress,
                                              const TGIFImageDesc& Desc) {
    const int W = Desc.Width, H = Desc.Height;
    const std::uint64_t Size = std::uint64_t(W) * std::uint64_t(H);
    const std::int64_t Limit = IEGlobalSettings().MaxBitmapBytes;
    if (Size == 0 || Limit < 0 || Size > std::uint64_t(Limit)) return nullptr;
    std::unique_ptr<std::uint8_t[]> Indices(new (std::nothrow) std::uint8_t[std::size_t(Size)]);
    if (!Indices) return nullptr;
    // Pixels the data does not reach show index 0.
    std::memset(Indices.get(), 0, std::size_t(Size));

    TGIFLZWDecompFunc Decode = Params.GIF_LZWDecompFunc;
    if (!Decode) Decode = IEGlobalSettings().DefGIF_LZWDECOMPFUNC;
    const std::int64_t Before = Stream.Position();
    if (Decode) Decode(Stream, H, W, Desc.Interlaced, Indices.get());
    if (Stream.Position() == Before) {
        Progress.Abort();
        return nullptr;
    }
    // Only the default decoder tells how far its data went.
    if (Decode == GIFLZWDecompress) {
        StoreDataLoss(Params, GIFLZWLastResult(), Size);
    }
    return Indices;
}

/// Whether a picture of Table is read as black and white.
bool IsBlackAndWhite(int BitsPerSample, const TRGB* Table) {
    return BitsPerSample == 1 && Table[0] == kBlack && Table[1] == kWhite;
}

/// The pixel format a picture of Table is read in.
TIEPixelFormat PictureFormat(int BitsPerSample, const TRGB* Table, bool Native) {
    return IsBlackAndWhite(BitsPerSample, Table) ? ie1g : Native ? ie8p : ie24RGB;
}

/// The mask of a picture is made only when some pixel is transparent.
bool NeedsMask(const std::uint8_t* Indices, std::size_t Count, bool NoMask, bool FlagTransparent,
               std::uint8_t Transparent) {
    return !NoMask && FlagTransparent && std::memchr(Indices, Transparent, Count) != nullptr;
}

/// Makes Mask an opaque W x H mask, to be cut by ConvertIndices.
void PrepareMask(std::unique_ptr<TIEMask>& Mask, int W, int H) {
    if (!Mask) Mask = std::make_unique<TIEMask>();
    Mask->AllocateBits(W, H, 8);
    Mask->Fill(255);
    Mask->Full = false;
}

/// A huge colour image at the very end of the file is damage, not a picture.
bool HugeAtTheEnd(int W, int H, bool BlackAndWhite, std::int64_t Left) {
    return !BlackAndWhite && (W > 65000 || H > 65000) && Left < 2000;
}

/// Puts the decoded indices into Bitmap (and Mask, for a transparent colour unless NoMask).
/// False when the picture cannot be had (Aborting set).
bool StorePicture(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  std::unique_ptr<TIEMask>& Mask, bool NoMask, const TGIFScanState& State, const TGIFImageDesc& Desc,
                  const TRGB* Table, std::unique_ptr<std::uint8_t[]> Indices) {
    const int W = Desc.Width, H = Desc.Height;
    const TIEPixelFormat Format = PictureFormat(Params.BitsPerSample, Table, Params.IsNativePixelFormat);
    if (HugeAtTheEnd(W, H, Format == ie1g, State.StreamSize - Stream.Position())) {
        Progress.Abort();
        return false;
    }
    if (!Bitmap.Allocate(W, H, Format)) {
        Progress.Abort();
        return false;
    }

    const std::uint8_t Transparent = State.GraphicControl[3];
    const bool BuildMask =
        NeedsMask(Indices.get(), std::size_t(W) * std::size_t(H), NoMask, Params.GIF_FlagTranspColor, Transparent);
    if (BuildMask) PrepareMask(Mask, W, H);
    else if (!NoMask && Params.GIF_FlagTranspColor) Mask.reset();
    ConvertIndices(Indices.get(), W, H, Bitmap, Table, Params.BitsPerSample, BuildMask ? Mask.get() : nullptr,
                   Transparent);
    Indices.reset();
    return true;
}

/// The picture a read makes of image data at DataPos, as a request.
TGIFPictureRequest RequestOf(std::int64_t DataPos, const TIOParamsVals& Params, bool NoMask, bool Interlaced,
                             const TRGB* Table, int BitsPerSample, std::uint8_t TransparentIndex) {
    TGIFPictureRequest R;
    R.DataPos = DataPos;
    R.Width = Params.Width;
    R.Height = Params.Height;
    R.Interlaced = Interlaced;
    R.Format = PictureFormat(BitsPerSample, Table, Params.IsNativePixelFormat);
    R.BitsPerSample = BitsPerSample;
    std::copy_n(Table, 1 << BitsPerSample, R.Map);
    R.FlagTransparent = Params.GIF_FlagTranspColor;
    R.TransparentIndex = TransparentIndex;
    R.NoMask = NoMask;
    return R;
}

/// Whether the picture of this read can be one made ahead: the default decoder, and an index
/// buffer DecodeIndices would allocate.
bool AheadApplies(const TIOParamsVals& Params, int Width, int Height) {
    const TGIFLZWDecompFunc Decode = Params.GIF_LZWDecompFunc ? Params.GIF_LZWDecompFunc
                                                               : IEGlobalSettings().DefGIF_LZWDECOMPFUNC;
    const std::uint64_t Size = std::uint64_t(Width) * std::uint64_t(Height);
    const std::int64_t Limit = IEGlobalSettings().MaxBitmapBytes;
    return Decode == GIFLZWDecompress && Size > 0 && Limit >= 0 && Size <= std::uint64_t(Limit);
}

enum TAheadOutcome { aheadNone, aheadUsed, aheadStop };

/// The rest of a read whose picture was made ahead, as the read would have gone on from its own
/// decode: aheadNone (nothing taken, the stream where it was) when no usable picture is there.
TAheadOutcome UsePictureAhead(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                              std::unique_ptr<TIEMask>& Mask, bool NoMask, const TGIFScanState& State,
                              const TGIFImageDesc& Desc, const TRGB* Table, int BitsPerSample,
                              TGIFDecodedAhead& Ahead) {
    const TGIFPictureRequest Request = RequestOf(Stream.Position(), Params, NoMask, Desc.Interlaced, Table,
                                                 BitsPerSample, State.GraphicControl[3]);
    TGIFPicture Pic;
    // A picture that could not be made is made here, as it would have been without the other.
    if (!Ahead.Take(Request, Pic) || !Pic.Ran || (Pic.Decoded && !Pic.Made)) return aheadNone;
    Stream.SetPosition(Pic.End);
    if (!Pic.Decoded) {
        Progress.Abort();
        return aheadStop;
    }
    const std::uint64_t Size = std::uint64_t(Desc.Width) * std::uint64_t(Desc.Height);
    StoreDataLoss(Params, Pic.Found, Size);
    Progress.Report(70);
    if (Progress.IsAborting()) return aheadStop;
    StoreColorMap(Params, Table, BitsPerSample);
    Pic.Bitmap->MoveTo(Bitmap);
    if (Pic.Mask) Mask = std::move(Pic.Mask);
    else if (!NoMask && Params.GIF_FlagTranspColor) Mask.reset();
    return aheadUsed;
}

/// Stores the selected image's parameters and, unless Preview, decodes it into Bitmap and Mask.
/// False when the scan has to stop here (Aborting set, or the index buffer cannot be had).
bool ReadSelectedImage(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                       bool Preview, std::unique_ptr<TIEMask>& Mask, bool NoMask, TGIFScanState& State,
                       const TGIFImageDesc& Desc, TGIFDecodedAhead* Ahead = nullptr) {
    Progress.Report(30);
    if (Progress.IsAborting()) return false;

    // An image without a table of its own or a global one gets a black table of the screen's size.
    const TRGB* Table = Desc.HasLocalTable ? Desc.LocalTable : State.GlobalTable;
    const int TableBits = Desc.HasLocalTable ? Desc.LocalTableBits : State.ScreenTableBits;
    StoreImageParams(Params, State, Desc, Table);

    std::unique_ptr<std::uint8_t[]> Indices;
    if (Preview) {
        State.ImageDataPos = Stream.Position();
        SkipImageData(Stream, State);
    } else {
        if (Ahead && AheadApplies(Params, Desc.Width, Desc.Height)) {
            const TAheadOutcome Outcome =
                UsePictureAhead(Stream, Bitmap, Params, Progress, Mask, NoMask, State, Desc, Table, TableBits + 1, *Ahead);
            if (Outcome != aheadNone) return Outcome == aheadUsed;
        }
        Indices = DecodeIndices(Stream, Params, Progress, Desc);
        if (!Indices) return false;
        Progress.Report(70);
        if (Progress.IsAborting()) return false;
    }

    const int BitsPerSample = TableBits + 1;
    StoreColorMap(Params, Table, BitsPerSample);
    if (Preview) return true;
    return StorePicture(Stream, Bitmap, Params, Progress, Mask, NoMask, State, Desc, Table, std::move(Indices));
}

}  // namespace

bool ReadGIFHeader(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TGIFScanState& State) {
    const TStopToken* Stop = State.Stop;
    State = TGIFScanState();
    State.Stop = Stop;
    State.StreamSize = Stream.Size();

    std::uint8_t Head[13] = {};
    ReadFully(Stream, Head, 13);
    if (std::memcmp(Head, "GIF", 3) != 0) {
        Progress.Abort();
        return false;
    }
    const char* Version = reinterpret_cast<const char*>(Head);
    Params.GIF_Version.assign(Version, std::find(Version, Version + 6, '\0'));
    Params.GIF_WinWidth = U16(Head + 6);
    Params.GIF_WinHeight = U16(Head + 8);
    Params.GIF_Ratio = Head[12];
    Params.GIF_LoopCount = -1;
    Params.SetDpiX(IEGlobalSettings().DefaultDPIX);
    Params.SetDpiY(IEGlobalSettings().DefaultDPIY);
    Params.SamplesPerPixel = 1;

    State.ScreenTableBits = Head[10] & 7;
    State.HasGlobalTable = (Head[10] & 0x80) != 0;
    State.BackgroundIndex = Head[11];
    if (State.HasGlobalTable) {
        ReadColorTable(Stream, State.ScreenTableBits, State.GlobalTable);
        Params.GIF_Background = State.GlobalTable[Head[11]];
    }
    State.ScanPos = Stream.Position();
    if (Stream.Position() >= State.StreamSize) Progress.Abort();
    return true;
}

TGIFNextImage ReadGIFNextImage(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                               std::unique_ptr<TIEMask>& Mask, TGIFScanState& State, const TGIFReadOptions& Options) {
    try {
        TGIFImageDesc Desc;
        State.SearchComments.clear();
        if (State.Ended) return gifNoImage;
        std::vector<std::string>* Comments = Params.GIF_KeepComments ? &Params.GIF_Comments : nullptr;
        Stream.SetPosition(State.ScanPos);
        if (!ScanToImage(Stream, Comments ? &State.SearchComments : nullptr, Progress, State, true, Desc)) {
            if (Progress.IsAborting()) return gifStopped;
            // The comments after the last image, as a read of an earlier image collects them.
            Stream.SetPosition(State.ScanPos);
            while (ScanToImage(Stream, Comments, Progress, State, false, Desc, true))
                SkipImageData(Stream, State);
            State.Ended = true;
            return gifNoImage;
        }
        if (!ReadSelectedImage(Stream, Bitmap, Params, Progress, Options.Preview, Mask, Options.NoMask, State, Desc,
                               Options.Ahead))
            return gifStopped;
        State.ImageEnd = Stream.Position();
        // A read of any later image skips this image's graphic control extensions by their
        // sub-block lengths; a damaged one can make that scan see other blocks than the one
        // above, so the next image is sought from where that scan ends.
        Stream.SetPosition(State.ScanPos);
        if (ScanToImage(Stream, Comments, Progress, State, false, Desc, true))
            SkipImageData(Stream, State);
        else
            State.Ended = true;
        State.ScanPos = Stream.Position();
        std::memset(State.GraphicControl, 0, sizeof State.GraphicControl);
        ++State.ImageCounter;
        return gifImageRead;
    } catch (const std::bad_alloc&) {
        return gifStopped;
    }
}

namespace {

// The search for the next image as a read that selects another one makes it: true at the image
// descriptor, the stream after it and its table.
bool FindNextImage(TStream& Stream, TGIFScanState& State, std::vector<std::string>* Comments) {
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TGIFImageDesc Desc;
    Stream.SetPosition(State.ScanPos);
    return ScanToImage(Stream, Comments, Progress, State, false, Desc);
}

}  // namespace

bool GIFImageFollows(TStream& Stream, TGIFScanState& State) { return FindNextImage(Stream, State, nullptr); }

bool SkipGIFNextImage(TStream& Stream, TGIFScanState& State, std::vector<std::string>* Comments) {
    if (!FindNextImage(Stream, State, Comments)) return false;
    SkipImageData(Stream, State);
    State.ScanPos = Stream.Position();
    ++State.ImageCounter;
    return true;
}

void ReadGIFStream(TStream& Stream, TIEBitmap& Bitmap, int& NumImages, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview, std::unique_ptr<TIEMask>& Mask, bool NoMask) {
    NumImages = 0;
    Progress.Report(0);
    if (Progress.IsAborting()) return;

    TGIFScanState State;
    try {
        if (!ReadGIFHeader(Stream, Params, Progress, State)) return;
        const int Selected = Params.GIF_ImageIndex();
        TGIFImageDesc Desc;
        for (;;) {
            // Graphic control extensions are taken only on the way to the selected image, so
            // the one that applies to it is the last between it and the image before it.
            const bool IsSelected = State.ImageCounter == Selected;
            if (!ScanToImage(Stream, Params.GIF_KeepComments ? &Params.GIF_Comments : nullptr, Progress, State,
                             IsSelected, Desc))
                break;
            if (!IsSelected) {
                SkipImageData(Stream, State);
            } else if (!ReadSelectedImage(Stream, Bitmap, Params, Progress, Preview, Mask, NoMask, State, Desc)) {
                break;
            }
            ++State.ImageCounter;
        }
    } catch (const std::bad_alloc&) {
        // Memory that cannot be had stops the scan like an index buffer that cannot be had.
    }
    NumImages = State.ImageCounter;
    Params.SetImageCount(NumImages);
    if (!Progress.IsAborting()) Progress.Report(100);
}

int CountGIFImages(TStream& Stream, bool* MetTrailer, int Last, bool* More) {
    TIOParamsVals Scratch;
    Scratch.GIF_KeepComments = false;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TGIFScanState State;
    if (MetTrailer) *MetTrailer = false;
    if (More) *More = false;
    if (!ReadGIFHeader(Stream, Scratch, Progress, State)) return -1;
    if (Aborting) return 0;  // nothing after the tables
    while (State.ImageCounter <= Last && SkipGIFNextImage(Stream, State)) {
    }
    // For Last 0, whether the GIF is an animation.
    if (More) *More = State.ImageCounter > Last && (Last > 0 || GIFImageFollows(Stream, State));
    if (MetTrailer) *MetTrailer = State.MetTrailer;
    return State.ImageCounter;
}

bool TGIFPictureRequest::operator==(const TGIFPictureRequest& O) const {
    return DataPos == O.DataPos && Width == O.Width && Height == O.Height && Interlaced == O.Interlaced &&
           Format == O.Format && BitsPerSample == O.BitsPerSample && FlagTransparent == O.FlagTransparent &&
           TransparentIndex == O.TransparentIndex && NoMask == O.NoMask &&
           std::equal(Map, Map + (1 << BitsPerSample), O.Map);
}

void MakeGIFPicture(const TGIFLZWData& Data, const TGIFPictureRequest& Request, TGIFPicture& Out) {
    Out = TGIFPicture();
    const int W = Request.Width, H = Request.Height;
    const std::size_t Size = std::size_t(W) * std::size_t(H);
    std::unique_ptr<std::uint8_t[]> Indices(new (std::nothrow) std::uint8_t[Size]);
    if (!Indices) return;
    // Pixels the data does not reach show index 0.
    std::memset(Indices.get(), 0, Size);
    const std::uint64_t Shortfalls = IEStorageShortfalls();
    Out.Decoded = GIFLZWDecodeGathered(Data, H, W, Request.Interlaced, Indices.get(), Out.Found);
    // A decode that memory failed says nothing of the data: the read decodes it itself.
    if (!Out.Decoded && IEStorageShortfalls() != Shortfalls) return;
    Out.End = Out.Decoded ? Data.End : Data.Start;
    Out.Ran = true;
    // A picture that the read would refuse, or whose storage cannot be had here, is left to the
    // read itself.
    if (!Out.Decoded || HugeAtTheEnd(W, H, Request.Format == ie1g, 0)) return;
    Out.Bitmap = std::make_unique<TIEBitmap>();
    Out.Bitmap->SetLocation(ieMemory);
    if (!Out.Bitmap->Allocate(W, H, Request.Format)) return;
    const bool BuildMask =
        NeedsMask(Indices.get(), Size, Request.NoMask, Request.FlagTransparent, Request.TransparentIndex);
    if (BuildMask) PrepareMask(Out.Mask, W, H);
    ConvertIndices(Indices.get(), W, H, *Out.Bitmap, Request.Map, Request.BitsPerSample, Out.Mask.get(),
                   Request.TransparentIndex);
    Out.Made = true;
}

bool GIFPictureRequestOfSkim(const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                             TGIFPictureRequest& Out) {
    if (!AheadApplies(Params, Params.Width, Params.Height) || !Params.ColorMap() ||
        Params.ColorMapCount != 1 << Params.BitsPerSample)
        return false;
    Out = RequestOf(State.ImageDataPos, Params, NoMask, Params.GIF_Interlaced, Params.ColorMap(), Params.BitsPerSample,
                    std::uint8_t(Params.GIF_TranspIndex));
    return true;
}
