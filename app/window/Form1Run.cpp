// A run of the main window: the click that takes the queue, the worker thread and its
// hand-overs, progress by frames, Stop, the close during a run and the summary afterwards.
#include "app/window/Form1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QTreeView>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "app/FileGathering.h"
#include "app/PathText.h"
#include "app/window/DropGlue.h"
#include "app/window/FailureDialog.h"
#include "app/window/Form1Parts.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SkinManager.h"
#include "app/window/SplitReasons.h"
#include "platform/DropFiles.h"

using namespace Form1Parts;

QUrl TForm1::OutputFolderUrl() const {
    if (fLastRun.Folders.empty()) return {};
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(CommonFolder(fLastRun.Folders))));
}

void TForm1::sButton1Click() {
    if (GIFLIST->count() == 0) return;
    TOutputChoice Output;
    if (QString Reason; !OutputChoice(Output, Reason)) {
        PAGE->setCurrentWidget(sTabSheet3);
        ShowFailures({{std::string(), Reason.toStdString()}}, {}, int(fdSettings));
        return;
    }
    // What the page holds now is what the run uses, and what the next session starts with.
    SaveOptions();
    // The button is enabled again by the last hand-over of the previous worker, which may not
    // have returned yet; it makes no more hand-overs, so this join cannot wait on this thread.
    ReapWorker();
    sButton1->setEnabled(false);
    sOpenFolderButton->setVisible(false);
    fStopRequested.store(false);
    fRunStop.Reset();
    sStopButton->setText(tr("Stop"));
    sStopButton->setEnabled(true);
    sStopButton->setVisible(true);
    // The status line's width with the Stop button beside it, for the first name shown.
    sTabSheet1->layout()->activate();
    sStatusLabel->clear();
    // The options as they stand at the click: what is ticked during the run is for the next one.
    TSplitOptions Options;
    Options.RemoveBlackBackground = sCheckBox1->isChecked();
    Options.Compact = sCheckBox2->isChecked();
    Options.FrameNames = Output.FrameNames;
    Options.StartNumber = Output.StartNumber;
    Options.MetadataName = Output.Metadata ? "frames.json" : "";
    Options.CleanStale = Output.Clean;
    Options.CompressionLevel = Output.CompressionLevel;
    // The queue as it stands at the click is the run's; each entry's folder as the command line
    // places it under -o (the dropped folder's own tree kept under the output folder).
    fRunQueue.clear();
    std::vector<int> Counts;
    for (int I = 0; I < GIFLIST->count(); ++I) {
        QListWidgetItem* Item = GIFLIST->item(I);
        Item->setData(kTakenRole, true);
        Item->setData(kRunIndexRole, I);
        const std::string Path = Item->data(kPathRole).toByteArray().toStdString();
        fRunQueue.push_back(Path);
        const QVariant Count = Item->data(kFrameCountRole);
        Counts.push_back(Count.isValid() ? Count.toInt() : -1);
        Options.OutputFolders.push_back(
            OutputFolderOf(Path, Item->data(kRootRole).toByteArray().toStdString(), Output.OutputRoot));
    }
    // A GIF that starts, and each hundredth of the run's frames, is shown at once, not only at
    // the next tick; one showing waits at a time however fast the frames come.
    fProgressAsked.store(false);
    fRunWatch = std::make_unique<TRunWatch>(Counts, [this] {
        if (fProgressAsked.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fProgressAsked.store(false);
                ShowRunProgress();
            },
            Qt::QueuedConnection);
    });
    Options.Watch = fRunWatch.get();
    Options.Stop = &fRunStop;
    Options.Jobs = JobsForRun(Options.Jobs);
    fRunGifs.clear();
    fRunFinished.clear();
    fRunUnfinished.clear();
    fRunResults.clear();
    fRun = TRunSummary();
    fWarnings.clear();
    fRunGatherErrors = std::move(fGatherErrors);
    fGatherErrors.clear();
    fWorkerRunning.store(true);
    fSplitThread = std::thread([this, Options] { SplitThreadProc(Options); });
    fProgressTimer->start();
    fProgressShown.invalidate();
    WatchEventsForProgress(true);
}

void TForm1::StopClicked() {
    if (!fWorkerRunning.load()) return;
    fStopRequested.store(true);
    fRunStop.Stop();  // a read, scan or wait of the run ends too
    sStopButton->setText(tr("Stopping…"));
    sStopButton->setEnabled(false);
}

int TForm1::SplitThreadProc(const TSplitOptions& Options) {
    std::vector<TSplitFailure> Failures;
    bool Escaped = true;
    try {
        Failures = SplitGifFiles(*this, Options);
        Escaped = false;
    } catch (const std::exception& E) {
        Failures.push_back({std::string(), E.what()});
    } catch (...) {
        Failures.push_back({std::string(), "unexpected error"});
    }
    if (Escaped) {
        // The job did not reach its end: leave the window as a finished run leaves it.
        SetProgressPosition(0);
        ClearQueue();
    }
    HandOver([this] {
        sButton1->setEnabled(true);
        // Focus went elsewhere while the button was disabled; a key press goes to it again.
        sButton1->setFocus();
    });
    fFailures = std::move(Failures);
    fWorkerRunning.store(false);
    // Posted, not waited for: from here on the window may join this thread at any moment.
    QMetaObject::invokeMethod(this, &TForm1::WorkerEnded, Qt::QueuedConnection);
    return 0;
}

void TForm1::HandOver(const std::function<void()>& Operation) {
    // Waiting on the window's own thread for its own queue would wait forever: a programming
    // error, stopped in every build rather than left to hang.
    if (QThread::currentThread() == thread()) qFatal("TForm1::HandOver called on the window's own thread");
    // Not Qt's blocking queued call: a close must be able to give up a hand-over the window has
    // not begun, whatever the window's thread is doing when the close comes.
    struct TCall {
        bool Started = false, Done = false, Abandoned = false;
    };
    auto Call = std::make_shared<TCall>();
    {
        std::lock_guard<std::mutex> Lock(fHandOverLock);
        if (fClosing.load()) return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, Call, &Operation] {
            {
                std::lock_guard<std::mutex> Lock(fHandOverLock);
                if (Call->Abandoned) return;  // the worker has gone on; Operation is no more
                Call->Started = true;
            }
            Operation();
            {
                std::lock_guard<std::mutex> Lock(fHandOverLock);
                Call->Done = true;
            }
            fHandOverAnswered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> Lock(fHandOverLock);
    fHandOverAnswered.wait(Lock, [&] { return Call->Done || (fClosing.load() && !Call->Started); });
    if (!Call->Done) Call->Abandoned = true;
}

std::vector<std::string> TForm1::ReadQueue() {
    // The run's queue was taken at the click, with each entry's output folder.
    std::vector<std::string> Paths;
    HandOver([this, &Paths] { Paths = fRunQueue; });
    return Paths;
}

void TForm1::Warning(const std::string& Path, const std::string& Message) { fWarnings.push_back({Path, Message}); }

void TForm1::GifFinished(const TSplitResult& Result) {
    fRunFinished.push_back(Result.Path);
    fRunResults[Result.Path] = {Result.Status, Result.Failures.empty() ? std::string() : Result.Failures.front()};
    // Left half way by the stop (not by damage of its own): split again by the next run.
    for (const std::string& F : Result.Failures)
        if (F.rfind("was not split completely: the run was stopped", 0) == 0) {
            fRunUnfinished.push_back(Result.Path);
            break;
        }
}

void TForm1::ClearQueue() {
    HandOver([this] {
        // Entries dropped during the run were not read by it: they wait for the next run, as do
        // the GIFs that failed (marked with their reason) and, after a stop, those it did not
        // finish.
        std::set<std::string> Keep;
        if (fStopRequested.load()) {
            for (const TSplitFailure& F : NotReached()) Keep.insert(F.Path);
            Keep.insert(fRunUnfinished.begin(), fRunUnfinished.end());
        }
        for (int I = GIFLIST->count() - 1; I >= 0; --I) {
            QListWidgetItem* Item = GIFLIST->item(I);
            if (!Item->data(kTakenRole).toBool()) continue;
            const std::string Path = Item->data(kPathRole).toByteArray().toStdString();
            const auto Result = fRunResults.find(Path);
            const bool Failed = Result != fRunResults.end() &&
                                (Result->second.first == ssFailed || Result->second.first == ssRefused);
            if (Failed) fListEntries->MarkFailed(Item, Result->second.second);
            if (Failed || Keep.count(Path)) Item->setData(kTakenRole, false);
            else delete GIFLIST->takeItem(I);
        }
        fProgressTimer->stop();
        WatchEventsForProgress(false);
        ClearBars();
        sStopButton->setVisible(false);
    });
}

void TForm1::WorkerEnded() {
    // A click may already have reaped the worker that posted this and started another, which
    // is still running: leave that one alone, its own notice follows.
    if (!fWorkerRunning.load()) ReapWorker();
}

void TForm1::ReapWorker() {
    if (!fSplitThread.joinable()) return;
    fSplitThread.join();
    std::vector<TSplitFailure> Failures = std::move(fRunGatherErrors);
    fRunGatherErrors.clear();
    Failures.insert(Failures.end(), fFailures.begin(), fFailures.end());
    fFailures.clear();
    // A stop that came when every GIF was done already stopped nothing.
    const std::vector<TSplitFailure> Left = fStopRequested.load() ? NotReached() : std::vector<TSplitFailure>();
    const bool Stopped = fStopRequested.load() && !fClosing.load() && (!Left.empty() || !fRunUnfinished.empty());
    if (Stopped) Failures.insert(Failures.end(), Left.begin(), Left.end());
    std::vector<TSplitFailure> Warnings = std::move(fWarnings);
    fWarnings.clear();
    // A damaged GIF whose every readable frame was written did not fail: its reason is told
    // among the warnings.
    const auto Damaged = std::stable_partition(Failures.begin(), Failures.end(), [this](const TSplitFailure& F) {
        const auto It = fRunResults.find(F.Path);
        return F.Path.empty() || It == fRunResults.end() || It->second.first != ssDamaged;
    });
    Warnings.insert(Warnings.begin(), Damaged, Failures.end());
    Failures.erase(Damaged, Failures.end());
    sStopButton->setVisible(false);
    if (fClosing.load()) return;
    fRun.Stopped = Stopped;
    ShowSummary(Failures);
    ShowFailures(Failures, Warnings, int(Stopped ? fdStopped : fdRun));
}

std::vector<TSplitFailure> TForm1::NotReached() const {
    // The job tells each GIF done in queue order: those after the last one told were not reached.
    std::vector<TSplitFailure> Left;
    std::size_t Told = 0;
    for (std::size_t I = 0; I < fRunQueue.size(); ++I) {
        if (fRunWatch && fRunWatch->Dropped(I)) continue;  // taken out of the run: gone from the list
        if (Told < fRunFinished.size() && fRunFinished[Told] == fRunQueue[I]) {
            ++Told;
            continue;
        }
        if (Told == fRunFinished.size()) Left.push_back({fRunQueue[I], "was not split: the run was stopped before it"});
    }
    return Left;
}

void TForm1::ShowSummary(const std::vector<TSplitFailure>& Failures) {
    const auto StatusOf = [this](const std::string& Path) {
        const auto It = fRunResults.find(Path);
        return It == fRunResults.end() ? ssFailed : It->second.first;
    };
    // A damaged GIF whose every readable frame was written is counted as such, not as failed.
    std::set<std::string> FailedGifs;
    int RunWide = 0;
    for (const TSplitFailure& F : Failures) {
        if (F.Path.empty()) ++RunWide;  // the run itself stopped
        else if (StatusOf(F.Path) != ssDamaged) FailedGifs.insert(F.Path);
    }
    fRun.Failed = int(FailedGifs.size()) + RunWide;
    for (const std::string& Gif : fRunGifs) {
        if (FailedGifs.count(Gif) != 0) continue;
        ++fRun.GifsSplit;
        fRun.Damaged += StatusOf(Gif) == ssDamaged ? 1 : 0;
    }
    if (fRun.Stopped) {
        for (const TSplitFailure& F : Failures)
            if (F.Reason.rfind("was not split", 0) == 0) ++fRun.NotFinished;
    }
    fLastRun = fRun;
    QStringList Parts{tr("%n GIF(s) split", "", fLastRun.GifsSplit)};
    if (fLastRun.Damaged > 0) Parts << tr("%n damaged (split as read)", "", fLastRun.Damaged);
    Parts << tr("%n frame(s) written", "", fLastRun.FramesWritten);
    if (fLastRun.Stopped) {
        Parts << tr("%n GIF(s) not finished", "", fLastRun.NotFinished);
        sStatusLabel->setText(tr("Stopped: %1").arg(Parts.join(tr(", "))));
    } else {
        Parts << (fLastRun.Failed == 0 ? tr("no failures") : tr("%n file(s) failed", "", fLastRun.Failed));
        sStatusLabel->setText(Parts.join(tr(", ")));
    }
    sStatusLabel->setToolTip(QString());
    sOpenFolderButton->setVisible(!fLastRun.Folders.empty());
    sOpenFolderButton->setToolTip(OutputFolderUrl().toLocalFile());
}

void TForm1::StopWorker() {
    if (!fSplitThread.joinable()) return;
    {
        std::lock_guard<std::mutex> Lock(fHandOverLock);
        fClosing.store(true);
    }
    fRunStop.Stop();
    // A hand-over the worker waits for is given up; the job sees the flag and ends.
    fHandOverAnswered.notify_all();
    ReapWorker();
}

bool TForm1::ConfirmStopForClose() {
    // What is running at this moment: the GIFs being split side by side, and those not begun.
    const TRunWatch::TView View = fRunWatch ? fRunWatch->Look() : TRunWatch::TView();
    const int Splitting = int(View.InFlight.size());
    const int Waiting = std::max(0, View.GifsTotal - View.GifsDone - Splitting);
    QMessageBox Ask(QMessageBox::Question, Form1Title(),
                    tr("%n GIF(s) are being split. Stop and close the window?", "", std::max(1, Splitting)),
                    QMessageBox::NoButton, this);
    Ask.setObjectName(QStringLiteral("ConfirmClose"));
    QStringList Info{tr("The frames written so far stay.")};
    if (Splitting > 0) Info << tr("%n GIF(s) being split are left incomplete.", "", Splitting);
    if (Waiting > 0) Info << tr("%n GIF(s) not yet begun are not split.", "", Waiting);
    Ask.setInformativeText(Info.join(QLatin1Char(' ')));
    QPushButton* Stop = Ask.addButton(tr("Stop and close"), QMessageBox::DestructiveRole);
    QPushButton* Keep = Ask.addButton(tr("Keep splitting"), QMessageBox::RejectRole);
    Ask.setDefaultButton(Keep);
    Ask.exec();
    return Ask.clickedButton() == Stop;
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // The user's own close (the title bar, a key) asks first; a close from the program or the
    // session (logout, quit) stops the run at once, as it cannot wait for an answer.
    if (Event->spontaneous() && fWorkerRunning.load() && !ConfirmStopForClose()) {
        Event->ignore();
        return;
    }
    if (!isMaximized() && !isMinimized() && !isFullScreen()) OptionsStore().setValue(kGeometryKey, geometry());
    StopWorker();
    QWidget::closeEvent(Event);
}

void TForm1::ShowFailures(const std::vector<TSplitFailure>& Failures, const std::vector<TSplitFailure>& Warnings, int Kind) {
    if (Failures.empty() && Warnings.empty()) return;
    auto* Box = new TFailureDialog(Failures, this, Warnings, TFailureKind(Kind));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and not waited for: the worker is gone, and a close of the window must not
    // find this thread inside a nested message loop.
    Box->open();
}
