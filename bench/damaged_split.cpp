// Times the split of long GIFs with a damaged image early on against the same GIF undamaged:
// the split job itself, and frame-by-frame loads of every index through one IO component (as a
// caller that wants each frame does). Work must stay linear whatever is damaged.
// Usage: damaged_split [frames] [frames of the long run]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/SplitJob.h"
#include "io/ImageIO.h"
#include "support/GifBuilder.h"

namespace fs = std::filesystem;

namespace {

// The values index nothing, but they become part of the file names in WriteGif.
enum TDamage { kNone, kUndecodable, kIncomplete };

const char* NameOf(TDamage D) { return D == kNone ? "undamaged" : D == kUndecodable ? "image 1 undecodable" : "image 1 incomplete"; }

// Builds small frames on a 4 x 1 canvas, so that the cost per frame is mostly handling and not
// pixels. Damage touches image 1 alone, which leaves nearly the whole animation behind it.
std::vector<std::uint8_t> Animation(int Frames, TDamage Damage) {
    GifBuilder B;
    B.Screen(4, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < Frames; ++i) {
        B.Gce(1, -1, 1);
        if (i == 1 && Damage == kUndecodable) {
            B.Descriptor(1, 0, 1, 1).Data(12, {0x44, 0x01});  // a minimum code size no encoder writes
        } else if (i == 1 && Damage == kIncomplete) {
            B.Descriptor(0, 0, 4, 1).Data(2, LzwEncode({1, 0}, 2));  // two of four pixels
        } else {
            // A single pixel that moves through the four columns and alternates between the two
            // colours: frame 5 paints column 1 with colour 1.
            B.Image(i % 4, 0, 1, 1, {std::uint8_t(i % 2)});
        }
    }
    return B.Trailer().Bytes();
}

// Feeds the split job one path and ignores its progress reports, so that no display work enters
// the timing.
class THost : public TSplitHost {
public:
    explicit THost(std::string Path) : fPath(std::move(Path)) {}
    std::vector<std::string> ReadQueue() override { return {fPath}; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override {}

private:
    std::string fPath;
};

// Uses the steady clock, since a change of the system time during a run would distort the result.
double Seconds(const std::function<void()>& Work) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The name carries the frame count and the damage, as in g8000_1.gif, so the inputs of the
// different runs do not overwrite each other.
std::string WriteGif(const fs::path& Dir, int Frames, TDamage Damage) {
    const std::string Path = (Dir / ("g" + std::to_string(Frames) + "_" + std::to_string(int(Damage)) + ".gif")).string();
    const auto Bytes = Animation(Frames, Damage);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    return Path;
}

// The number of entries the job returns goes out through Failures; the host is built before the
// clock starts.
double SplitSeconds(const std::string& Path, std::size_t& Failures) {
    THost Host(Path);
    return Seconds([&] { Failures = SplitGifFiles(Host, false, 1).size(); });
}

// One component serves all loads, so each can use what the one before left behind. A new one per
// frame would measure something else.
double LoadEverySeconds(const std::string& Path, int Frames) {
    TIEImageIO IO;
    return Seconds([&] {
        for (int j = 0; j < Frames; ++j) {
            IO.Params().SetImageIndex(j);
            IO.LoadFromFileGIF(Path);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    IEInitialize_imageio();
    const int Frames = argc > 1 ? std::atoi(argv[1]) : 8000;
    const int Long = argc > 2 ? std::atoi(argv[2]) : 100000;
    // The process id keeps runs at the same time in separate folders.
    const fs::path Dir = fs::temp_directory_path() / ("damaged_split." + std::to_string(::getpid()));
    fs::create_directories(Dir);
    bool Ok = true;
    double SplitBase = 0, LoadBase = 0;
    std::printf("%d frames (time / time of the undamaged GIF):\n", Frames);
    // kNone has to come first: its times are the divisors of every ratio, including its own, which
    // is therefore 1.
    for (const TDamage D : {kNone, kUndecodable, kIncomplete}) {
        const std::string Path = WriteGif(Dir, Frames, D);
        std::size_t Failures = 0;
        const double Split = SplitSeconds(Path, Failures);
        const double Load = LoadEverySeconds(Path, Frames);
        if (D == kNone) SplitBase = Split, LoadBase = Load;
        const double SplitRatio = Split / SplitBase, LoadRatio = Load / LoadBase;
        std::printf("  %-20s split %7.3f s (%.2fx, %zu error line(s))   load every frame %7.3f s (%.2fx)\n", NameOf(D),
                    Split, SplitRatio, Failures, Load, LoadRatio);
        // Gathers the verdict without stopping, so every line is still printed. A split of 1.2 s
        // against 0.5 s undamaged is 2.4x and fails the run.
        Ok &= SplitRatio <= 2.0 && LoadRatio <= 2.0;
    }
    // There is no undamaged run at this length, so a fixed limit applies. With the defaults there
    // are 12.5 times as many frames; linear work grows by that factor, quadratic work by about
    // 156.
    for (const TDamage D : {kUndecodable, kIncomplete}) {
        const std::string Path = WriteGif(Dir, Long, D);
        std::size_t Failures = 0;
        const double Split = SplitSeconds(Path, Failures);
        const double Load = LoadEverySeconds(Path, Long);
        std::printf("%d frames, %-20s split %7.3f s   load every frame %7.3f s\n", Long, NameOf(D), Split, Load);
        Ok &= Split < 60 && Load < 60;
    }
    // Removes the folder with everything in it, whatever the verdict.
    fs::remove_all(Dir);
    std::printf("%s\n", Ok ? "linear: within 2x of the undamaged GIF and under a minute" : "NOT LINEAR");
    return Ok ? 0 : 1;
}
