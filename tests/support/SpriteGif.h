#pragma once
// A GIF for the black background removal: grey and coloured sprites over a black screen.
#include <cstdint>
#include <vector>

/// 24 x 12, a black first frame and 12 frames of 3 x 3 sprites, each with a black pixel in its
/// middle (transparent in every third sprite), kept, erased or restored in turn, so that every
/// frame depends on the ones before it. Sprite 0 at (0, 0) holds (30, 30, 30), (128, 128, 128)
/// and (200, 100, 50) in its top row.
std::vector<std::uint8_t> SpritesOnBlackGif();
