// The public GIF suites in the shared folder: every image of every file reads without harm, and
// where a suite's expected picture is one image at its own size, ours is that picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "GifTestUtil.h"
#include "support/PNGFile.h"

using namespace giftest;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(IE_SHARED_DIR) / "gif-suite";

std::vector<std::uint8_t> FileBytes(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> GifsIn(const fs::path& Dir) {
    std::vector<fs::path> Out;
    std::error_code Ec;
    for (const auto& E : fs::directory_iterator(Dir, Ec))
        if (E.path().extension() == ".gif") Out.push_back(E.path());
    std::sort(Out.begin(), Out.end());
    return Out;
}

/// Sections of an INI file: section -> key -> value, spaces around keys and values trimmed.
std::map<std::string, std::map<std::string, std::string>> ReadIni(const fs::path& P) {
    std::map<std::string, std::map<std::string, std::string>> Out;
    std::ifstream In(P);
    std::string Line, Section;
    auto Trim = [](std::string S) {
        const auto B = S.find_first_not_of(" \t\r"), E = S.find_last_not_of(" \t\r");
        return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
    };
    while (std::getline(In, Line)) {
        Line = Trim(Line);
        if (Line.empty() || Line[0] == '#') continue;
        if (Line.front() == '[' && Line.back() == ']') {
            Section = Line.substr(1, Line.size() - 2);
        } else if (const auto Eq = Line.find('='); Eq != std::string::npos) {
            Out[Section][Trim(Line.substr(0, Eq))] = Trim(Line.substr(Eq + 1));
        }
    }
    return Out;
}

using Rgba = TRGBAPicture;

bool ReadPng(const fs::path& P, Rgba& Out) { return ReadPNGFileRGBA(P.string(), Out); }

/// Our image as RGBA: the bitmap's colours, alpha from the mask (opaque without one).
Rgba OursOf(GifRead& R) {
    Rgba Out;
    Out.W = R.Bitmap.Width();
    Out.H = R.Bitmap.Height();
    const std::vector<std::uint8_t> C = RGBOf(R.Bitmap);
    for (int y = 0; y < Out.H; ++y)
        for (int x = 0; x < Out.W; ++x) {
            const std::size_t i = (std::size_t(y) * std::size_t(Out.W) + std::size_t(x)) * 3;
            Out.Px.insert(Out.Px.end(), {C[i], C[i + 1], C[i + 2],
                                                 std::uint8_t(R.Mask ? R.Mask->GetPixel(x, y) : 255)});
        }
    return Out;
}

/// Number of differing pixels; colours under alpha 0 on both sides are not compared.
int Differences(const Rgba& A, const Rgba& B) {
    if (A.W != B.W || A.H != B.H || A.Px.size() != B.Px.size()) return -1;
    int N = 0;
    for (std::size_t i = 0; i < A.Px.size(); i += 4) {
        if (A.Px[i + 3] == 0 && B.Px[i + 3] == 0) continue;
        if (!std::equal(A.Px.begin() + std::ptrdiff_t(i), A.Px.begin() + std::ptrdiff_t(i + 4),
                        B.Px.begin() + std::ptrdiff_t(i)))
            ++N;
    }
    return N;
}

/// Reads every image of the file, the index after the last and the parameters of each; returns
/// the read of image 0.
std::unique_ptr<GifRead> ReadEveryImage(const fs::path& P) {
    const std::vector<std::uint8_t> Bytes = FileBytes(P);
    // A scan that decodes nothing counts every image of the file.
    GifReadOptions All;
    All.Index = 1 << 30;
    const int Total = ReadGif(Bytes, All)->Count;
    for (int Index = 0; Index <= Total + 1; ++Index) {
        GifReadOptions O;
        O.Index = Index;
        for (bool Preview : {false, true}) {
            O.Preview = Preview;
            auto R = ReadGif(Bytes, O);
            // A scan stops early only at the selected image.
            EXPECT_TRUE(R->Count == Total || R->Count == Index) << P.filename() << " image " << Index;
        }
    }
    return ReadGif(Bytes);
}

// Cases whose expected single image differs from ours by our own rules.
const std::set<std::string> kPygifOurRulesDiffer = {
    "max-codes",   // LZW minimum code size 11: only 2 to 9 are decoded, so no image
    "max-width",   // a colour image 65535 wide in a 405-byte file: refused as damage
    "max-height",  // the same, 65535 tall
};

TEST(GIFSuite, PygifCasesReadAndSingleImagesMatch) {
    const fs::path Dir = kSuite / "pygif";
    if (!fs::exists(Dir)) GTEST_SKIP() << Dir << " is absent";
    int Compared = 0;
    std::vector<std::string> Differing;
    for (const fs::path& Gif : GifsIn(Dir)) {
        auto R = ReadEveryImage(Gif);
        const std::string Name = Gif.stem().string();
        const auto Conf = ReadIni(Dir / (Name + ".conf"));
        if (Conf.empty()) continue;
        const auto& Config = Conf.at("config");
        const std::string Frames = Config.count("frames") ? Config.at("frames") : "";
        if (Frames.empty() || Frames.find(',') != std::string::npos) continue;  // no frame, or an animation
        if (kPygifOurRulesDiffer.count(Name)) {
            EXPECT_TRUE(R->Aborting || R->Count != 1) << Name << " now decodes: look at the list of differences";
            continue;
        }
        const int W = std::stoi(Config.at("width")), H = std::stoi(Config.at("height"));
        // Only single images covering the screen are one frame on both sides.
        if (R->Count != 1 || R->Params->GIF_XPos != 0 || R->Params->GIF_YPos != 0 || R->Bitmap.Width() != W ||
            R->Bitmap.Height() != H)
            continue;
        Rgba Want;
        Want.W = W;
        Want.H = H;
        Want.Px = FileBytes(Dir / Conf.at(Frames).at("pixels"));
        const int D = Differences(OursOf(*R), Want);
        EXPECT_EQ(D, 0) << Name << (D < 0 ? ": size differs" : ": pixels differ");
        if (D != 0) Differing.push_back(Name);
        ++Compared;
    }
    // Most of the suite's single-image cases take part in the comparison.
    EXPECT_GE(Compared, 40);
    std::cout << "pygif single images compared: " << Compared << ", differing: " << Differing.size() << "\n";
}

TEST(GIFSuite, PeterdnCasesReadAndStaticImagesMatch) {
    const fs::path Dir = kSuite / "peterdn" / "gifs";
    if (!fs::exists(Dir)) GTEST_SKIP() << Dir << " is absent";
    int Compared = 0;
    for (const fs::path& Gif : GifsIn(Dir)) {
        auto R = ReadEveryImage(Gif);
        const std::string Name = Gif.stem().string();
        EXPECT_FALSE(R->Aborting) << Name;
        if (Name.rfind("static_", 0) != 0) {
            EXPECT_EQ(R->Count, 4) << Name;
            continue;
        }
        EXPECT_EQ(R->Count, 1) << Name;
        Rgba Want;
        ASSERT_TRUE(ReadPng(Dir / "frames" / (Name + ".png"), Want)) << Name;
        EXPECT_EQ(Differences(OursOf(*R), Want), 0) << Name;
        ++Compared;
    }
    EXPECT_EQ(Compared, 2);
}

}  // namespace
