// The preview page shows each frame exactly as the split writes it, with and without the black
// background removal, says why a GIF cannot be read, drops an old GIF's work at once when the
// selection changes, and composes off the window's thread.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QStyle>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "app/GifPreview.h"
#include "app/SplitJob.h"
#include "app/window/Form1.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/Language.h"
#include "app/window/FailureDialog.h"
#include "io/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/SpriteGif.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr int kComposeTimeoutMs = 30000;

void WriteBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<std::uint8_t> Pattern(int W, int H, int Seed, int TransparentEvery) {
    std::vector<std::uint8_t> Indices(std::size_t(W) * std::size_t(H));
    for (int I = 0; I < W * H; ++I)
        Indices[std::size_t(I)] = TransparentEvery > 0 && (I + Seed) % TransparentEvery == 0 ? 0 : std::uint8_t(1 + (I * 7 + Seed) % 6);
    return Indices;
}

/// 24 x 16, looping forever, four partial frames with holes (index 0 is transparent), drawn
/// with every disposal, so that each frame depends on the ones before it and the canvas keeps
/// uncovered, transparent parts.
std::vector<std::uint8_t> TransparentGif() {
    const GifPalette Colours = {CreateRGB(0, 0, 0),     CreateRGB(230, 40, 40),  CreateRGB(40, 200, 60), CreateRGB(40, 80, 230),
                                CreateRGB(250, 250, 250), CreateRGB(250, 200, 0), CreateRGB(120, 0, 160), CreateRGB(0, 160, 160)};
    GifBuilder Gif;
    Gif.Screen(24, 16, Colours).Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)});
    Gif.Gce(1, 0, 10).Image(2, 2, 10, 8, Pattern(10, 8, 0, 5));
    Gif.Gce(2, 0, 20).Image(8, 4, 12, 10, Pattern(12, 10, 3, 4));
    Gif.Gce(3, -1, 0).Image(0, 0, 6, 6, Pattern(6, 6, 1, 0));
    Gif.Gce(1, 0, 50).Image(10, 8, 14, 8, Pattern(14, 8, 2, 3));
    return Gif.Trailer().Bytes();
}

/// Frames Frames of Side x Side, all alike: composing the last one takes a while.
std::vector<std::uint8_t> LargeGif(int Side, int Frames) {
    GifPalette Colours;
    for (int I = 0; I < 256; ++I) Colours.push_back(CreateRGB(std::uint8_t(I), std::uint8_t(255 - I), std::uint8_t(I * 3)));
    std::vector<std::uint8_t> Indices(std::size_t(Side) * std::size_t(Side));
    for (std::size_t I = 0; I < Indices.size(); ++I) Indices[I] = std::uint8_t((I * 2654435761u) >> 24);
    GifBuilder One;
    One.Screen(Side, Side, Colours).Gce(1, -1, 4).Image(0, 0, Side, Side, Indices).Trailer();
    const std::vector<std::uint8_t>& Bytes = One.Bytes();
    const std::size_t Head = 6 + 7 + 3 * 256;  // header, screen and global table
    std::vector<std::uint8_t> Out(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Head));
    for (int F = 0; F < Frames; ++F) Out.insert(Out.end(), Bytes.begin() + std::ptrdiff_t(Head), Bytes.end() - 1);
    Out.push_back(0x3B);
    return Out;
}

/// Runs the command-line split over Path (its frames land beside it); its exit status.
int RunSplit(const std::string& Path, bool RemoveBlack) {
    const std::string Command = std::string(GIFSPLIT_BIN) + " --quiet " + (RemoveBlack ? "--remove-black-background " : "") +
                                "'" + Path + "' >/dev/null 2>&1";
    return std::system(Command.c_str());
}

QImage SplitFrame(const std::string& Folder, int Index) {
    return QImage(QString::fromStdString(Folder + "/" + std::to_string(Index) + ".png")).convertToFormat(QImage::Format_ARGB32);
}

/// The first reason the split job gives for Path.
std::string SplitReason(const std::string& Path) {
    struct THost : TSplitHost {
        std::string Gif;
        std::vector<std::string> ReadQueue() override { return {Gif}; }
        void SetProgressMax(int) override {}
        void SetProgressPosition(int) override {}
        void ClearQueue() override {}
    } Host;
    Host.Gif = Path;
    const std::vector<TSplitFailure> Failures = SplitGifFiles(Host, false, 1);
    return Failures.empty() ? std::string() : Failures.front().Reason;
}

}  // namespace

class GifPreviewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // English, the language of the split's reasons and of the captions compared here.
        InstallLanguage(QLocale(QStringLiteral("en_US")));
        IsolateSettings();
        IEInitialize_imageio();
    }

    // The window needs not be on screen: the preview follows the list's current entry anyway.
    void init() {
        fForm = std::make_unique<TForm1>();
        fPane = fForm->findChild<TGifPreviewPane*>("sPreviewPane");
        fList = fForm->findChild<QListWidget*>("GIFLIST");
        QVERIFY(fList && fPane);
    }
    void cleanup() {
        TGifPreview::SetComposeHook(nullptr);
        fForm.reset();
    }

    // Every frame, stepped with the arrow keys, is the split's file to the pixel; the frames are
    // made on another thread than the window's.
    void framesAreTheSplitsFiles() {
        TTempDir Dir;
        WriteBytes(Dir / "clear.gif", TransparentGif());
        QCOMPARE(RunSplit(Dir / "clear.gif", false), 0);
        std::mutex Mutex;
        std::set<std::thread::id> Threads;
        TGifPreview::SetComposeHook([&](const std::string&, int) {
            std::lock_guard<std::mutex> Lock(Mutex);
            Threads.insert(std::this_thread::get_id());
        });
        fForm->QueuePaths({Dir / "clear.gif"});
        fList->setCurrentRow(0);
        for (int J = 0; J < 4; ++J) {
            if (J > 0) QTest::keyClick(fPane, Qt::Key_Right);
            QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), J, kComposeTimeoutMs);
            const QImage Want = SplitFrame(Dir / "clear", J);
            QVERIFY(!Want.isNull());
            QCOMPARE(fPane->ShownImage(), Want);
        }
        QTest::keyClick(fPane, Qt::Key_Right);  // the last frame stays
        QCOMPARE(fPane->ShownIndex(), 3);
        QCOMPARE(fPane->FrameCount(), 4);
        std::lock_guard<std::mutex> Lock(Mutex);
        QVERIFY(!Threads.empty());
        QVERIFY(!Threads.count(std::this_thread::get_id()));
        const QString Info = fForm->findChild<QLabel*>("sPreviewInfo")->text();
        QVERIFY2(Info.contains(QStringLiteral("24 × 16")) && Info.contains(QStringLiteral("4 frames")) &&
                     Info.contains(QStringLiteral("loops forever")),
                 qPrintable(Info));
        // Numbered from 0, as the files are, and naming the shown frame's file.
        QCOMPARE(fForm->findChild<QLabel*>("sPreviewFrame")->text(), QStringLiteral("Frame 3 (0–3) · file 3.png · delay 500 ms"));
    }

    // Space plays the frames at the GIF's delays (0 ms at 100 ms) round and round, Home and End
    // jump; a double click on an entry opens the page.
    void playsAtTheGifsDelays() {
        TTempDir Dir;
        WriteBytes(Dir / "clear.gif", TransparentGif());
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
        fForm->QueuePaths({Dir / "clear.gif"});
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        const QRect Entry = fList->visualItemRect(fList->item(0));
        QTest::mouseClick(fList->viewport(), Qt::LeftButton, {}, Entry.center());
        QTest::mouseDClick(fList->viewport(), Qt::LeftButton, {}, Entry.center());
        QCOMPARE(Page->currentWidget(), fPane);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        auto* Timer = fPane->findChild<QTimer*>("sPlayTimer");
        // The page takes the keys as soon as it is on show.
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        QCOMPARE(QApplication::focusWidget(), fPane);
        auto* Play = fPane->findChild<QPushButton*>("sPlayButton");
        auto* Slider = fPane->findChild<QWidget*>("sFrameSlider");
        const QRect PlayAt = Play->geometry(), SliderAt = Slider->geometry();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(fPane->Playing());
        // "Pause" in place of "Play" moves nothing: the button keeps its width, the slider its place.
        QCOMPARE(Play->text(), QStringLiteral("Pause"));
        QTRY_COMPARE(Play->geometry(), PlayAt);
        QCOMPARE(Slider->geometry(), SliderAt);
        const int Played[] = {100, 200, 100, 500};
        for (int J : {1, 2, 3, 0}) {
            QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), J, kComposeTimeoutMs);
            QCOMPARE(Timer->interval(), Played[J]);
        }
        QTest::keyClick(fPane, Qt::Key_Space);
        QVERIFY(!fPane->Playing());
        QTest::keyClick(fPane, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 3, kComposeTimeoutMs);
        QTest::keyClick(fPane, Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
    }

    // Ticking the option shows the removal's output, the frames the split writes with it.
    void optionShowsTheRemoval() {
        TTempDir Dir;
        std::filesystem::create_directories(Dir.Path() / "plain");
        std::filesystem::create_directories(Dir.Path() / "removed");
        WriteBytes(Dir / "plain/s.gif", SpritesOnBlackGif());
        WriteBytes(Dir / "removed/s.gif", SpritesOnBlackGif());
        QCOMPARE(RunSplit(Dir / "plain/s.gif", false), 0);
        QCOMPARE(RunSplit(Dir / "removed/s.gif", true), 0);
        auto* Option = fForm->findChild<QCheckBox*>("sCheckBox1");
        Option->setChecked(false);
        fForm->QueuePaths({Dir / "plain/s.gif"});
        fList->setCurrentRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QCOMPARE(fPane->ShownImage(), SplitFrame(Dir / "plain/s", 0));
        const QImage Removed0 = SplitFrame(Dir / "removed/s", 0);
        QVERIFY(Removed0 != SplitFrame(Dir / "plain/s", 0));
        Option->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownImage(), Removed0, kComposeTimeoutMs);
        QTest::keyClick(fPane, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 12, kComposeTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownImage(), SplitFrame(Dir / "removed/s", 12), kComposeTimeoutMs);
        Option->setChecked(false);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownImage(), SplitFrame(Dir / "plain/s", 12), kComposeTimeoutMs);
    }

    // A GIF that breaks off in its third frame: the frames before show, and the split's reason.
    // A file that is no GIF shows the reason alone.
    void unreadableGifsSayWhy() {
        TTempDir Dir;
        std::vector<std::uint8_t> Cut = TransparentGif();
        Cut.resize(Cut.size() * 3 / 4);
        WriteBytes(Dir / "cut.gif", Cut);
        WriteFile(Dir / "text.gif", "these are not the bytes of a picture\n");
        const std::string Reason = SplitReason(Dir / "cut.gif");
        QVERIFY(!Reason.empty());
        fForm->QueuePaths({Dir / "cut.gif", Dir / "text.gif"});
        fList->setCurrentRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QVERIFY(!fPane->ShownImage().isNull());
        QTest::keyClick(fPane, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), fPane->FrameCount() - 1, kComposeTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ReasonText(), FailureLine({"cut.gif", Reason}), kComposeTimeoutMs);
        QVERIFY(fForm->findChild<QLabel*>("sPreviewReason")->isVisibleTo(fPane));
        fForm->findChild<QTabWidget*>("PAGE")->setCurrentWidget(fPane);
        QVERIFY(fForm->grab().save(QStringLiteral(GIFSPLIT_TEST_OUTPUT "/preview-damaged-en.png")));

        fList->setCurrentRow(1);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ReasonText(), FailureLine({"text.gif", SplitReason(Dir / "text.gif")}), kComposeTimeoutMs);
        QCOMPARE(fPane->ReasonText(), QStringLiteral("text.gif: is not a GIF file"));
        QCOMPARE(fPane->FrameCount(), 0);
        QCOMPARE(fPane->ShownIndex(), -1);
        // No canvas or loop count is made up for a file that is not a GIF.
        QCOMPARE(fForm->findChild<QLabel*>("sPreviewInfo")->text(), QStringLiteral("No frame to show: nothing of this file can be split."));
    }

    // Switching while the last frame of a large GIF is being composed stops that compose, and
    // nothing of the old GIF shows afterwards.
    void switchingCancelsTheOldCompose() {
        TTempDir Dir;
        WriteBytes(Dir / "large.gif", LargeGif(1000, 150));
        WriteBytes(Dir / "small.gif", TransparentGif());
        std::atomic<bool> LastStarted{false};
        TGifPreview::SetComposeHook([&](const std::string& Path, int Index) {
            if (Path == Dir / "large.gif" && Index == 149) LastStarted = true;
        });
        fForm->QueuePaths({Dir / "large.gif", Dir / "small.gif"});
        fList->setCurrentRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QTest::keyClick(fPane, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT(LastStarted.load(), kComposeTimeoutMs);
        QSignalSpy Shown(fPane, &TGifPreviewPane::FrameShown);
        fList->setCurrentRow(1);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QTRY_COMPARE(fPane->CancelledComposes(), 1);
        QTest::qWait(200);
        for (const QList<QVariant>& Call : Shown)
            QCOMPARE(Call.at(0).toByteArray().toStdString(), Dir / "small.gif");
        QCOMPARE(fPane->GifPath(), Dir / "small.gif");
    }

    // A GIF whose last frame is followed by a terabyte of zeros keeps the list's reader and the
    // preview's opening counting for minutes: moving on to another entry shows that one at once,
    // and closing the window ends both reads instead of waiting for them.
    void aLongTailNeitherHoldsTheNextEntryNorTheClose() {
        TTempDir Dir;
        WriteBytes(Dir / "small.gif", TransparentGif());
        std::vector<std::uint8_t> Tail = TransparentGif();
        if (!Tail.empty() && Tail.back() == 0x3B) Tail.pop_back();  // no trailer: the zeros follow
        WriteBytes(Dir / "tail.gif", Tail);
        if (::truncate((Dir / "tail.gif").c_str(), off_t(1) << 40) != 0)
            QSKIP("this file system holds no sparse file of a terabyte");
        fForm->QueuePaths({Dir / "tail.gif", Dir / "small.gif"});
        fList->setCurrentRow(0);
        QTest::qWait(300);  // the opening is out in the tail
        fList->setCurrentRow(1);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QCOMPARE(fPane->GifPath(), Dir / "small.gif");
        fList->setCurrentRow(0);
        QTest::qWait(300);
        QElapsedTimer Closing;
        Closing.start();
        fForm.reset();
        QVERIFY2(Closing.elapsed() < 20000, qPrintable(QString::number(Closing.elapsed())));
    }

    // Stepping back while a far frame is being composed stops that compose too: the frame asked
    // for shows, the far one never does.
    void steppingBackCancelsTheFarCompose() {
        TTempDir Dir;
        WriteBytes(Dir / "large.gif", LargeGif(1000, 150));
        std::atomic<bool> LastStarted{false};
        TGifPreview::SetComposeHook([&](const std::string&, int Index) {
            if (Index == 149) LastStarted = true;
        });
        fForm->QueuePaths({Dir / "large.gif"});
        fList->setCurrentRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 0, kComposeTimeoutMs);
        QTest::keyClick(fPane, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(fPane->ShownIndex(), 1, kComposeTimeoutMs);
        QTest::keyClick(fPane, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT(LastStarted.load(), kComposeTimeoutMs);
        QSignalSpy Shown(fPane, &TGifPreviewPane::FrameShown);
        QTest::keyClick(fPane, Qt::Key_Home);
        QTRY_COMPARE(fPane->CancelledComposes(), 1);
        QCOMPARE(fPane->ShownIndex(), 0);
        QTest::qWait(200);
        for (const QList<QVariant>& Call : Shown) QCOMPARE(Call.at(1).toInt(), 0);
    }

    // The list shows each entry's name, frame count and first frame; an entry that cannot be
    // split whole is marked as soon as it is added: an icon, a few words, the reason as tooltip.
    void entriesAreMarkedWithWhatIsWrong_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<int>("Problem");
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("a GIF") << "clear.gif" << int(epNone) << "clear.gif · 4 frames" << "";
        QTest::newRow("not a GIF") << "text.gif" << int(epNotSplit) << "text.gif · not a GIF" << "is not a GIF file";
        QTest::newRow("missing") << "gone.gif" << int(epNotSplit) << "gone.gif · missing" << "cannot be opened: No such file or directory";
        QTest::newRow("damaged") << "cut.gif" << int(epDamaged) << "cut.gif · 4 frames · damaged"
                                 << "is damaged: the file ends after frame 3 without its trailer (later frames may be lost)";
    }
    void entriesAreMarkedWithWhatIsWrong() {
        QFETCH(QString, Name);
        QFETCH(int, Problem);
        QFETCH(QString, Caption);
        QFETCH(QString, Reason);
        TTempDir Dir;
        WriteBytes(Dir / "clear.gif", TransparentGif());
        WriteFile(Dir / "text.gif", "no picture\n");
        std::vector<std::uint8_t> NoTrailer = TransparentGif();
        NoTrailer.pop_back();
        WriteBytes(Dir / "cut.gif", NoTrailer);
        fForm->QueuePaths({Dir / Name.toStdString()});
        QCOMPARE(fList->count(), 1);
        const QModelIndex Entry = fList->model()->index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(GifEntryCaption(Entry), Caption, kComposeTimeoutMs);
        QCOMPARE(Entry.data(kProblemRole).toInt(), Problem);
        QCOMPARE(fList->item(0)->text(), QString::fromStdString(Dir / Name.toStdString()));
        const QString Path = QString::fromStdString(Dir / Name.toStdString());
        QCOMPARE(fList->item(0)->toolTip(), Reason.isEmpty() ? Path : Path + "\n" + Reason);
        const QImage Icon = fList->item(0)->icon().pixmap(20, 20).toImage();
        QSet<QRgb> Colours;
        for (int Y = 0; Y < Icon.height(); ++Y)
            for (int X = 0; X < Icon.width(); ++X) Colours.insert(Icon.pixel(X, Y));
        QVERIFY2(Colours.size() > 3, "the entry shows no picture or mark");
        // The mark is the style's warning or error sign, not the GIF's picture.
        if (Problem != epNone) {
            const QImage Sign = QApplication::style()
                                    ->standardIcon(Problem == epDamaged ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical)
                                    .pixmap(20, 20)
                                    .toImage();
            QCOMPARE(Icon.convertToFormat(QImage::Format_ARGB32), Sign.convertToFormat(QImage::Format_ARGB32));
        }
    }

    // The page in both languages with a transparent GIF on the checkerboard, for a person to
    // look at; the checkerboard shows through the uncovered parts of the frame.
    void screenshotsInBothLanguages_data() {
        QTest::addColumn<QString>("Locale");
        QTest::newRow("en") << "en_US";
        QTest::newRow("zh") << "zh_CN";
    }
    void screenshotsInBothLanguages() {
        QFETCH(QString, Locale);
        InstallLanguage(QLocale(Locale));
        TTempDir Dir;
        WriteBytes(Dir / "clear.gif", TransparentGif());
        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        Form.QueuePaths({Dir / "clear.gif"});
        auto* List = Form.findChild<QListWidget*>("GIFLIST");
        auto* Pane = Form.findChild<TGifPreviewPane*>("sPreviewPane");
        List->setCurrentRow(0);
        Form.findChild<QTabWidget*>("PAGE")->setCurrentWidget(Pane);
        QTRY_COMPARE_WITH_TIMEOUT(Pane->ShownIndex(), 0, kComposeTimeoutMs);
        QTest::keyClick(Pane, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(Pane->ShownIndex(), 1, kComposeTimeoutMs);
        const QImage Shot = Form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString Out = QStringLiteral(GIFSPLIT_TEST_OUTPUT "/preview-%1.png").arg(Locale.left(2));
        QVERIFY(Shot.save(Out));
        // The frame's uncovered parts show the squares, light grey and white.
        QWidget* Canvas = Pane->findChild<QWidget*>("sPreviewCanvas");
        const QRect Area(Canvas->mapTo(&Form, QPoint(0, 0)), Canvas->size());
        int Grey = 0, White = 0;
        for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
            for (int X = Area.left(); X <= Area.right(); ++X) {
                Grey += Shot.pixel(X, Y) == qRgb(0xCC, 0xCC, 0xCC) ? 1 : 0;
                White += Shot.pixel(X, Y) == qRgb(255, 255, 255) ? 1 : 0;
            }
        QVERIFY2(Grey > 500 && White > 500, qPrintable(QStringLiteral("%1 grey, %2 white").arg(Grey).arg(White)));
        // The list page too, where the entry shows its thumbnail and frame count.
        QTRY_VERIFY_WITH_TIMEOUT(List->model()->index(0, 0).data(kFrameCountRole).isValid(), kComposeTimeoutMs);
        Form.findChild<QTabWidget*>("PAGE")->setCurrentIndex(0);
        QVERIFY(Form.grab().save(QStringLiteral(GIFSPLIT_TEST_OUTPUT "/preview-list-%1.png").arg(Locale.left(2))));
        const QString Wrong = WrongLanguage(VisibleTexts(Form), Locale.startsWith("zh"), QString::fromStdString(Dir.Path().string()));
        QVERIFY2(Wrong.isEmpty(), qPrintable(Wrong));
        InstallLanguage(QLocale(QStringLiteral("en_US")));
    }

private:
    std::unique_ptr<TForm1> fForm;
    QListWidget* fList = nullptr;
    TGifPreviewPane* fPane = nullptr;
};

QTEST_MAIN(GifPreviewTest)
#include "GifPreviewTest.moc"
