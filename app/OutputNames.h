#pragma once
// Where a run's frames go and what they are called: the output folder of a queued GIF under an
// output root, and the frame file name template.
#include <cstdint>
#include <string>

/// A frame file name: text around one printf-style integer field ("%d", "%03d", "%0Nd"), ending
/// in ".png". "%%" stands for a percent sign. Every name it makes is a plain file name of the
/// output folder, different for every number.
class TFrameNameTemplate {
public:
    /// The names of the design: 0.png, 1.png, ...
    TFrameNameTemplate() = default;
    /// Reads Text into Out; false with the reason (in the user's words) when Text is refused:
    /// not exactly one integer field, not ending in ".png", a "/" or "..", a leading ".", or
    /// names longer than a file name may be.
    static bool Parse(const std::string& Text, TFrameNameTemplate& Out, std::string& Reason);
    /// The name of the frame numbered Number (not negative).
    std::string NameOf(std::int64_t Number) const;
    /// The number whose name Name is (NameOf(NumberOf(Name)) == Name), or -1 when Name is not
    /// one this template makes.
    std::int64_t NumberOf(const std::string& Name) const;
    const std::string& Text() const { return fText; }

private:
    std::string fText = "%d.png";
    std::string fPrefix;
    std::string fSuffix = ".png";
    int fWidth = 0;  ///< digits at the least, zero-padded
};

/// The largest number --start-number takes: every name stays within a file name's length.
constexpr std::int64_t kMaxStartNumber = 999999999;

/// The output folder ("/" at the end) of the GIF at GifPath when frames go under OutputRoot:
/// the GIF's own folder name (as next to it) right under OutputRoot, or, for a GIF found by
/// scanning the folder ScanRoot, under its path relative to ScanRoot. An empty OutputRoot gives
/// the folder next to the GIF.
std::string OutputFolderOf(const std::string& GifPath, const std::string& ScanRoot, const std::string& OutputRoot);
