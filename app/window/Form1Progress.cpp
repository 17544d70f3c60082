// A run's progress in the main window: read from the run's watch twenty times a second, at each
// hundredth of its frames and whenever the window's thread comes back after a pause (the GIFs
// split side by side, the frames on disk); the entries taken out during a run, the threads a run
// may have under an address-space limit, and the output folder opened afterwards.
#include "app/window/Form1.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "app/PathText.h"
#include "app/window/Form1Parts.h"

using namespace Form1Parts;

void TForm1::GifStarted(const std::string& Path, int /*FrameCount*/) { fRunGifs.push_back(Path); }

void TForm1::FrameWritten(const std::string& FramePath) {
    ++fRun.FramesWritten;
    const std::string Folder = FolderOf(FramePath);
    if (fRun.Folders.empty() || fRun.Folders.back() != Folder) fRun.Folders.push_back(Folder);
}

// The bars follow the run's watch, not the job's calls: these come in queue order, long after
// the frames of the GIFs split beside the oldest one are on disk.
void TForm1::SetProgressMax(int /*Value*/) {}
void TForm1::SetProgressPosition(int /*Value*/) {}

void TForm1::ShowRunStatus(const TRunWatch::TView& View) {
    // Between two GIFs (or before the first) the line keeps what it said.
    if (View.InFlight.empty()) return;
    const QString Place = QString::number(std::min(View.GifsDone + 1, std::max(1, View.GifsTotal)));
    const QString Total = QString::number(View.GifsTotal);
    QStringList Names, Paths;
    for (const std::size_t I : View.InFlight) {
        Names << BaseNameOf(fRunQueue[I]);
        Paths << QFile::decodeName(QByteArray::fromStdString(fRunQueue[I]));
    }
    const QFontMetrics Metrics(sStatusLabel->font());
    const int Width = sStatusLabel->contentsRect().width() - 2;
    if (Names.size() <= 1) {
        // The name gives way in its middle; the words around it and the place in the run stay.
        const QString Template = tr("Splitting %1 (%2 / %3)");
        const int Room = std::max(0, Width - Metrics.horizontalAdvance(Template.arg(QString(), Place, Total)));
        const QString Name = Metrics.elidedText(Names.value(0), Qt::ElideMiddle, Room);
        sStatusLabel->setText(Template.arg(Name, Place, Total));
    } else {
        // Several at once: how many, the run's place, and as many of their names as fit.
        const QString Text = tr("Splitting %n GIF(s) at once (%1 / %2 done): %3", "", int(Names.size()))
                                 .arg(QString::number(View.GifsDone), Total, Names.join(tr(", ")));
        sStatusLabel->setText(Metrics.elidedText(Text, Qt::ElideRight, std::max(0, Width)));
    }
    sStatusLabel->setToolTip(Paths.join(QLatin1Char('\n')));
}

namespace {

// Sees the events that the application's thread takes from its queue (timers, posted calls,
// input) before they are delivered; never a paint or a layout, when widgets must not change.
class TQueuedEvents : public QObject {
public:
    TQueuedEvents(QObject* Parent, std::function<void()> Seen) : QObject(Parent), fSeen(std::move(Seen)) {}
    bool eventFilter(QObject* /*Watched*/, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::Timer:
        case QEvent::MetaCall:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            fSeen();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> fSeen;
};

}  // namespace

// A loaded system can hold the window's thread off the processor for longer than the timer's
// interval while the run's threads go on writing. When the thread runs again, its overdue events
// (a click, another timer) would otherwise see the bars as they were before the pause: the first
// of them brings the bars up to date.
void TForm1::WatchEventsForProgress(bool On) {
    if (!On) {
        if (fProgressCatchUp) qApp->removeEventFilter(fProgressCatchUp);
        return;
    }
    if (!fProgressCatchUp) fProgressCatchUp = new TQueuedEvents(this, [this] { CatchUpProgress(); });
    qApp->installEventFilter(fProgressCatchUp);
}

void TForm1::CatchUpProgress() {
    // Older than this, the bars are shown again before the window's thread does anything else.
    constexpr qint64 kFreshNs = 10'000'000;
    if (fProgressTimer && fProgressTimer->isActive() &&
        (!fProgressShown.isValid() || fProgressShown.nsecsElapsed() >= kFreshNs))
        ShowRunProgress();
}

void TForm1::ShowRunProgress() {
    // A showing inside another (a bar's repaint can deliver events) would be undone by it.
    if (!fRunWatch || !fProgressTimer->isActive() || fShowingProgress) return;
    fShowingProgress = true;
    const auto Done = qScopeGuard([this] {
        fShowingProgress = false;
        fProgressShown.start();
    });
    const TRunWatch::TView View = fRunWatch->Look();
    ShowRunStatus(View);
    // The first GIF being split, the one the status line names first.
    if (View.InFlight.empty()) return;
    GIFJDT->setTextVisible(true);
    GIFJDT->setRange(0, std::max(1, View.FirstCount));
    GIFJDT->setValue(std::min(View.FirstWritten, std::max(1, View.FirstCount)));
    GIFJDT->setFormat(tr("Frame %1 / %2").arg(View.FirstWritten).arg(View.FirstCount));
    // The whole run by frames: every frame the run's GIFs give, as far as they are known.
    sOverallBar->setTextVisible(true);
    sOverallBar->setRange(0, std::max(1, View.FramesTotal));
    sOverallBar->setValue(View.FramesDone);
    sOverallBar->setFormat(tr("All GIFs: %1 of %2 frames").arg(View.FramesDone).arg(View.FramesTotal));
}

void TForm1::ClearBars() {
    for (QProgressBar* Bar : {GIFJDT, sOverallBar}) {
        Bar->setRange(0, 1);
        Bar->setValue(0);
        Bar->setFormat(QString());
        Bar->setTextVisible(false);
    }
}

void TForm1::RemoveEntries(const QList<QListWidgetItem*>& Items) {
    QStringList Kept;
    for (QListWidgetItem* Item : Items) {
        // An entry of the running run that has not begun is taken out of it; one being split is
        // not stopped part-way (Stop ends the whole run); one done is only taken off the list.
        const bool OfTheRun = fWorkerRunning.load() && fRunWatch && Item->data(kTakenRole).toBool();
        const std::size_t Index = std::size_t(Item->data(kRunIndexRole).toInt());
        if (OfTheRun && !fRunWatch->Drop(Index) && fRunWatch->InFlight(Index)) {
            Kept << Item->text();
            continue;
        }
        delete Item;
    }
    if (Kept.isEmpty()) return;
    auto* Box = new QMessageBox(QMessageBox::Information, Form1Title(),
                                tr("%n GIF(s) being split stay in the list until they are done: a GIF is not taken out "
                                   "part-way. Stop ends the whole run.", "", int(Kept.size())),
                                QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("RemovalRefused"));
    Box->setDetailedText(Kept.join(QLatin1Char('\n')));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->open();
}

namespace {

// Address space a run's thread takes beyond the run's budget, at the most: its stack, the heap
// the allocator gives it, the buffers it keeps between frames.
constexpr std::int64_t kAddressSpacePerThread = std::int64_t(320) << 20;

// The address space the process maps now (VmSize), in bytes; 0 when it cannot be read.
std::int64_t MappedNow() {
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("VmSize:", 0) == 0) return std::stoll(Line.substr(7)) * 1024;
    return 0;
}

}  // namespace

int TForm1::JobsForRun(int Jobs) {
    const int Cores = int(std::max(1u, std::thread::hardware_concurrency()));
    if (Jobs <= 0) Jobs = Cores;
    // Each of the run's jobs is two threads (a GIF's and an encoder's). The window maps far more
    // than the command line before a run (the toolkit, its fonts, the list's readers and what
    // their threads keep), so what is left under a limit is measured now, at the run's start.
    rlimit As{};
    if (::getrlimit(RLIMIT_AS, &As) != 0 || As.rlim_cur == RLIM_INFINITY) return Jobs;
    const std::int64_t Left = std::int64_t(As.rlim_cur) - MappedNow();
    return int(std::clamp<std::int64_t>(Left / (2 * kAddressSpacePerThread), 1, Jobs));
}

void TForm1::OpenOutputFolder() {
    const QUrl Url = OutputFolderUrl();
    if (Url.isEmpty() || !fOpener) return;
    const QString Folder = QFile::decodeName(QByteArray::fromStdString(PrintablePath(Url.toLocalFile().toStdString())));
    fOpener(Url, [this, Folder](const QString& Problem) {
        // Where no program handles folders the desktop says nothing: the window does.
        auto* Box = new QMessageBox(QMessageBox::Warning, Form1Title(),
                                    tr("The folder %1 could not be opened: %2").arg(Folder, Problem), QMessageBox::Ok, this);
        Box->setObjectName(QStringLiteral("OpenFolderFailed"));
        Box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Box->setAttribute(Qt::WA_DeleteOnClose);
        Box->open();
    });
}

void TForm1::OpenWithDesktop(const QUrl& Url, const TOpenFailed& Failed) {
    // Run as a process of its own, not through Qt's desktop services, so that its exit status
    // can be read: xdg-open says nothing on screen when no program opens folders (status 3).
    auto* Opener = new QProcess(this);
    Opener->setProgram(QStringLiteral("xdg-open"));
    Opener->setArguments({Url.toLocalFile()});
    Opener->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(Opener, &QProcess::finished, this, [Opener, Failed](int Code, QProcess::ExitStatus Status) {
        Opener->deleteLater();
        if (Status != QProcess::NormalExit) Failed(tr("the desktop's opener (xdg-open) ended abnormally."));
        else if (Code == 3) Failed(tr("no program on this system opens folders (xdg-open ended with status 3)."));
        else if (Code != 0) Failed(tr("the desktop's opener (xdg-open) ended with status %1.").arg(Code));
    });
    connect(Opener, &QProcess::errorOccurred, this, [Opener, Failed](QProcess::ProcessError Error) {
        if (Error != QProcess::FailedToStart) return;
        Opener->deleteLater();
        Failed(tr("the desktop's opener (xdg-open) could not be started."));
    });
    Opener->start();
}
