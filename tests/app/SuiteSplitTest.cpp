// Splits every GIF of the public conformance suites and compares the frame files with the
// suites' expected frames, where our composition rules agree with theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <map>
#include <sstream>

#include "app/SplitJob.h"
#include "io/ImageIO.h"
#include "support/PNGFile.h"
#include "support/QueueHost.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using TRGBAImage = TRGBAPicture;

bool ReadPNGAsRGBA(const std::string& Path, TRGBAImage& Out) { return ReadPNGFileRGBA(Path, Out); }

// The file holds bare RGBA bytes, 4 a pixel, with no header, so the caller has to know the size: a
// 2 x 2 frame needs 16 bytes. A missing or shorter file gives false; bytes beyond that size are
// not noticed.
bool ReadRaw(const std::string& Path, int W, int H, TRGBAImage& Out) {
    std::ifstream F(Path, std::ios::binary);
    Out.W = W;
    Out.H = H;
    Out.Px.assign(std::size_t(W) * std::size_t(H) * 4, 0);
    return bool(F.read(reinterpret_cast<char*>(Out.Px.data()), std::streamsize(Out.Px.size())));
}

// Every pixel is opaque (alpha 255), so Compare never skips one of them.
TRGBAImage Solid(int W, int H, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    TRGBAImage I;
    I.W = W;
    I.H = H;
    for (int i = 0; i < W * H; ++i) I.Px.insert(I.Px.end(), {R, G, B, 255});
    return I;
}

// Empty when equal; else the first difference. Colours under alpha 0 on both sides are ignored.
std::string Compare(const TRGBAImage& Ours, const TRGBAImage& Want) {
    // This has to come first: the loop below indexes both pictures with the size of Ours.
    if (Ours.W != Want.W || Ours.H != Want.H)
        return "size " + std::to_string(Ours.W) + "x" + std::to_string(Ours.H) + ", expected " +
               std::to_string(Want.W) + "x" + std::to_string(Want.H);
    for (int i = 0; i < Ours.W * Ours.H; ++i) {
        const std::uint8_t* A = &Ours.Px[std::size_t(i) * 4];
        const std::uint8_t* B = &Want.Px[std::size_t(i) * 4];
        if (A[3] == 0 && B[3] == 0) continue;
        // A pixel transparent on one side only gets this far and counts as a difference, since
        // alpha is among the 4 bytes.
        if (std::memcmp(A, B, 4) != 0) {
            std::ostringstream S;
            // Pixels are stored row by row: i = 5 in a picture 4 wide is pixel (1, 1).
            S << "pixel (" << i % Ours.W << ", " << i / Ours.W << ") is " << int(A[0]) << "," << int(A[1]) << ","
              << int(A[2]) << "," << int(A[3]) << ", expected " << int(B[0]) << "," << int(B[1]) << "," << int(B[2])
              << "," << int(B[3]);
            return S.str();
        }
    }
    return {};
}

// Splits one GIF (copied into Dir) and returns the frame files written, in index order.
std::vector<TRGBAImage> Split(const fs::path& Gif, const TTempDir& Dir, std::vector<TSplitFailure>* Failures = nullptr) {
    // The frame folder is derived from the path of the GIF that is split, so splitting a copy
    // keeps the output in Dir and out of the suite's own folders.
    const std::string Copy = Dir / Gif.filename().string();
    fs::copy_file(Gif, Copy, fs::copy_options::overwrite_existing);
    TQueueHost Host({Copy});
    auto F = SplitGifFiles(Host, false);
    if (Failures) *Failures = F;
    std::vector<TRGBAImage> Frames;
    const std::string Folder = SplitNamesOf(Copy).Folder;
    // The first missing number ends the list, so frames after a gap are not returned: 0.png, 1.png
    // and 3.png give two frames. A PNG that cannot be read fails the test but is still added,
    // which keeps each position equal to its frame number.
    for (int i = 0;; ++i) {
        TRGBAImage I;
        if (!fs::exists(Folder + std::to_string(i) + ".png")) break;
        EXPECT_TRUE(ReadPNGAsRGBA(Folder + std::to_string(i) + ".png", I));
        Frames.push_back(std::move(I));
    }
    return Frames;
}

// Flattens the sections into "section.key": "[config]" followed by "width = 10" gives
// "config.width" = "10". A repeated key keeps its last value. A file that cannot be opened gives
// an empty map, and the callers' at() then throws.
std::map<std::string, std::string> ReadIni(const fs::path& Path) {
    std::map<std::string, std::string> Kv;
    std::ifstream F(Path);
    std::string Line, Section;
    while (std::getline(F, Line)) {
        if (Line.empty() || Line[0] == '#') continue;
        if (Line[0] == '[') {
            // For "[config]" the bracket is found at 7, so 6 characters are taken from position 1.
            Section = Line.substr(1, Line.find(']') - 1);
            continue;
        }
        const auto Eq = Line.find(" = ");
        // A key with an empty value may end in "=" with no space after it, which the " = " search
        // misses. It is stored as "" so that at() still finds it; other lines without " = " are
        // dropped.
        if (Eq == std::string::npos) {
            if (Line.size() && Line.back() == '=') Kv[Section + "." + Line.substr(0, Line.find(' '))] = "";
            continue;
        }
        Kv[Section + "." + Line.substr(0, Eq)] = Line.substr(Eq + 3);
    }
    return Kv;
}

// Items are not trimmed. An empty string gives no items, and a comma at the end adds none, but
// "a,,b" has an empty one in the middle.
std::vector<std::string> SplitList(const std::string& S) {
    std::vector<std::string> Out;
    std::stringstream In(S);
    std::string Item;
    while (std::getline(In, Item, ',')) Out.push_back(Item);
    return Out;
}

fs::path Suite() { return fs::path(IE_SHARED_DIR) / "gif-suite"; }

class PygifSplitTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PygifSplitTest, FramesMatchTheSuite) {
    const std::string Case = GetParam();
    const fs::path Dir = Suite() / "pygif";
    // Checked before the .conf is read, since without the suite Conf.at() would throw instead of
    // the test being skipped.
    if (!fs::exists(Dir)) GTEST_SKIP() << "no gif-suite in " << IE_SHARED_DIR;
    const auto Conf = ReadIni(Dir / (Case + ".conf"));
    IEInitialize_imageio();
    TTempDir T;
    const auto Frames = Split(Dir / Conf.at("config.input"), T);
    // The .pixels files carry no size of their own, so these two numbers decide how much ReadRaw
    // reads for each frame.
    const int W = std::stoi(Conf.at("config.width")), H = std::stoi(Conf.at("config.height"));

    // Cases where our rules give something other than the suite (see the suite's README).
    static const std::map<std::string, std::vector<TRGBAImage>> kOurs = {
        {"image-inside-bg", {Solid(1, 1, 255, 0, 0)}},   // a single image is written alone
        {"missing-pixels", {Solid(1, 1, 255, 255, 255)}},
        {"image-overlap-bg", {Solid(2, 2, 255, 0, 0)}},
        {"image-outside-bg", {Solid(2, 2, 255, 0, 0)}},
        {"plain-text", {Solid(40, 8, 0, 0, 0)}},          // the image, without the text
        {"invalid-colors", {}},                           // one frame; the colour of index 2 is ours
    };
    static const std::set<std::string> kNoFrame = {"no-data", "image-zero-width", "image-zero-height",
                                                   "image-zero-size", "zero-width", "zero-height", "zero-size",
                                                   "max-size", "invalid-code", "overflow-codes",
                                                   "overflow-codes-max",
                                                   // minimum code size 11: only 2 to 9 are accepted
                                                   "max-codes",
                                                   // a colour image over 65000 pixels wide or tall
                                                   // with under 2000 bytes left is refused
                                                   "max-width", "max-height"};
    // The two tables of exceptions are looked up before the suite's frame list, and each returns,
    // so those cases are never compared with the suite's pixels.
    if (kNoFrame.count(Case)) {
        EXPECT_TRUE(Frames.empty()) << Frames.size() << " frame(s)";
        return;
    }
    if (auto It = kOurs.find(Case); It != kOurs.end()) {
        // An empty list in kOurs means that only the number of frames is checked, not their
        // colours.
        if (It->second.empty()) {
            EXPECT_EQ(Frames.size(), 1u);
            return;
        }
        // Fatal, because the loop below indexes the expected pictures by our frame number.
        ASSERT_EQ(Frames.size(), It->second.size());
        for (std::size_t i = 0; i < Frames.size(); ++i) EXPECT_EQ(Compare(Frames[i], It->second[i]), "") << "frame " << i;
        return;
    }
    // Suite frame k is our frame Map[k]: the suite merges images without a delay into one
    // displayed frame, we write every image.
    static const std::map<std::string, std::vector<int>> kMap = {
        {"images-combine", {3}}, {"high-color", {3}}, {"images-overlap", {1}},
        {"dispose-restore-previous", {1, 2, 3, 4}},
        {"animation-multi-image", {0, 2, 4, 6}}, {"animation-multi-image-explicit-zero-delay", {0, 2, 4, 6}}};
    const auto Names = SplitList(Conf.at("config.frames"));
    // Without an entry in kMap the numbers match one to one. With {0, 2, 4, 6}, suite frame 2 is
    // compared with our frame 4. An entry needs at least as many numbers as config.frames has
    // names, since Map[k] is read for each name.
    std::vector<int> Map;
    if (auto It = kMap.find(Case); It != kMap.end()) {
        Map = It->second;
    } else {
        for (std::size_t k = 0; k < Names.size(); ++k) Map.push_back(int(k));
    }
    // In the mapped cases we may write more frames than the suite lists, so the counts are
    // compared only for the others.
    if (kMap.count(Case) == 0) {
        EXPECT_EQ(Frames.size(), Names.size());
    }
    for (std::size_t k = 0; k < Names.size(); ++k) {
        ASSERT_LT(std::size_t(Map[k]), Frames.size()) << "frame " << Map[k] << " missing";
        TRGBAImage Want;
        // Each name in config.frames is also a section of the .conf, whose "pixels" key names the
        // raw file.
        ASSERT_TRUE(ReadRaw(Dir / Conf.at(Names[k] + ".pixels"), W, H, Want));
        EXPECT_EQ(Compare(Frames[std::size_t(Map[k])], Want), "") << "suite frame " << k << ", our frame " << Map[k];
    }
}

std::vector<std::string> PygifCases() {
    std::vector<std::string> Cases;
    std::ifstream F(Suite() / "pygif" / "TESTS");
    std::string L;
    while (std::getline(F, L))
        if (!L.empty()) Cases.push_back(L);
    // An empty list would leave no test to run. The placeholder makes one, which reports the skip
    // when the suite's folder is absent.
    if (Cases.empty()) Cases.push_back("(suite absent)");
    return Cases;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "zero-size" becomes "zero_size", so a case called "zero_size" as well would clash with it.
std::string CaseName(const ::testing::TestParamInfo<std::string>& I) {
    std::string S = I.param;
    for (char& C : S)
        if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
    return S;
}

INSTANTIATE_TEST_SUITE_P(Pygif, PygifSplitTest, ::testing::ValuesIn(PygifCases()), CaseName);

class PeterdnSplitTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PeterdnSplitTest, FramesMatchTheSuite) {
    const fs::path Dir = Suite() / "peterdn" / "gifs";
    if (!fs::exists(Dir)) GTEST_SKIP() << "no gif-suite in " << IE_SHARED_DIR;
    IEInitialize_imageio();
    TTempDir T;
    std::vector<TSplitFailure> Failures;
    const auto Frames = Split(Dir / (GetParam() + ".gif"), T, &Failures);
    EXPECT_TRUE(Failures.empty());
    // True when the name starts with "static_": those GIFs have one frame, the others four.
    const bool Static = GetParam().rfind("static_", 0) == 0;
    ASSERT_EQ(Frames.size(), Static ? 1u : 4u);
    for (std::size_t k = 0; k < Frames.size(); ++k) {
        // The expected frame of a static GIF has no number; for the others, frame 2 of "a" is
        // "a-2.png".
        const fs::path Want = Dir / "frames" / (Static ? GetParam() + ".png" : GetParam() + "-" + std::to_string(k) + ".png");
        TRGBAImage W;
        ASSERT_TRUE(ReadPNGAsRGBA(Want, W)) << Want;
        EXPECT_EQ(Compare(Frames[k], W), "") << "frame " << k;
    }
}

std::vector<std::string> PeterdnCases() {
    std::vector<std::string> Cases;
    std::error_code Ec;
    // With the error code a missing folder gives an empty range instead of an exception, which
    // would be thrown while the tests are still being set up.
    for (const auto& E : fs::directory_iterator(Suite() / "peterdn" / "gifs", Ec))
        if (E.path().extension() == ".gif") Cases.push_back(E.path().stem().string());
    // A directory is read in no fixed order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(Cases.begin(), Cases.end());
    if (Cases.empty()) Cases.push_back("(suite absent)");
    return Cases;
}

INSTANTIATE_TEST_SUITE_P(Peterdn, PeterdnSplitTest, ::testing::ValuesIn(PeterdnCases()), CaseName);

}  // namespace
