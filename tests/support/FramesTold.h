#pragma once
// What a split's messages say of its frames, and the large animations that test them.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

/// The frames of a GIF of Count frames that Reasons (its failure lines) name as not written:
/// "frame 4", "frames 2, 6 and 8 to 9", "frames 4 to 9 are not written", "no frame was written".
std::set<int> FramesNamed(const std::vector<std::string>& Reasons, int Count);

/// The reasons "error: PATH: reason" lines of Stderr give for Path.
std::vector<std::string> ReasonsFor(const std::string& Stderr, const std::string& Path);

/// An animation of Frames frames, each covering the whole Side x Side screen (every other one
/// with transparent parts, which the frames before show through), of bands that compress well:
/// large pictures in a small file.
std::vector<std::uint8_t> WideAnimation(int Side, int Frames);
