#pragma once
// Reading a PNG file as 8-bit RGBA through libpng's own simplified API: a second opinion on
// what our writer produced, independent of our reader.
#include <cstdint>
#include <string>
#include <vector>

struct TRGBAPicture {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Px;  // r, g, b, a per pixel, rows from the top
    const std::uint8_t* At(int X, int Y) const { return &Px[(std::size_t(Y) * std::size_t(W) + std::size_t(X)) * 4]; }
};

/// False when libpng cannot read the file completely; Message (when given) says why.
bool ReadPNGFileRGBA(const std::string& Path, TRGBAPicture& Out, std::string* Message = nullptr);

/// The colour type byte of the file's IHDR (0, 2, 3, 4 or 6); -1 when the file is shorter.
int PNGColourType(const std::string& Path);
