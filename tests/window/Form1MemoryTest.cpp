// Large GIFs split through the window under an address-space limit, as containers and batch
// schedulers set one: every GIF is split, none fails for memory, none leaves the list unsplit.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <sys/resource.h>

#include "app/window/Form1.h"
#include "app/window/Language.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"
#include "support/Sanitizers.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;
constexpr int kSide = 4096;
constexpr int kFrames = 12;
constexpr int kGifs = 6;

std::uint8_t Bands(int Frame, int X, int Y) { return static_cast<std::uint8_t>((Frame * 16 + X / 64 + Y / 64) % 256); }

}  // namespace

class Form1MemoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
#ifdef IE_NO_ADDRESS_LIMIT
        QSKIP("the sanitizer's shadow memory reserves terabytes of address space: no limit can be set here");
#endif
        // As prlimit --as sets it on the window's process, before anything of the run exists;
        // the allocator kept as the window's main() keeps it.
        const rlimit As{rlim_t(4 * kGiB), rlim_t(4 * kGiB)};
        QCOMPARE(::setrlimit(RLIMIT_AS, &As), 0);
        IEKeepFreedMemoryForReuse();
        IEInitialize_imageio();
        IsolateSettings();
        InstallLanguage(QLocale(QStringLiteral("en_US")));
    }

    // Six 4096 x 4096 GIFs under 4 GiB, started at once while the list still reads them: the
    // window starts no more of them than the room left holds, and the others wait.
    void sixLargeGifsAllSplitUnderTheLimit() {
        TTempDir Dir;
        WriteGif(Dir / "g0.gif", kSide, kSide, kFrames, Bands);
        std::vector<std::string> Paths{Dir / "g0.gif"};
        for (int I = 1; I < kGifs; ++I) {
            Paths.push_back(Dir / ("g" + std::to_string(I) + ".gif"));
            std::filesystem::copy_file(Paths.front(), Paths.back());
        }
        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        Form.QueuePaths(Paths);
        auto* List = Form.findChild<QListWidget*>("GIFLIST");
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        QCOMPARE(List->count(), kGifs);
        Button->click();
        QTRY_VERIFY_WITH_TIMEOUT(Button->isEnabled() && !Form.Running(), 240000);
        QTRY_COMPARE(Form.findChild<QLabel*>("sStatusLabel")->text(),
                     QStringLiteral("%1 GIFs split, %2 frames written, no failures").arg(kGifs).arg(kGifs * kFrames));
        for (int I = 0; I < kGifs; ++I)
            QCOMPARE(int(EntriesOf(Dir.Path() / ("g" + std::to_string(I))).size()), kFrames);
        QCOMPARE(List->count(), 0);
    }
};

QTEST_MAIN(Form1MemoryTest)
#include "Form1MemoryTest.moc"
