/*
 * Gathers what is known of one GIF and of the frames written from it, and renders it as JSON text.
 * Start clears the state for a new GIF, FrameWritten appends to it as files are written, and
 * Finish stores the verdict. Document then renders the state as it stands at that moment, and the
 * two public renderings differ in its frames array alone.
 */
#include "app/FrameMetadata.h"

#include <cstdio>
#include <utility>

#include "app/JsonWriter.h"

namespace {

std::string HexColor(const TRGB& C) {
    // The "#", six digits and the closing zero fill the buffer exactly: 255, 128, 0 gives
    // "#ff8000".
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "#%02x%02x%02x", C.r, C.g, C.b);
    return Buf;
}

void WriteImage(TJsonWriter& W, const TGifImageInfo& I) {
    W.Key("delay_ms").Int(I.DelayMs);
    W.Key("disposal").Int(I.Disposal);
    W.Key("x").Int(I.Left).Key("y").Int(I.Top).Key("width").Int(I.Width).Key("height").Int(I.Height);
    W.Key("transparent_index");
    // Index 0 is a real palette entry, so only a negative value becomes null.
    if (I.TransparentIndex >= 0) W.Int(I.TransparentIndex);
    else W.Null();
    W.Key("interlaced").Bool(I.Interlaced);
    W.Key("local_color_table").Bool(I.LocalColorTable);
}

}  // namespace


void TFramesMetadata::Start(const std::string& GifPath, int FrameCount, TGifInfo Info, bool CountKnown) {
    fPath = GifPath;
    fInfo = std::move(Info);
    fFrameCount = FrameCount;
    fCountKnown = CountKnown;
    // The last GIF's verdict and file list must go, or they would show up in this GIF's document.
    // Frame 0 can be the damaged one, hence -1 for none.
    fDamagedFrom = -1;
    fComplete = false;
    fWritten.clear();
}

void TFramesMetadata::FrameWritten(int Index, const std::string& FileName) { fWritten.push_back(TWritten{Index, FileName}); }

void TFramesMetadata::Finish(int DamagedFrom, bool Complete) {
    fDamagedFrom = DamagedFrom;
    fComplete = Complete;
}

std::string TFramesMetadata::Json() const { return Document(false); }

std::string TFramesMetadata::DescriptionJson() const { return Document(true); }

std::string TFramesMetadata::Document(bool EveryFrame) const {
    TJsonWriter W(2);
    W.BeginObject();
    W.Key("schema_version").Int(kFramesJsonSchema);
    W.Key("source").String(fPath);
    W.Key("version").String(fInfo.Version);
    W.Key("canvas").BeginObject().Key("width").Int(fInfo.ScreenWidth).Key("height").Int(fInfo.ScreenHeight).EndObject();
    W.Key("loop_count");
    if (fInfo.LoopCount >= 0) W.Int(fInfo.LoopCount);
    else W.Null();
    W.Key("background");
    if (fInfo.HasBackground) W.String(HexColor(fInfo.Background));
    else W.Null();
    W.Key("comments").BeginArray();
    for (const std::string& C : fInfo.Comments) W.String(C);
    W.EndArray();
    W.Key("comment_count").Int(fInfo.CommentCount);
    W.Key("comments_truncated").Bool(fInfo.CommentsTruncated);
    W.Key("damaged").Bool(fDamagedFrom >= 0);
    W.Key("damaged_from_frame");
    if (fDamagedFrom >= 0) W.Int(fDamagedFrom);
    else W.Null();
    // With the count unknown, frame_count stays present as null, so a reader cannot take the
    // frames read for the total.
    if (fCountKnown) {
        W.Key("frame_count").Int(std::max(fFrameCount, 0));
    } else {
        W.Key("frame_count").Null();
        W.Key("frames_read").Int(fFrameCount);
    }
    W.Key("complete").Bool(fComplete);
    W.Key("description_complete").Bool(fInfo.Complete);
    W.Key("frames").BeginArray();
    const auto Frame = [&](int Index, const std::string* FileName) {
        W.BeginObject();
        W.Key("index").Int(Index);
        if (FileName) W.Key("file").String(*FileName);
        // The description may hold fewer images than there are frames: with 3 images, frame 3 gets
        // its index (and file name) but no image members.
        if (Index < int(fInfo.Images.size())) WriteImage(W, fInfo.Images[std::size_t(Index)]);
        W.EndObject();
    };
    if (EveryFrame)
        for (int Index = 0; Index < fFrameCount; ++Index) Frame(Index, nullptr);
    else
        for (const TWritten& F : fWritten) Frame(F.Index, &F.FileName);
    W.EndArray();
    W.EndObject();
    return W.Text() + "\n";
}
