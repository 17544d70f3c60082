/*
 * Turns one split result into the text of a JSON object, feeding a single writer in the order the
 * fields appear in the output.
 */
#include "cli/JsonOut.h"

#include "app/JsonWriter.h"

namespace {

// Items may be empty: the key is still written, with an empty array as its value.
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
    W.Key("status").String(SplitStatusName(Result.Status));
    W.Key("folder");
    if (Result.Folder.empty()) W.Null();
    else W.String(Result.Folder);
    W.Key("frames").Int(Result.FrameCount);
    W.Key("frames_written").Int(Result.FramesWritten);
    WriteList(W, "failures", Result.Failures);
    WriteList(W, "warnings", Result.Warnings);
    W.Key("seconds").Number(Result.Seconds);
    W.EndObject();
    return W.Text();
}
