#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "image/IEErrors.h"
#include "gif/GIFLZW.h"
#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// A small image with one transparent pixel, saved through the front door.
void SaveSample(const std::string& Path) {
    TIEImageIO IO;
    IO.IEBitmap()->Allocate(3, 2, ie24RGB);
    IO.IEBitmap()->Fill(0x000000FF);
    IO.IEBitmap()->AlphaChannel()->SetPixels_ie8(1, 1, 0);
    IO.SaveToFilePNG(Path);
    ASSERT_FALSE(IO.Aborting);
}

TEST(ImageIO, LoadFromFileChoosesTheCodecByExtension) {
    TTempDir T;
    SaveSample(T / "0.png");
    fs::copy_file(T / "0.png", T / "1.PNG");
    fs::copy_file(T / "0.png", T / "0.png.bak");
    for (const char* Name : {"0.png", "1.PNG"}) {
        TIEImageIO IO;
        EXPECT_TRUE(IO.LoadFromFile(T / Name, -1)) << Name;
        EXPECT_FALSE(IO.Aborting);
        EXPECT_EQ(IO.IEBitmap()->Width(), 3);
        ASSERT_TRUE(IO.IEBitmap()->HasAlphaChannel());
        EXPECT_EQ(IO.IEBitmap()->AlphaChannelOpt()->GetPixels_ie8(1, 1), 0);
        EXPECT_EQ(IO.Params().FileType, ioPNG);
        EXPECT_EQ(IO.Params().FileName, T / Name);
    }
    TIEImageIO IO;
    EXPECT_FALSE(IO.LoadFromFile(T / "0.png.bak", -1));
    EXPECT_TRUE(IO.Aborting);
    EXPECT_FALSE(IO.LoadFromFile("", -1));
    EXPECT_TRUE(IO.Aborting);
}

TEST(ImageIO, SaveToFileWritesOnlyPNG) {
    TTempDir T;
    TIEImageIO IO;
    IO.IEBitmap()->Allocate(2, 2, ie24RGB);
    IO.IEBitmap()->Fill(0);
    IO.SaveToFile(T / "0.xyz", -1);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_FALSE(fs::exists(T / "0.xyz"));
    IO.SaveToFile(T / "0.png", -1);
    EXPECT_FALSE(IO.Aborting);
    EXPECT_TRUE(fs::exists(T / "0.png"));
    EXPECT_EQ(IO.Params().FileType, ioPNG);
}

std::string FirstBytes(const std::string& Path, std::size_t N) {
    std::ifstream In(Path, std::ios::binary);
    std::string S(N, '\0');
    In.read(S.data(), std::streamsize(N));
    S.resize(std::size_t(In.gcount()));
    return S;
}

TEST(ImageIO, TheRegistryNamesEachFormatsFunctions) {
    const TIEFileFormatInfo* Png = IEFileFormatByType(ioPNG);
    const TIEFileFormatInfo* Gif = IEFileFormatByType(ioGIF);
    ASSERT_TRUE(Png && Gif);
    for (const char* Ext : {".png", "PNG", ".Png"}) EXPECT_EQ(IEFileFormatByExtension(Ext), Png) << Ext;
    EXPECT_EQ(IEFileFormatByExtension(".GIF"), Gif);
    for (const char* Ext : {"", ".", ".xyz", ".png.bak"}) EXPECT_EQ(IEFileFormatByExtension(Ext), nullptr) << Ext;
    EXPECT_EQ(IEFileFormatByType(12345), nullptr);
    EXPECT_TRUE(Png->ReadFunction && Png->WriteFunction && Png->TryFunction && Png->Background);
    EXPECT_EQ(Png->LoadFileFunction, nullptr);
    // GIF files load composed through the component's own load; there is no GIF writer.
    EXPECT_TRUE(Gif->LoadFileFunction && Gif->ReadFunction && Gif->TryFunction);
    EXPECT_EQ(Gif->WriteFunction, nullptr);
}

// The entry of the name's extension decides the codec, not the file's content: a GIF under a
// .PNG name goes to the PNG reader, and reads as a GIF only when the format is named.
TEST(ImageIO, LoadByNameGoesThroughTheExtensionsEntry) {
    TTempDir T;
    const auto Gif = GifBuilder().Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)}).Image(0, 0, 2, 1, {0, 1})
                         .Trailer().Bytes();
    WriteText(T / "g.PNG", std::string(Gif.begin(), Gif.end()));
    TIEImageIO IO;
    int Finished = 0;
    IO.OnFinishWork = [&](void*) { ++Finished; };
    EXPECT_FALSE(IO.LoadFromFile(T / "g.PNG", -1));
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(IO.Params().FileType, ioPNG);
    EXPECT_EQ(Finished, 1);
    EXPECT_TRUE(IO.LoadFromFile(T / "g.PNG", ioGIF));
    EXPECT_FALSE(IO.Aborting);
    EXPECT_EQ(IO.Params().FileType, ioGIF);
    EXPECT_EQ(IO.IEBitmap()->Width(), 2);
    fs::copy_file(T / "g.PNG", T / "g.Gif");
    EXPECT_TRUE(IO.LoadFromFile(T / "g.Gif", -1));
    EXPECT_EQ(IO.Params().FileType, ioGIF);
    // No entry, or a network source whose extension has one: refused without opening anything.
    fs::copy_file(T / "g.PNG", T / "g.xyz");
    for (const std::string& Name : {T / "g.xyz", std::string("http://example.org/g.gif")}) {
        Finished = 0;
        EXPECT_FALSE(IO.LoadFromFile(Name, -1)) << Name;
        EXPECT_TRUE(IO.Aborting) << Name;
        EXPECT_EQ(Finished, 1) << Name;
    }
}

// A save by name goes through the extension's entry with the framing of SaveToFilePNG; where the
// entry has no writer, or there is no entry, nothing is written.
TEST(ImageIO, SaveByNameGoesThroughTheExtensionsEntry) {
    TTempDir T;
    TIEImageIO IO;
    IO.IEBitmap()->Allocate(2, 2, ie24RGB);
    IO.IEBitmap()->Fill(0);
    std::vector<int> Seen;
    int Finished = 0;
    IO.OnProgress = [&](void*, int P) { Seen.push_back(P); };
    IO.OnFinishWork = [&](void*) { ++Finished; };
    IO.SaveToFile(T / "a.PNG", -1);
    EXPECT_FALSE(IO.Aborting);
    EXPECT_EQ(FirstBytes(T / "a.PNG", 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(IO.Params().FileType, ioPNG);
    EXPECT_EQ(IO.Params().FileName, T / "a.PNG");
    EXPECT_EQ(Finished, 1);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), 100);
    IO.SaveToFile(T / "b.dat", ioPNG);
    EXPECT_EQ(FirstBytes(T / "b.dat", 4), "\x89PNG");
    for (const auto& [Name, Format] : {std::pair{"c.xyz", -1}, {"c.gif", -1}, {"c.png", ioGIF}, {"c.png", 12345}}) {
        Finished = 0;
        IO.SaveToFile(T / Name, Format);
        EXPECT_TRUE(IO.Aborting) << Name << " " << Format;
        EXPECT_FALSE(fs::exists(T / Name)) << Name << " " << Format;
        EXPECT_EQ(Finished, 1) << Name << " " << Format;
    }
}

std::vector<std::uint8_t> SavedBytes(TIEImageIO& IO) {
    TMemoryStream S;
    IO.SaveToStreamPNG(S);
    EXPECT_FALSE(IO.Aborting);
    return S.Bytes();
}

// A picture of few colours, opaque or with one transparent pixel, over parameters that asked for
// another form (16-level grey): each PNG form gives the bytes of its sample request.
TEST(ImageIO, PNGFormsWriteTruecolourOrCompact) {
    for (const bool Transparent : {false, true}) {
        TIEImageIO IO;
        // Two colours at random, enough of them for the indexed form to be the smaller one.
        IO.IEBitmap()->Allocate(64, 48, ie24RGB);
        IO.IEBitmap()->Fill(0x00336699);
        std::uint32_t Seed = 7;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if (((Seed = Seed * 1664525u + 1013904223u) >> 28) & 1) IO.IEBitmap()->ScanLineRGB(y)[x] = CreateRGB(255, 255, 255);
        if (Transparent) IO.IEBitmap()->AlphaChannel()->SetPixels_ie8(1, 1, 0);
        for (const TPNGForm Form : {pngTruecolour, pngCompact}) {
            IO.Params().SamplesPerPixel = 1;
            IO.Params().BitsPerSample = 4;
            IO.SetPNGForm(Form);
            const std::vector<std::uint8_t> Formed = SavedBytes(IO);
            IO.Params().SamplesPerPixel = 3;
            IO.Params().BitsPerSample = 4;
            IO.Params().PNG_Compact = Form == pngCompact;
            EXPECT_EQ(Formed, SavedBytes(IO)) << Transparent << " " << Form;
            ASSERT_GT(Formed.size(), 26u);
            // IHDR: truecolour at 8 bits, colour type 2 (RGB) or 6 (RGBA); compact: indexed (3).
            if (Form == pngTruecolour) {
                EXPECT_EQ(Formed[24], 8);
            }
            EXPECT_EQ(Formed[25], Form == pngCompact ? 3 : Transparent ? 6 : 2) << Transparent << " " << Form;
        }
    }
}

TEST(ImageIO, SaveReplacesAnExistingFile) {
    TTempDir T;
    WriteText(T / "f.png", std::string(10000, 'x'));
    SaveSample(T / "f.png");
    TIEImageIO IO;
    EXPECT_TRUE(IO.LoadFromFilePNG(T / "f.png"));
    EXPECT_LT(fs::file_size(T / "f.png"), 10000u);
}

TEST(ImageIO, NotAGifReturnsZeroAndAborts) {
    TTempDir T;
    WriteText(T / "x.gif", "this is text, not a picture");
    TIEImageIO IO;
    EXPECT_EQ(IO.LoadFromFileGIF(T / "x.gif"), 0);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(IO.Params().FileType, ioGIF);
    EXPECT_EQ(IO.Params().FileName, T / "x.gif");
    // A PNG under a .gif name is not read as a PNG either.
    SaveSample(T / "p.png");
    fs::copy_file(T / "p.png", T / "p.gif");
    EXPECT_FALSE(IO.LoadFromFile(T / "p.gif", -1));
}

TEST(ImageIO, OpenAndCreateErrorsCarryPathAndReason) {
    TTempDir T;
    TIEImageIO IO;
    try {
        IO.LoadFromFileGIF(T / "missing.gif");
        FAIL() << "no error";
    } catch (const EFOpenError& E) {
        EXPECT_EQ(std::string(E.what()),
                  "Cannot open file \"" + (T / "missing.gif") + "\". " + std::strerror(ENOENT));
    }
    EXPECT_THROW(IO.LoadFromFilePNG(T / "missing.png"), EFOpenError);
    IO.IEBitmap()->Allocate(2, 2, ie24RGB);
    try {
        IO.SaveToFilePNG(T / "no-such-folder/0.png");
        FAIL() << "no error";
    } catch (const EFCreateError& E) {
        EXPECT_EQ(std::string(E.what()),
                  "Cannot create file \"" + (T / "no-such-folder/0.png") + "\". " + std::strerror(ENOENT));
    }
}

TEST(ImageIO, DpiAndProgressFraming) {
    TTempDir T;
    TIEImageIO IO;
    IO.IEBitmap()->Allocate(4, 4, ie24RGB);
    IO.IEBitmap()->Fill(0);
    IO.Params().SetDpiX(1);  // below 2: the default comes back on load
    IO.Params().SetDpiY(96);
    std::vector<int> Seen;
    int Finished = 0;
    IO.OnProgress = [&](void*, int P) { Seen.push_back(P); };
    IO.OnFinishWork = [&](void*) { ++Finished; };
    IO.SaveToFilePNG(T / "d.png");
    EXPECT_EQ(Finished, 1);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), 100);
    TIEImageIO R;
    ASSERT_TRUE(R.LoadFromFilePNG(T / "d.png"));
    EXPECT_EQ(R.Params().DpiY(), 96);
    R.Params().SetDpiX(0);
    R.CheckDPI();
    EXPECT_EQ(R.Params().DpiX(), 300);
}

}  // namespace

namespace {

TEST(IEInitializeImageio, InstallsTheDecoderOnce) {
    IEInitialize_imageio();
    EXPECT_EQ(IEGlobalSettings().DefGIF_LZWDECOMPFUNC, &GIFLZWDecompress);
    IEInitialize_imageio();
    EXPECT_EQ(IEGlobalSettings().DefGIF_LZWDECOMPFUNC, &GIFLZWDecompress);
    EXPECT_EQ(TIOParamsVals().GIF_LZWDecompFunc, &GIFLZWDecompress);
}

}  // namespace
