#include "app/JsonOut.h"

#include "app/JsonWriter.h"
#include "platform/ThreadLocal.h"

namespace {

void WriteList(TJsonWriter& W, const char* Key, const std::vector<std::string>& Items) {
    W.Key(Key).BeginArray();
    for (const std::string& I : Items) W.String(I);
    W.EndArray();
}

// A folder holds something of the GIF only when a frame was written into it, or when it
// already held the GIF's complete result; no folder is made for a file that is not a GIF.
bool FolderMade(const TSplitResult& Result) {
    return !Result.Folder.empty() && (Result.FramesWritten > 0 || Result.Status == ssSkipped);
}

}  // namespace

std::string JsonResultLine(const TSplitResult& Result) {
    TJsonWriter W;
    W.BeginObject();
    W.Key("path").String(Result.Path);
    W.Key("status").String(SplitStatusName(Result.Status));
    W.Key("folder");
    if (!FolderMade(Result)) W.Null();
    else W.String(Result.Folder);
    if (Result.FrameCountKnown) {
        W.Key("frames").Int(Result.FrameCount);
    } else {
        W.Key("frames").Null();
        W.Key("frames_read").Int(Result.FrameCount);
    }
    W.Key("frames_written").Int(Result.FramesWritten);
    WriteList(W, "failures", Result.Failures);
    WriteList(W, "warnings", Result.Warnings);
    W.Key("seconds").Number(Result.Seconds);
    W.EndObject();
    return W.Text();
}

void AppendPathLine(std::string& Out, const std::string& Path, TSplitStatus Status, const std::string& Folder,
                    const std::string& Reason) {
    ((Out += "{\"path\":") += JsonString(Path)) += ",\"status\":\"";
    (Out += SplitStatusName(Status)) += "\",\"folder\":";
    Out += Folder.empty() ? std::string("null") : JsonString(Folder);
    // The reasons repeat from line to line.
    struct TLastReason {
        std::string fReason, fJson = JsonString("");
    };
    TLastReason& Last = PerThread<TLastReason>().Get();
    std::string &LastReason = Last.fReason, &LastReasonJson = Last.fJson;
    if (Reason != LastReason) {
        LastReason = Reason;
        LastReasonJson = JsonString(Reason);
    }
    ((Out += ",\"frames\":0,\"frames_written\":0,\"failures\":[") += LastReasonJson) +=
        "],\"warnings\":[],\"seconds\":0.000}\n";
}
