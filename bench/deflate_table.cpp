// Deflates the exact image data of split frames with every library and level the writer can use,
// against zlib at the level the frames were written with: bytes, CPU time, each stream inflated
// back and compared. The frames are PNG files of a split (their IDAT inflated gives the rows the
// writer deflates, filter bytes and all), one folder per GIF.
//
// Usage: deflate_table [--rounds N] [--zlib LEVEL] [--pieces] [--type 2|3|6] NAME=FOLDER...
//   --zlib     the zlib level the table is against (5: the zlib writer's default, 7: its compact
//              split's indexed frames): zlib's bytes and CPU at that level are the table's units
//   --type     only the frames of this PNG colour type (3: the compact split's palette rows)
//   --pieces   also the frames cut in pieces as the writer cuts them, joined, on 1 and on all
//              threads (--only-pieces: only that)
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/TaskPool.h"
#include "png/ImageDeflate.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TFrame {
    TBytes Raw;             // the rows with their filter bytes
    std::size_t RowBytes = 0;
    int Height = 0;
};

struct TSet {
    std::string Name;
    std::vector<TFrame> Frames;
};

std::uint32_t BE32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TBytes Inflate(const TBytes& Z, std::size_t Expect) {
    TBytes Out(Expect + 1);
    uLongf Len = uLongf(Out.size());
    if (uncompress(Out.data(), &Len, Z.data(), uLong(Z.size())) != Z_OK) return {};
    Out.resize(Len);
    return Out;
}

// The frame's rows; false for a file that is not a plain non-interlaced PNG
// of the type asked for.
bool LoadFrame(const fs::path& Path, int Type, TFrame& F) {
    std::ifstream In(Path, std::ios::binary);
    const TBytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    TBytes Z;
    std::uint32_t W = 0, H = 0;
    int Depth = 0, Colour = 0, Interlace = 0;
    for (std::size_t At = 8; At + 12 <= File.size();) {
        const std::uint32_t Len = BE32(&File[At]);
        const std::string Kind(File.begin() + long(At) + 4, File.begin() + long(At) + 8);
        const std::uint8_t* D = &File[At + 8];
        if (Kind == "IHDR") {
            W = BE32(D);
            H = BE32(D + 4);
            Depth = D[8];
            Colour = D[9];
            Interlace = D[12];
        }
        if (Kind == "IDAT") Z.insert(Z.end(), D, D + Len);
        At += 12 + Len;
    }
    if (Interlace || (Type >= 0 && Colour != Type)) return false;
    const int Samples = Colour == 2 ? 3 : Colour == 6 ? 4 : Colour == 4 ? 2 : 1;
    F.RowBytes = 1 + (std::size_t(W) * std::size_t(Samples * Depth) + 7) / 8;
    F.Height = int(H);
    F.Raw = Inflate(Z, F.RowBytes * H);
    return F.Raw.size() == F.RowBytes * H && H > 0;
}

double ThreadCPU() {
    timespec T;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

struct TRun {
    double CPU = 0;
    std::size_t Bytes = 0;
    bool Exact = true;
};

// One zlib stream of the whole frame as DeflatePiece makes it (header and Adler-32 included).
TRun DeflateSet(const TSet& S, TDeflateMethod M, bool Check) {
    TRun R;
    TDeflateBytes Out;
    for (const TFrame& F : S.Frames) {
        Out.resize(2);
        const double T0 = ThreadCPU();
        ZlibHeader(5, Out.data());
        DeflatePiece(M, nullptr, 0, F.Raw.data(), F.Raw.size(), true, Out);
        const std::uint32_t A = ImageAdler32(1, F.Raw.data(), F.Raw.size());
        Out.insert(Out.end(), {std::uint8_t(A >> 24), std::uint8_t(A >> 16), std::uint8_t(A >> 8), std::uint8_t(A)});
        R.CPU += ThreadCPU() - T0;
        R.Bytes += Out.size();
        if (Check && Inflate(TBytes(Out.begin(), Out.end()), F.Raw.size()) != F.Raw) R.Exact = false;
    }
    return R;
}

// The frames as the writer deflates them, in pieces when large, on Runner's threads or alone;
// CPU is the process's, Wall the whole set's.
struct TPieceRun {
    double Wall = 0, CPU = 0;
    std::size_t Bytes = 0;
    bool Exact = true;
};

double ProcessCPU() { return double(std::clock()) / CLOCKS_PER_SEC; }

TPieceRun DeflatePieces(const TSet& S, TDeflateMethod M, TTaskRunner* Runner, bool Check) {
    TPieceRun R;
    TBytes Out;
    for (const TFrame& F : S.Frames) {
        const auto W0 = std::chrono::steady_clock::now();
        const double C0 = ProcessCPU();
        Out.clear();
        const TPieceCut Cut(F.Height, F.RowBytes);
        const TRowMaker Rows = [&F](int Y0, int Y1, std::uint8_t* Dest) {
            std::memcpy(Dest, F.Raw.data() + std::size_t(Y0) * F.RowBytes, std::size_t(Y1 - Y0) * F.RowBytes);
        };
        DeflateImage(Cut, M, 5, Rows, true, Runner,
                     [&](const std::uint8_t* B, std::size_t N) {
                         Out.insert(Out.end(), B, B + N);
                         return true;
                     },
                     [](int) {}, nullptr);
        R.CPU += ProcessCPU() - C0;
        R.Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - W0).count();
        R.Bytes += Out.size();
        if (Check && Inflate(Out, F.Raw.size()) != F.Raw) R.Exact = false;
    }
    return R;
}

std::string MethodName(TDeflateMethod M) {
    static const char* const kNames[] = {"stored", "libdeflate", "igzip", "zlib"};
    return std::string(kNames[M.Library]) + " " + std::to_string(M.Level);
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

void PrintTable(const std::vector<TSet>& Sets, int ZlibLevel, int Rounds) {
    std::vector<TDeflateMethod> Methods = {{idlZlib, ZlibLevel}};
    for (int L = 1; L <= 9; ++L)
        if (L != ZlibLevel) Methods.push_back({idlZlib, L});
    for (int L = 1; L <= 12; ++L) Methods.push_back({idlLibdeflate, L});
    if (HasIgzip())
        for (int L = 0; L <= 3; ++L) Methods.push_back({idlIgzip, L});
    std::printf("\n| library : level | bytes / zlib %d's (", ZlibLevel);
    for (const TSet& S : Sets) std::printf("%s%s", S.Name.c_str(), &S == &Sets.back() ? "" : ", ");
    std::printf(") | deflate CPU / zlib %d's | inflated back |\n|---|---|---|---|\n", ZlibLevel);
    // CPU[set][method]: the median over rounds, the methods alternating within each round.
    std::vector<std::vector<std::vector<double>>> CPU(Sets.size(), std::vector<std::vector<double>>(Methods.size()));
    std::vector<std::vector<TRun>> First(Sets.size(), std::vector<TRun>(Methods.size()));
    for (int r = 0; r < Rounds; ++r)
        for (std::size_t s = 0; s < Sets.size(); ++s)
            for (std::size_t m = 0; m < Methods.size(); ++m) {
                // The slowest levels once: they take tens of times zlib's time.
                if (r > 0 && Methods[m].Library == idlLibdeflate && Methods[m].Level >= 10) continue;
                const TRun R = DeflateSet(Sets[s], Methods[m], r == 0);
                CPU[s][m].push_back(R.CPU);
                if (r == 0) First[s][m] = R;
            }
    for (std::size_t m = 0; m < Methods.size(); ++m) {
        std::string Bytes, Time;
        bool Exact = true;
        for (std::size_t s = 0; s < Sets.size(); ++s) {
            // Against zlib's stream at the level, made here: the files may come from any writer.
            const std::size_t Unit = First[s][0].Bytes;
            char B[64];
            std::snprintf(B, sizeof B, "%s%.3f", s ? ", " : "", double(First[s][m].Bytes) / double(Unit));
            Bytes += B;
            std::snprintf(B, sizeof B, "%s%.2f", s ? ", " : "", Median(CPU[s][m]) / Median(CPU[s][0]));
            Time += B;
            Exact = Exact && First[s][m].Exact;
        }
        std::printf("| %s | %s | %s | %s |\n", MethodName(Methods[m]).c_str(), Bytes.c_str(), Time.c_str(),
                    Exact ? "yes" : "NO");
    }
    std::printf("\nzlib %d's CPU (s, median of %d rounds): ", ZlibLevel, Rounds);
    for (std::size_t s = 0; s < Sets.size(); ++s) std::printf("%s %.3f  ", Sets[s].Name.c_str(), Median(CPU[s][0]));
    std::printf("\n");
}

void PrintPieces(const std::vector<TSet>& Sets, int Rounds) {
    const int N = int(std::max(1u, std::thread::hardware_concurrency()));
    TTaskPool Pool(N);
    std::vector<TDeflateMethod> Methods = {DeflateMethodOf(5), DeflateMethodOf(1), {idlZlib, 5}, {idlZlib, 6}, {idlLibdeflate, 4}};
    std::printf("\nThe writer's pieces (rows over %zu bytes cut in pieces of %zu), joined, against one stream:\n",
                TPieceCut::kWholeBytes, TPieceCut::kPieceBytes);
    for (const TSet& S : Sets) {
        for (const TDeflateMethod& M : Methods) {
            std::vector<double> Whole, One, WallOne, WallAll, CPUAll;
            TPieceRun First;
            for (int r = 0; r < Rounds; ++r) {
                const auto W0 = std::chrono::steady_clock::now();
                const TRun W = DeflateSet(S, M, false);
                Whole.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - W0).count());
                const TPieceRun A = DeflatePieces(S, M, nullptr, r == 0);
                const TPieceRun B = DeflatePieces(S, M, &Pool, r == 0);
                if (r == 0) {
                    First = A;
                    First.Exact = A.Exact && B.Exact && A.Bytes == B.Bytes;
                    std::printf("  %-8s %-13s bytes %.4f x one stream's", S.Name.c_str(), MethodName(M).c_str(),
                                double(A.Bytes) / double(W.Bytes));
                }
                WallOne.push_back(A.Wall);
                WallAll.push_back(B.Wall);
                CPUAll.push_back(B.CPU);
            }
            std::printf("; wall: one stream %.3f s, pieces alone %.3f s, on %d threads %.3f s (%.1f x faster, CPU %.3f s);"
                        " %s\n",
                        Median(Whole), Median(WallOne), N, Median(WallAll), Median(Whole) / Median(WallAll),
                        Median(CPUAll), First.Exact ? "inflated back, the same bytes on any threads" : "MISMATCH");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int Rounds = 3, ZlibLevel = 5, Type = -1;
    bool Pieces = false, OnlyPieces = false;
    std::vector<TSet> Sets;
    for (int i = 1; i < argc; ++i) {
        const std::string A = argv[i];
        if (A == "--rounds" && i + 1 < argc) {
            Rounds = std::atoi(argv[++i]);
        } else if (A == "--zlib" && i + 1 < argc) {
            ZlibLevel = std::atoi(argv[++i]);
        } else if (A == "--type" && i + 1 < argc) {
            Type = std::atoi(argv[++i]);
        } else if (A == "--pieces") {
            Pieces = true;
        } else if (A == "--only-pieces") {
            Pieces = OnlyPieces = true;
        } else if (A.find('=') != std::string::npos) {
            TSet S;
            S.Name = A.substr(0, A.find('='));
            std::vector<fs::path> Files;
            for (const auto& E : fs::directory_iterator(A.substr(A.find('=') + 1)))
                if (E.path().extension() == ".png") Files.push_back(E.path());
            std::sort(Files.begin(), Files.end());
            for (const fs::path& P : Files) {
                TFrame F;
                if (LoadFrame(P, Type, F)) S.Frames.push_back(std::move(F));
            }
            std::printf("%s: %zu frames\n", S.Name.c_str(), S.Frames.size());
            if (!S.Frames.empty()) Sets.push_back(std::move(S));
        } else {
            std::fprintf(stderr, "usage: deflate_table [--rounds N] [--zlib LEVEL] [--type T] [--pieces | --only-pieces] NAME=FOLDER...\n");
            return 2;
        }
    }
    if (Sets.empty()) return 2;
    if (!OnlyPieces) PrintTable(Sets, ZlibLevel, Rounds);
    if (Pieces) PrintPieces(Sets, Rounds);
    return 0;
}
