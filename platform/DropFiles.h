#pragma once
// A drop handle: the items of one drag-and-drop onto the window (or of one command line), as
// native paths. Stands in for the shell's dropped-files handle.
#include <string>
#include <vector>

class TDropFiles {
public:
    explicit TDropFiles(std::vector<std::string> Paths) : fPaths(std::move(Paths)) {}
    const std::vector<std::string>& Paths() const { return fPaths; }
    bool Finished() const { return fFinished; }

private:
    friend void DragFinish(TDropFiles* Drop);
    std::vector<std::string> fPaths;
    bool fFinished = false;
};

using HDROP = TDropFiles*;

/// With Index 0xFFFFFFFF: the number of dropped items. Otherwise stores item Index's path in
/// *Path (when given) and returns its length in bytes; 0 for an index out of range.
unsigned DragQueryFile(HDROP Drop, unsigned Index, std::string* Path);
/// Releases the drop; later queries return 0.
void DragFinish(HDROP Drop);
