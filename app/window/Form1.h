#pragma once
// The main window: the queue of GIFs, the split button, the remove-black-background option, the
// progress bar and an about page. Splits run on one worker thread; every control operation the
// job asks for is carried out here, on the window's thread, while the worker waits.
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/SplitJob.h"

class QCheckBox;
class QEventLoop;
class QFrame;
class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TsSkinManager;
class TsSkinProvider;

/// The window's title.
QString Form1Title();
/// Tahoma at 11 pixels, falling back to fonts that have the Chinese captions' glyphs.
QFont Form1Font();

class TForm1 : public QWidget, public TSplitHost {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The job's hand-overs. Called on the worker thread only; each runs on the window's thread
    // while the worker waits. Once the window is closing they return at once without touching a
    // control (ReadQueue then yields nothing).
    std::vector<std::string> ReadQueue() override;
    void SetProgressMax(int Value) override;
    void SetProgressPosition(int Value) override;
    void ClearQueue() override;
    /// True from the moment the window starts closing.
    bool Cancelled() override { return fClosing.load(); }

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void sButton1Click();
    int SplitThreadProc(bool RemoveBlackBackground);
    /// Appends one native path (bytes as the file system spells them) to GIFLIST.
    void AppendToQueue(const std::string& Path);
    /// Runs Operation on the window's thread and waits for it; skipped once closing.
    void HandOver(const std::function<void()>& Operation);
    /// Posted by the worker as its last act: releases the thread, shows the run's failures.
    void WorkerEnded();
    /// Joins a worker that has made its last hand-over (the button is enabled, or fWorkerRunning
    /// has dropped) and shows what it could not split.
    void ReapWorker();
    /// Cancels a running split and waits for the worker, keeping the event loop turning so that
    /// a hand-over already on its way is still answered.
    void StopWorker();
    void ShowFailures(const std::vector<TSplitFailure>& Failures);

    QTabWidget* PAGE = nullptr;
    QWidget* sTabSheet1 = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QListWidget* GIFLIST = nullptr;
    QProgressBar* GIFJDT = nullptr;
    QGroupBox* sGroupBox2 = nullptr;
    QPushButton* sButton1 = nullptr;
    QFrame* sPanel1 = nullptr;
    QCheckBox* sCheckBox1 = nullptr;
    QWidget* sTabSheet2 = nullptr;
    QPlainTextEdit* sMemo1 = nullptr;
    TsSkinManager* sSkinManager1 = nullptr;
    TsSkinProvider* sSkinProvider1 = nullptr;

    std::thread fSplitThread;
    /// True from the start of a worker until it has made its last hand-over.
    std::atomic<bool> fWorkerRunning{false};
    std::atomic<bool> fClosing{false};
    /// What the last run could not split; written by the worker before fWorkerRunning drops.
    std::vector<TSplitFailure> fFailures;
    /// The progress maximum the job asked for (the bar itself never gets a maximum of 0).
    int fProgressMax = 0;
    QEventLoop* fStopLoop = nullptr;
};
