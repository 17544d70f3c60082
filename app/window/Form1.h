#pragma once
// The main window: the queue of GIFs, the split button, the remove-black-background option, the
// progress of the GIF being split and of the whole run (with a Stop button), the summary of the
// last run, a page of output settings (folder, frame names, frames.json, clean) and an about
// page. Splits run on one worker thread; every control operation the job asks for is carried out
// here, on the window's thread, while the worker waits.
#include <QByteArray>
#include <QElapsedTimer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/SplitJob.h"
#include "app/window/RunWatch.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimer;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TGifListEntries;
class TGifPreviewPane;
class TsSkinManager;
class TsSkinProvider;

/// The window's title, in the window's language.
QString Form1Title();
/// Tahoma at 11 pixels, falling back to fonts that have the Chinese captions' glyphs.
QFont Form1Font();

/// Told what went wrong when a folder could not be opened (in the window's language).
using TOpenFailed = std::function<void(const QString& Problem)>;
/// Opens a folder with the desktop's opener and calls Failed (later, on the window's thread)
/// when it could not.
using TUrlOpener = std::function<void(const QUrl& Url, const TOpenFailed& Failed)>;

/// What one run did, for the summary.
struct TRunSummary {
    int GifsSplit = 0;      ///< GIFs of the run that were split without a failure (damaged ones too)
    int Damaged = 0;        ///< of those, GIFs whose every readable frame was written, their data damaged
    int FramesWritten = 0;
    int Failed = 0;         ///< files (or run-wide errors) with at least one failure
    bool Stopped = false;   ///< the run was stopped (the Stop button) before its end
    int NotFinished = 0;    ///< with Stopped: GIFs stopped half way or not reached
    std::vector<std::string> Folders;  ///< the output folders that received frames, in order
};

/// What the output settings page asks for, as the split job takes it.
struct TOutputChoice {
    std::string OutputRoot;  ///< "" for the folders next to each GIF
    TFrameNameTemplate FrameNames;
    std::int64_t StartNumber = 0;
    bool Metadata = false;   ///< frames.json beside the frames
    bool Clean = false;
    int CompressionLevel = -1;  ///< the deflate level 0 to 9; -1 the default (5, or compact's own)
};

class TForm1 : public QWidget, public TSplitHost {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    /// Queues files and folders as a drop of them would (the window's command line, the add
    /// dialogs): GIF files as they are, folders with the GIFs found in them.
    void QueuePaths(const std::vector<std::string>& Paths);

    /// What the open-folder button uses; OpenWithDesktop unless replaced.
    const TUrlOpener& Opener() const { return fOpener; }
    void SetOpener(TUrlOpener Value) { fOpener = std::move(Value); }
    /// The folder the open-folder button opens: the output folder of the last run when there was
    /// one, else the deepest folder holding all of them; empty before any frame was written.
    QUrl OutputFolderUrl() const;
    const TRunSummary& LastRun() const { return fLastRun; }
    /// Reads the output settings page; false with the reason (in the window's language) when
    /// they cannot be used (a refused name template, no folder chosen).
    bool OutputChoice(TOutputChoice& Out, QString& Reason) const;
    /// True while a split runs.
    bool Running() const { return fWorkerRunning.load(); }

    // The job's hand-overs. Called on the worker thread only; each runs on the window's thread
    // while the worker waits. Once the window is closing they return at once without touching a
    // control (ReadQueue then yields nothing).
    std::vector<std::string> ReadQueue() override;
    void SetProgressMax(int Value) override;
    void SetProgressPosition(int Value) override;
    void ClearQueue() override;
    /// True from the moment the window starts closing or Stop is pressed.
    bool Cancelled() override { return fClosing.load() || fStopRequested.load(); }
    void GifStarted(const std::string& Path, int FrameCount) override;
    /// Counted on the worker; shown with the next progress hand-over.
    void FrameWritten(const std::string& FramePath) override;
    /// Kept on the worker; shown with the failures after the run.
    void Warning(const std::string& Path, const std::string& Message) override;
    /// Kept on the worker: which GIFs of the run were done, for the summary of a stopped run.
    void GifFinished(const TSplitResult& Result) override;

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dragLeaveEvent(QDragLeaveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    /// The first page's parts, top to bottom.
    void CreateQueueGroup(class QVBoxLayout* Sheet);
    void CreateStatusLine(class QVBoxLayout* Sheet);
    void CreateProgressBars(class QVBoxLayout* Sheet);
    void CreateActionsGroup(class QVBoxLayout* Sheet);
    /// The output settings page, the preview page and the about page.
    void CreateOutputPage();
    void CreateAboutPage();
    void CreateListActions();
    void ConnectControls();
    /// The preview page follows the list's current entry and the option.
    void ConnectPreview();
    /// Every caption in the language of the installed translation.
    void RetranslateUi();
    /// 442 x 419, made smaller where the screen is smaller.
    void FitToScreen();
    void LoadOptions();
    void SaveOptions() const;
    /// The window's size and place from the last session, where it still fits a screen.
    void RestoreGeometry();
    /// The output page's example line: the first frame names, or why the template is refused.
    void ShowOutputExample();

    void sButton1Click();
    int SplitThreadProc(const TSplitOptions& Options);
    /// Appends one native path (bytes as the file system spells them) to GIFLIST, with the
    /// dropped folder whose scan found it ("" for a path dropped as itself); false when the list
    /// already holds it for the next run (Waiting: the paths it holds for it, this one added).
    bool AppendToQueue(const std::string& Path, const std::string& Root, QSet<QByteArray>& Waiting);
    void StopClicked();
    /// Asks whether a run is to be stopped for a close; true to stop it and close.
    bool ConfirmStopForClose();
    /// The list lit (or not) as the place a drag over the window will drop into.
    void ShowDropTarget(bool On);
    void RemoveSelectedEntries();
    /// Takes Items out of the list; during a run, those the run has started stay (with a word
    /// why) and those it has not reached are taken out of it.
    void RemoveEntries(const QList<class QListWidgetItem*>& Items);
    void AddFilesFromDialog();
    void AddFolderFromDialog();
    void OpenOutputFolder();
    /// The desktop's opener: xdg-open run with the folder, its exit status read when it ends.
    void OpenWithDesktop(const QUrl& Url, const TOpenFailed& Failed);
    /// The threads of a run: Jobs (0: one per core), fewer where the process's address-space
    /// limit leaves room for fewer.
    static int JobsForRun(int Jobs);
    /// Runs Operation on the window's thread and waits for it; skipped once closing, also when
    /// already posted but not begun.
    void HandOver(const std::function<void()>& Operation);
    /// The GIFs being split with the run's place, and both bars: read from the run's watch
    /// while the run lasts.
    void ShowRunProgress();
    /// Shows the run's progress again unless it was shown a moment ago.
    void CatchUpProgress();
    /// While a run lasts, every event of the window's thread first calls CatchUpProgress.
    void WatchEventsForProgress(bool On);
    /// "Splitting NAME (k / n)", or "Splitting N GIFs (k / n): NAME, NAME, ..." while several go
    /// at once, shortened to fit the line.
    void ShowRunStatus(const TRunWatch::TView& View);
    /// Both bars empty and without text, as when no run is going.
    void ClearBars();
    /// Posted by the worker as its last act: releases the thread, shows what the run did.
    void WorkerEnded();
    /// Joins a worker that has made its last hand-over (the button is enabled, or fWorkerRunning
    /// has dropped) and shows the summary and what it could not split.
    void ReapWorker();
    /// Cancels a running split, gives up the hand-over the worker waits for, and joins it.
    void StopWorker();
    void ShowSummary(const std::vector<TSplitFailure>& Failures);
    /// The GIFs of a stopped run that were not reached, as failures that say so.
    std::vector<TSplitFailure> NotReached() const;
    void ShowFailures(const std::vector<TSplitFailure>& Failures, const std::vector<TSplitFailure>& Warnings = {},
                      int Kind = 0);

    QTabWidget* PAGE = nullptr;
    QWidget* sTabSheet1 = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QListWidget* GIFLIST = nullptr;
    QLabel* sStatusLabel = nullptr;
    QPushButton* sOpenFolderButton = nullptr;
    QPushButton* sStopButton = nullptr;
    QProgressBar* GIFJDT = nullptr;
    QProgressBar* sOverallBar = nullptr;
    QGroupBox* sGroupBox2 = nullptr;
    QPushButton* sButton1 = nullptr;
    QFrame* sPanel1 = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    QCheckBox* sCheckBox2 = nullptr;  ///< compact output
    TGifPreviewPane* sPreviewPane = nullptr;
    TGifListEntries* fListEntries = nullptr;
    QWidget* sTabSheet3 = nullptr;  ///< the output settings
    QGroupBox* sOutputGroup = nullptr;
    QRadioButton* sNextToGifRadio = nullptr;
    QRadioButton* sIntoFolderRadio = nullptr;
    QLineEdit* sOutputFolderEdit = nullptr;
    QPushButton* sChooseOutputButton = nullptr;
    QGroupBox* sNamesGroup = nullptr;
    QLabel* sNameLabel = nullptr;
    QLineEdit* sNameTemplateEdit = nullptr;
    QLabel* sStartLabel = nullptr;
    QSpinBox* sStartNumberSpin = nullptr;
    QLabel* sNameExampleLabel = nullptr;
    QLabel* sLevelLabel = nullptr;
    /// The deflate level of the frame files: "Default" (-1), then 0 to 9; each item's data is
    /// its level.
    QComboBox* sCompressionLevelCombo = nullptr;
    QLabel* sLevelHintLabel = nullptr;
    QCheckBox* sMetadataCheck = nullptr;
    QCheckBox* sCleanCheck = nullptr;
    QWidget* sTabSheet2 = nullptr;
    QPlainTextEdit* sMemo1 = nullptr;
    QLabel* sAboutLabel = nullptr;
    TsSkinManager* sSkinManager1 = nullptr;
    TsSkinProvider* sSkinProvider1 = nullptr;
    QAction* fAddFilesAction = nullptr;
    QAction* fAddFolderAction = nullptr;
    QAction* fRemoveAction = nullptr;
    QAction* fClearAction = nullptr;
    /// Twenty times a second while a run lasts: the progress shown.
    QTimer* fProgressTimer = nullptr;
    QElapsedTimer fProgressShown;
    bool fShowingProgress = false;
    /// A showing of the progress has been asked of the window's thread and not yet made.
    std::atomic<bool> fProgressAsked{false};
    QObject* fProgressCatchUp = nullptr;
    /// The running (or last) run's watch: bumped by its threads, read by the timer.
    std::unique_ptr<TRunWatch> fRunWatch;

    std::thread fSplitThread;
    /// True from the start of a worker until it has made its last hand-over.
    std::atomic<bool> fWorkerRunning{false};
    std::atomic<bool> fClosing{false};
    /// Set by the Stop button; the job stops after the frames being written.
    std::atomic<bool> fStopRequested{false};
    /// The run's stop: Stop and close set it, and every read, scan and wait of the run ends at it.
    TStopToken fRunStop{&ProcessStopToken()};
    /// What the last run could not split; written by the worker before fWorkerRunning drops.
    std::vector<TSplitFailure> fFailures;
    /// The warnings of the last run; written by the worker like fFailures.
    std::vector<TSplitFailure> fWarnings;
    /// Dropped or added paths that cannot be split (missing, not a .gif file, an unreadable
    /// folder): shown with the next run's failures, at once when the drop queued nothing.
    std::vector<TSplitFailure> fGatherErrors;
    /// Those the running (or last) run took over when it started.
    std::vector<TSplitFailure> fRunGatherErrors;
    /// Guards the hand-over in flight and fClosing's change against a lost wake-up.
    std::mutex fHandOverLock;
    std::condition_variable fHandOverAnswered;

    // The running job's place. Written on the worker or in hand-overs (while the worker waits),
    // read in hand-overs and after the worker is joined.
    std::vector<std::string> fRunQueue;
    std::vector<std::string> fRunGifs;  ///< the GIFs the job started, in order
    std::vector<std::string> fRunFinished;  ///< the GIFs the job told done, in order
    std::vector<std::string> fRunUnfinished;  ///< those a stop left with frames missing
    /// What became of each GIF the job told done, with its first reason (by path).
    std::map<std::string, std::pair<TSplitStatus, std::string>> fRunResults;
    TRunSummary fRun;
    TRunSummary fLastRun;
    TUrlOpener fOpener;
    bool fOptionsLoaded = false;  ///< the controls hold the remembered options: changes are saved
};
