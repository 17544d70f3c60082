/*
 * Builds the main window, keeps its texts in the current language and places it on the screen. The
 * constructor makes the controls and list actions, gives them their texts, loads the options and
 * only then connects the signals that save them. Each list entry carries its path as native bytes
 * under kPathRole, and the preview is fed from those bytes rather than from the text shown. The
 * progress timer doubles as the sign that a run lasts: while it is active, a resize or a change of
 * language draws the progress anew.
 */
#include "app/window/Form1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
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
#include <QMenu>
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

namespace Form1Parts {

// "a/b.gif" gives "a", "/b.gif" gives "/" and "b.gif" gives ".". The root keeps its slash, since
// cutting at position 0 would leave an empty path.
std::string FolderOf(const std::string& FilePath) {
    const std::size_t Slash = FilePath.find_last_of('/');
    return Slash == std::string::npos ? std::string(".") : FilePath.substr(0, Slash == 0 ? 1 : Slash);
}

namespace {

// A matching prefix is not enough: "/ab" starts with "/a" but is not inside it, so the next
// character must be a slash. The root is excepted because its own slash is already part of the
// prefix.
bool IsWithin(const std::string& Path, const std::string& Folder) {
    return Path == Folder || (Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 &&
                              (Folder == "/" || Path[Folder.size()] == '/'));
}

}  // namespace

// Starts from the first folder and climbs until the current one is inside. For "/a/b/c" and "/a/d"
// Common goes from "/a/b/c" to "/a/b" to "/a", and stays there. Climbing cannot lose a folder
// already accepted, as a parent holds whatever its child holds. Folders must not be empty, since
// front() needs an element.
std::string CommonFolder(const std::vector<std::string>& Folders) {
    std::string Common = Folders.front();
    for (const std::string& F : Folders) {
        while (!IsWithin(F, Common)) {
            const std::string Up = FolderOf(Common);
            // "/" and "." are their own parents; without this test, mixed relative and absolute
            // folders would loop for ever.
            if (Up == Common) return Common;
            Common = Up;
        }
    }
    return Common;
}

// For display: decoding can change bytes that are not valid in the file name encoding, so the
// result must not be used to open the file. A path ending in a slash gives an empty name.
QString BaseNameOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    return QFile::decodeName(QByteArray::fromStdString(Slash == std::string::npos ? Path : Path.substr(Slash + 1)));
}

// QSettings cannot be copied; returning it works because the object is constructed directly in the
// caller's place. Each call makes a new object on the same per-user INI file.
QSettings OptionsStore() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("gifsplit"), QStringLiteral("gifsplit"));
}

}  // namespace Form1Parts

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
    // Set in pixels rather than points, so the text keeps its proportion to the fixed pixel sizes
    // of the bars and the lower group whatever the font DPI is.
    Font.setPixelSize(11);
    return Font;
}

// The order of the calls matters. RetranslateUi writes into controls and actions, so both must
// exist by then, and ConnectPreview hands the preview the check box's state, so the options come
// before it.
TForm1::TForm1(QWidget* Parent) : QWidget(Parent), fOpener([this](const QUrl& Url, const TOpenFailed& Failed) { OpenWithDesktop(Url, Failed); }) {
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
    // Connected after LoadOptions, so that filling the controls with stored values does not set
    // off SaveOptions while others still hold their defaults.
    ConnectControls();
    setAcceptDrops(true);
    FitToScreen();
    RestoreGeometry();
    ClearBars();
    sButton1->setFocus();
}

TForm1::~TForm1() {
    // Events sent while the widgets go must not reach a half-destroyed window.
    delete fProgressCatchUp;
    fProgressCatchUp = nullptr;
    // Called while the child widgets still exist: QWidget's destructor deletes them only after
    // this body has ended.
    StopWorker();
}

// Makes the four pages in the order of their tabs. The captions stay empty here, because
// RetranslateUi fills them and finds each page by its widget, not by its position.
void TForm1::CreateControls() {
    auto* FormLayout = new QVBoxLayout(this);
    FormLayout->setContentsMargins(0, 0, 0, 0);
    PAGE = new QTabWidget(this);
    PAGE->setObjectName(QStringLiteral("PAGE"));
    FormLayout->addWidget(PAGE);

    // Made without a parent; addTab below hands it to the tab widget, which then owns it.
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
    // Needs GIFLIST, so it has to follow CreateQueueGroup.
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
    // The view measures one entry and uses that size for the rest, which keeps a long list quick
    // to lay out. Entries must therefore all have the same height.
    GIFLIST->setUniformItemSizes(true);
    GIFLIST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long path loses its middle, never the file name at its end.
    GIFLIST->setTextElideMode(Qt::ElideMiddle);
    GIFLIST->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GIFLIST->setMinimumHeight(2 * kRowHeight);
    SetSkinSection(GIFLIST, QStringLiteral("EDIT"));
    Group1Layout->addWidget(GIFLIST);
    // The one item of the page with a stretch factor: extra height goes to the list, while the
    // rows below keep theirs.
    Sheet->addWidget(sGroupBox1, 1);
}

void TForm1::CreateStatusLine(QVBoxLayout* Sheet) {
    auto* StatusLayout = new QHBoxLayout;
    StatusLayout->setContentsMargins(6, 3, 3, 0);
    sStatusLabel = new QLabel(sTabSheet1);
    sStatusLabel->setObjectName(QStringLiteral("sStatusLabel"));
    // A file name may contain characters that look like markup; with automatic detection the label
    // could take them for rich text.
    sStatusLabel->setTextFormat(Qt::PlainText);
    sStatusLabel->setMinimumWidth(1);
    // With the width hint ignored and a minimum of 1, a long text cannot widen the window or hold
    // it open; the label takes what the buttons leave.
    sStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A summary longer than the line (a narrow window, a scale factor of 2) takes a second line
    // rather than running under the button beside it.
    sStatusLabel->setWordWrap(true);
    // Lets eventFilter see the label's own resizes, which also happen when the window keeps its
    // size.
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
        // A range of 0 to 1 at value 0 draws an empty bar; a range of 0 to 0 would show Qt's
        // moving busy indicator instead.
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
        // Both boxes expand alike, so they share the panel's height evenly beside the button.
        Check->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        PanelLayout->addWidget(Check);
        return Check;
    };
    sCheckBox1 = NewCheck("sCheckBox1");
    sCheckBox2 = NewCheck("sCheckBox2");
    Group2Layout->addWidget(sPanel1, 1);
    Sheet->addWidget(sGroupBox2);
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
    // Qt opens a clicked link itself, so no slot is connected for it.
    sAboutLabel->setOpenExternalLinks(true);
    sAboutLabel->setWordWrap(true);
    sAboutLabel->setContentsMargins(6, 4, 6, 6);
    sAboutLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    Sheet2Layout->addWidget(sAboutLabel);
    PAGE->addTab(sTabSheet2, QString());
    // Set once the last page is in, so the window opens on the list.
    PAGE->setCurrentIndex(0);
}

// The actions belong to GIFLIST, and its action list is the single source for both menus: the one
// on a right click and the one on Shift+F10. An action added through Add appears in both, in the
// order of the calls.
void TForm1::CreateListActions() {
    const auto Add = [this](const char* Name, auto Slot) {
        auto* Action = new QAction(GIFLIST);
        Action->setObjectName(QString::fromLatin1(Name));
        // By default a key works only while the list has the focus. Without this, Delete or
        // Backspace pressed elsewhere in the window could reach RemoveAction.
        Action->setShortcutContext(Qt::WidgetShortcut);
        connect(Action, &QAction::triggered, this, Slot);
        GIFLIST->addAction(Action);
        return Action;
    };
    fAddFilesAction = Add("AddFilesAction", &TForm1::AddFilesFromDialog);
    fAddFolderAction = Add("AddFolderAction", &TForm1::AddFolderFromDialog);
    // Adding works from anywhere in the window, not only from the list.
    fAddFilesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    fAddFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    for (QAction* Action : {fAddFilesAction, fAddFolderAction}) {
        Action->setShortcutContext(Qt::WindowShortcut);
        // Qt may hide shortcuts in context menus, depending on the platform's style, so they are
        // asked for outright.
        Action->setShortcutVisibleInContextMenu(true);
    }
    fRemoveAction = Add("RemoveAction", &TForm1::RemoveSelectedEntries);
    fRemoveAction->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    fClearAction = Add("ClearAction", [this] {
        // The entries are gathered before RemoveEntries gets them, since taking entries out during
        // the loop would shift the rows it counts by.
        QList<QListWidgetItem*> All;
        for (int I = 0; I < GIFLIST->count(); ++I) All << GIFLIST->item(I);
        RemoveEntries(All);
    });
    GIFLIST->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The list's menu from the keyboard without a Menu key, at the current entry.
    auto* MenuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(MenuKey, &QShortcut::activated, this, [this] {
        const QRect Current = GIFLIST->visualItemRect(GIFLIST->currentItem());
        // Without a current entry the rectangle is invalid, and the menu opens near the list's top
        // left corner instead.
        const QPoint At = Current.isValid() ? Current.bottomLeft() : QPoint(4, 4);
        auto* Menu = new QMenu(this);
        Menu->setObjectName(QStringLiteral("ListMenu"));
        // A new menu is made for each key press and deletes itself when closed. The actions
        // survive it, because addActions does not take ownership.
        Menu->setAttribute(Qt::WA_DeleteOnClose);
        Menu->addActions(GIFLIST->actions());
        Menu->popup(GIFLIST->viewport()->mapToGlobal(At));
    });
}

// Makes the progress timer without starting it. The constructor calls RetranslateUi before this,
// which is why that method tests the pointer before asking whether the timer is active.
void TForm1::ConnectControls() {
    // Twenty times a second while a run lasts, from the counters its threads bump.
    fProgressTimer = new QTimer(this);
    fProgressTimer->setObjectName(QStringLiteral("ProgressTimer"));
    fProgressTimer->setInterval(50);
    connect(fProgressTimer, &QTimer::timeout, this, &TForm1::CatchUpProgress);
    connect(sButton1, &QPushButton::clicked, this, &TForm1::sButton1Click);
    connect(sOpenFolderButton, &QPushButton::clicked, this, &TForm1::OpenOutputFolder);
    connect(sStopButton, &QPushButton::clicked, this, &TForm1::StopClicked);
    for (QCheckBox* Check : {sCheckBox1, sCheckBox2, sMetadataCheck, sCleanCheck})
        connect(Check, &QCheckBox::toggled, this, &TForm1::SaveOptions);
    // One connection serves both choices, as toggled also reports this button being switched off.
    // The folder's controls follow it, so they can be used only while the choice applies.
    connect(sIntoFolderRadio, &QRadioButton::toggled, this, [this](bool Into) {
        sOutputFolderEdit->setEnabled(Into);
        sChooseOutputButton->setEnabled(Into);
        SaveOptions();
    });
    // Comes on Return or when the field loses the focus, so a folder typed halfway is not stored
    // at each key.
    connect(sOutputFolderEdit, &QLineEdit::editingFinished, this, &TForm1::SaveOptions);
    connect(sChooseOutputButton, &QPushButton::clicked, this, [this] {
        const QString Folder = QFileDialog::getExistingDirectory(this, tr("Output folder"), sOutputFolderEdit->text());
        if (Folder.isEmpty()) return;
        // Setting the text from code does not emit editingFinished, hence the explicit SaveOptions
        // after it. A cancelled dialog gives an empty string and has already returned, leaving the
        // old folder in place.
        sOutputFolderEdit->setText(Folder);
        SaveOptions();
    });
    // Shared by the name template and the first number, which both shape the example. textChanged
    // comes with each keystroke, so the example follows the typing.
    const auto NamesChanged = [this] {
        ShowOutputExample();
        SaveOptions();
    };
    connect(sNameTemplateEdit, &QLineEdit::textChanged, this, NamesChanged);
    connect(sStartNumberSpin, &QSpinBox::valueChanged, this, NamesChanged);
    connect(sCompressionLevelCombo, &QComboBox::currentIndexChanged, this, &TForm1::SaveOptions);
    // Qt tells the main Return key from the Enter key of the number pad, so each needs its own
    // shortcut. Both go through the button and so act as a mouse click on it does.
    for (const QKeySequence& Key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* Start = new QShortcut(Key, this);
        connect(Start, &QShortcut::activated, this, [this] {
            if (sButton1->isEnabled()) sButton1->click();
        });
    }
}

void TForm1::ConnectPreview() {
    // The current entry is null when the list becomes empty, and ShowGif then gets an empty path.
    // With the pane as context object, the connection ends when the pane is destroyed.
    connect(GIFLIST, &QListWidget::currentItemChanged, sPreviewPane, [this](QListWidgetItem* Current) {
        sPreviewPane->ShowGif(Current ? Current->data(kPathRole).toByteArray().toStdString() : std::string());
    });
    // A double click on an entry opens its preview.
    connect(GIFLIST, &QListWidget::itemDoubleClicked, PAGE, [this] { PAGE->setCurrentWidget(sPreviewPane); });
    // toggled reports later changes only, so the state the box already has is passed on once by
    // hand.
    sPreviewPane->SetRemoveBlackBackground(sCheckBox1->isChecked());
    connect(sCheckBox1, &QCheckBox::toggled, sPreviewPane, &TGifPreviewPane::SetRemoveBlackBackground);
}

// Sets the texts anew each time it is called: once from the constructor and again at each change
// of language. A text set elsewhere and not renewed here would stay in the old language.
void TForm1::RetranslateUi() {
    setWindowTitle(Form1Title());
    PAGE->setTabText(PAGE->indexOf(sTabSheet1), tr("GIF to PNG"));
    PAGE->setTabText(PAGE->indexOf(sPreviewPane), tr("Preview"));
    PAGE->setTabText(PAGE->indexOf(sTabSheet3), tr("Output"));
    PAGE->setTabText(PAGE->indexOf(sTabSheet2), tr("About"));
    sGroupBox1->setTitle(tr("GIF files: drop files or folders here, or press Ctrl+O"));
    sGroupBox2->setTitle(tr("Actions"));
    sButton1->setText(tr("Split GIF"));
    sCheckBox1->setText(tr("Remove the pure black background when splitting"));
    // The option's explanation.
    sCheckBox1->setToolTip(tr("Turns pure black transparent; darker colours become partly transparent and look the same over black"));
    sCheckBox2->setText(tr("Compact output (lossless)"));
    sCheckBox2->setToolTip(tr("Writes each frame in its smallest exact PNG form: the same pixels in fewer bytes"));
    sOpenFolderButton->setText(tr("Open output folder"));
    // The language can change during a run that is already stopping; the button then keeps saying
    // so instead of offering Stop again.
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
    sLevelLabel->setText(tr("&Compression level:"));
    // The level is read from the item's data, not from its row or its text. Changing an item's
    // text leaves the current index alone, so no option is saved by a change of language.
    for (int I = 0; I < sCompressionLevelCombo->count(); ++I) {
        const int Level = sCompressionLevelCombo->itemData(I).toInt();
        sCompressionLevelCombo->setItemText(I, Level == kDefaultCompressionLevel ? tr("Default (5, or compact output's own levels)")
                                               : Level == 0                      ? tr("0 (no compression: fastest, largest)")
                                               : Level == 1                      ? tr("1 (fastest compression)")
                                               : Level == kMaxCompressionLevel   ? tr("9 (smallest, slowest)")
                                                                                 : QString::number(Level));
    }
    sCompressionLevelCombo->setToolTip(tr("How hard each frame file is deflated: 0 stores it as it is, 9 makes it smallest; "
                                          "the default is level 5, or with compact output the levels it picks for each form"));
    sLevelHintLabel->setText(tr("Lower is faster and larger; every level has the same pixels."));
    sMetadataCheck->setText(tr("Also write frames.json (delays, loop count, frame positions)"));
    sCleanCheck->setText(tr("Remove frame files left by an earlier split of a longer GIF"));
    ShowOutputExample();

    sMemo1->setPlainText(QStringList{tr("How to use:"),
                                     tr("Drag one or more GIF files into the window and press the Split GIF button."),
                                     tr("Folders can be dragged in too: every GIF inside them, at any depth, is added."),
                                     tr("To make a pure black background transparent, tick \"Remove the pure black background when splitting\"."),
                                     tr("Ctrl+O adds files, Ctrl+Shift+O a folder; Shift+F10 opens the list's menu.")}
                             .join(QLatin1Char('\n')));
    // Both values go in with one arg call, so a percent sign with a digit inside the first cannot
    // be taken for the second's place. %2 stands twice, as the link's target and as its text.
    sAboutLabel->setText(tr("gifsplit %1 · MIT licence · <a style=\"color:#fff3d6\" href=\"%2\">%2</a>")
                             .arg(QStringLiteral(GIFSPLIT_VERSION), QStringLiteral(GIFSPLIT_HOMEPAGE)));
    // The progress texts are not among those set above, so during a run they are drawn again in
    // the new language.
    if (fProgressTimer && fProgressTimer->isActive()) ShowRunProgress();
}

void TForm1::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QWidget::changeEvent(Event);
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    // The base class handles the event before the progress is drawn for the new size.
    QWidget::resizeEvent(Event);
    if (fProgressTimer && fProgressTimer->isActive()) ShowRunProgress();
}

// Only watches: the base class's answer is returned, so the label still receives its event.
bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    // The status line narrows when the Stop button comes: the name is shortened again.
    if (Watched == sStatusLabel && Event->type() == QEvent::Resize && fProgressTimer && fProgressTimer->isActive())
        ShowRunProgress();
    return QWidget::eventFilter(Watched, Event);
}

// Sets the minimum size as well as the size and place, and RestoreGeometry relies on that minimum,
// so it has to run afterwards. When no usable geometry is stored, the centred placement made here
// stands.
void TForm1::FitToScreen() {
    const QScreen* Screen = screen();
    const QRect Available = Screen ? Screen->availableGeometry() : QRect(QPoint(0, 0), kPreferredSize);
    // Room for the frame and title bar that the window manager adds around the client area.
    const QSize Room = Available.size() - QSize(16, 40);
    // On a small screen the layout's own minimum may exceed the room, so it is cut down: 1366 by
    // 728 available leaves 1350 by 688 at most.
    setMinimumSize(minimumSizeHint().boundedTo(Room));
    // Shrinks to the room first and then grows to the minimum; as the minimum was itself bounded
    // by the room, the result fits both.
    resize(kPreferredSize.boundedTo(Room).expandedTo(minimumSize()));
    // Uses the window's new size, so it must follow resize.
    move(Available.center() - rect().center());
}

// Puts the window back where it was last, on the first screen in Qt's order that is large enough
// and overlaps the stored rectangle. If none qualifies, the window stays as FitToScreen left it.
void TForm1::RestoreGeometry() {
    const QRect Saved = OptionsStore().value(kGeometryKey).toRect();
    // Nothing stored, or a value that is no rectangle, reads as an invalid one.
    if (!Saved.isValid()) return;
    // Only where a screen still shows the whole of it (a screen may have gone since).
    for (const QScreen* Screen : QGuiApplication::screens()) {
        const QRect Room = Screen->availableGeometry();
        if (Saved.width() > Room.width() || Saved.height() > Room.height() || !Room.intersects(Saved)) continue;
        // The stored size may be below the present minimum, for example when texts in another
        // language need more space.
        const QSize Size = Saved.size().expandedTo(minimumSize());
        QRect Placed(Saved.topLeft(), Size);
        // Moved back in where it would stand partly off the screen.
        Placed.moveLeft(std::clamp(Placed.left(), Room.left(), Room.right() - Size.width() + 1));
        // bottom() is the last row inside the rectangle, hence the + 1: in rows 0 to 1039 a window
        // 700 high may start at 340 at the lowest, so a stored top of 500 becomes 340. The left
        // edge is bounded in the same way.
        Placed.moveTop(std::clamp(Placed.top(), Room.top(), Room.bottom() - Size.height() + 1));
        // The window's own area, as geometry() saved it: move() would place the window manager's
        // frame there, and each launch would stand a title bar lower than the last.
        setGeometry(Placed);
        return;
    }
}
