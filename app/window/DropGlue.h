#pragma once
// Dropped URLs to native paths, byte for byte.
#include <string>
#include <vector>

class QMimeData;

/// The native paths of the local files and folders in a drop, in drop order. Anything that is
/// not a local path (another scheme, a file URL naming another host) is left out. The paths are
/// decoded from the raw "text/uri-list" bytes (where QMimeData::urls() also takes them from):
/// going through QUrl and QString would turn bytes that are not valid UTF-8 into U+FFFD and
/// name another file.
std::vector<std::string> NativePathsOf(const QMimeData& Data);
