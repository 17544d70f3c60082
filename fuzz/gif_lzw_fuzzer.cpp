// libFuzzer target for the GIF LZW decoder. The first three bytes give the image shape and the
// interlace flag, the rest is the raster (code size byte, sub-blocks). Every input is decoded
// twice, the second time through one- to eight-byte reads, into buffers of exactly the image's
// size: both runs must agree on every pixel and on the stream position.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/GIFLZW.h"
#include "platform/Stream.h"
#include "fuzz/FuzzCheck.h"


namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 3) return 0;
    const int W = 1 + Data[0] % 128, H = 1 + Data[1] % 128;
    const bool Interlaced = Data[2] & 1;
    const std::int64_t Chunk = 1 + (Data[2] >> 1) % 8;
    const std::int64_t Length = std::int64_t(Size) - 3;

    std::vector<std::uint8_t> Pixels[2];
    std::int64_t Pos[2];
    for (int Run = 0; Run < 2; ++Run) {
        TMemoryStream Stream(Data + 3, Length);
        if (Run == 1) Stream.SetMaxReadChunk(Chunk);
        Pixels[Run].assign(std::size_t(W) * std::size_t(H), 0xEE);  // exact size: ASan sees overruns
        GIFLZWDecompress(Stream, H, W, Interlaced, Pixels[Run].data());
        Pos[Run] = Stream.Position();
        // Failure stands on the code size byte; success after it, never past the end.
        Check(Pos[Run] >= 0 && Pos[Run] <= Length);
        Check(Pos[Run] == 0 || Pos[Run] >= 2 || (Pos[Run] == 1 && Length == 1));
    }
    Check(Pos[0] == Pos[1]);
    Check(Pixels[0] == Pixels[1]);
    return 0;
}
