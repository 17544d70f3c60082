// The list's thumbnail of a GIF costs no memory for its comments, however large: the thumbnail
// is read in a child process whose address space allows far less than the comment's size, and
// the memory it held at its most grows by no more than a few frames' worth.
#include <QImage>
#include <QTest>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/window/GifListEntries.h"
#include "io/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

/// A figure of /proc/self/status ("VmSize": the address space mapped now, "VmHWM": the most
/// memory the process has held), in bytes.
std::int64_t StatusBytes(const std::string& Name) {
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind(Name + ":", 0) == 0) return std::stoll(Line.substr(Name.size() + 1)) * 1024;
    return 0;
}

/// A GIF of two 2 x 1 frames with one comment of about CommentBytes between them, written in
/// pieces so that the test itself stays small.
void WriteGifWithHugeComment(const std::string& Path, std::int64_t CommentBytes) {
    const GifPalette Two = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)};
    const std::vector<std::uint8_t> Head = GifBuilder().Screen(2, 1, Two).Image(0, 0, 2, 1, {1, 0}).Bytes();
    const std::vector<std::uint8_t> Second = GifBuilder().Screen(2, 1, Two).Image(0, 0, 2, 1, {0, 1}).Trailer().Bytes();
    std::ofstream Out(Path, std::ios::binary);
    const auto Put = [&](const std::uint8_t* P, std::size_t N) { Out.write(reinterpret_cast<const char*>(P), std::streamsize(N)); };
    Put(Head.data(), Head.size());
    const std::uint8_t Intro[2] = {0x21, 0xFE};
    Put(Intro, 2);
    std::vector<std::uint8_t> Chunk;
    for (int B = 0; B < 4096; ++B) {
        Chunk.push_back(255);
        Chunk.insert(Chunk.end(), 255, std::uint8_t('c'));
    }
    for (std::int64_t Done = 0; Done < CommentBytes; Done += std::int64_t(Chunk.size())) Put(Chunk.data(), Chunk.size());
    const std::uint8_t Terminator = 0;
    Put(&Terminator, 1);
    Put(Second.data() + 13 + 6, Second.size() - 13 - 6);  // without the header and the table
}

}  // namespace

class ThumbnailMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { IEInitialize_imageio(); }

    void hugeCommentCostsTheThumbnailNothing() {
#ifdef IE_ASAN
        QSKIP("AddressSanitizer reserves terabytes of address space: no limit can be set here");
#endif
        TTempDir Dir;
        const std::string Path = Dir / "comment.gif";
        constexpr std::int64_t kComment = 1536 * kMiB;
        WriteGifWithHugeComment(Path, kComment);
        // Room for what the process holds now, a thread's stack and the reading itself; the
        // comment alone would need three times that.
        const std::int64_t Limit = StatusBytes("VmSize") + 512 * kMiB;
        const pid_t Pid = ::fork();
        if (Pid == 0) {
            const rlimit As{rlim_t(Limit), rlim_t(Limit)};
            ::setrlimit(RLIMIT_AS, &As);
            int Status = 3;
            try {
                const std::int64_t Before = StatusBytes("VmHWM");
                const std::atomic<bool> Stop{false};
                const TGifLook Look = LookOfGif(Path, Stop);
                const std::int64_t Grown = StatusBytes("VmHWM") - Before;
                std::fprintf(stderr, "frames %d, problem %d, reason \"%s\", held %lld MiB more at most\n", Look.FrameCount,
                             int(Look.Problem), Look.Reason.c_str(), static_cast<long long>(Grown / kMiB));
                Status = Look.FrameCount == 2 && Look.Problem == epNone && !Look.Thumbnail.isNull() && Grown < 64 * kMiB ? 0 : 1;
            } catch (const std::exception& E) {
                std::fprintf(stderr, "thrown: %s\n", E.what());
                Status = 2;
            }
            std::fflush(stderr);
            ::_exit(Status);
        }
        int Status = 0;
        QCOMPARE(::waitpid(Pid, &Status, 0), Pid);
        QVERIFY2(WIFEXITED(Status), qPrintable(QStringLiteral("the child died of signal %1").arg(WTERMSIG(Status))));
        QCOMPARE(WEXITSTATUS(Status), 0);
    }
};

QTEST_GUILESS_MAIN(ThumbnailMemoryTest)
#include "ThumbnailMemoryTest.moc"
