// Micro-benchmarks of the hot paths: LZW decoding, frame composition, the PNG writer and the
// black background removal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/BlackBackground.h"
#include "gif/GIFCompose.h"
#include "gif/GIFLZW.h"
#include "io/ImageIO.h"
#include "png/PNGWriter.h"
#include "support/GifBuilder.h"

namespace {

// A 480 x 270 picture of smooth gradients and noise, like a palettised video frame.
std::vector<std::uint8_t> Picture(int W, int H, int Seed) {
    // Both factors are widened before the multiplication, so the size is not computed in int.
    std::vector<std::uint8_t> P(std::size_t(W) * std::size_t(H));
    // Unsigned arithmetic wraps, so a seed gives the same picture on every run and the timings
    // stay comparable.
    std::uint32_t R = std::uint32_t(Seed) * 2654435761u + 1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            R = R * 1103515245u + 12345u;
            // The gradient gives 0 to 239 and the top three bits of R add 0 to 7, so values end at
            // 246 and fit a byte. With Seed 0, x = 16 and y = 8 the gradient is (2 + 1) * 7 = 21.
            // The high bits are used because the low bits of such a generator repeat quickly.
            P[std::size_t(y) * std::size_t(W) + std::size_t(x)] = std::uint8_t(((x + Seed) / 8 + y / 8) * 7 % 240 + (R >> 29));
        }
    return P;
}

void BM_LZWDecode(benchmark::State& State) {
    const int W = 480, H = 270;
    // Encoded once before the loop, so that only decoding is timed.
    const auto Data = LzwImageData(8, LzwEncode(Picture(W, H, 1), 8));
    std::vector<std::uint8_t> Out(std::size_t(W) * H);
    for (auto _ : State) {
        // A new stream for each pass starts again at the first byte of the data.
        TMemoryStream S(Data.data(), std::int64_t(Data.size()));
        GIFLZWDecompress(S, H, W, false, Out.data());
        benchmark::DoNotOptimize(Out.data());
    }
    // kIsRate divides the total by the measured time. One pass counts 480 * 270 = 129,600 pixels,
    // or 0.1296 Mpix.
    State.counters["Mpix/s"] = benchmark::Counter(double(W) * H * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LZWDecode);

// Composes frame after frame of a 50-frame animation through the front door (continued loads).
void BM_ComposeFrames(benchmark::State& State) {
    IEInitialize_imageio();
    const int W = 480, H = 270, N = 50;
    GifBuilder B;
    B.Screen(W, H, Palette256());
    // The arguments cycle with i and the seed changes, so neighbouring frames differ in pixels and
    // in control data.
    for (int i = 0; i < N; ++i) B.Gce(i % 3, i % 2 ? 5 : -1).Image(0, 0, W, H, Picture(W, H, i));
    const auto Gif = B.Trailer().Bytes();
    const std::string Path = "/tmp/gifsplit-bench-compose.gif";
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    std::fwrite(Gif.data(), 1, Gif.size(), F);
    std::fclose(F);
    for (auto _ : State) {
        // A new component for each pass, so that frame 0 never starts from the state the previous
        // pass ended in.
        TIEImageIO IO;
        for (int j = 0; j < N; ++j) {
            IO.Params().SetImageIndex(j);
            IO.LoadFromFileGIF(Path);
        }
        benchmark::DoNotOptimize(IO.IEBitmap()->ScanLine8(0));
    }
    std::remove(Path.c_str());
    // One iteration loads all N frames, hence the factor of 50.
    State.counters["frames/s"] = benchmark::Counter(double(N) * double(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeFrames)->Unit(benchmark::kMillisecond);

// The two ranges at the registration below combine to four runs: with and without alpha, each
// compact and not.
void BM_PNGWrite(benchmark::State& State) {
    const int W = 480, H = 270;
    const bool Alpha = State.range(0) != 0;
    TIEBitmap B(W, H, ie24RGB);
    const auto Px = Picture(W, H, 3);
    const GifPalette Pal = Palette256();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) B.ScanLineRGB(y)[x] = Pal[Px[std::size_t(y) * W + std::size_t(x)]];
    TIEMask Mask;
    if (Alpha) {
        B.AlphaChannel()->Fill(255);
        // One differing value keeps the alpha from being 255 throughout.
        B.AlphaChannel()->SetPixels_ie8(0, 0, 0);
        B.AlphaChannel()->CopyToTIEMask(Mask);
    }
    TIOParamsVals P;
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 4;
    P.PNG_Compact = State.range(1) != 0;
    std::size_t Bytes = 0;
    for (auto _ : State) {
        // A new stream for each pass, so the output does not grow and its size is that of one
        // picture.
        TMemoryStream S;
        bool Aborting = false;
        TProgressRec R;
        // R only points at the flag, so the flag must outlive the call that writes the picture.
        R.Aborting = &Aborting;
        WritePNGStream(S, B, P, R, Alpha ? &Mask : nullptr);
        benchmark::DoNotOptimize(S.Bytes().data());
        Bytes = S.Bytes().size();
    }
    State.counters["Mpix/s"] = benchmark::Counter(double(W) * H * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // A plain counter, not a rate: the size written by the last pass, to be weighed against the
    // speed.
    State.counters["bytes"] = double(Bytes);
}
// Arguments: with an alpha channel, compact.
BENCHMARK(BM_PNGWrite)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// One 1280 x 720 frame, a third of it black. Every pass after the first does the same work per
// pixel (the same lookups), so the frame is not restored between passes.
void BM_RemoveBlackBackground(benchmark::State& State) {
    const int W = 1280, H = 720;
    TIEBitmap B;
    B.SetLocation(ieMemory);
    B.Allocate(W, H, ie24RGB);
    const auto Px = Picture(W, H, 5);
    const GifPalette Pal = Palette256();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.ScanLineRGB(y)[x] = x % 3 == 0 ? CreateRGB(0, 0, 0) : Pal[Px[std::size_t(y) * W + std::size_t(x)]];
    B.AlphaChannel()->Fill(255);
    for (auto _ : State) {
        RemoveBlackBackground(B);
        benchmark::DoNotOptimize(B.ScanLine8(0));
    }
    State.counters["Mpix/s"] = benchmark::Counter(double(W) * H * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoveBlackBackground)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs the benchmarks registered above and takes the library's own options,
// such as --benchmark_filter.
BENCHMARK_MAIN();
