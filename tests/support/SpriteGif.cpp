/*
 * Builds a small animated GIF as bytes, appending frames to one builder, so call order is frame
 * order.
 */
#include "support/SpriteGif.h"

#include "support/GifBuilder.h"

std::vector<std::uint8_t> SpritesOnBlackGif() {
    const GifPalette Colours = {CreateRGB(0, 0, 0),       CreateRGB(30, 30, 30),    CreateRGB(128, 128, 128),
                                CreateRGB(200, 100, 50), CreateRGB(120, 255, 255), CreateRGB(100, 0, 0),
                                CreateRGB(255, 255, 255), CreateRGB(0, 0, 200)};
    GifBuilder B;
    B.Screen(24, 12, Colours);
    B.Gce(1).Image(0, 0, 24, 12, std::vector<std::uint8_t>(24 * 12, 0));
    for (int i = 0; i < 12; ++i) {
        std::vector<std::uint8_t> Px(9);
        for (std::size_t k = 0; k < Px.size(); ++k) Px[k] = std::uint8_t(1 + (std::size_t(i) + k) % 7);
        Px[4] = 0;
        const int Disposal = i % 4 == 3 ? 3 : i % 4 == 2 ? 2 : 1;
        // With i below 12, x peaks at 20 and y at 9, so each 3 x 3 sprite ends within the 24 x 12
        // screen.
        B.Gce(Disposal, i % 3 == 0 ? 0 : -1).Image(i * 5 % 22, i * 3 % 10, 3, 3, Px);
    }
    return B.Trailer().Bytes();
}
