#pragma once
// The main window: the queue of GIFs, the split button, the remove-black-background option, the
// progress of the GIF being split and of the whole run, the summary of the last run and an about
// page. Splits run on one worker thread; every control operation the job asks for is carried out
// here, on the window's thread, while the worker waits.
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/SplitJob.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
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

/// Opens a URL with the desktop's handler; true when it could.
using TUrlOpener = std::function<bool(const QUrl&)>;

/// What one run did, for the summary.
struct TRunSummary {
    int GifsSplit = 0;      ///< GIFs of the run that were split without a failure
    int FramesWritten = 0;
    int Failed = 0;         ///< GIFs (or run-wide errors) with at least one failure
    std::vector<std::string> Folders;  ///< the output folders that received frames, in order
};

class TForm1 : public QWidget, public TSplitHost {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    /// Queues files and folders as a drop of them would (the window's command line, the add
    /// dialogs): GIF files as they are, folders with the GIFs found in them.
    void QueuePaths(const std::vector<std::string>& Paths);

    /// What the open-folder button uses; QDesktopServices::openUrl unless replaced.
    const TUrlOpener& Opener() const { return fOpener; }
    void SetOpener(TUrlOpener Value) { fOpener = std::move(Value); }
    /// The folder the open-folder button opens: the output folder of the last run when there was
    /// one, else the deepest folder holding all of them; empty before any frame was written.
    QUrl OutputFolderUrl() const;
    const TRunSummary& LastRun() const { return fLastRun; }

    // The job's hand-overs. Called on the worker thread only; each runs on the window's thread
    // while the worker waits. Once the window is closing they return at once without touching a
    // control (ReadQueue then yields nothing).
    std::vector<std::string> ReadQueue() override;
    void SetProgressMax(int Value) override;
    void SetProgressPosition(int Value) override;
    void ClearQueue() override;
    /// True from the moment the window starts closing.
    bool Cancelled() override { return fClosing.load(); }
    void GifStarted(const std::string& Path, int FrameCount) override;
    /// Counted on the worker; shown with the next progress hand-over.
    void FrameWritten(const std::string& FramePath) override;
    /// Kept on the worker; shown with the failures after the run.
    void Warning(const std::string& Path, const std::string& Message) override;

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void CreateControls();
    void CreateListActions();
    /// The preview page follows the list's current entry and the option.
    void ConnectPreview();
    /// Every caption in the language of the installed translation.
    void RetranslateUi();
    /// 442 x 419, made smaller where the screen is smaller.
    void FitToScreen();
    void LoadOptions();
    void SaveOptions() const;

    void sButton1Click();
    int SplitThreadProc(const TSplitOptions& Options);
    /// Appends one native path (bytes as the file system spells them) to GIFLIST.
    void AppendToQueue(const std::string& Path);
    void RemoveSelectedEntries();
    void AddFilesFromDialog();
    void AddFolderFromDialog();
    void OpenOutputFolder();
    /// Runs Operation on the window's thread and waits for it; skipped once closing, also when
    /// already posted but not begun.
    void HandOver(const std::function<void()>& Operation);
    /// The current GIF's name with its place in the run, and both bars.
    void ShowRunProgress();
    /// Posted by the worker as its last act: releases the thread, shows what the run did.
    void WorkerEnded();
    /// Joins a worker that has made its last hand-over (the button is enabled, or fWorkerRunning
    /// has dropped) and shows the summary and what it could not split.
    void ReapWorker();
    /// Cancels a running split, gives up the hand-over the worker waits for, and joins it.
    void StopWorker();
    void ShowSummary(const std::vector<TSplitFailure>& Failures);
    void ShowFailures(const std::vector<TSplitFailure>& Failures, const std::vector<TSplitFailure>& Warnings = {});

    QTabWidget* PAGE = nullptr;
    QWidget* sTabSheet1 = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QListWidget* GIFLIST = nullptr;
    QLabel* sStatusLabel = nullptr;
    QPushButton* sOpenFolderButton = nullptr;
    QProgressBar* GIFJDT = nullptr;
    QProgressBar* sOverallBar = nullptr;
    QGroupBox* sGroupBox2 = nullptr;
    QPushButton* sButton1 = nullptr;
    QFrame* sPanel1 = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    QCheckBox* sCheckBox2 = nullptr;  ///< compact output
    TGifPreviewPane* sPreviewPane = nullptr;
    TGifListEntries* fListEntries = nullptr;
    QWidget* sTabSheet2 = nullptr;
    QPlainTextEdit* sMemo1 = nullptr;
    TsSkinManager* sSkinManager1 = nullptr;
    TsSkinProvider* sSkinProvider1 = nullptr;
    QAction* fAddFilesAction = nullptr;
    QAction* fAddFolderAction = nullptr;
    QAction* fRemoveAction = nullptr;
    QAction* fClearAction = nullptr;

    std::thread fSplitThread;
    /// True from the start of a worker until it has made its last hand-over.
    std::atomic<bool> fWorkerRunning{false};
    std::atomic<bool> fClosing{false};
    /// What the last run could not split; written by the worker before fWorkerRunning drops.
    std::vector<TSplitFailure> fFailures;
    /// The warnings of the last run; written by the worker like fFailures.
    std::vector<TSplitFailure> fWarnings;
    /// Dropped or added paths that cannot be split (missing, not a .gif file, an unreadable
    /// folder): shown with the next run's failures, at once when the drop queued nothing.
    std::vector<TSplitFailure> fGatherErrors;
    /// Those the running (or last) run took over when it started.
    std::vector<TSplitFailure> fRunGatherErrors;
    /// The progress maximum the job asked for (the bar itself never gets a maximum of 0).
    int fProgressMax = 0;
    /// Guards the hand-over in flight and fClosing's change against a lost wake-up.
    std::mutex fHandOverLock;
    std::condition_variable fHandOverAnswered;

    // The running job's place. Written on the worker or in hand-overs (while the worker waits),
    // read in hand-overs and after the worker is joined.
    std::vector<std::string> fRunQueue;
    std::size_t fRunIndex = 0;      ///< the current GIF's index in fRunQueue
    bool fRunStarted = false;       ///< a GIF of this run has started
    std::string fRunGif;
    std::vector<std::string> fRunGifs;  ///< the GIFs the job started, in order
    int fGifFrameCount = 0;
    int fGifFramesDone = 0;
    TRunSummary fRun;
    TRunSummary fLastRun;
    TUrlOpener fOpener;
};
