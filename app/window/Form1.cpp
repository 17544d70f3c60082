#include "app/window/Form1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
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
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "app/FileGathering.h"
#include "app/window/DropGlue.h"
#include "app/window/FailureDialog.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SkinManager.h"
#include "platform/DropFiles.h"

namespace {

// Native path bytes of a queue entry; the text shown is only their decoded form.
constexpr int kPathRole = Qt::UserRole;
// Set on the entries a run has read: the end of that run removes them, and only them.
constexpr int kTakenRole = Qt::UserRole + 1;
constexpr int kRowHeight = 25;
constexpr int kOverallSteps = 1000;
const QSize kPreferredSize(442, 419);
const QString kRemoveBlackKey = QStringLiteral("Options/RemoveBlackBackground");
const QString kCompactKey = QStringLiteral("Options/CompactOutput");

std::string FolderOf(const std::string& FilePath) {
    const std::size_t Slash = FilePath.find_last_of('/');
    return Slash == std::string::npos ? std::string(".") : FilePath.substr(0, Slash == 0 ? 1 : Slash);
}

bool IsWithin(const std::string& Path, const std::string& Folder) {
    return Path == Folder || (Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 &&
                              (Folder == "/" || Path[Folder.size()] == '/'));
}

/// The deepest folder that holds every one of Folders (absolute paths; "/" at the least).
std::string CommonFolder(const std::vector<std::string>& Folders) {
    std::string Common = Folders.front();
    for (const std::string& F : Folders) {
        while (!IsWithin(F, Common)) {
            const std::string Up = FolderOf(Common);
            if (Up == Common) return Common;
            Common = Up;
        }
    }
    return Common;
}

QString BaseNameOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    return QFile::decodeName(QByteArray::fromStdString(Slash == std::string::npos ? Path : Path.substr(Slash + 1)));
}

QSettings OptionsStore() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("gifsplit"), QStringLiteral("gifsplit"));
}

}  // namespace

QString Form1Title() { return TForm1::tr("GIF Splitter"); }

QFont Form1Font() {
    // Tahoma has no Chinese glyphs and is missing on most Linux machines: list fonts that have
    // both Latin and Chinese, so the captions never fall back to empty boxes.
    static const QStringList Fallbacks = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                                          QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                                          QStringLiteral("Droid Sans Fallback")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), Fallbacks);
    QFont Font(QStringLiteral("Tahoma"));
    Font.setFamilies(QStringList{QStringLiteral("Tahoma")} + Fallbacks);
    Font.setPixelSize(11);
    return Font;
}

TForm1::TForm1(QWidget* Parent) : QWidget(Parent), fOpener([](const QUrl& Url) { return QDesktopServices::openUrl(Url); }) {
    setObjectName(QStringLiteral("Form1"));
    sSkinManager1 = new TsSkinManager(this);
    sSkinManager1->setObjectName(QStringLiteral("sSkinManager1"));
    sSkinManager1->SetSkinName(QStringLiteral("notes leather (内建皮肤)"));
    sSkinProvider1 = new TsSkinProvider(this, QStringLiteral("FORM"));
    sSkinProvider1->setObjectName(QStringLiteral("sSkinProvider1"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/gifsplit.png")));
    setFont(Form1Font());

    CreateControls();
    CreateListActions();
    RetranslateUi();
    LoadOptions();
    ConnectPreview();
    // Under a style sheet a widget that a rule matches passes no font on to its children (and a
    // page moved into the tab widget keeps the font it was made with): give every control the
    // window's font outright.
    for (QWidget* Control : findChildren<QWidget*>()) Control->setFont(font());

    connect(sButton1, &QPushButton::clicked, this, &TForm1::sButton1Click);
    connect(sOpenFolderButton, &QPushButton::clicked, this, &TForm1::OpenOutputFolder);
    connect(sCheckBox1, &QCheckBox::toggled, this, &TForm1::SaveOptions);
    connect(sCheckBox2, &QCheckBox::toggled, this, &TForm1::SaveOptions);
    for (const QKeySequence& Key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* Start = new QShortcut(Key, this);
        connect(Start, &QShortcut::activated, this, [this] {
            if (sButton1->isEnabled()) sButton1->click();
        });
    }
    setAcceptDrops(true);
    FitToScreen();
    sButton1->setFocus();
}

TForm1::~TForm1() { StopWorker(); }

void TForm1::CreateControls() {
    auto* FormLayout = new QVBoxLayout(this);
    FormLayout->setContentsMargins(0, 0, 0, 0);
    PAGE = new QTabWidget(this);
    PAGE->setObjectName(QStringLiteral("PAGE"));
    FormLayout->addWidget(PAGE);

    sTabSheet1 = new QWidget;
    sTabSheet1->setObjectName(QStringLiteral("sTabSheet1"));
    auto* Sheet1Layout = new QVBoxLayout(sTabSheet1);
    Sheet1Layout->setContentsMargins(0, 0, 0, 0);
    Sheet1Layout->setSpacing(0);

    sGroupBox1 = new QGroupBox(sTabSheet1);
    sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
    auto* Group1Layout = new QVBoxLayout(sGroupBox1);
    Group1Layout->setContentsMargins(0, 0, 0, 0);
    GIFLIST = new QListWidget(sGroupBox1);
    GIFLIST->setObjectName(QStringLiteral("GIFLIST"));
    GIFLIST->setSortingEnabled(false);
    GIFLIST->setUniformItemSizes(true);
    GIFLIST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long path loses its middle, never the file name at its end.
    GIFLIST->setTextElideMode(Qt::ElideMiddle);
    GIFLIST->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GIFLIST->setMinimumHeight(2 * kRowHeight);
    SetSkinSection(GIFLIST, QStringLiteral("EDIT"));
    Group1Layout->addWidget(GIFLIST);
    Sheet1Layout->addWidget(sGroupBox1, 1);

    auto* StatusLayout = new QHBoxLayout;
    StatusLayout->setContentsMargins(6, 3, 3, 0);
    sStatusLabel = new QLabel(sTabSheet1);
    sStatusLabel->setObjectName(QStringLiteral("sStatusLabel"));
    sStatusLabel->setTextFormat(Qt::PlainText);
    sStatusLabel->setMinimumWidth(1);
    sStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusLayout->addWidget(sStatusLabel, 1);
    sOpenFolderButton = new QPushButton(sTabSheet1);
    sOpenFolderButton->setObjectName(QStringLiteral("sOpenFolderButton"));
    sOpenFolderButton->setVisible(false);
    StatusLayout->addWidget(sOpenFolderButton);
    Sheet1Layout->addLayout(StatusLayout);

    auto* BarLayout = new QVBoxLayout;
    BarLayout->setContentsMargins(3, 3, 3, 3);
    BarLayout->setSpacing(3);
    // The whole run's progress above the frames of the GIF being split, which stays just above
    // the lower group box.
    sOverallBar = new QProgressBar(sTabSheet1);
    sOverallBar->setObjectName(QStringLiteral("sOverallBar"));
    sOverallBar->setRange(0, kOverallSteps);
    sOverallBar->setValue(0);
    sOverallBar->setFixedHeight(17);
    BarLayout->addWidget(sOverallBar);
    GIFJDT = new QProgressBar(sTabSheet1);
    GIFJDT->setObjectName(QStringLiteral("GIFJDT"));
    GIFJDT->setRange(0, 1);
    GIFJDT->setValue(0);
    GIFJDT->setFixedHeight(17);
    BarLayout->addWidget(GIFJDT);
    Sheet1Layout->addLayout(BarLayout);

    sGroupBox2 = new QGroupBox(sTabSheet1);
    sGroupBox2->setObjectName(QStringLiteral("sGroupBox2"));
    sGroupBox2->setFixedHeight(105);
    auto* Group2Layout = new QHBoxLayout(sGroupBox2);
    Group2Layout->setContentsMargins(0, 0, 0, 0);
    Group2Layout->setSpacing(6);
    sButton1 = new QPushButton(sGroupBox2);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setFixedWidth(100);
    sButton1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    Group2Layout->addWidget(sButton1);
    sPanel1 = new QFrame(sGroupBox2);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFrameShape(QFrame::NoFrame);
    auto* PanelLayout = new QVBoxLayout(sPanel1);
    PanelLayout->setContentsMargins(0, 0, 0, 0);
    sCheckBox1 = new QCheckBox(sPanel1);
    sCheckBox1->setObjectName(QStringLiteral("sCheckBox1"));
    sCheckBox1->setChecked(false);
    sCheckBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    PanelLayout->addWidget(sCheckBox1);
    sCheckBox2 = new QCheckBox(sPanel1);
    sCheckBox2->setObjectName(QStringLiteral("sCheckBox2"));
    sCheckBox2->setChecked(false);
    sCheckBox2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    PanelLayout->addWidget(sCheckBox2);
    Group2Layout->addWidget(sPanel1, 1);
    Sheet1Layout->addWidget(sGroupBox2);
    PAGE->addTab(sTabSheet1, QString());
    fListEntries = new TGifListEntries(GIFLIST, kPathRole);
    sPreviewPane = new TGifPreviewPane;
    PAGE->addTab(sPreviewPane, QString());

    sTabSheet2 = new QWidget;
    sTabSheet2->setObjectName(QStringLiteral("sTabSheet2"));
    auto* Sheet2Layout = new QVBoxLayout(sTabSheet2);
    Sheet2Layout->setContentsMargins(0, 0, 0, 0);
    sMemo1 = new QPlainTextEdit(sTabSheet2);
    sMemo1->setObjectName(QStringLiteral("sMemo1"));
    sMemo1->setReadOnly(true);
    SetSkinSection(sMemo1, QStringLiteral("EDIT"));
    Sheet2Layout->addWidget(sMemo1);
    PAGE->addTab(sTabSheet2, QString());
    PAGE->setCurrentIndex(0);
}

void TForm1::CreateListActions() {
    const auto Add = [this](const char* Name, auto Slot) {
        auto* Action = new QAction(GIFLIST);
        Action->setObjectName(QString::fromLatin1(Name));
        Action->setShortcutContext(Qt::WidgetShortcut);
        connect(Action, &QAction::triggered, this, Slot);
        GIFLIST->addAction(Action);
        return Action;
    };
    fAddFilesAction = Add("AddFilesAction", &TForm1::AddFilesFromDialog);
    fAddFolderAction = Add("AddFolderAction", &TForm1::AddFolderFromDialog);
    fRemoveAction = Add("RemoveAction", &TForm1::RemoveSelectedEntries);
    fRemoveAction->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    fClearAction = Add("ClearAction", [this] { GIFLIST->clear(); });
    GIFLIST->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TForm1::ConnectPreview() {
    connect(GIFLIST, &QListWidget::currentItemChanged, sPreviewPane, [this](QListWidgetItem* Current) {
        sPreviewPane->ShowGif(Current ? Current->data(kPathRole).toByteArray().toStdString() : std::string());
    });
    // A double click on an entry opens its preview.
    connect(GIFLIST, &QListWidget::itemDoubleClicked, PAGE, [this] { PAGE->setCurrentWidget(sPreviewPane); });
    sPreviewPane->SetRemoveBlackBackground(sCheckBox1->isChecked());
    connect(sCheckBox1, &QCheckBox::toggled, sPreviewPane, &TGifPreviewPane::SetRemoveBlackBackground);
}

void TForm1::RetranslateUi() {
    setWindowTitle(Form1Title());
    PAGE->setTabText(PAGE->indexOf(sTabSheet1), tr("GIF to PNG"));
    PAGE->setTabText(PAGE->indexOf(sPreviewPane), tr("Preview"));
    PAGE->setTabText(PAGE->indexOf(sTabSheet2), tr("About"));
    sGroupBox1->setTitle(tr("File list (drag one or more GIF files, or folders holding GIFs, into the window)"));
    sGroupBox2->setTitle(tr("Actions"));
    sButton1->setText(tr("Split GIF"));
    sCheckBox1->setText(tr("Remove the pure black background when splitting"));
    // The option's explanation.
    sCheckBox1->setToolTip(tr("Turns pure black transparent; darker colours become partly transparent and look the same over black"));
    sCheckBox2->setText(tr("Compact output (lossless)"));
    sCheckBox2->setToolTip(tr("Writes each frame in its smallest exact PNG form: the same pixels in fewer bytes"));
    sOpenFolderButton->setText(tr("Open output folder"));
    sOverallBar->setFormat(tr("All GIFs: %p%"));
    fAddFilesAction->setText(tr("Add files…"));
    fAddFolderAction->setText(tr("Add folder…"));
    fRemoveAction->setText(tr("Remove"));
    fClearAction->setText(tr("Clear list"));
    sMemo1->setPlainText(QStringList{tr("How to use:"),
                                     tr("Drag one or more GIF files into the window and press the Split GIF button."),
                                     tr("You can also drag in folders holding image files; loading files is that simple."),
                                     tr("If a GIF has a pure black background that you want removed, tick [Remove the black background].")}
                             .join(QLatin1Char('\n')));
}

void TForm1::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QWidget::changeEvent(Event);
}

void TForm1::FitToScreen() {
    const QScreen* Screen = screen();
    const QRect Available = Screen ? Screen->availableGeometry() : QRect(QPoint(0, 0), kPreferredSize);
    // Room for the frame and title bar that the window manager adds around the client area.
    const QSize Room = Available.size() - QSize(16, 40);
    setMinimumSize(minimumSizeHint().boundedTo(Room));
    resize(kPreferredSize.boundedTo(Room).expandedTo(minimumSize()));
    move(Available.center() - rect().center());
}

void TForm1::LoadOptions() {
    sCheckBox1->setChecked(OptionsStore().value(kRemoveBlackKey, false).toBool());
    sCheckBox2->setChecked(OptionsStore().value(kCompactKey, false).toBool());
}

void TForm1::SaveOptions() const {
    OptionsStore().setValue(kRemoveBlackKey, sCheckBox1->isChecked());
    OptionsStore().setValue(kCompactKey, sCheckBox2->isChecked());
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    QueuePaths(NativePathsOf(*Event->mimeData()));
    Event->acceptProposedAction();
}

void TForm1::QueuePaths(const std::vector<std::string>& Paths) {
    TDropFiles Drop(Paths);
    const int Before = GIFLIST->count();
    std::vector<TSplitFailure> Refused;
    WMDropFiles(
        &Drop, [this](const std::string& Path) { AppendToQueue(Path); },
        [&Refused](const std::string& Path, const std::string& Reason) { Refused.push_back({Path, Reason}); });
    if (Refused.empty()) return;
    if (GIFLIST->count() == Before && !fSplitThread.joinable()) {
        // Nothing to split came of it: say why now rather than after a run that never comes.
        ShowFailures(Refused);
        return;
    }
    fGatherErrors.insert(fGatherErrors.end(), Refused.begin(), Refused.end());
}

void TForm1::AppendToQueue(const std::string& Path) {
    const QByteArray Native = QByteArray::fromStdString(Path);
    auto* Item = new QListWidgetItem(QFile::decodeName(Native));
    Item->setData(kPathRole, Native);
    Item->setToolTip(Item->text());
    Item->setSizeHint(QSize(1, kRowHeight));
    GIFLIST->addItem(Item);
}

void TForm1::RemoveSelectedEntries() { qDeleteAll(GIFLIST->selectedItems()); }

void TForm1::AddFilesFromDialog() {
    const QStringList Files =
        QFileDialog::getOpenFileNames(this, tr("Add GIF files"), QString(), tr("GIF images (*.gif *.GIF);;All files (*)"));
    std::vector<std::string> Paths;
    for (const QString& F : Files) Paths.push_back(QFile::encodeName(F).toStdString());
    QueuePaths(Paths);
}

void TForm1::AddFolderFromDialog() {
    const QString Folder = QFileDialog::getExistingDirectory(this, tr("Add a folder"));
    if (!Folder.isEmpty()) QueuePaths({QFile::encodeName(Folder).toStdString()});
}

QUrl TForm1::OutputFolderUrl() const {
    if (fLastRun.Folders.empty()) return {};
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(CommonFolder(fLastRun.Folders))));
}

void TForm1::OpenOutputFolder() {
    if (const QUrl Url = OutputFolderUrl(); !Url.isEmpty() && fOpener) fOpener(Url);
}

void TForm1::sButton1Click() {
    if (GIFLIST->count() == 0) return;
    // The button is enabled again by the last hand-over of the previous worker, which may not
    // have returned yet; it makes no more hand-overs, so this join cannot wait on this thread.
    ReapWorker();
    sButton1->setEnabled(false);
    sOpenFolderButton->setVisible(false);
    sStatusLabel->clear();
    // The options as they stand at the click: what is ticked during the run is for the next one.
    TSplitOptions Options;
    Options.RemoveBlackBackground = sCheckBox1->isChecked();
    Options.Compact = sCheckBox2->isChecked();
    fRunQueue.clear();
    fRunIndex = 0;
    fRunStarted = false;
    fRunGifs.clear();
    fRun = TRunSummary();
    fWarnings.clear();
    fRunGatherErrors = std::move(fGatherErrors);
    fGatherErrors.clear();
    fWorkerRunning.store(true);
    fSplitThread = std::thread([this, Options] { SplitThreadProc(Options); });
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
    std::vector<std::string> Paths;
    HandOver([this, &Paths] {
        Paths.reserve(static_cast<std::size_t>(GIFLIST->count()));
        for (int I = 0; I < GIFLIST->count(); ++I) {
            QListWidgetItem* Item = GIFLIST->item(I);
            Item->setData(kTakenRole, true);
            Paths.push_back(Item->data(kPathRole).toByteArray().toStdString());
        }
        fRunQueue = Paths;
    });
    return Paths;
}

void TForm1::Warning(const std::string& Path, const std::string& Message) { fWarnings.push_back({Path, Message}); }

void TForm1::GifStarted(const std::string& Path, int FrameCount) {
    HandOver([this, &Path, FrameCount] {
        // The job goes through its list in order, passing over the GIFs it cannot start: the
        // next entry of that name is this GIF's place.
        std::size_t I = fRunStarted ? fRunIndex + 1 : 0;
        while (I < fRunQueue.size() && fRunQueue[I] != Path) ++I;
        if (I < fRunQueue.size()) fRunIndex = I;
        fRunStarted = true;
        fRunGif = Path;
        fRunGifs.push_back(Path);
        fGifFrameCount = std::max(0, FrameCount);
        fGifFramesDone = 0;
        ShowRunProgress();
    });
}

void TForm1::FrameWritten(const std::string& FramePath) {
    ++fGifFramesDone;
    ++fRun.FramesWritten;
    const std::string Folder = FolderOf(FramePath);
    if (fRun.Folders.empty() || fRun.Folders.back() != Folder) fRun.Folders.push_back(Folder);
}

void TForm1::ShowRunProgress() {
    const int Count = int(fRunQueue.size());
    sStatusLabel->setText(tr("Splitting %1 (%2 / %3)").arg(BaseNameOf(fRunGif)).arg(fRunIndex + 1).arg(Count));
    sStatusLabel->setToolTip(QFile::decodeName(QByteArray::fromStdString(fRunGif)));
    GIFJDT->setFormat(tr("Frame %1 / %2").arg(fGifFramesDone).arg(fGifFrameCount));
    const double GifShare = fGifFrameCount > 0 ? double(fGifFramesDone) / fGifFrameCount : 1.0;
    sOverallBar->setValue(Count > 0 ? int(kOverallSteps * (double(fRunIndex) + GifShare) / Count) : 0);
}

void TForm1::SetProgressMax(int Value) {
    HandOver([this, Value] {
        // A GIF without frames asks for -1; and a bar whose minimum and maximum are both 0
        // shows Qt's endless busy animation, so the bar itself never gets a maximum below 1.
        fProgressMax = std::max(0, Value);
        GIFJDT->setMaximum(std::max(1, fProgressMax));
        GIFJDT->setValue(std::min(GIFJDT->value(), GIFJDT->maximum()));
    });
}

void TForm1::SetProgressPosition(int Value) {
    HandOver([this, Value] {
        GIFJDT->setValue(std::clamp(Value, 0, GIFJDT->maximum()));
        if (fRunStarted) ShowRunProgress();
    });
}

void TForm1::ClearQueue() {
    HandOver([this] {
        // Entries dropped during the run were not read by it: they wait for the next run.
        for (int I = GIFLIST->count() - 1; I >= 0; --I)
            if (GIFLIST->item(I)->data(kTakenRole).toBool()) delete GIFLIST->takeItem(I);
        GIFJDT->setFormat(QStringLiteral("%p%"));
        sOverallBar->setValue(0);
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
    const std::vector<TSplitFailure> Warnings = std::move(fWarnings);
    fWarnings.clear();
    if (fClosing.load()) return;
    ShowSummary(Failures);
    ShowFailures(Failures, Warnings);
}

void TForm1::ShowSummary(const std::vector<TSplitFailure>& Failures) {
    std::set<std::string> FailedGifs;
    int RunWide = 0;
    for (const TSplitFailure& F : Failures) {
        if (F.Path.empty()) ++RunWide;  // the run itself stopped
        else FailedGifs.insert(F.Path);
    }
    fRun.Failed = int(FailedGifs.size()) + RunWide;
    for (const std::string& Gif : fRunGifs) fRun.GifsSplit += FailedGifs.count(Gif) == 0 ? 1 : 0;
    fLastRun = fRun;
    sStatusLabel->setText(tr("%1, %2, %3")
                              .arg(tr("%n GIF(s) split", "", fLastRun.GifsSplit), tr("%n frame(s) written", "", fLastRun.FramesWritten),
                                   tr("%n failure(s)", "", fLastRun.Failed)));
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
    // A hand-over the worker waits for is given up; the job sees the flag and ends.
    fHandOverAnswered.notify_all();
    ReapWorker();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    StopWorker();
    QWidget::closeEvent(Event);
}

void TForm1::ShowFailures(const std::vector<TSplitFailure>& Failures, const std::vector<TSplitFailure>& Warnings) {
    if (Failures.empty() && Warnings.empty()) return;
    auto* Box = new TFailureDialog(Failures, this, Warnings);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and not waited for: the worker is gone, and a close of the window must not
    // find this thread inside a nested message loop.
    Box->open();
}
