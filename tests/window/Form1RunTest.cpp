// Split runs driven through the window: the worker, the hand-overs, progress, the summary,
// failures, keys and closing.
#include <QCheckBox>
#include <QLabel>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QImage>
#include <QListWidget>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>
#include <QtTest/qtestspontaneevent.h>
#include <fstream>
#include <memory>
#include <set>

#include "app/window/FailureDialog.h"
#include "app/window/Form1.h"
#include "app/window/GifListEntries.h"
#include "app/window/Language.h"
#include "io/ImageIO.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr int kRunTimeoutMs = 60000;

std::uint8_t Stripes(int Frame, int X, int Y) { return static_cast<std::uint8_t>((Frame * 16 + X / 4 + Y / 4) % 256); }

QList<TFailureDialog*> VisibleMessageBoxes() {
    QList<TFailureDialog*> Boxes;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* Box = qobject_cast<TFailureDialog*>(W); Box && Box->isVisible()) Boxes << Box;
    return Boxes;
}

QString BaseName(const QString& Path) { return Path.mid(Path.lastIndexOf('/') + 1); }

int PngCount(const std::filesystem::path& Folder) {
    int N = 0;
    for (const std::string& Name : EntriesOf(Folder)) N += Name.size() > 4 && Name[0] != '.' && Name.substr(Name.size() - 4) == ".png";
    return N;
}

/// Runs Action once, the first time the watched button becomes enabled.
class TEnableWatch : public QObject {
public:
    explicit TEnableWatch(std::function<void()> Action) : fAction(std::move(Action)) {}
    bool Fired = false;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::EnabledChange && !Fired && static_cast<QWidget*>(Watched)->isEnabled()) {
            Fired = true;
            fAction();
        }
        return false;
    }

private:
    std::function<void()> fAction;
};

}  // namespace

class Form1RunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        IEInitialize_imageio();
        IsolateSettings();
        InstallLanguage(QLocale(QStringLiteral("en_US")));
    }

    void init() {
        fForm = std::make_unique<TForm1>();
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
        fList = fForm->findChild<QListWidget*>("GIFLIST");
        fButton = fForm->findChild<QPushButton*>("sButton1");
        fBar = fForm->findChild<QProgressBar*>("GIFJDT");
        fCheck = fForm->findChild<QCheckBox*>("sCheckBox1");
        fStatus = fForm->findChild<QLabel*>("sStatusLabel");
        fOverall = fForm->findChild<QProgressBar*>("sOverallBar");
        fOpen = fForm->findChild<QPushButton*>("sOpenFolderButton");
    }
    void cleanup() {
        for (TFailureDialog* Box : VisibleMessageBoxes()) Box->close();
        fForm.reset();
        InstallLanguage(QLocale(QStringLiteral("en_US")));
    }

    void runSplitsEveryQueuedGif() {
        TTempDir Dir;
        WriteGif(Dir / "a.gif", 20, 12, 3, Stripes);
        WriteGif(Dir / "b b#1 动画.gif", 7, 5, 1, Stripes);
        Drop({Dir / "a.gif", Dir / "b b#1 动画.gif"});
        QCOMPARE(fList->count(), 2);
        fButton->click();
        QVERIFY(!fButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        QCOMPARE(fList->count(), 0);
        QCOMPARE(fBar->value(), 0);
        // Never Qt's busy state (minimum == maximum == 0), also after a one-frame GIF.
        QVERIFY(fBar->maximum() > fBar->minimum());
        QCOMPARE(EntriesOf(Dir.Path() / "a"), (std::vector<std::string>{"0.png", "1.png", "2.png"}));
        QCOMPARE(EntriesOf(Dir.Path() / "b b#1 动画"), std::vector<std::string>{"0.png"});
        QCOMPARE(QImage(QString::fromStdString(Dir / "a/2.png")).size(), QSize(20, 12));
        QCOMPARE(QImage(QString::fromStdString(Dir / "b b#1 动画/0.png")).size(), QSize(7, 5));
        QTest::qWait(50);
        QVERIFY(VisibleMessageBoxes().isEmpty());
        // The summary, and a button that opens the folder holding both output folders.
        QTRY_COMPARE(fStatus->text(), QStringLiteral("2 GIFs split, 4 frames written, no failures"));
        QCOMPARE(fForm->LastRun().FramesWritten, 4);
        QVERIFY(fOpen->isVisible());
        QUrl Opened;
        fForm->SetOpener([&Opened](const QUrl& Url, const TOpenFailed&) { Opened = Url; });
        fOpen->click();
        QCOMPARE(Opened, QUrl::fromLocalFile(QString::fromStdString(Dir.Path().string())));
        // No run, no progress: both bars empty and without a text.
        for (QProgressBar* Bar : {fBar, fOverall}) {
            QCOMPARE(Bar->value(), 0);
            QVERIFY(!Bar->isTextVisible());
        }
    }

    // One GIF: the button opens its own output folder; a failure is counted in the summary.
    void summaryOfOneGifAndAFailure() {
        TTempDir Dir;
        std::filesystem::create_directories(Dir.Path() / "in");
        WriteGif(Dir / "in/cat.gif", 6, 6, 3, Stripes);
        WriteFile(Dir / "in/broken.gif", "not a picture");
        Drop({Dir / "in/cat.gif", Dir / "in/broken.gif"});
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE(fStatus->text(), QStringLiteral("1 GIF split, 3 frames written, 1 file failed"));
        for (TFailureDialog* Box : VisibleMessageBoxes()) Box->close();
        // The desktop's opener, run as it is, fails as xdg-open does where no program opens
        // folders (status 3), or with another status: the window says so with the folder's path.
        const QByteArray Path = qgetenv("PATH");
        const std::vector<std::pair<int, QString>> Statuses{
            {3, QStringLiteral("no program on this system opens folders (xdg-open ended with status 3).")},
            {4, QStringLiteral("the desktop's opener (xdg-open) ended with status 4.")}};
        for (const auto& [Status, Words] : Statuses) {
            TTempDir Bin;
            WriteFile(Bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/asked\"\nexit " + QByteArray::number(Status) + "\n");
            std::filesystem::permissions(Bin / "xdg-open", std::filesystem::perms::owner_all);
            qputenv("PATH", QByteArray::fromStdString(Bin.Path().string()) + ":" + Path);
            fOpen->click();
            QMessageBox* Failed = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((Failed = fForm->findChild<QMessageBox*>("OpenFolderFailed")) && Failed->isVisible(), 20000);
            qputenv("PATH", Path);
            QCOMPARE(Failed->text(), QStringLiteral("The folder %1 could not be opened: %2").arg(QString::fromStdString(Dir / "in/cat"), Words));
            std::ifstream Asked(Bin / "asked");
            std::string Line;
            std::getline(Asked, Line);
            QCOMPARE(Line, Dir / "in/cat");
            delete Failed;
        }
        QUrl Opened;
        fForm->SetOpener([&Opened](const QUrl& Url, const TOpenFailed&) { Opened = Url; });
        fOpen->click();
        QCOMPARE(Opened, QUrl::fromLocalFile(QString::fromStdString(Dir / "in/cat")));
    }

    // While a run of many large GIFs lasts, split side by side: the whole run's bar counts the
    // frames on disk over every GIF in flight (never ahead of them, never behind by more than a
    // tenth of the run at any sample), and the status line says how many GIFs are being split
    // and which.
    void runShowsEveryGifInFlightAndTheFramesOnDisk() {
        TTempDir Dir;
        constexpr int kGifs = 40, kFrames = 24;
        WriteGif(Dir / "g0.gif", 640, 480, kFrames, Stripes);
        std::vector<std::string> Paths{Dir / "g0.gif"};
        for (int I = 1; I < kGifs; ++I) {
            Paths.push_back(Dir / ("g" + std::to_string(I) + ".gif"));
            std::filesystem::copy_file(Paths.front(), Paths.back());
        }
        fForm->QueuePaths(Paths);
        // The frame counts are known once the list has read its entries.
        QTRY_VERIFY_WITH_TIMEOUT(fList->item(kGifs - 1)->data(kFrameCountRole).isValid(), kRunTimeoutMs);
        const auto OnDisk = [&] {
            int N = 0;
            for (int I = 0; I < kGifs; ++I) N += PngCount(Dir.Path() / ("g" + std::to_string(I)));
            return N;
        };
        struct TSample {
            int Shown, Max, Written;
            QString Status, Text;
            bool Visible;
        };
        std::vector<TSample> Samples;
        QTimer Sampler;
        connect(&Sampler, &QTimer::timeout, [&] {
            if (!fForm->Running()) return;
            // The bar first: a frame it counts is on disk by the time the folders are read.
            const int Shown = fOverall->value(), Max = fOverall->maximum();
            Samples.push_back({Shown, Max, OnDisk(), fStatus->text(), fOverall->text(), fOverall->isTextVisible()});
        });
        Sampler.start(25);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
        Sampler.stop();
        QCOMPARE(OnDisk(), kGifs * kFrames);
        QVERIFY2(Samples.size() >= 5, qPrintable(QString::number(Samples.size())));
        int Several = 0, Moving = 0, Behind = 0;
        for (const TSample& S : Samples) Behind = std::max(Behind, S.Visible ? S.Written - S.Shown : 0);
        qInfo("%zu samples, the bar at most %d frames behind", Samples.size(), Behind);
        for (const TSample& S : Samples) {
            const QString Where = QStringLiteral("%1 shown, %2 on disk: %3").arg(S.Shown).arg(S.Written).arg(S.Status);
            if (!S.Visible) continue;  // before the first update, after the run's end
            QCOMPARE(S.Max, kGifs * kFrames);
            QCOMPARE(S.Text, QStringLiteral("All GIFs: %1 of %2 frames").arg(S.Shown).arg(kGifs * kFrames));
            QVERIFY2(S.Shown <= S.Written, qPrintable(Where));
            QVERIFY2(S.Written - S.Shown <= kGifs * kFrames / 10, qPrintable(Where));
            static const QRegularExpression SeveralAtOnce(QStringLiteral("^Splitting (\\d+) GIFs at once \\((\\d+) / 40 done\\): g\\d+\\.gif, g\\d+\\.gif"));
            if (const QRegularExpressionMatch M = SeveralAtOnce.match(S.Status); M.hasMatch()) {
                ++Several;
                QVERIFY2(M.captured(1).toInt() >= 2 && M.captured(1).toInt() <= kGifs, qPrintable(S.Status));
            } else {
                QVERIFY2(S.Status.startsWith(QStringLiteral("Splitting g")), qPrintable(S.Status));
            }
            Moving += S.Shown > 0 && S.Shown < kGifs * kFrames;
        }
        QVERIFY2(Several > 0, qPrintable(Samples.back().Status));
        QVERIFY(Moving > 0);
    }

    // The window's thread held off the processor while the run writes (as a loaded system does)
    // finds the bars up to date at the first event it takes from its queue, before any tick of
    // the progress timer: here a key press, delivered while no timer can fire.
    void barsCatchUpWhenTheWindowsThreadRunsAgain() {
        TTempDir Dir;
        constexpr int kGifs = 16, kFrames = 60, kTotal = kGifs * kFrames;
        WriteGif(Dir / "g0.gif", 640, 480, kFrames, Stripes);
        std::vector<std::string> Paths{Dir / "g0.gif"};
        for (int I = 1; I < kGifs; ++I) {
            Paths.push_back(Dir / ("g" + std::to_string(I) + ".gif"));
            std::filesystem::copy_file(Paths.front(), Paths.back());
        }
        fForm->QueuePaths(Paths);
        QTRY_VERIFY_WITH_TIMEOUT(fList->item(kGifs - 1)->data(kFrameCountRole).isValid(), kRunTimeoutMs);
        const auto OnDisk = [&] {
            int N = 0;
            for (int I = 0; I < kGifs; ++I) N += PngCount(Dir.Path() / ("g" + std::to_string(I)));
            return N;
        };
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fOverall->isTextVisible(), kRunTimeoutMs);
        const int Before = fOverall->value();
        QVERIFY2(Before < kTotal - kTotal / 10, qPrintable(QString::number(Before)));
        // Held until the run has written more than a tenth of its frames past what the bar shows.
        int Written = 0;
        QElapsedTimer Held;
        Held.start();
        while ((Written = OnDisk()) - Before <= kTotal / 10 && Held.elapsed() < kRunTimeoutMs) QThread::msleep(5);
        QCOMPARE(fOverall->value(), Before);
        QVERIFY2(Written - Before > kTotal / 10, qPrintable(QStringLiteral("%1 of %2 written").arg(Written).arg(kTotal)));
        QKeyEvent Shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(fStatus, &Shift);
        const int Shown = fOverall->value();
        QVERIFY2(Shown <= OnDisk(), qPrintable(QString::number(Shown)));
        QVERIFY2(Written - Shown <= kTotal / 10, qPrintable(QStringLiteral("%1 shown, %2 on disk").arg(Shown).arg(Written)));
        QCOMPARE(fOverall->text(), QStringLiteral("All GIFs: %1 of %2 frames").arg(Shown).arg(kTotal));
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
    }

    // A long name gives way in its middle on the status line; the place in the run stays.
    void longNameKeepsThePlaceInTheRun() {
        TTempDir Dir;
        const std::string Name = std::string(120, 'n') + "-end.gif";
        WriteGif(Dir / Name, 128, 128, 300, Stripes);
        std::vector<std::pair<QString, int>> Shown;  // the text with the room it had
        THandOverWatch Watch([&] {
            if (fStatus->text().startsWith(QStringLiteral("Splitting ")))
                Shown.emplace_back(fStatus->text(), fStatus->contentsRect().width());
        });
        Drop({Dir / Name});
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QVERIFY(!Shown.empty());
        for (const auto& [Text, Room] : Shown) {
            QVERIFY2(Text.endsWith(QStringLiteral("-end.gif (1 / 1)")) && Text.contains(QChar(0x2026)), qPrintable(Text));
            const int Width = fStatus->fontMetrics().horizontalAdvance(Text);
            QVERIFY2(Width <= Room, qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(Text).arg(Width).arg(Room)));
        }
    }

    // Return and Enter start a run, as a click does; afterwards the split button has the focus
    // again, so that the next key press does not tick the option.
    void keyStartsARunAndFocusReturns_data() {
        QTest::addColumn<int>("Key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space on the button") << int(Qt::Key_Space);
    }
    void keyStartsARunAndFocusReturns() {
        QFETCH(int, Key);
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        TTempDir Dir;
        WriteGif(Dir / "k.gif", 8, 8, 2, Stripes);
        Drop({Dir / "k.gif"});
        if (Key != Qt::Key_Space) fCheck->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(Key));
        QVERIFY(!fButton->isEnabled() || PngCount(Dir.Path() / "k") == 2);
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && fList->count() == 0, kRunTimeoutMs);
        QCOMPARE(PngCount(Dir.Path() / "k"), 2);
        QVERIFY(!fCheck->isChecked());
        QCOMPARE(QApplication::focusWidget(), fButton);
    }

    // A click as soon as the button comes back starts the next run while the end of the
    // previous worker is still on its way; the two must not be confused.
    void clickRightAfterARunStartsTheNext() {
        TTempDir Dir;
        WriteGif(Dir / "first.gif", 8, 8, 2, Stripes);
        WriteGif(Dir / "second.gif", 8, 8, 3, Stripes);
        TEnableWatch Watch([&] {
            Drop({Dir / "second.gif"});
            // Queued now, so it is handled before anything the worker posts after this hand-over.
            QMetaObject::invokeMethod(fButton, [this] { fButton->click(); }, Qt::QueuedConnection);
        });
        fButton->installEventFilter(&Watch);
        Drop({Dir / "first.gif"});
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(Watch.Fired && fButton->isEnabled() && fList->count() == 0, kRunTimeoutMs);
        QCOMPARE(PngCount(Dir.Path() / "first"), 2);
        QCOMPARE(PngCount(Dir.Path() / "second"), 3);
    }

    // The job read the queue when it started; what arrives later is left for the next run.
    void dropDuringRunIsKeptForTheNextRun() {
        TTempDir Dir;
        constexpr int kFrames = 300;
        WriteGif(Dir / "long.gif", 256, 256, kFrames, Stripes);
        WriteGif(Dir / "late.gif", 8, 8, 2, Stripes);
        Drop({Dir / "long.gif"});
        // Dropped as soon as the job has read the queue, which it has once it sets the maximum.
        bool Dropped = false;
        int Listed = 0;
        THandOverWatch Watch([&] {
            if (Dropped || fBar->maximum() != kFrames) return;
            Dropped = true;
            Drop({Dir / "late.gif"});
            Listed = fList->count();
        });
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QVERIFY(Dropped);
        QCOMPARE(Listed, 2);
        QCOMPARE(fList->count(), 1);
        QCOMPARE(fList->item(0)->text(), QString::fromStdString(Dir / "late.gif"));
        QCOMPARE(PngCount(Dir.Path() / "long"), kFrames);
        QVERIFY(!std::filesystem::exists(Dir.Path() / "late"));
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && fList->count() == 0, kRunTimeoutMs);
        QCOMPARE(PngCount(Dir.Path() / "late"), 2);
    }

    // The summary after a Stop, in either language and at any scale factor, is read whole: its
    // text fits its label (wrapped to the label's width), which the button beside it leaves
    // alone.
    void summaryAfterStopFitsItsLabel_data() {
        QTest::addColumn<QString>("Locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("zh_CN") << "zh_CN";
    }
    void summaryAfterStopFitsItsLabel() {
        QFETCH(QString, Locale);
        InstallLanguage(QLocale(Locale));
        TTempDir Dir;
        constexpr int kGifs = 30;
        WriteGif(Dir / "h00.gif", 300, 300, 200, Stripes);
        std::vector<std::string> Paths{Dir / "h00.gif"};
        for (int I = 1; I < kGifs; ++I) {
            Paths.push_back(Dir / QStringLiteral("h%1.gif").arg(I, 2, 10, QLatin1Char('0')).toStdString());
            std::filesystem::copy_file(Paths.front(), Paths.back());
        }
        fForm->QueuePaths(Paths);
        auto* Stop = fForm->findChild<QPushButton*>("sStopButton");
        bool Pressed = false;
        THandOverWatch Watch([&] {
            if (Pressed || fOverall->value() < 1) return;
            Pressed = true;
            Stop->click();
        });
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QVERIFY(Pressed);
        // The summary is shown once the worker is joined, from the window's loop.
        QTRY_VERIFY(fForm->LastRun().Stopped);
        for (TFailureDialog* Box : VisibleMessageBoxes()) Box->close();
        QVERIFY(fOpen->isVisible());
        const QString Text = fStatus->text();
        QVERIFY2(Text.contains(Locale == "en_US" ? QStringLiteral("Stopped: ") : QStringLiteral("已停止：")), qPrintable(Text));
        // The layout settles in the event loop after the text changes.
        const auto Fits = [&] {
            const QRect Room = fStatus->contentsRect();
            const QRect Needs = QFontMetrics(fStatus->font()).boundingRect(QRect(0, 0, Room.width(), 100000), Qt::TextWordWrap, Text);
            return Needs.width() <= Room.width() && Needs.height() <= Room.height() &&
                   fStatus->geometry().right() < fOpen->geometry().left();
        };
        QTRY_VERIFY2(Fits(), qPrintable(QStringLiteral("%1: %2 x %3 in %4 x %5")
                                            .arg(Text)
                                            .arg(QFontMetrics(fStatus->font()).boundingRect(QRect(0, 0, fStatus->contentsRect().width(), 100000), Qt::TextWordWrap, Text).width())
                                            .arg(QFontMetrics(fStatus->font()).boundingRect(QRect(0, 0, fStatus->contentsRect().width(), 100000), Qt::TextWordWrap, Text).height())
                                            .arg(fStatus->contentsRect().width())
                                            .arg(fStatus->contentsRect().height())));
        const QImage Shot = fForm->grab().toImage();
        QVERIFY(Shot.save(QStringLiteral(GIFSPLIT_TEST_OUTPUT "/summary-after-stop-%1-x%2.png")
                              .arg(Locale)
                              .arg(qEnvironmentVariableIntValue("QT_SCALE_FACTOR") > 1 ? 2 : 1)));
    }

    // A damaged GIF whose every readable frame was written (its trailer cut off) is counted as
    // damaged, not as failed, and its reason is told among the warnings; it leaves the list.
    void damagedGifIsCountedAsDamaged() {
        TTempDir Dir;
        WriteGif(Dir / "good.gif", 8, 8, 2, Stripes);
        WriteGif(Dir / "cut.gif", 8, 8, 3, Stripes);
        std::filesystem::resize_file(Dir / "cut.gif", std::filesystem::file_size(Dir / "cut.gif") - 1);
        Drop({Dir / "good.gif", Dir / "cut.gif"});
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
        QTRY_COMPARE(fStatus->text(), QStringLiteral("2 GIFs split, 1 damaged (split as read), 5 frames written, no failures"));
        QCOMPARE(fForm->LastRun().Failed, 0);
        QCOMPARE(fForm->LastRun().Damaged, 1);
        QCOMPARE(PngCount(Dir.Path() / "cut"), 3);
        QCOMPARE(fList->count(), 0);
        QTRY_COMPARE(VisibleMessageBoxes().size(), 1);
        TFailureDialog* Box = VisibleMessageBoxes().front();
        QCOMPARE(Box->windowTitle(), QStringLiteral("The split has warnings"));
        QVERIFY2(Box->Text().contains(QString::fromStdString(Dir / "cut.gif") + ": is damaged"), qPrintable(Box->Text()));
    }

    // Entries removed during a run are taken out of it: those not begun are never split; those
    // being split stay in the list, with a word why, and are split whole.
    void entriesRemovedDuringARunAreNotSplit() {
        TTempDir Dir;
        constexpr int kGifs = 60, kFrames = 40;
        WriteGif(Dir / "g0.gif", 256, 256, kFrames, Stripes);
        std::vector<std::string> Paths{Dir / "g0.gif"};
        for (int I = 1; I < kGifs; ++I) {
            Paths.push_back(Dir / ("g" + std::to_string(I) + ".gif"));
            std::filesystem::copy_file(Paths.front(), Paths.back());
        }
        fForm->QueuePaths(Paths);
        std::set<std::string> OnDiskAtRemoval;
        QStringList Kept;
        bool Removed = false;
        THandOverWatch Watch([&] {
            if (Removed || !fStatus->text().startsWith(QStringLiteral("Splitting "))) return;
            Removed = true;
            for (int I = 0; I < kGifs; ++I)
                if (std::filesystem::exists(Dir.Path() / ("g" + std::to_string(I)))) OnDiskAtRemoval.insert("g" + std::to_string(I));
            fList->setFocus();
            fList->selectAll();
            QTest::keyClick(fList, Qt::Key_Delete);
            for (int I = 0; I < fList->count(); ++I) Kept << BaseName(fList->item(I)->text());
        });
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QVERIFY(Removed);
        QVERIFY2(!Kept.isEmpty() && Kept.size() < kGifs, qPrintable(Kept.join(' ')));
        auto* Refused = fForm->findChild<QMessageBox*>("RemovalRefused");
        QVERIFY(Refused);
        QCOMPARE(Refused->detailedText().split('\n').size(), Kept.size());
        int Split = 0;
        for (int I = 0; I < kGifs; ++I) {
            const std::string Name = "g" + std::to_string(I);
            if (!std::filesystem::exists(Dir.Path() / Name)) continue;
            ++Split;
            // Only a GIF begun before the removal was split, and it was split whole.
            QVERIFY2(OnDiskAtRemoval.count(Name) || Kept.contains(QString::fromStdString(Name + ".gif")), Name.c_str());
            QCOMPARE(PngCount(Dir.Path() / Name), kFrames);
        }
        QVERIFY2(Split < kGifs / 2, qPrintable(QString::number(Split)));
        QCOMPARE(fList->count(), 0);
        QTRY_COMPARE(fForm->LastRun().GifsSplit, Split);
        delete Refused;
    }

    // The option is read at the click; changing it during the run changes nothing.
    void optionIsTakenAtClick_data() {
        QTest::addColumn<bool>("CheckedAtClick");
        QTest::newRow("off, then on") << false;
        QTest::newRow("on, then off") << true;
    }
    void optionIsTakenAtClick() {
        QFETCH(bool, CheckedAtClick);
        TTempDir Dir;
        // Black everywhere except a red square: the removal makes the black transparent.
        WriteGif(Dir / "black.gif", 16, 16, 1, [](int, int X, int Y) { return std::uint8_t(X >= 4 && X < 12 && Y >= 4 && Y < 12); },
                 [](int I) { return I == 1 ? 0xFF0000u : 0u; });
        Drop({Dir / "black.gif"});
        fCheck->setChecked(CheckedAtClick);
        fButton->click();
        fCheck->setChecked(!CheckedAtClick);
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        const QImage Frame(QString::fromStdString(Dir / "black/0.png"));
        QVERIFY(!Frame.isNull());
        QCOMPARE(qAlpha(Frame.pixel(0, 0)), CheckedAtClick ? 0 : 255);
        QCOMPARE(qAlpha(Frame.pixel(8, 8)), 255);
        QCOMPARE(qRed(Frame.pixel(8, 8)), 255);
    }

    // The compact option writes indexed frames of the same pixels as the default ones.
    void compactOptionWritesTheSamePixelsIndexed() {
        TTempDir Dir;
        std::filesystem::create_directory(Dir.Path() / "plain");
        std::filesystem::create_directory(Dir.Path() / "small");
        WriteGif(Dir / "plain/a.gif", 20, 12, 3, Stripes);
        WriteGif(Dir / "small/a.gif", 20, 12, 3, Stripes);
        auto* Compact = fForm->findChild<QCheckBox*>("sCheckBox2");
        for (const bool On : {false, true}) {
            Compact->setChecked(On);
            Drop({Dir / (On ? "small/a.gif" : "plain/a.gif")});
            fButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        }
        Compact->setChecked(false);
        for (int J = 0; J < 3; ++J) {
            const std::string Name = "/a/" + std::to_string(J) + ".png";
            const QImage Plain(QString::fromStdString(Dir / ("plain" + Name)));
            const QImage Small(QString::fromStdString(Dir / ("small" + Name)));
            QCOMPARE(Small.convertToFormat(QImage::Format_ARGB32), Plain.convertToFormat(QImage::Format_ARGB32));
            QCOMPARE(Small.format(), QImage::Format_Indexed8);  // a palette of the frame's own colours
            QVERIFY(std::filesystem::file_size(Dir / ("small" + Name)) < std::filesystem::file_size(Dir / ("plain" + Name)));
        }
    }

    // One dialog lists the failures, path and reason, in the window's language throughout.
    void failuresAreShownInOneDialog_data() {
        QTest::addColumn<QString>("Locale");
        QTest::addColumn<QString>("NotAGif");
        QTest::addColumn<QString>("Missing");
        QTest::addColumn<QString>("Ok");
        QTest::newRow("en_US") << "en_US" << "is not a GIF file" << "cannot be opened: No such file or directory" << "OK";
        QTest::newRow("zh_CN") << "zh_CN" << "不是 GIF 文件" << "无法打开：没有那个文件或目录" << "确定";
    }
    void failuresAreShownInOneDialog() {
        QFETCH(QString, Locale);
        QFETCH(QString, NotAGif);
        QFETCH(QString, Missing);
        QFETCH(QString, Ok);
        const bool Chinese = InstallLanguage(QLocale(Locale));
        TTempDir Dir;
        WriteFile(Dir / "bad.gif", "this is not a picture\n");
        WriteGif(Dir / "good.gif", 8, 8, 2, Stripes);
        Drop({Dir / "bad.gif", Dir / "good.gif", Dir / "missing.gif"});
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE(VisibleMessageBoxes().size(), 1);
        TFailureDialog* Box = VisibleMessageBoxes().front();
        QCOMPARE(Box->Text().split('\n'), QStringList({QString::fromStdString(Dir / "bad.gif") + ": " + NotAGif,
                                                        QString::fromStdString(Dir / "missing.gif") + ": " + Missing}));
        auto* Buttons = Box->findChild<QDialogButtonBox*>();
        QCOMPARE(Buttons->button(QDialogButtonBox::Ok)->text(), Ok);
        // Selectable, so that it can be copied.
        QVERIFY(Box->findChild<QPlainTextEdit*>("FailureText")->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Counted by file, and called files: one is not a GIF at all.
        QCOMPARE(Box->windowTitle(), Chinese ? QStringLiteral("部分文件未能分离") : QStringLiteral("Some files could not be split"));
        QCOMPARE(Box->findChild<QLabel*>("FailureHeading")->text(),
                 Chinese ? QStringLiteral("有 2 个文件未能完整分离：") : QStringLiteral("2 files could not be split completely:"));
        const QString WrongInBox = WrongLanguage(VisibleTexts(*Box), Chinese, QString::fromStdString(Dir.Path().string()));
        QVERIFY2(WrongInBox.isEmpty(), qPrintable(WrongInBox));
        const QString WrongInForm = WrongLanguage(VisibleTexts(*fForm), Chinese, QString::fromStdString(Dir.Path().string()));
        QVERIFY2(WrongInForm.isEmpty(), qPrintable(WrongInForm));
        Buttons->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(VisibleMessageBoxes().isEmpty());
        QCOMPARE(PngCount(Dir.Path() / "good"), 2);
        QCOMPARE(fBar->value(), 0);
        QVERIFY(fBar->maximum() > fBar->minimum());
        // The two that failed stay in the list, marked with their reason, and the next run
        // splits them again: the one put right meanwhile is split and leaves the list.
        QCOMPARE(fList->count(), 2);
        const QStringList Reasons{NotAGif, Missing};
        for (int I = 0; I < 2; ++I) {
            const QString Name = I == 0 ? QStringLiteral("bad.gif") : QStringLiteral("missing.gif");
            QCOMPARE(GifEntryCaption(fList->model()->index(I, 0)), (Chinese ? QStringLiteral("%1 · 失败") : QStringLiteral("%1 · failed")).arg(Name));
            QVERIFY2(fList->item(I)->toolTip().endsWith(Reasons[I]), qPrintable(fList->item(I)->toolTip()));
        }
        WriteGif(Dir / "bad.gif", 8, 8, 3, Stripes);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && !fForm->Running(), kRunTimeoutMs);
        QCOMPARE(PngCount(Dir.Path() / "bad"), 3);
        QCOMPARE(fList->count(), 1);
        QCOMPARE(fList->item(0)->text(), QString::fromStdString(Dir / "missing.gif"));
    }

    // Closing mid-run stops after the frame being written: no further frames, no temporaries.
    // Paths that cannot be split and the run's warnings reach the end-of-run message; a drop
    // that queues nothing says why at once.
    void refusedPathsAndWarningsAreShownAfterTheRun() {
        TTempDir Dir;
        WriteGif(Dir / "good.gif", 8, 8, 2, Stripes);
        std::filesystem::create_directory(Dir.Path() / "good");
        WriteFile(Dir / "good/5.png", "left by a longer GIF\n");
        WriteFile(Dir / "notes.txt", "not a picture\n");
        Drop({Dir / "notes.txt"});
        QTRY_COMPARE(VisibleMessageBoxes().size(), 1);
        QCOMPARE(VisibleMessageBoxes().front()->Text(), QString::fromStdString(Dir / "notes.txt") + ": is not a .gif file");
        VisibleMessageBoxes().front()->close();
        QTRY_VERIFY(VisibleMessageBoxes().isEmpty());
        Drop({Dir / "good.gif", Dir / "notes.txt"});
        QCOMPARE(fList->count(), 1);
        QVERIFY(VisibleMessageBoxes().isEmpty());
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE(VisibleMessageBoxes().size(), 1);
        QCOMPARE(VisibleMessageBoxes().front()->Text().split('\n'),
                 QStringList({QString::fromStdString(Dir / "notes.txt") + ": is not a .gif file", QString(), "Warnings:",
                              QString::fromStdString(Dir / "good.gif") +
                                  ": 1 frame file from an earlier split remains (5.png)"}));
        QCOMPARE(PngCount(Dir.Path() / "good"), 3);
        // Shown once: the next run does not repeat them.
        VisibleMessageBoxes().front()->close();
        QTRY_VERIFY(VisibleMessageBoxes().isEmpty());
        WriteGif(Dir / "other.gif", 8, 8, 1, Stripes);
        Drop({Dir / "other.gif"});
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        QTest::qWait(50);
        QVERIFY(VisibleMessageBoxes().isEmpty());
    }

    void closeDuringRunStopsTheRun() {
        TTempDir Dir;
        constexpr int kFrames = 1000;
        WriteGif(Dir / "many.gif", 400, 400, kFrames, Stripes);
        WriteGif(Dir / "next.gif", 8, 8, 2, Stripes);
        Drop({Dir / "many.gif", Dir / "next.gif"});
        // Closed once the first frames are written: posted from the hand-over that shows them,
        // so the window takes it before the worker's next hand-over.
        bool Posted = false, Closed = false;
        QElapsedTimer Clock;
        qint64 Took = 0;
        THandOverWatch Watch([&] {
            if (Posted || fBar->value() < 1) return;
            Posted = true;
            QMetaObject::invokeMethod(
                fForm.get(),
                [&] {
                    Clock.start();
                    Closed = fForm->close();
                    Took = Clock.elapsed();
                },
                Qt::QueuedConnection);
        });
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(Closed, kRunTimeoutMs);
        Watch.Remove(*fForm);
        qInfo("close took %lld ms", static_cast<long long>(Took));
        const int Written = PngCount(Dir.Path() / "many");
        QVERIFY2(Written < kFrames, "the run went on to the end");
        // The next GIF may have been split beside the long one: the close stops it too after the
        // frame being written, so it holds none, some or all of its frames, and no more later.
        const bool NextStarted = std::filesystem::exists(Dir.Path() / "next");
        const int NextWritten = NextStarted ? PngCount(Dir.Path() / "next") : 0;
        QVERIFY(NextWritten <= 2);
        QTest::qWait(300);
        QCOMPARE(PngCount(Dir.Path() / "many"), Written);
        QCOMPARE(std::filesystem::exists(Dir.Path() / "next"), NextStarted);
        if (NextStarted) QCOMPARE(PngCount(Dir.Path() / "next"), NextWritten);
        // Every frame file there is a complete one.
        for (const char* Folder : {"many", "next"})
            if (std::filesystem::exists(Dir.Path() / Folder))
                for (const std::string& Name : EntriesOf(Dir.Path() / Folder))
                    QVERIFY2(!QImage(QString::fromStdString((Dir.Path() / Folder / Name).string())).isNull(), Name.c_str());
        for (const char* Folder : {"many", "next"})
            if (std::filesystem::exists(Dir.Path() / Folder))
                for (const std::string& Name : EntriesOf(Dir.Path() / Folder)) QVERIFY2(Name[0] != '.', Name.c_str());
        QVERIFY(VisibleMessageBoxes().isEmpty());
        fForm.reset();
    }

    // Stop during a run: the run ends after the frames being written, leaves no temporary file,
    // and says how far it got; the GIFs it did not finish stay in the list for the next run.
    void stopEndsTheRunAndSaysWhatIsLeft() {
        TTempDir Dir;
        constexpr int kFrames = 1000;
        WriteGif(Dir / "many.gif", 400, 400, kFrames, Stripes);
        WriteGif(Dir / "next.gif", 8, 8, 2, Stripes);
        Drop({Dir / "many.gif", Dir / "next.gif"});
        auto* Stop = fForm->findChild<QPushButton*>("sStopButton");
        QVERIFY(!Stop->isVisibleTo(fForm.get()));
        bool Pressed = false, ShownDuringRun = false;
        THandOverWatch Watch([&] {
            if (Pressed || fBar->value() < 1) return;
            Pressed = true;
            ShownDuringRun = Stop->isVisibleTo(fForm.get()) && Stop->isEnabled();
            if (!ShownDuringRun) return;
            const QImage Shot = fForm->grab().toImage();
            QVERIFY(Shot.save(QStringLiteral(GIFSPLIT_TEST_OUTPUT "/stop-during-run-en.png")));
            Stop->click();
        });
        Watch.Install(*fForm);
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled(), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QVERIFY(ShownDuringRun);
        QVERIFY(!Stop->isVisibleTo(fForm.get()));
        const int Written = PngCount(Dir.Path() / "many");
        QVERIFY2(Written < kFrames, "the run went on to the end");
        for (const char* Folder : {"many", "next"})
            for (const std::string& Name : EntriesOf(Dir.Path() / Folder)) QVERIFY2(Name[0] != '.', Name.c_str());
        // The dialog names every GIF not finished; the next GIF was split beside the long one
        // (and is whole) or was not reached.
        QTRY_COMPARE(VisibleMessageBoxes().size(), 1);
        TFailureDialog* Box = VisibleMessageBoxes().front();
        QCOMPARE(Box->windowTitle(), QStringLiteral("The split was stopped"));
        QStringList Want = {QString::fromStdString(Dir / "many.gif") +
                            QStringLiteral(": was not split completely: the run was stopped after %1 of %2 frames").arg(Written).arg(kFrames)};
        const bool NextDone = PngCount(Dir.Path() / "next") == 2;
        if (!NextDone) {
            QCOMPARE(PngCount(Dir.Path() / "next"), 0);
            Want << QString::fromStdString(Dir / "next.gif") + ": was not split: the run was stopped before it";
        }
        QCOMPARE(Box->Text().split('\n'), Want);
        const int Left = NextDone ? 1 : 2;
        QCOMPARE(fStatus->text(), QStringLiteral("Stopped: %1, %2 frames written, %3 not finished")
                                      .arg(NextDone ? QStringLiteral("1 GIF split") : QStringLiteral("0 GIFs split"))
                                      .arg(Written + (NextDone ? 2 : 0))
                                      .arg(Left == 1 ? QStringLiteral("1 GIF") : QStringLiteral("2 GIFs")));
        QCOMPARE(fList->count(), Left);
        QCOMPARE(fList->item(0)->text(), QString::fromStdString(Dir / "many.gif"));
        Box->close();
        // The next run splits what was left.
        fButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(fButton->isEnabled() && fList->count() == 0, kRunTimeoutMs);
        QCOMPARE(PngCount(Dir.Path() / "many"), kFrames);
        QCOMPARE(PngCount(Dir.Path() / "next"), 2);
    }

    // The user's own close during a run asks first: "Keep splitting" keeps the run and the
    // window, "Stop and close" stops the run as Stop does and closes.
    void closeByTheUserAsksFirst_data() {
        QTest::addColumn<bool>("StopIt");
        QTest::newRow("keep splitting") << false;
        QTest::newRow("stop and close") << true;
    }
    void closeByTheUserAsksFirst() {
        QFETCH(bool, StopIt);
        TTempDir Dir;
        constexpr int kFrames = 1000;
        WriteGif(Dir / "many.gif", 400, 400, kFrames, Stripes);
        Drop({Dir / "many.gif"});
        bool Asked = false, Posted = false, Accepted = true;
        QString Question;
        THandOverWatch Watch([&] {
            if (Posted || fBar->value() < 1) return;
            Posted = true;
            QMetaObject::invokeMethod(
                fForm.get(),
                [&] {
                    QTimer::singleShot(0, [&] {
                        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        QVERIFY(Box && Box->objectName() == QStringLiteral("ConfirmClose"));
                        Asked = true;
                        Question = Box->text();
                        for (QAbstractButton* B : Box->buttons())
                            if (B->text() == (StopIt ? QStringLiteral("Stop and close") : QStringLiteral("Keep splitting"))) B->click();
                    });
                    QCloseEvent Close;
                    QSpontaneKeyEvent::setSpontaneous(&Close);
                    qApp->notify(fForm.get(), &Close);  // as the window system delivers it (sendEvent would make it not spontaneous)
                    Accepted = Close.isAccepted();
                },
                Qt::QueuedConnection);
        });
        Watch.Install(*fForm);
        fButton->click();
        // A close gives up the worker's last hand-over (the button stays off): the run's end is
        // the worker's.
        QTRY_VERIFY_WITH_TIMEOUT(Asked && !fForm->Running() && (StopIt || fButton->isEnabled()), kRunTimeoutMs);
        Watch.Remove(*fForm);
        QCOMPARE(Question, QStringLiteral("1 GIF is being split. Stop and close the window?"));
        QCOMPARE(Accepted, StopIt);
        QCOMPARE(PngCount(Dir.Path() / "many") < kFrames, StopIt);
        for (const std::string& Name : EntriesOf(Dir.Path() / "many")) QVERIFY2(Name[0] != '.', Name.c_str());
    }

private:
    void Drop(const std::vector<std::string>& Paths) {
        QList<QByteArray> Uris;
        for (const std::string& P : Paths) Uris << FileUri(P);
        QVERIFY(DropOnto(*fForm, UriListDrop(Uris)));
    }

    std::unique_ptr<TForm1> fForm;
    QListWidget* fList = nullptr;
    QPushButton* fButton = nullptr;
    QProgressBar* fBar = nullptr;
    QCheckBox* fCheck = nullptr;
    QLabel* fStatus = nullptr;
    QProgressBar* fOverall = nullptr;
    QPushButton* fOpen = nullptr;
};

QTEST_MAIN(Form1RunTest)
#include "Form1RunTest.moc"
