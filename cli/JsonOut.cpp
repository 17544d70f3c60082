#include "cli/JsonOut.h"

#include "app/JsonWriter.h"
#include "cli/Progress.h"

namespace {

void WriteList(TJsonWriter& W, const char* Key, const std::vector<std::string>& Items) {
    W.Key(Key).BeginArray();
    for (const std::string& I : Items) W.String(I);
    W.EndArray();
}

}  // namespace

std::string JsonResultLine(const TSplitResult& Result) {
    TJsonWriter W;
    W.BeginObject();
    W.Key("path").String(Result.Path);
    W.Key("folder").String(Result.Folder);
    W.Key("frames").Int(Result.FrameCount);
    W.Key("frames_written").Int(Result.FramesWritten);
    WriteList(W, "failures", Result.Failures);
    WriteList(W, "warnings", Result.Warnings);
    W.Key("seconds").Number(Result.Seconds);
    W.EndObject();
    return W.Text();
}

void PrintJsonResult(int Fd, const TSplitResult& Result) { WriteAll(Fd, JsonResultLine(Result) + "\n"); }
