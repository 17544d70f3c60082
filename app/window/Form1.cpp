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
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "app/FileGathering.h"
#include "app/PathText.h"
#include "app/window/DropGlue.h"
#include "app/window/FailureDialog.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SkinManager.h"
#include "app/window/SplitReasons.h"
#include "platform/DropFiles.h"

namespace {

// Native path bytes of a queue entry; the text shown is only their decoded form.
constexpr int kPathRole = Qt::UserRole;
// Set on the entries a run has read: the end of that run removes them, and only them.
constexpr int kTakenRole = Qt::UserRole + 1;
// The dropped folder whose scan found the entry (native bytes; empty for a path given as itself).
constexpr int kRootRole = Qt::UserRole + 2;
constexpr int kRowHeight = 25;
const QSize kPreferredSize(442, 419);
const QString kRemoveBlackKey = QStringLiteral("Options/RemoveBlackBackground");
const QString kCompactKey = QStringLiteral("Options/CompactOutput");
const QString kIntoFolderKey = QStringLiteral("Output/IntoFolder");
const QString kOutputFolderKey = QStringLiteral("Output/Folder");
const QString kNameTemplateKey = QStringLiteral("Output/NameTemplate");
const QString kStartNumberKey = QStringLiteral("Output/StartNumber");
const QString kMetadataKey = QStringLiteral("Output/Metadata");
const QString kCleanKey = QStringLiteral("Output/Clean");
const QString kGeometryKey = QStringLiteral("Window/Geometry");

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
    // Tahoma is missing on most Linux machines and has no Chinese glyphs. A Latin face comes
    // first (the CJK faces draw Latin punctuation such as "…" centred, as Chinese sets it), then
    // faces with both Latin and Chinese, so the captions never fall back to empty boxes.
    static const QStringList Fallbacks = {QStringLiteral("DejaVu Sans"),        QStringLiteral("Liberation Sans"),
                                          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                                          QStringLiteral("SimSun"),              QStringLiteral("Noto Sans CJK SC"),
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
    ConnectControls();
    setAcceptDrops(true);
    FitToScreen();
    RestoreGeometry();
    ClearBars();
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
    CreateQueueGroup(Sheet1Layout);
    CreateStatusLine(Sheet1Layout);
    CreateProgressBars(Sheet1Layout);
    CreateActionsGroup(Sheet1Layout);
    PAGE->addTab(sTabSheet1, QString());
    fListEntries = new TGifListEntries(GIFLIST, kPathRole);
    sPreviewPane = new TGifPreviewPane;
    PAGE->addTab(sPreviewPane, QString());
    CreateOutputPage();
    CreateAboutPage();
}

void TForm1::CreateQueueGroup(QVBoxLayout* Sheet) {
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
    Sheet->addWidget(sGroupBox1, 1);
}

void TForm1::CreateStatusLine(QVBoxLayout* Sheet) {
    auto* StatusLayout = new QHBoxLayout;
    StatusLayout->setContentsMargins(6, 3, 3, 0);
    sStatusLabel = new QLabel(sTabSheet1);
    sStatusLabel->setObjectName(QStringLiteral("sStatusLabel"));
    sStatusLabel->setTextFormat(Qt::PlainText);
    sStatusLabel->setMinimumWidth(1);
    sStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sStatusLabel->installEventFilter(this);
    StatusLayout->addWidget(sStatusLabel, 1);
    sOpenFolderButton = new QPushButton(sTabSheet1);
    sOpenFolderButton->setObjectName(QStringLiteral("sOpenFolderButton"));
    sOpenFolderButton->setVisible(false);
    StatusLayout->addWidget(sOpenFolderButton);
    // Shown while a run lasts, where the open-folder button stands after it.
    sStopButton = new QPushButton(sTabSheet1);
    sStopButton->setObjectName(QStringLiteral("sStopButton"));
    sStopButton->setVisible(false);
    StatusLayout->addWidget(sStopButton);
    Sheet->addLayout(StatusLayout);
}

void TForm1::CreateProgressBars(QVBoxLayout* Sheet) {
    auto* BarLayout = new QVBoxLayout;
    BarLayout->setContentsMargins(3, 3, 3, 3);
    BarLayout->setSpacing(3);
    // The whole run's progress above the frames of the GIF being split, which stays just above
    // the lower group box.
    const auto NewBar = [this, BarLayout](const char* Name) {
        auto* Bar = new QProgressBar(sTabSheet1);
        Bar->setObjectName(QString::fromLatin1(Name));
        Bar->setRange(0, 1);
        Bar->setValue(0);
        Bar->setFixedHeight(17);
        BarLayout->addWidget(Bar);
        return Bar;
    };
    sOverallBar = NewBar("sOverallBar");
    GIFJDT = NewBar("GIFJDT");
    Sheet->addLayout(BarLayout);
}

void TForm1::CreateActionsGroup(QVBoxLayout* Sheet) {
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
    const auto NewCheck = [this, PanelLayout](const char* Name) {
        auto* Check = new QCheckBox(sPanel1);
        Check->setObjectName(QString::fromLatin1(Name));
        Check->setChecked(false);
        Check->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        PanelLayout->addWidget(Check);
        return Check;
    };
    sCheckBox1 = NewCheck("sCheckBox1");
    sCheckBox2 = NewCheck("sCheckBox2");
    Group2Layout->addWidget(sPanel1, 1);
    Sheet->addWidget(sGroupBox2);
}

void TForm1::CreateOutputPage() {
    sTabSheet3 = new QWidget;
    sTabSheet3->setObjectName(QStringLiteral("sTabSheet3"));
    auto* Layout = new QVBoxLayout(sTabSheet3);
    Layout->setContentsMargins(6, 6, 6, 6);
    const auto Named = [](auto* W, const char* Name) {
        W->setObjectName(QString::fromLatin1(Name));
        return W;
    };

    sOutputGroup = Named(new QGroupBox(sTabSheet3), "sOutputGroup");
    auto* Where = new QGridLayout(sOutputGroup);
    sNextToGifRadio = Named(new QRadioButton(sOutputGroup), "sNextToGifRadio");
    sIntoFolderRadio = Named(new QRadioButton(sOutputGroup), "sIntoFolderRadio");
    sNextToGifRadio->setChecked(true);
    sOutputFolderEdit = Named(new QLineEdit(sOutputGroup), "sOutputFolderEdit");
    SetSkinSection(sOutputFolderEdit, QStringLiteral("EDIT"));
    sChooseOutputButton = Named(new QPushButton(sOutputGroup), "sChooseOutputButton");
    Where->addWidget(sNextToGifRadio, 0, 0, 1, 2);
    Where->addWidget(sIntoFolderRadio, 1, 0, 1, 2);
    Where->addWidget(sOutputFolderEdit, 2, 0);
    Where->addWidget(sChooseOutputButton, 2, 1);
    Layout->addWidget(sOutputGroup);

    sNamesGroup = Named(new QGroupBox(sTabSheet3), "sNamesGroup");
    auto* Names = new QGridLayout(sNamesGroup);
    sNameLabel = Named(new QLabel(sNamesGroup), "sNameLabel");
    sNameTemplateEdit = Named(new QLineEdit(sNamesGroup), "sNameTemplateEdit");
    sNameTemplateEdit->setText(QStringLiteral("%d.png"));
    SetSkinSection(sNameTemplateEdit, QStringLiteral("EDIT"));
    sNameLabel->setBuddy(sNameTemplateEdit);
    sStartLabel = Named(new QLabel(sNamesGroup), "sStartLabel");
    sStartNumberSpin = Named(new QSpinBox(sNamesGroup), "sStartNumberSpin");
    sStartNumberSpin->setRange(0, int(kMaxStartNumber));
    SetSkinSection(sStartNumberSpin, QStringLiteral("EDIT"));
    sStartLabel->setBuddy(sStartNumberSpin);
    sNameExampleLabel = Named(new QLabel(sNamesGroup), "sNameExampleLabel");
    sNameExampleLabel->setTextFormat(Qt::PlainText);
    sNameExampleLabel->setWordWrap(true);
    sMetadataCheck = Named(new QCheckBox(sNamesGroup), "sMetadataCheck");
    sCleanCheck = Named(new QCheckBox(sNamesGroup), "sCleanCheck");
    Names->addWidget(sNameLabel, 0, 0);
    Names->addWidget(sNameTemplateEdit, 0, 1);
    Names->addWidget(sStartLabel, 1, 0);
    Names->addWidget(sStartNumberSpin, 1, 1);
    Names->addWidget(sNameExampleLabel, 2, 0, 1, 2);
    Names->addWidget(sMetadataCheck, 3, 0, 1, 2);
    Names->addWidget(sCleanCheck, 4, 0, 1, 2);
    Layout->addWidget(sNamesGroup);
    Layout->addStretch(1);
    PAGE->addTab(sTabSheet3, QString());
}

void TForm1::CreateAboutPage() {
    sTabSheet2 = new QWidget;
    sTabSheet2->setObjectName(QStringLiteral("sTabSheet2"));
    auto* Sheet2Layout = new QVBoxLayout(sTabSheet2);
    Sheet2Layout->setContentsMargins(0, 0, 0, 0);
    sMemo1 = new QPlainTextEdit(sTabSheet2);
    sMemo1->setObjectName(QStringLiteral("sMemo1"));
    sMemo1->setReadOnly(true);
    SetSkinSection(sMemo1, QStringLiteral("EDIT"));
    Sheet2Layout->addWidget(sMemo1, 1);
    // The version, the licence and the project's page, the link in the skin's ink.
    sAboutLabel = new QLabel(sTabSheet2);
    sAboutLabel->setObjectName(QStringLiteral("sAboutLabel"));
    sAboutLabel->setTextFormat(Qt::RichText);
    sAboutLabel->setOpenExternalLinks(true);
    sAboutLabel->setWordWrap(true);
    sAboutLabel->setContentsMargins(6, 4, 6, 6);
    sAboutLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    Sheet2Layout->addWidget(sAboutLabel);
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

void TForm1::ConnectControls() {
    connect(sButton1, &QPushButton::clicked, this, &TForm1::sButton1Click);
    connect(sOpenFolderButton, &QPushButton::clicked, this, &TForm1::OpenOutputFolder);
    connect(sStopButton, &QPushButton::clicked, this, &TForm1::StopClicked);
    for (QCheckBox* Check : {sCheckBox1, sCheckBox2, sMetadataCheck, sCleanCheck})
        connect(Check, &QCheckBox::toggled, this, &TForm1::SaveOptions);
    connect(sIntoFolderRadio, &QRadioButton::toggled, this, [this](bool Into) {
        sOutputFolderEdit->setEnabled(Into);
        sChooseOutputButton->setEnabled(Into);
        SaveOptions();
    });
    connect(sOutputFolderEdit, &QLineEdit::editingFinished, this, &TForm1::SaveOptions);
    connect(sChooseOutputButton, &QPushButton::clicked, this, [this] {
        const QString Folder = QFileDialog::getExistingDirectory(this, tr("Output folder"), sOutputFolderEdit->text());
        if (Folder.isEmpty()) return;
        sOutputFolderEdit->setText(Folder);
        SaveOptions();
    });
    const auto NamesChanged = [this] {
        ShowOutputExample();
        SaveOptions();
    };
    connect(sNameTemplateEdit, &QLineEdit::textChanged, this, NamesChanged);
    connect(sStartNumberSpin, &QSpinBox::valueChanged, this, NamesChanged);
    for (const QKeySequence& Key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* Start = new QShortcut(Key, this);
        connect(Start, &QShortcut::activated, this, [this] {
            if (sButton1->isEnabled()) sButton1->click();
        });
    }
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
    PAGE->setTabText(PAGE->indexOf(sTabSheet3), tr("Output"));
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
    sStopButton->setText(fStopRequested.load() ? tr("Stopping…") : tr("Stop"));
    sStopButton->setToolTip(tr("Stops the run after the frames being written; the files written so far stay"));
    fAddFilesAction->setText(tr("Add files…"));
    fAddFolderAction->setText(tr("Add folder…"));
    fRemoveAction->setText(tr("Remove"));
    fClearAction->setText(tr("Clear list"));

    sOutputGroup->setTitle(tr("Where the frames go"));
    sNextToGifRadio->setText(tr("Next to each GIF (the frames of a.gif go to the folder a)"));
    sIntoFolderRadio->setText(tr("Into this folder (one folder per GIF in it):"));
    sChooseOutputButton->setText(tr("Choose…"));
    sNamesGroup->setTitle(tr("Frame files"));
    sNameLabel->setText(tr("&File names:"));
    sNameTemplateEdit->setToolTip(tr("One number field, %d or %0Nd (zero-padded to N digits), and .png at the end"));
    sStartLabel->setText(tr("&First number:"));
    sMetadataCheck->setText(tr("Also write frames.json (delays, loop count, frame positions)"));
    sCleanCheck->setText(tr("Remove frame files left by an earlier split of a longer GIF"));
    ShowOutputExample();

    sMemo1->setPlainText(QStringList{tr("How to use:"),
                                     tr("Drag one or more GIF files into the window and press the Split GIF button."),
                                     tr("Folders can be dragged in too: every GIF inside them, at any depth, is added."),
                                     tr("To make a pure black background transparent, tick \"Remove the pure black background when splitting\".")}
                             .join(QLatin1Char('\n')));
    sAboutLabel->setText(tr("gifsplit %1 · MIT licence · <a style=\"color:#fff3d6\" href=\"%2\">%2</a>")
                             .arg(QStringLiteral(GIFSPLIT_VERSION), QStringLiteral(GIFSPLIT_HOMEPAGE)));
    if (fWorkerRunning.load() && fRunStarted) ShowRunProgress();
}

void TForm1::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QWidget::changeEvent(Event);
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (fWorkerRunning.load() && fRunStarted) ShowRunStatus();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    // The status line narrows when the Stop button comes: the name is shortened again.
    if (Watched == sStatusLabel && Event->type() == QEvent::Resize && fWorkerRunning.load() && fRunStarted)
        ShowRunStatus();
    return QWidget::eventFilter(Watched, Event);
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

void TForm1::RestoreGeometry() {
    const QRect Saved = OptionsStore().value(kGeometryKey).toRect();
    if (!Saved.isValid()) return;
    // Only where a screen still shows the whole of it (a screen may have gone since).
    for (const QScreen* Screen : QGuiApplication::screens()) {
        const QRect Room = Screen->availableGeometry();
        if (Saved.width() > Room.width() || Saved.height() > Room.height() || !Room.intersects(Saved)) continue;
        const QSize Size = Saved.size().expandedTo(minimumSize());
        resize(Size);
        QRect Placed(Saved.topLeft(), Size);
        // Moved back in where it would stand partly off the screen.
        Placed.moveLeft(std::clamp(Placed.left(), Room.left(), Room.right() - Size.width() + 1));
        Placed.moveTop(std::clamp(Placed.top(), Room.top(), Room.bottom() - Size.height() + 1));
        move(Placed.topLeft());
        return;
    }
}

void TForm1::LoadOptions() {
    QSettings Store = OptionsStore();
    sCheckBox1->setChecked(Store.value(kRemoveBlackKey, false).toBool());
    sCheckBox2->setChecked(Store.value(kCompactKey, false).toBool());
    sIntoFolderRadio->setChecked(Store.value(kIntoFolderKey, false).toBool());
    sNextToGifRadio->setChecked(!sIntoFolderRadio->isChecked());
    sOutputFolderEdit->setText(Store.value(kOutputFolderKey).toString());
    sOutputFolderEdit->setEnabled(sIntoFolderRadio->isChecked());
    sChooseOutputButton->setEnabled(sIntoFolderRadio->isChecked());
    sNameTemplateEdit->setText(Store.value(kNameTemplateKey, QStringLiteral("%d.png")).toString());
    sStartNumberSpin->setValue(int(std::clamp<qlonglong>(Store.value(kStartNumberKey, 0).toLongLong(), 0, kMaxStartNumber)));
    sMetadataCheck->setChecked(Store.value(kMetadataKey, false).toBool());
    sCleanCheck->setChecked(Store.value(kCleanKey, false).toBool());
    fOptionsLoaded = true;
    ShowOutputExample();
}

void TForm1::SaveOptions() const {
    // Called from the controls' signals, also while LoadOptions fills them in: nothing is
    // written until every control holds what was read.
    if (!sCleanCheck || !fOptionsLoaded) return;
    QSettings Store = OptionsStore();
    Store.setValue(kRemoveBlackKey, sCheckBox1->isChecked());
    Store.setValue(kCompactKey, sCheckBox2->isChecked());
    Store.setValue(kIntoFolderKey, sIntoFolderRadio->isChecked());
    Store.setValue(kOutputFolderKey, sOutputFolderEdit->text());
    Store.setValue(kNameTemplateKey, sNameTemplateEdit->text());
    Store.setValue(kStartNumberKey, sStartNumberSpin->value());
    Store.setValue(kMetadataKey, sMetadataCheck->isChecked());
    Store.setValue(kCleanKey, sCleanCheck->isChecked());
}

bool TForm1::OutputChoice(TOutputChoice& Out, QString& Reason) const {
    Out = TOutputChoice();
    std::string Why;
    if (!TFrameNameTemplate::Parse(QFile::encodeName(sNameTemplateEdit->text()).toStdString(), Out.FrameNames, Why)) {
        Reason = tr("The frame name template \"%1\" %2").arg(sNameTemplateEdit->text(), TranslatedReason(Why));
        return false;
    }
    Out.StartNumber = sStartNumberSpin->value();
    Out.Metadata = sMetadataCheck->isChecked();
    Out.Clean = sCleanCheck->isChecked();
    if (sIntoFolderRadio->isChecked()) {
        const QString Folder = sOutputFolderEdit->text().trimmed();
        if (Folder.isEmpty()) {
            Reason = tr("No output folder is chosen: choose one on the Output page, or let the frames go next to each GIF.");
            return false;
        }
        // Relative to the home folder would surprise; a folder is named in full.
        if (!QDir::isAbsolutePath(Folder)) {
            Reason = tr("The output folder \"%1\" is not a full path (it must start with /).").arg(Folder);
            return false;
        }
        Out.OutputRoot = QFile::encodeName(QDir::cleanPath(Folder)).toStdString();
    }
    return true;
}

void TForm1::ShowOutputExample() {
    if (!sNameExampleLabel) return;
    TOutputChoice Choice;
    std::string Why;
    if (!TFrameNameTemplate::Parse(QFile::encodeName(sNameTemplateEdit->text()).toStdString(), Choice.FrameNames, Why)) {
        sNameExampleLabel->setText(tr("This template %1").arg(TranslatedReason(Why)));
        return;
    }
    const std::int64_t First = sStartNumberSpin->value();
    QStringList Names;
    for (std::int64_t N = First; N < First + 3; ++N) Names << QFile::decodeName(QByteArray::fromStdString(Choice.FrameNames.NameOf(N)));
    sNameExampleLabel->setText(tr("Frame 0 is written as %1, then %2, %3, …").arg(Names[0], Names[1], Names[2]));
    if (sPreviewPane) sPreviewPane->SetFrameNames(Choice.FrameNames, First);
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
    int Added = 0;
    std::vector<TSplitFailure> Refused, Repeated;
    std::set<std::string> RootsWithGifs;
    // The paths waiting for the next run: a drop of thousands is checked against them at once.
    QSet<QByteArray> Waiting;
    for (int I = 0; I < GIFLIST->count(); ++I)
        if (!GIFLIST->item(I)->data(kTakenRole).toBool()) Waiting.insert(GIFLIST->item(I)->data(kPathRole).toByteArray());
    WMDropFilesWithRoots(
        &Drop,
        [&](const std::string& Path, const std::string& Root) {
            RootsWithGifs.insert(Root.empty() ? Path : Root);
            if (AppendToQueue(Path, Root, Waiting)) ++Added;
            else Repeated.push_back({Path, "is in the list already"});
        },
        [&Refused](const std::string& Path, const std::string& Reason) { Refused.push_back({Path, Reason}); });
    // A folder that gave nothing and had nothing wrong with it holds no GIF: silence would look
    // like a drop that was not taken.
    for (const std::string& Path : Paths) {
        std::error_code Ec;
        const bool Refusal = std::any_of(Refused.begin(), Refused.end(), [&](const TSplitFailure& F) { return F.Path == Path; });
        if (!Refusal && !RootsWithGifs.count(Path) && std::filesystem::is_directory(Path, Ec))
            Refused.push_back({Path, "holds no .gif file"});
    }
    if (Added == 0 && !Paths.empty() && !fSplitThread.joinable()) {
        // Nothing to split came of it: say why now rather than after a run that never comes.
        Refused.insert(Refused.end(), Repeated.begin(), Repeated.end());
        ShowFailures(Refused, {}, int(fdDrop));
        return;
    }
    fGatherErrors.insert(fGatherErrors.end(), Refused.begin(), Refused.end());
}

bool TForm1::AppendToQueue(const std::string& Path, const std::string& Root, QSet<QByteArray>& Waiting) {
    const QByteArray Native = QByteArray::fromStdString(Path);
    // The same file twice in one run would only be split twice into its folder.
    if (Waiting.contains(Native)) return false;
    Waiting.insert(Native);
    auto* Item = new QListWidgetItem(QFile::decodeName(Native));
    Item->setData(kPathRole, Native);
    Item->setData(kRootRole, QByteArray::fromStdString(Root));
    Item->setToolTip(Item->text());
    Item->setSizeHint(QSize(1, kRowHeight));
    GIFLIST->addItem(Item);
    return true;
}

void TForm1::RemoveSelectedEntries() { qDeleteAll(GIFLIST->selectedItems()); }

namespace {

/// Qt's own file dialog where the desktop offers none: large enough, and its columns as wide as
/// what they show, so that sizes and dates are not cut.
void FitFileDialog(QFileDialog& Dialog) {
    Dialog.resize(Dialog.sizeHint().expandedTo(QSize(720, 440)));
    if (auto* Tree = Dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int Column = 1; Column < 4; ++Column) Tree->header()->setSectionResizeMode(Column, QHeaderView::ResizeToContents);
}

}  // namespace

void TForm1::AddFilesFromDialog() {
    QFileDialog Dialog(this, tr("Add GIF files"), QString(), tr("GIF images (*.gif *.GIF);;All files (*)"));
    Dialog.setObjectName(QStringLiteral("AddFilesDialog"));
    Dialog.setFileMode(QFileDialog::ExistingFiles);
    FitFileDialog(Dialog);
    if (Dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> Paths;
    for (const QString& F : Dialog.selectedFiles()) Paths.push_back(QFile::encodeName(F).toStdString());
    if (!Paths.empty()) QueuePaths(Paths);
}

void TForm1::AddFolderFromDialog() {
    QFileDialog Dialog(this, tr("Add a folder"));
    Dialog.setObjectName(QStringLiteral("AddFolderDialog"));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly);
    FitFileDialog(Dialog);
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
    QueuePaths({QFile::encodeName(Dialog.selectedFiles().front()).toStdString()});
}

QUrl TForm1::OutputFolderUrl() const {
    if (fLastRun.Folders.empty()) return {};
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(CommonFolder(fLastRun.Folders))));
}

void TForm1::OpenOutputFolder() {
    const QUrl Url = OutputFolderUrl();
    if (Url.isEmpty() || !fOpener) return;
    if (fOpener(Url)) return;
    // Where no program handles folders the desktop says nothing: the window does.
    auto* Box = new QMessageBox(QMessageBox::Warning, Form1Title(),
                                tr("The folder %1 could not be opened: no program on this system opens folders.")
                                    .arg(QFile::decodeName(QByteArray::fromStdString(PrintablePath(Url.toLocalFile().toStdString())))),
                                QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("OpenFolderFailed"));
    Box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->open();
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
    // The queue as it stands at the click is the run's; each entry's folder as the command line
    // places it under -o (the dropped folder's own tree kept under the output folder).
    fRunQueue.clear();
    fRunFrameCounts.clear();
    for (int I = 0; I < GIFLIST->count(); ++I) {
        QListWidgetItem* Item = GIFLIST->item(I);
        Item->setData(kTakenRole, true);
        const std::string Path = Item->data(kPathRole).toByteArray().toStdString();
        fRunQueue.push_back(Path);
        const QVariant Count = Item->data(kFrameCountRole);
        fRunFrameCounts.push_back(Count.isValid() ? Count.toInt() : -1);
        Options.OutputFolders.push_back(
            OutputFolderOf(Path, Item->data(kRootRole).toByteArray().toStdString(), Output.OutputRoot));
    }
    fRunIndex = 0;
    fRunStarted = false;
    fRunGifs.clear();
    fRunFinished.clear();
    fRunUnfinished.clear();
    fRunFramesPassed = 0;
    fRun = TRunSummary();
    fWarnings.clear();
    fRunGatherErrors = std::move(fGatherErrors);
    fGatherErrors.clear();
    fWorkerRunning.store(true);
    fSplitThread = std::thread([this, Options] { SplitThreadProc(Options); });
}

void TForm1::StopClicked() {
    if (!fWorkerRunning.load()) return;
    fStopRequested.store(true);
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
    // Left half way by the stop (not by damage of its own): split again by the next run.
    for (const std::string& F : Result.Failures)
        if (F.rfind("was not split completely: the run was stopped", 0) == 0) {
            fRunUnfinished.push_back(Result.Path);
            break;
        }
    // Frames the GIF gives that it did not write no longer wait: the whole run's bar goes on.
    fRunFramesPassed += std::max(0, Result.FrameCount - Result.FramesWritten);
}

void TForm1::GifStarted(const std::string& Path, int FrameCount) {
    HandOver([this, &Path, FrameCount] {
        // The job goes through its list in order, passing over the GIFs it cannot start: the
        // next entry of that name is this GIF's place.
        std::size_t I = fRunStarted ? fRunIndex + 1 : 0;
        while (I < fRunQueue.size() && fRunQueue[I] != Path) ++I;
        if (I < fRunQueue.size()) {
            fRunIndex = I;
            fRunFrameCounts[I] = std::max(0, FrameCount);
        }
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

void TForm1::ShowRunStatus() {
    const QString Template = tr("Splitting %1 (%2 / %3)");
    // The name gives way in its middle; the words around it and the place in the run stay.
    const QString Around = Template.arg(QString(), QString::number(fRunIndex + 1), QString::number(fRunQueue.size()));
    const QFontMetrics Metrics(sStatusLabel->font());
    const int Room = std::max(0, sStatusLabel->contentsRect().width() - Metrics.horizontalAdvance(Around) - 2);
    const QString Name = Metrics.elidedText(BaseNameOf(fRunGif), Qt::ElideMiddle, Room);
    sStatusLabel->setText(Template.arg(Name, QString::number(fRunIndex + 1), QString::number(fRunQueue.size())));
    sStatusLabel->setToolTip(QFile::decodeName(QByteArray::fromStdString(fRunGif)));
}

void TForm1::ShowRunProgress() {
    ShowRunStatus();
    GIFJDT->setTextVisible(true);
    GIFJDT->setFormat(tr("Frame %1 / %2").arg(fGifFramesDone).arg(fGifFrameCount));
    // The whole run by frames: every frame the run's GIFs give, as far as they are known.
    int Total = 0;
    for (const int Count : fRunFrameCounts) Total += std::max(0, Count);
    const int Done = std::min(Total, fRun.FramesWritten + fRunFramesPassed);
    sOverallBar->setTextVisible(true);
    sOverallBar->setRange(0, std::max(1, Total));
    sOverallBar->setValue(Done);
    sOverallBar->setFormat(tr("All GIFs: %1 of %2 frames").arg(Done).arg(Total));
}

void TForm1::ClearBars() {
    for (QProgressBar* Bar : {GIFJDT, sOverallBar}) {
        Bar->setRange(0, 1);
        Bar->setValue(0);
        Bar->setFormat(QString());
        Bar->setTextVisible(false);
    }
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
        // Entries dropped during the run were not read by it: they wait for the next run. After
        // a stop, so do the GIFs the run did not finish.
        std::set<std::string> Keep;
        if (fStopRequested.load()) {
            for (const TSplitFailure& F : NotReached()) Keep.insert(F.Path);
            Keep.insert(fRunUnfinished.begin(), fRunUnfinished.end());
        }
        for (int I = GIFLIST->count() - 1; I >= 0; --I) {
            QListWidgetItem* Item = GIFLIST->item(I);
            if (!Item->data(kTakenRole).toBool()) continue;
            if (Keep.count(Item->data(kPathRole).toByteArray().toStdString())) Item->setData(kTakenRole, false);
            else delete GIFLIST->takeItem(I);
        }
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
    const std::vector<TSplitFailure> Warnings = std::move(fWarnings);
    fWarnings.clear();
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
        if (Told < fRunFinished.size() && fRunFinished[Told] == fRunQueue[I]) {
            ++Told;
            continue;
        }
        if (Told == fRunFinished.size()) Left.push_back({fRunQueue[I], "was not split: the run was stopped before it"});
    }
    return Left;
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
    if (fRun.Stopped) {
        for (const TSplitFailure& F : Failures)
            if (F.Reason.rfind("was not split", 0) == 0) ++fRun.NotFinished;
    }
    fLastRun = fRun;
    const QString Split = tr("%n GIF(s) split", "", fLastRun.GifsSplit);
    const QString Written = tr("%n frame(s) written", "", fLastRun.FramesWritten);
    if (fLastRun.Stopped) {
        sStatusLabel->setText(tr("Stopped: %1, %2, %3").arg(Split, Written, tr("%n GIF(s) not finished", "", fLastRun.NotFinished)));
    } else {
        const QString Failed = fLastRun.Failed == 0 ? tr("no failures") : tr("%n file(s) failed", "", fLastRun.Failed);
        sStatusLabel->setText(tr("%1, %2, %3").arg(Split, Written, Failed));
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
    // A hand-over the worker waits for is given up; the job sees the flag and ends.
    fHandOverAnswered.notify_all();
    ReapWorker();
}

bool TForm1::ConfirmStopForClose() {
    QMessageBox Ask(QMessageBox::Question, Form1Title(),
                    tr("A split is running. Stop it and close the window?"), QMessageBox::NoButton, this);
    Ask.setObjectName(QStringLiteral("ConfirmClose"));
    Ask.setInformativeText(tr("The frames written so far stay; the GIF being split is left incomplete and the GIFs "
                              "after it are not split."));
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
