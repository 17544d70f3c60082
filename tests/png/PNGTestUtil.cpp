/*
 * Runs the PNG reader and writer over memory streams, and takes files apart or builds them with
 * libpng, zlib and the pngcheck program, so that a test does not judge the codec by itself. The
 * chunk walk feeds both the header lookup and the inflated image data. Files for the reader go the
 * other way, from raw rows through libpng's write API into a byte vector. Most helpers report
 * failure as empty bytes or a false flag, so a test has to check the result before it compares
 * pixels.
 */
#include "png/PNGTestUtil.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Stream.h"
#include "png/PNGReader.h"
#include "support/AbortableProgress.h"
#include "png/PNGWriter.h"

namespace pngtest {

const TBytes kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

void FillRGB(TIEBitmap& B, const std::vector<std::vector<TRGB>>& Rows) {
    // The first row sets the width, so each other row must be at least as long. No rows give a 0 x
    // 0 bitmap.
    const int H = int(Rows.size()), W = H ? int(Rows[0].size()) : 0;
    B.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) B.ScanLineRGB(y)[x] = Rows[std::size_t(y)][std::size_t(x)];
}

// The casts keep the low eight bits, so red repeats after 32 columns: x = 32 gives 8 * 32 = 256,
// stored as 0. On row 0 blue is then 32, which still tells that pixel from the one at x = 0.
void FillGradient(TIEBitmap& B, int W, int H) {
    B.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.ScanLineRGB(y)[x] = CreateRGB(std::uint8_t(8 * x), std::uint8_t(8 * y), std::uint8_t(x ^ y));
}

// The points are set in order over the opaque fill, so a position listed twice keeps its last
// alpha. SyncFull comes last, when the mask holds its final bytes.
void MakeMask(TIEMask& M, int W, int H, const std::vector<TAlphaPoint>& Points) {
    M.AllocateBits(W, H, 8);
    M.Fill(255);
    for (const TAlphaPoint& p : Points) M.SetPixel(p.x, p.y, p.a);
    M.SyncFull();
}

// P goes in by reference, so a test can see what the writer changed in it. The flag and the
// percent list both live in R, which the progress record points to for the length of the call.
TWriteResult Write(TIEBitmap& B, TIOParamsVals& P, TIEMask* Mask, std::int64_t WriteLimit) {
    TWriteResult R;
    TMemoryStream S;
    S.SetWriteLimit(WriteLimit);
    TProgressRec Progress;
    Progress.Aborting = &R.Aborting;
    Progress.fOnProgress = [&R](void*, int Percent) { R.Percents.push_back(Percent); };
    WritePNGStream(S, B, P, Progress, Mask);
    // Copied after an aborted write too, so that tests can look at what reached the stream before
    // it stopped.
    R.Bytes = S.Bytes();
    return R;
}

TReadResult Read(const TBytes& Bytes, TIEBitmap& B, TIOParamsVals& P, bool Preview) {
    TReadResult R;
    TMemoryStream S(Bytes.data(), std::int64_t(Bytes.size()));
    TProgressRec Progress;
    Progress.Aborting = &R.Aborting;
    Progress.fOnProgress = [&R](void*, int Percent) { R.Percents.push_back(Percent); };
    ReadPNGStream(S, B, P, Progress, Preview);
    return R;
}

std::uint32_t BE32(const std::uint8_t* p) {
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not
    // fit a signed int. The bytes 0, 0, 1, 44 give 300.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::vector<TChunk> Chunks(const TBytes& File) {
    std::vector<TChunk> Out;
    // The eight signature bytes are stepped over without a check.
    std::size_t Pos = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC with no data. The CRC is not
    // compared here.
    while (Pos + 12 <= File.size()) {
        const std::uint32_t Len = BE32(&File[Pos]);
        // A chunk whose data or CRC is cut off is left out, so a file that lacks only its last
        // byte lists its chunks without IEND.
        if (Pos + 12 + Len > File.size()) break;
        TChunk C;
        C.Type.assign(reinterpret_cast<const char*>(&File[Pos + 4]), 4);
        C.Data.assign(File.begin() + std::ptrdiff_t(Pos + 8), File.begin() + std::ptrdiff_t(Pos + 8 + Len));
        Out.push_back(std::move(C));
        // IHDR starts at 8 and holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33.
        Pos += 12 + Len;
    }
    return Out;
}

// Without an IHDR of exactly 13 bytes the fields stay zero.
TIHDR Header(const TBytes& File) {
    TIHDR H;
    for (const TChunk& C : Chunks(File))
        if (C.Type == "IHDR" && C.Data.size() == 13) {
            H.Width = BE32(&C.Data[0]);
            H.Height = BE32(&C.Data[4]);
            H.BitDepth = C.Data[8];
            H.ColorType = C.Data[9];
            H.Interlace = C.Data[12];
        }
    return H;
}

TBytes InflateZlib(const TBytes& Z) {
    TBytes Out;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return Out;
    s.next_in = const_cast<Bytef*>(Z.data());
    s.avail_in = uInt(Z.size());
    std::uint8_t Buf[65536];
    int rc = Z_OK;
    // When the input runs out before the stream ends, inflate returns a buffer error and not Z_OK,
    // so a cut stream leaves the loop. An output of 100000 bytes arrives as 65536 and then 34464.
    while (rc == Z_OK) {
        s.next_out = Buf;
        s.avail_out = sizeof Buf;
        rc = inflate(&s, Z_NO_FLUSH);
        Out.insert(Out.end(), Buf, Buf + (sizeof Buf - s.avail_out));
    }
    inflateEnd(&s);
    // A stream that does not end, or ends before its last byte, or fails its check: nothing.
    if (rc != Z_STREAM_END || s.avail_in != 0) Out.clear();
    return Out;
}

TBytes InflateIDAT(const TBytes& File) {
    // The image data is one zlib stream that may be cut between chunks at any byte, so the parts
    // are joined in file order before inflating.
    TBytes Z;
    for (const TChunk& C : Chunks(File))
        if (C.Type == "IDAT") Z.insert(Z.end(), C.Data.begin(), C.Data.end());
    return InflateZlib(Z);
}

TStoppedWrite WriteStoppedAtCall(TIEBitmap& B, int StopAt) {
    TStoppedWrite R;
    TIOParamsVals P;
    TMemoryStream S;
    TAbortableProgress Progress;
    Progress.fOnProgress = [&](void*, int) {
        // The count goes up before the comparison, so StopAt = 3 raises the flag during the third
        // call. Counting goes on afterwards, which shows whether the writer made further calls.
        if (++R.Calls == StopAt) *Progress.Aborting = true;
    };
    WritePNGStream(S, B, P, Progress, nullptr);
    R.Bytes = S.Bytes();
    return R;
}

TDecoded DecodeSimplified(const TBytes& File) {
    TDecoded D;
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&Image, File.data(), File.size())) return D;
    // The simplified API takes 16-bit files as linear light and would gamma-encode them for an
    // 8-bit format; read them as 16-bit linear (alpha-premultiplied) and keep the high bytes.
    const bool Wide = (Image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    // The format has to be set before PNG_IMAGE_SIZE is used, because the size follows from it.
    Image.format = Wide ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
    std::vector<png_uint_16> Buf16;
    // The size is in bytes and the buffer holds two-byte samples, hence the half.
    if (Wide) Buf16.resize(PNG_IMAGE_SIZE(Image) / 2);
    else D.RGBA.resize(PNG_IMAGE_SIZE(Image));
    // A row stride of 0 means rows packed without gaps. When this fails RGBA may already have its
    // full size, so Ok is what tells a decoded image.
    if (!png_image_finish_read(&Image, nullptr, Wide ? static_cast<void*>(Buf16.data()) : D.RGBA.data(), 0, nullptr)) {
        png_image_free(&Image);
        return D;
    }
    // For 8-bit files Buf16 is empty and this adds nothing. A sample of 0xABCD becomes 0xAB.
    for (png_uint_16 v : Buf16) D.RGBA.push_back(std::uint8_t(v >> 8));
    D.Ok = true;
    D.Width = int(Image.width);
    D.Height = int(Image.height);
    return D;
}

namespace {
void AppendFn(png_structp Png, png_bytep Data, size_t Length) {
    auto* Out = static_cast<TBytes*>(png_get_io_ptr(Png));
    Out->insert(Out->end(), Data, Data + Length);
}
// An empty function and not null: for null libpng installs its default flush, which takes the io
// pointer for a FILE, and here it is a byte vector.
void NoFlush(png_structp) {}

// The entries point into the strings of Pairs, which must stay unchanged until the file is
// written.
std::vector<png_text> TextList(const std::vector<std::pair<std::string, std::string>>& Pairs) {
    std::vector<png_text> T;
    for (const auto& [Key, Value] : Pairs) {
        png_text E{};
        E.compression = PNG_TEXT_COMPRESSION_NONE;
        E.key = const_cast<char*>(Key.c_str());
        E.text = const_cast<char*>(Value.c_str());
        E.text_length = Value.size();
        T.push_back(E);
    }
    return T;
}

// All C++ state is made by the caller, above the setjmp.
bool MakePNGInto(const TRawPNG& S, TBytes& Out, std::vector<png_color>& Plte, std::vector<png_text>& Before,
                 std::vector<png_text>& After, std::vector<png_bytep>& RowPtrs) {
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    // An error in a later libpng call jumps back here with a nonzero value, and both structures
    // are freed.
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        return false;
    }
    png_set_write_fn(Png, &Out, AppendFn, NoFlush);
    png_set_IHDR(Png, Info, png_uint_32(S.Width), png_uint_32(S.Height), S.BitDepth, S.ColorType,
                 S.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!Plte.empty()) png_set_PLTE(Png, Info, Plte.data(), int(Plte.size()));
    // A PNG has three forms of transparency: a list of alpha values for palette entries, one gray
    // level, or one RGB colour. The last two pass a colour and no list.
    if (!S.Trans.empty()) png_set_tRNS(Png, Info, S.Trans.data(), int(S.Trans.size()), nullptr);
    if (S.TransGray) {
        png_color_16 T{};
        T.gray = *S.TransGray;
        png_set_tRNS(Png, Info, nullptr, 1, &T);
    }
    if (S.TransRGB) {
        png_color_16 T{};
        T.red = (*S.TransRGB)[0];
        T.green = (*S.TransRGB)[1];
        T.blue = (*S.TransRGB)[2];
        png_set_tRNS(Png, Info, nullptr, 1, &T);
    }
    if (S.BkgdRed || S.BkgdGray || S.BkgdIndex) {
        png_color_16 B{};
        B.red = S.BkgdRed.value_or(0);
        B.green = S.BkgdGreen.value_or(0);
        B.blue = S.BkgdBlue.value_or(0);
        B.gray = S.BkgdGray.value_or(0);
        B.index = png_byte(S.BkgdIndex.value_or(0));
        png_set_bKGD(Png, Info, &B);
    }
    // A missing PhysY takes the value of PhysX, which gives square pixels.
    if (S.PhysX) png_set_pHYs(Png, Info, *S.PhysX, S.PhysY.value_or(*S.PhysX), S.PhysUnit);
    if (!Before.empty()) png_set_text(Png, Info, Before.data(), int(Before.size()));
    png_write_info(Png, Info);
    png_write_image(Png, RowPtrs.data());
    // Text set after the rows is written by png_write_end and so follows the image data, while the
    // text set before png_write_info stands ahead of it.
    if (!After.empty()) png_set_text(Png, Info, After.data(), int(After.size()));
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return true;
}
}  // namespace

TBytes MakePNG(const TRawPNG& S) {
    TBytes Out;
    std::vector<png_color> Plte;
    for (const TRGB& C : S.Palette) Plte.push_back(png_color{C.r, C.g, C.b});
    std::vector<png_text> Before = TextList(S.TextBefore), After = TextList(S.TextAfter);
    // libpng takes pointers to mutable rows and S is const, so the rows are copied. The copies
    // must not be resized once RowPtrs points into them.
    std::vector<TBytes> Rows = S.Rows;
    std::vector<png_bytep> RowPtrs;
    for (TBytes& R : Rows) RowPtrs.push_back(R.data());
    if (!MakePNGInto(S, Out, Plte, Before, After, RowPtrs)) Out.clear();
    return Out;
}

TBytes ChunkBytes(const std::string& Type, const TBytes& Data) {
    TBytes C;
    const std::uint32_t Len = std::uint32_t(Data.size());
    for (int s = 24; s >= 0; s -= 8) C.push_back(std::uint8_t(Len >> s));
    C.insert(C.end(), Type.begin(), Type.end());
    C.insert(C.end(), Data.begin(), Data.end());
    // The CRC covers type and data but not the length, so it starts four bytes in.
    const uLong Crc = crc32(0, C.data() + 4, uInt(C.size() - 4));
    for (int s = 24; s >= 0; s -= 8) C.push_back(std::uint8_t(Crc >> s));
    return C;
}

std::string RunPngcheck(const TBytes& File, const std::string& Options) {
    char Path[] = "/tmp/pngcheck-XXXXXX";
    // mkstemp creates the file and puts its name into Path, which is why Path is a writable array.
    const int Fd = mkstemp(Path);
    if (Fd < 0) return {};
    const bool Written = ::write(Fd, File.data(), File.size()) == ssize_t(File.size());
    ::close(Fd);
    std::string Out;
    if (Written) {
        // Error output joins the normal output, so what goes wrong with the command shows up in
        // the test's message.
        const std::string Cmd = "pngcheck " + Options + " " + Path + " 2>&1";
        if (FILE* P = ::popen(Cmd.c_str(), "r")) {
            char Buf[512];
            std::size_t N;
            while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
            ::pclose(P);
        }
    }
    ::unlink(Path);
    return Out;
}

}  // namespace pngtest
