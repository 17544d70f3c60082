// Micro-benchmarks of the imaging paths the black background removal takes: the screen merge of
// two layers with alpha, and the pixel format conversions with their grey and 1-bit rows.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/IEBitmap.h"
#include "processing/LayerMerge.h"
#include "processing/Layers.h"

namespace {

constexpr int kW = 480, kH = 270;

// Smooth gradients with a noisy alpha, so that every merge segment does real work.
void Paint(TIEBitmap& B, int Seed) {
    B.Allocate(kW, kH, ie24RGB);
    TIEBitmap* A = B.AlphaChannel();
    std::uint32_t R = std::uint32_t(Seed) * 2654435761u + 1;
    for (int y = 0; y < kH; ++y) {
        TRGB* P = B.ScanLineRGB(y);
        std::uint8_t* Q = A->ScanLine8(y);
        for (int x = 0; x < kW; ++x) {
            R = R * 1103515245u + 12345u;
            P[x] = CreateRGB(std::uint8_t(x + Seed), std::uint8_t(y * 3), std::uint8_t(R >> 24));
            Q[x] = std::uint8_t(R >> 16);
        }
    }
    A->SetFull(false);
}

void BM_ScreenMerge(benchmark::State& State) {
    TIEImageView View;
    Paint(*View.GetIEBitmap(), 1);
    View.LayersAdd();
    Paint(*View.GetIEBitmap(), 2);
    View.GetLayer(1)->Operation = ielScreen;
    View.GetLayer(1)->PosX = 40;  // a partial overlap: left, both, right segments
    TIEBitmap Out;
    for (auto _ : State) {
        IELayersMerge(*View.GetLayer(0), *View.GetLayer(1), nullptr, Out, rfHermite, clBlack, false);
        benchmark::DoNotOptimize(Out.ScanLine8(0));
    }
    State.counters["Mpix/s"] = benchmark::Counter(double(kW) * kH * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenMerge)->Unit(benchmark::kMillisecond);

// Converts a colour picture to the format given and back to 24-bit colour.
void BM_Convert(benchmark::State& State) {
    const auto Target = TIEPixelFormat(State.range(0));
    TIEBitmap Source;
    Paint(Source, 3);
    Source.RemoveAlphaChannel();
    Source.SetDefaultDitherMethod(State.range(1) ? ieOrdered : ieThreshold);
    TIEBitmap B;
    for (auto _ : State) {
        B.Assign(Source);
        B.SetPixelFormat(Target);
        B.SetPixelFormat(ie24RGB);
        benchmark::DoNotOptimize(B.ScanLine8(0));
    }
    State.counters["Mpix/s"] = benchmark::Counter(double(kW) * kH * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)->Args({ie1g, 0})->Args({ie1g, 1})->Args({ie8g, 0})->Args({ie8p, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
