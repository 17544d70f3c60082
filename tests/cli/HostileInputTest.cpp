// Runs the real gifsplit program on hostile and damaged input, one case per fresh folder, and
// holds it to what it promises about bad input: it ends by itself (exit status 0 or 1, never a
// signal) within a time bound and a memory budget, names every GIF it could not split in an
// "error: PATH: reason" line, still splits the good GIFs of the same run, leaves no temporary
// file behind, and never makes an existing frame file worse: a 0.png placed beforehand in the
// output folder of every bad GIF is afterwards either unchanged or a complete PNG of frame 0.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "image/IEPixel.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#ifndef GIFSPLIT_EXE
#error "GIFSPLIT_EXE names the gifsplit program under test"
#endif


namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The program gets this much address space (not under AddressSanitizer, whose shadow memory
// needs terabytes of it) and must stay within it in resident memory as well: a picture that does
// not fit must be refused with a message, not crash the program.
constexpr std::int64_t kMemoryBudget = std::int64_t(2) << 30;
constexpr int kDefaultSeconds = 60;

// ---- files ---------------------------------------------------------------------------------

Bytes ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& Path) {
    const Bytes B = ReadFile(Path);
    return std::string(B.begin(), B.end());
}

using TRgba = TRGBAPicture;

/// The whole picture of a PNG file, or false when libpng finds it incomplete or damaged.
bool DecodePng(const std::string& Path, TRgba& Out) { return ReadPNGFileRGBA(Path, Out); }

/// A small picture that no frame of this suite shows, as the frame file a user already had.
Bytes PriorFramePng() {
    png_image Img{};
    Img.version = PNG_IMAGE_VERSION;
    Img.width = 5;
    Img.height = 3;
    Img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> Px(5 * 3 * 4);
    for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t(37 * i + 11);
    png_alloc_size_t Size = 0;
    png_image_write_to_memory(&Img, nullptr, &Size, 0, Px.data(), 0, nullptr);
    Bytes Out(Size);
    png_image_write_to_memory(&Img, Out.data(), &Size, 0, Px.data(), 0, nullptr);
    Out.resize(Size);
    return Out;
}

/// Frame Index of the GIF as the front door composes it, as RGBA.
bool ComposedFrame(const std::string& GifPath, int Index, TRgba& Out) {
    TIEImageIO IO;
    IO.Params().SetImageIndex(Index);
    try {
        IO.LoadFromFileGIF(GifPath);
    } catch (const std::exception&) {
        return false;
    }
    TIEBitmap& B = *IO.IEBitmap();
    if (B.IsEmpty()) return false;
    Out.W = B.Width();
    Out.H = B.Height();
    Out.Px.assign(std::size_t(Out.W) * std::size_t(Out.H) * 4, 0);
    TIEBitmap* A = B.AlphaChannelOpt();
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            std::uint8_t* P = &Out.Px[(std::size_t(y) * std::size_t(Out.W) + std::size_t(x)) * 4];
            if (B.PixelFormat() == ie1g) {
                const std::uint8_t V = IEGetBit(B.ScanLine8(y), x) ? 255 : 0;
                P[0] = P[1] = P[2] = V;
            } else if (B.PixelFormat() == ie24RGB) {
                const TRGB C = B.ScanLineRGB(y)[x];
                P[0] = C.r;
                P[1] = C.g;
                P[2] = C.b;
            } else {
                return false;
            }
            P[3] = A ? A->ScanLine8(y)[x] : 255;
        }
    return true;
}

/// Equal size and alpha everywhere, equal colour wherever a pixel is opaque.
bool SamePicture(const TRgba& A, const TRgba& B) {
    if (A.W != B.W || A.H != B.H || A.Px.size() != B.Px.size()) return false;
    for (std::size_t i = 0; i < A.Px.size(); i += 4) {
        if (A.Px[i + 3] != B.Px[i + 3]) return false;
        if (A.Px[i + 3] == 255 && (A.Px[i] != B.Px[i] || A.Px[i + 1] != B.Px[i + 1] || A.Px[i + 2] != B.Px[i + 2]))
            return false;
    }
    return true;
}

// ---- GIFs ----------------------------------------------------------------------------------

/// A three-frame animation that every run must split into 0.png to 2.png.
Bytes GoodGif() {
    GifBuilder B;
    B.Screen(3, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < 3; ++i) B.Gce(1, -1, 5).Image(i, 0, 1, 1, {std::uint8_t(i % 2)});
    return B.Trailer().Bytes();
}

/// Frames of noise: every frame file is several kilobytes.
Bytes NoisyGif(int Size, int Frames) {
    GifBuilder B;
    B.Screen(Size, Size, Palette256());
    for (int i = 0; i < Frames; ++i) B.Gce(1, -1, 5).Image(0, 0, Size, Size, NoiseIndices(Size, Size, 7u + unsigned(i)));
    return B.Trailer().Bytes();
}

/// A raster of Length bytes of nothing but clear codes (code size 2: three-bit codes), in full
/// sub-blocks.
Bytes ClearCodesForever(std::size_t Length) {
    std::uint32_t Bits = 0;
    for (int i = 0; i < 8; ++i) Bits |= 4u << (3 * i);
    const std::uint8_t Pattern[3] = {std::uint8_t(Bits), std::uint8_t(Bits >> 8), std::uint8_t(Bits >> 16)};
    Bytes Out;
    Out.reserve(Length + Length / 255 + 3);
    Out.push_back(2);
    std::size_t k = 0;
    while (Out.size() < Length) {
        Out.push_back(255);
        for (int i = 0; i < 255; ++i) Out.push_back(Pattern[k++ % 3]);
    }
    Out.push_back(0);
    return Out;
}

// ---- running the program -------------------------------------------------------------------

struct TLimits {
    int Seconds = kDefaultSeconds;
    std::int64_t FileSizeLimit = -1;  ///< RLIMIT_FSIZE for the program, -1: none
};

struct TRunResult {
    bool TimedOut = false;
    bool Signalled = false;
    int Signal = 0;
    int ExitStatus = -1;
    std::int64_t MaxRssBytes = 0;
    double Seconds = 0;
    std::string Stderr;
};

TRunResult RunGifsplit(const std::vector<std::string>& Paths, const TLimits& Limits, const std::string& LogDir) {
    std::vector<std::string> Args = {GIFSPLIT_EXE, "--jobs", "2", "--quiet", "--"};
    Args.insert(Args.end(), Paths.begin(), Paths.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const std::string Out = LogDir + "/stdout.txt", Err = LogDir + "/stderr.txt";

    TRunResult R;
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int O = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int E = ::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int In = ::open("/dev/null", O_RDONLY);
        if (O < 0 || E < 0 || In < 0) ::_exit(126);
        ::dup2(In, 0);
        ::dup2(O, 1);
        ::dup2(E, 2);
#ifndef IE_NO_ADDRESS_LIMIT
        const rlimit As{rlim_t(kMemoryBudget), rlim_t(kMemoryBudget)};
        ::setrlimit(RLIMIT_AS, &As);
#endif
        if (Limits.FileSizeLimit >= 0) {
            // A write beyond the limit then fails with EFBIG instead of killing the program.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit Fs{rlim_t(Limits.FileSizeLimit), rlim_t(Limits.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &Fs);
        }
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    if (Pid < 0) {
        ADD_FAILURE() << "fork failed";
        return R;
    }
    int Status = 0;
    rusage Usage{};
    const auto Deadline = Start + std::chrono::seconds(Limits.Seconds);
    for (;;) {
        const pid_t Done = ::wait4(Pid, &Status, WNOHANG, &Usage);
        if (Done == Pid) break;
        if (std::chrono::steady_clock::now() > Deadline) {
            R.TimedOut = true;
            ::kill(Pid, SIGKILL);
            ::wait4(Pid, &Status, 0, &Usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    R.MaxRssBytes = std::int64_t(Usage.ru_maxrss) * 1024;
    if (WIFSIGNALED(Status)) {
        R.Signalled = true;
        R.Signal = WTERMSIG(Status);
    } else if (WIFEXITED(Status)) {
        R.ExitStatus = WEXITSTATUS(Status);
    }
    R.Stderr = ReadText(Err);
    return R;
}

// ---- one case ------------------------------------------------------------------------------

enum TOutcome { kMustFail, kMaySucceed, kMustSucceed };

struct TBadGif {
    std::string Path;
    TOutcome Outcome = kMustFail;
    std::string Reason;  ///< text the error line must hold, when not empty
    bool PriorFrame = true;  ///< a 0.png is placed in its output folder before the run
};

/// What a case sets up in its folder and what the run must show.
struct TScenario {
    std::vector<std::string> Paths;  ///< handed to gifsplit, the good GIFs around them
    std::vector<TBadGif> Bad;
    TLimits Limits;
    std::function<void(const TScenario&)> ExtraCheck;
};

std::string OutputFolderOf(const std::string& GifPath) {
    const fs::path P(GifPath);
    return (P.parent_path() / P.stem()).string();
}

bool HasErrorLine(const std::string& Stderr, const std::string& Path, std::string* Line = nullptr) {
    const std::string Head = "error: " + Path + ": ";
    std::size_t At = 0;
    while ((At = Stderr.find(Head, At)) != std::string::npos) {
        if (At == 0 || Stderr[At - 1] == '\n') {
            if (Line) *Line = Stderr.substr(At, Stderr.find('\n', At) - At);
            return true;
        }
        At += Head.size();
    }
    return false;
}

/// Hidden files other than the GIFs handed over and the folders' records (a temporary frame file
/// is ".N.png.gifsplit-XXXXXX") anywhere below Root.
std::vector<std::string> HiddenFiles(const fs::path& Root, const std::vector<std::string>& Given) {
    std::vector<std::string> Out;
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied, Ec);
         !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec)) {
        const std::string Name = It->path().filename().string();
        std::error_code Ec2;
        if (Name.empty() || Name[0] != '.' || Name == ".gifsplit" || It->is_directory(Ec2)) continue;
        if (std::find(Given.begin(), Given.end(), It->path().string()) == Given.end()) Out.push_back(It->path().string());
    }
    return Out;
}

class THostileRun {
public:
    THostileRun() : fRoot(fDir.Path()) {
        IEInitialize_imageio();
        fs::create_directories(fRoot / "logs");
        fs::create_directories(fRoot / "good1");
        fs::create_directories(fRoot / "good2");
        WriteFile(Good(0), GoodGif());
        WriteFile(Good(1), GoodGif());
    }
    const fs::path& Root() const { return fRoot; }
    std::string Good(int i) const { return (fRoot / ("good" + std::to_string(i + 1)) / "anim.gif").string(); }

    /// Runs the scenario before the good GIFs (BadFirst) or between them, and checks every promise.
    void Check(TScenario S, bool BadFirst = false) {
        const Bytes Prior = PriorFramePng();
        for (const TBadGif& B : S.Bad) {
            if (!B.PriorFrame) continue;
            std::error_code Ec;
            fs::create_directories(OutputFolderOf(B.Path), Ec);
            WriteFile(OutputFolderOf(B.Path) + "/0.png", Prior);
        }
        std::vector<std::string> Paths = {Good(0)};
        Paths.insert(BadFirst ? Paths.begin() : Paths.end(), S.Paths.begin(), S.Paths.end());
        Paths.push_back(Good(1));

        const TRunResult R = RunGifsplit(Paths, S.Limits, (fRoot / "logs").string());
        SCOPED_TRACE("gifsplit stderr:\n" + R.Stderr.substr(0, 4000));
        ASSERT_FALSE(R.TimedOut) << "no end within " << S.Limits.Seconds << " s";
        ASSERT_FALSE(R.Signalled) << "killed by signal " << R.Signal;
        ASSERT_TRUE(R.ExitStatus == 0 || R.ExitStatus == 1) << "exit status " << R.ExitStatus;
#ifndef IE_NO_ADDRESS_LIMIT
        // Under AddressSanitizer or ThreadSanitizer there is no address-space limit, and resident
        // memory counts their shadow and bookkeeping: the budget is checked in the other builds.
        EXPECT_LE(R.MaxRssBytes, kMemoryBudget) << "resident memory beyond the budget";
#endif

        // The good GIFs were split whatever came between them.
        for (int g = 0; g < 2; ++g) {
            EXPECT_FALSE(HasErrorLine(R.Stderr, Good(g))) << Good(g);
            for (int j = 0; j < 3; ++j) {
                TRgba Png;
                const std::string Frame = OutputFolderOf(Good(g)) + "/" + std::to_string(j) + ".png";
                EXPECT_TRUE(DecodePng(Frame, Png)) << Frame;
                EXPECT_EQ(Png.W, 3) << Frame;
            }
        }

        bool AnyError = false;
        for (const TBadGif& B : S.Bad) {
            SCOPED_TRACE(B.Path);
            std::string Line;
            const bool Failed = HasErrorLine(R.Stderr, B.Path, &Line);
            AnyError |= Failed;
            if (B.Outcome == kMustFail) {
                EXPECT_TRUE(Failed) << "no error line";
            }
            if (B.Outcome == kMustSucceed) {
                EXPECT_FALSE(Failed) << Line;
            }
            if (Failed && !B.Reason.empty()) {
                EXPECT_NE(Line.find(B.Reason), std::string::npos) << Line;
            }
            if (B.PriorFrame) CheckPriorFrame(B, Prior, Failed);
            CheckFrameFiles(OutputFolderOf(B.Path));
        }
        EXPECT_EQ(R.ExitStatus, AnyError ? 1 : 0) << "the exit status disagrees with the error lines";
        EXPECT_EQ(HiddenFiles(fRoot, Paths), std::vector<std::string>{}) << "temporary files left behind";
        if (S.ExtraCheck) S.ExtraCheck(S);
    }

private:
    // The frame file that was there is unchanged or a complete PNG of frame 0; a GIF without an
    // error line must have had its frame 0 written.
    void CheckPriorFrame(const TBadGif& B, const Bytes& Prior, bool Failed) {
        const std::string Frame = OutputFolderOf(B.Path) + "/0.png";
        const Bytes Now = ReadFile(Frame);
        if (Now == Prior) {
            EXPECT_TRUE(Failed) << "reported as split, yet 0.png was not written";
            return;
        }
        TRgba Png, Expected;
        ASSERT_TRUE(DecodePng(Frame, Png)) << Frame << " was replaced by a damaged file";
        ASSERT_TRUE(ComposedFrame(B.Path, 0, Expected)) << Frame << " was replaced though frame 0 cannot be loaded";
        EXPECT_TRUE(SamePicture(Png, Expected)) << Frame << " was replaced by something else than frame 0";
    }

    // Every frame file in the folder is a complete PNG.
    static void CheckFrameFiles(const std::string& Folder) {
        std::error_code Ec;
        if (!fs::is_directory(Folder, Ec)) return;
        for (const auto& E : fs::directory_iterator(Folder, Ec)) {
            if (E.path().extension() != ".png" || !E.is_regular_file()) continue;
            TRgba Png;
            EXPECT_TRUE(DecodePng(E.path().string(), Png)) << E.path() << " is not a complete PNG";
        }
    }

    TTempDir fDir;
    fs::path fRoot;
};

// ---- the hostile cases ---------------------------------------------------------------------

struct TCase {
    const char* Name;
    std::function<TScenario(THostileRun&)> Setup;
    friend void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Name; }
};

std::string Put(THostileRun& Run, const std::string& Name, const Bytes& Data) {
    const std::string Path = (Run.Root() / Name).string();
    WriteFile(Path, Data);
    return Path;
}

TScenario One(const std::string& Path, TOutcome Outcome, const std::string& Reason = "") {
    TScenario S;
    S.Paths = {Path};
    S.Bad = {TBadGif{Path, Outcome, Reason}};
    return S;
}

const GifPalette kTwo = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> List = {
        {"ScreenOf65535Squared",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder().Screen(65535, 65535, kTwo).Image(0, 0, 1, 1, {0}).Image(1, 1, 1, 1, {1}).Trailer().Bytes();
             return One(Put(Run, "screen.gif", G), kMustFail, "too large");
         }},
        {"ImageLargerThanTheScreen",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder()
                                 .Screen(4, 4, kTwo)
                                 .Image(10, 10, 300, 200, std::vector<std::uint8_t>(300 * 200, 1))
                                 .Image(0, 0, 2, 2, {0, 1, 1, 0})
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "wide.gif", G), kMustSucceed);
         }},
        {"HugeImageOnATinyScreen",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder().Screen(1, 1, kTwo).Descriptor(0, 0, 65535, 65535).Data(2, {0x44, 0x01}).Trailer().Bytes();
             return One(Put(Run, "huge.gif", G), kMustFail, "is too large to split in the memory allowed");
         }},
        {"HugeImageAfterAGoodFrame",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder()
                                 .Screen(2, 2, kTwo)
                                 .Image(0, 0, 1, 1, {1})
                                 .Descriptor(0, 0, 65535, 65535)
                                 .Data(2, {0x44, 0x01})
                                 .Image(1, 1, 1, 1, {0})
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "huge2.gif", G), kMustFail, "is too large to split in the memory allowed");
         }},
        {"HundredThousandTinyFrames",
         [](THostileRun& Run) {
             GifBuilder B;
             B.Screen(4, 1, kTwo);
             for (int i = 0; i < 100000; ++i) B.Gce(1, -1, 1).Image(i % 4, 0, 1, 1, {std::uint8_t(i % 2)});
             TScenario S = One(Put(Run, "many.gif", B.Trailer().Bytes()), kMustSucceed);
             // Linear work finishes in seconds; work growing with the square of the frames would
             // take days.
             S.Limits.Seconds = 240;
             S.ExtraCheck = [](const TScenario& Sc) {
                 const std::string Folder = OutputFolderOf(Sc.Bad[0].Path);
                 EXPECT_TRUE(fs::exists(Folder + "/99999.png"));
                 EXPECT_FALSE(fs::exists(Folder + "/100000.png"));
             };
             return S;
         }},
        {"TwentyThousandFramesEachWithAComment",
         [](THostileRun& Run) {
             // Every load of frame j reads the comments of all frames j + 1 times over, unless
             // the split leaves them out.
             GifBuilder B;
             B.Screen(4, 1, kTwo);
             for (int i = 0; i < 20000; ++i) B.Comment({"frame " + std::to_string(i)}).Image(i % 4, 0, 1, 1, {1});
             TScenario S = One(Put(Run, "comments.gif", B.Trailer().Bytes()), kMustSucceed);
             S.Limits.Seconds = 120;
             return S;
         }},
        {"LzwOfNothingButClearCodes",
         [](THostileRun& Run) {
             Bytes G = GifBuilder().Screen(2, 2, kTwo).Image(0, 0, 1, 1, {1}).Descriptor(0, 0, 2, 2).Bytes();
             const Bytes Raster = ClearCodesForever(std::size_t(32) << 20);
             G.insert(G.end(), Raster.begin(), Raster.end());
             G.push_back(0x3B);
             return One(Put(Run, "clears.gif", G), kMaySucceed);
         }},
        {"LzwOfClearCodesOnALargeImage",
         [](THostileRun& Run) {
             Bytes G = GifBuilder().Screen(4000, 4000, kTwo).Descriptor(0, 0, 4000, 4000).Bytes();
             const Bytes Raster = ClearCodesForever(std::size_t(32) << 20);
             G.insert(G.end(), Raster.begin(), Raster.end());
             const Bytes Second = GifBuilder().Screen(1, 1, kTwo).Image(5, 5, 1, 1, {1}).Trailer().Bytes();
             // The second image without the header and two-entry table before it: descriptor,
             // data and trailer.
             G.insert(G.end(), Second.begin() + 13 + 6, Second.end());
             return One(Put(Run, "clears_large.gif", G), kMaySucceed);
         }},
        {"EndlessExtensionBetweenFrames",
         [](THostileRun& Run) {
             const std::vector<std::string> Blocks((std::size_t(32) << 20) / 256, std::string(255, 'x'));
             const Bytes G = GifBuilder()
                                 .Screen(2, 2, kTwo)
                                 .Image(0, 0, 1, 1, {1})
                                 .Extension(0xFF, Blocks)
                                 .Image(1, 1, 1, 1, {0})
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "long_extension.gif", G), kMustSucceed);
         }},
        {"OnlyAZeroSizeImage",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder().Screen(4, 4, kTwo).Descriptor(0, 0, 0, 5).Data(2, {0x44, 0x01}).Trailer().Bytes();
             return One(Put(Run, "zero.gif", G), kMustFail, "is damaged: frame 0 is empty");
         }},
        {"ZeroSizeImageBetweenFrames",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder()
                                 .Screen(4, 4, kTwo)
                                 .Image(0, 0, 1, 1, {1})
                                 .Descriptor(0, 0, 0, 0)
                                 .Data(2, {0x44, 0x01})
                                 .Image(1, 1, 1, 1, {0})
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "zero_between.gif", G), kMustFail, "is damaged: frame 1 is empty");
         }},
        {"CutInsideImageData",
         [](THostileRun& Run) {
             const Bytes Whole = NoisyGif(32, 3);
             TScenario S;
             // From inside the first frame's data to inside the last one's.
             for (std::size_t Cut = 900; Cut + 40 < Whole.size(); Cut += 611) {
                 const std::string Path = Put(Run, "cut" + std::to_string(Cut) + ".gif",
                                              Bytes(Whole.begin(), Whole.begin() + std::ptrdiff_t(Cut)));
                 S.Paths.push_back(Path);
                 S.Bad.push_back(TBadGif{Path, kMustFail, "is damaged: frame "});
             }
             return S;
         }},
        {"EarlyEndCode",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder()
                                 .Screen(4, 1, kTwo)
                                 .Image(0, 0, 1, 1, {1})
                                 .Descriptor(0, 0, 10, 10)
                                 .Data(2, LzwEncode({1, 0, 1, 1, 0}, 2))
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "early_end.gif", G), kMustFail, "is damaged: frame 1 is incomplete");
         }},
        {"PaddingAfterTheEndCode",
         [](THostileRun& Run) {
             Bytes Codes = PackCodesAuto(2, {4, 1, 5});
             Codes.push_back(0xA5);
             const Bytes G = GifBuilder()
                                 .Screen(4, 1, kTwo)
                                 .Image(0, 0, 1, 1, {0})
                                 .Descriptor(1, 0, 1, 1)
                                 .Data(2, Codes)
                                 .Image(2, 0, 1, 1, {1})
                                 .Trailer()
                                 .Bytes();
             TScenario S = One(Put(Run, "padding.gif", G), kMustSucceed);
             S.ExtraCheck = [](const TScenario& Sc) { EXPECT_TRUE(fs::exists(OutputFolderOf(Sc.Bad[0].Path) + "/2.png")); };
             return S;
         }},
        {"DamagedNetscapeExtension",
         [](THostileRun& Run) {
             const Bytes G = GifBuilder()
                                 .Screen(4, 1, kTwo)
                                 .Raw({0x21, 0xFF, 0xF0, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0})
                                 .Image(0, 0, 1, 1, {0})
                                 .Image(1, 0, 1, 1, {1})
                                 .Trailer()
                                 .Bytes();
             return One(Put(Run, "netscape.gif", G), kMustFail, "is damaged: ");
         }},
        {"PngRenamedToGif",
         [](THostileRun& Run) { return One(Put(Run, "picture.gif", PriorFramePng()), kMustFail, "is not a GIF file"); }},
        {"EmptyFile", [](THostileRun& Run) { return One(Put(Run, "empty.gif", {}), kMustFail); }},
        {"FolderNamedLikeAGif",
         [](THostileRun& Run) {
             // Given by name it is taken as a GIF and cannot be read; met in a folder search it
             // is searched like any folder.
             const fs::path Named = Run.Root() / "named.gif", Inner = Run.Root() / "search" / "inner.gif";
             fs::create_directories(Named);
             fs::create_directories(Inner);
             WriteFile((Inner / "a.gif").string(), GoodGif());
             TScenario S;
             S.Paths = {Named.string(), (Run.Root() / "search").string()};
             S.Bad = {TBadGif{Named.string(), kMustFail, "cannot be opened", false},
                      TBadGif{(Inner / "a.gif").string(), kMustSucceed, ""}};
             return S;
         }},
        {"FileThatCannotBeOpened",
         [](THostileRun& Run) {
             // Root reads a file of mode 000, so then a link to nothing stands in for it.
             const std::string Path = (Run.Root() / "locked.gif").string();
             if (::geteuid() == 0) {
                 fs::create_symlink(Run.Root() / "missing-target.gif", Path);
             } else {
                 WriteFile(Path, GoodGif());
                 fs::permissions(Path, fs::perms::none);
             }
             return One(Path, kMustFail, ::geteuid() == 0 ? "is a broken link" : "cannot be opened");
         }},
        {"DanglingLinkInASearchedFolder",
         [](THostileRun& Run) {
             fs::create_directories(Run.Root() / "links");
             const std::string Path = (Run.Root() / "links" / "gone.gif").string();
             fs::create_symlink(Run.Root() / "links" / "nothing-here", Path);
             TScenario S;
             S.Paths = {(Run.Root() / "links").string()};
             S.Bad = {TBadGif{Path, kMustFail, "cannot be opened"}};
             return S;
         }},
        {"FrameFilesCannotBeWritten",
         [](THostileRun& Run) {
             // Every file the program writes is limited to 2 KiB (which root obeys too): the
             // good GIFs' frames fit, these frames of noise do not.
             TScenario S = One(Put(Run, "noisy.gif", NoisyGif(64, 3)), kMustFail, "could not be written");
             S.Limits.FileSizeLimit = 2048;
             return S;
         }},
        {"OutputFolderIsAFile",
         [](THostileRun& Run) {
             const std::string Path = Put(Run, "taken.gif", GoodGif());
             WriteFile((Run.Root() / "taken").string(), {'x'});
             TScenario S;
             S.Paths = {Path};
             S.Bad = {TBadGif{Path, kMustFail, "cannot create the folder", false}};
             S.ExtraCheck = [Root = Run.Root()](const TScenario&) { EXPECT_EQ(ReadText((Root / "taken").string()), "x"); };
             return S;
         }},
        {"SpecialFilesNamedLikeGifs",
         [](THostileRun& Run) {
             // Each would block an open for reading, or never end a read.
             const fs::path Scan = Run.Root() / "scan";
             fs::create_directories(Scan);
             const std::string Fifo = (Run.Root() / "fifo.gif").string(), Found = (Scan / "found.gif").string();
             ::mkfifo(Fifo.c_str(), 0644);
             ::mkfifo(Found.c_str(), 0644);
             const std::string Zero = (Run.Root() / "zero.gif").string(), Tty = (Run.Root() / "tty.gif").string();
             fs::create_symlink("/dev/zero", Zero);
             // The far end of a pseudo-terminal, held open by the test for the run.
             const auto Master = std::make_shared<int>(::posix_openpt(O_RDWR | O_NOCTTY));
             if (*Master >= 0 && ::grantpt(*Master) == 0 && ::unlockpt(*Master) == 0)
                 fs::create_symlink(::ptsname(*Master), Tty);
             TScenario S;
             S.Paths = {Fifo, Zero, Tty, Scan.string()};
             for (const std::string& P : {Fifo, Zero, Tty, Found})
                 S.Bad.push_back(TBadGif{P, kMustFail, "is not a regular file", false});
             S.ExtraCheck = [Master](const TScenario& Sc) {
                 ::close(*Master);
                 for (const TBadGif& B : Sc.Bad) EXPECT_FALSE(fs::exists(OutputFolderOf(B.Path))) << B.Path;
             };
             return S;
         }},
        {"FilesThatAreNoGifsGetNoFolder",
         [](THostileRun& Run) {
             TScenario S;
             S.Paths = {Put(Run, "empty0.gif", {}), Put(Run, "png.gif", PriorFramePng()), Put(Run, "text.gif", {'G', 'I'})};
             for (const std::string& P : S.Paths) S.Bad.push_back(TBadGif{P, kMustFail, "", false});
             S.ExtraCheck = [](const TScenario& Sc) {
                 for (const TBadGif& B : Sc.Bad) EXPECT_FALSE(fs::exists(OutputFolderOf(B.Path))) << B.Path;
             };
             return S;
         }},
        {"DotNamesBesideTheUsersFrames",
         [](THostileRun& Run) {
             // Base names "", "." and "..": the GIF's own folder and its parent keep their files.
             const fs::path Dots = Run.Root() / "dots";
             fs::create_directories(Dots);
             WriteFile((Dots / "0.png").string(), PriorFramePng());
             WriteFile((Run.Root() / "0.png").string(), PriorFramePng());
             TScenario S;
             for (const char* Name : {".gif", "..gif", "...gif"}) {
                 S.Paths.push_back((Dots / Name).string());
                 WriteFile(S.Paths.back(), GoodGif());
                 S.Bad.push_back(TBadGif{S.Paths.back(), kMustSucceed, "", false});
             }
             S.ExtraCheck = [Dots](const TScenario& Sc) {
                 EXPECT_EQ(ReadFile((Dots / "0.png").string()), PriorFramePng());
                 EXPECT_EQ(ReadFile((Dots.parent_path() / "0.png").string()), PriorFramePng());
                 for (const TBadGif& B : Sc.Bad) {
                     TRgba Png;
                     EXPECT_TRUE(DecodePng(B.Path + ".frames/2.png", Png)) << B.Path;
                 }
             };
             return S;
         }},
        {"TwoGifsWhoseFoldersWouldBeOne",
         [](THostileRun& Run) {
             const Bytes Other = GifBuilder().Screen(2, 2, kTwo).Image(0, 0, 2, 2, {0, 1, 1, 0}).Trailer().Bytes();
             TScenario S;
             S.Paths = {Put(Run, "x.gif", GoodGif()), Put(Run, "x.GIF", Other)};
             S.Bad = {TBadGif{S.Paths[0], kMustSucceed, "", false}, TBadGif{S.Paths[1], kMustSucceed, "", false}};
             S.ExtraCheck = [Root = Run.Root()](const TScenario&) {
                 TRgba Png;
                 EXPECT_TRUE(DecodePng((Root / "x/2.png").string(), Png) && Png.W == 3);
                 EXPECT_TRUE(DecodePng((Root / "x.GIF.frames/0.png").string(), Png) && Png.W == 2);
                 EXPECT_FALSE(fs::exists(Root / "x.GIF.frames/1.png"));
             };
             return S;
         }},
        {"OutputFolderIsABrokenLink",
         [](THostileRun& Run) {
             const std::string Path = Put(Run, "e.gif", GoodGif());
             fs::create_symlink(Run.Root() / "nowhere", Run.Root() / "e");
             TScenario S = One(Path, kMustFail, "it is a broken link");
             S.Bad[0].PriorFrame = false;
             return S;
         }},
    };
    return List;
}

class HostileInput : public ::testing::TestWithParam<TCase> {};

// Each case runs twice: first in the queue, and after a good GIF; its verdict is its own.
TEST_P(HostileInput, EndsCleanlyWithAMessageAndKeepsGoodFiles) {
    for (const bool BadFirst : {true, false}) {
        SCOPED_TRACE(BadFirst ? "first in the queue" : "after a good GIF");
        THostileRun Run;
        Run.Check(GetParam().Setup(Run), BadFirst);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

// ---- a full disk ---------------------------------------------------------------------------

// A small file system of its own, mounted for the test and unmounted after it.
class TSmallDisk {
public:
    TSmallDisk(const fs::path& At, const char* Size) : fAt(At) {
        fs::create_directories(At);
        const std::string Options = std::string("size=") + Size;
        fMounted = ::geteuid() == 0 && ::mount("tmpfs", At.c_str(), "tmpfs", 0, Options.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (fMounted) ::umount2(fAt.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return fMounted; }

private:
    fs::path fAt;
    bool fMounted = false;
};

TEST(HostileDisk, FullDiskLeavesOldFramesAndNoTemporaryFiles) {
    THostileRun Run;
    TSmallDisk Disk(Run.Root() / "disk", "64k");
    if (!Disk.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root and mount rights); the full disk is not tried";
    // The GIF takes about 36 KiB and its frames of noise about 12 KiB each, so the disk fills
    // part-way through the split.
    const std::string Path = (Run.Root() / "disk" / "noisy.gif").string();
    WriteFile(Path, NoisyGif(64, 8));
    TScenario S;
    S.Paths = {Path};
    S.Bad = {TBadGif{Path, kMustFail, "No space left on device"}};
    Run.Check(S);
}

// ---- the conformance suite, truncated and with flipped bits --------------------------------

std::vector<std::string> SuiteGifs() {
    std::vector<std::string> Out;
    const fs::path Root = fs::path(IE_SHARED_DIR) / "gif-suite";
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root, Ec); !Ec && It != fs::recursive_directory_iterator();
         It.increment(Ec))
        if (It->is_regular_file() && It->path().extension() == ".gif") Out.push_back(It->path().string());
    std::sort(Out.begin(), Out.end());
    if (Out.empty()) Out.push_back("");  // one case, which reports the suite missing
    return Out;
}

std::uint32_t Fnv(const std::string& S) {
    std::uint32_t H = 2166136261u;
    for (unsigned char C : S) H = (H ^ C) * 16777619u;
    return H;
}

class DamagedSuiteGif : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedSuiteGif, TruncatedAndBitFlippedCopiesEndCleanly) {
    const std::string Source = GetParam();
    if (Source.empty()) GTEST_SKIP() << "the GIF conformance suite is not in " << IE_SHARED_DIR;
    const Bytes Original = ReadFile(Source);
    ASSERT_FALSE(Original.empty());
    THostileRun Run;
    const fs::path Dir = Run.Root() / "damaged";
    fs::create_directories(Dir);
    TScenario S;
    // Sixteen cuts spread over the file, from a few bytes into the header to just before its end.
    for (int k = 0; k < 16; ++k) {
        const std::size_t Cut = Original.size() * std::size_t(k + 1) / 17;
        const std::string Path = (Dir / ("cut" + std::to_string(k) + ".gif")).string();
        WriteFile(Path, Bytes(Original.begin(), Original.begin() + std::ptrdiff_t(Cut)));
        S.Bad.push_back(TBadGif{Path, kMaySucceed, ""});
    }
    // Copies with one to eight flipped bits each, the same ones on every run.
    std::mt19937 Rng(Fnv(fs::path(Source).filename().string()));
    for (int k = 0; k < 8; ++k) {
        Bytes Copy = Original;
        const int Flips = 1 + int(Rng() % 8);
        for (int f = 0; f < Flips; ++f) Copy[Rng() % Copy.size()] ^= std::uint8_t(1u << (Rng() % 8));
        const std::string Path = (Dir / ("flip" + std::to_string(k) + ".gif")).string();
        WriteFile(Path, Copy);
        S.Bad.push_back(TBadGif{Path, kMaySucceed, ""});
    }
    S.Paths = {Dir.string()};
    Run.Check(S);
}

INSTANTIATE_TEST_SUITE_P(Suite, DamagedSuiteGif, ::testing::ValuesIn(SuiteGifs()),
                         [](const ::testing::TestParamInfo<std::string>& I) {
                             if (I.param.empty()) return std::string("SuiteMissing");
                             const fs::path P(I.param);
                             std::string Name = P.parent_path().filename().string() + "_" + P.stem().string();
                             for (char& C : Name)
                                 if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                             return Name + "_" + std::to_string(I.index);
                         });

}  // namespace
