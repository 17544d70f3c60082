#include "app/window/Form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cassert>

#include "app/FileGathering.h"
#include "app/PathText.h"
#include "app/window/DropGlue.h"
#include "app/window/SkinManager.h"
#include "platform/DropFiles.h"

namespace {

// Native path bytes of a queue entry; the text shown is only their decoded form.
constexpr int kPathRole = Qt::UserRole;
constexpr int kRowHeight = 25;

const QStringList kMemoLines = {
    QStringLiteral("操作功能:"),
    QStringLiteral("将单个或多个GIF文件拖入程序窗口,按下分离GIF按钮即可完成."),
    QStringLiteral("也可以直接拖入包含图像文件的文件夹,加载文件的方式非常简单."),
    QStringLiteral("如果GIF包含纯黑色背景,需要去掉的话请勾选[去除黑色背景选项]."),
};

}  // namespace

QString Form1Title() { return QStringLiteral("GIF 分离工具"); }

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

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Form1"));
    sSkinManager1 = new TsSkinManager(this);
    sSkinManager1->setObjectName(QStringLiteral("sSkinManager1"));
    sSkinManager1->SetSkinName(QStringLiteral("notes leather (内建皮肤)"));
    sSkinProvider1 = new TsSkinProvider(this, QStringLiteral("FORM"));
    sSkinProvider1->setObjectName(QStringLiteral("sSkinProvider1"));

    setWindowTitle(Form1Title());
    setWindowIcon(QIcon(QStringLiteral(":/icons/gifsplit.png")));
    setFont(Form1Font());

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

    sGroupBox1 = new QGroupBox(QStringLiteral("文件列表(将一个或多个GIF文件或者包含GIF的文件夹拖入窗口)"), sTabSheet1);
    sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
    auto* Group1Layout = new QVBoxLayout(sGroupBox1);
    Group1Layout->setContentsMargins(0, 0, 0, 0);
    GIFLIST = new QListWidget(sGroupBox1);
    GIFLIST->setObjectName(QStringLiteral("GIFLIST"));
    GIFLIST->setSortingEnabled(false);
    GIFLIST->setUniformItemSizes(true);
    GIFLIST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetSkinSection(GIFLIST, QStringLiteral("EDIT"));
    Group1Layout->addWidget(GIFLIST);
    Sheet1Layout->addWidget(sGroupBox1, 1);

    GIFJDT = new QProgressBar(sTabSheet1);
    GIFJDT->setObjectName(QStringLiteral("GIFJDT"));
    GIFJDT->setRange(0, 1);
    GIFJDT->setValue(0);
    GIFJDT->setFixedHeight(17);
    auto* BarLayout = new QHBoxLayout;
    BarLayout->setContentsMargins(3, 3, 3, 3);
    BarLayout->addWidget(GIFJDT);
    Sheet1Layout->addLayout(BarLayout);

    sGroupBox2 = new QGroupBox(QStringLiteral("操作功能"), sTabSheet1);
    sGroupBox2->setObjectName(QStringLiteral("sGroupBox2"));
    sGroupBox2->setFixedHeight(105);
    auto* Group2Layout = new QHBoxLayout(sGroupBox2);
    Group2Layout->setContentsMargins(0, 0, 0, 0);
    Group2Layout->setSpacing(6);
    sButton1 = new QPushButton(QStringLiteral("分离GIF"), sGroupBox2);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setFixedWidth(100);
    sButton1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    Group2Layout->addWidget(sButton1);
    sPanel1 = new QFrame(sGroupBox2);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFrameShape(QFrame::NoFrame);
    auto* PanelLayout = new QVBoxLayout(sPanel1);
    PanelLayout->setContentsMargins(0, 0, 0, 0);
    sCheckBox1 = new QCheckBox(QStringLiteral("分离GIF时去除纯黑色背景"), sPanel1);
    sCheckBox1->setObjectName(QStringLiteral("sCheckBox1"));
    sCheckBox1->setChecked(false);
    sCheckBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    PanelLayout->addWidget(sCheckBox1);
    Group2Layout->addWidget(sPanel1, 1);
    Sheet1Layout->addWidget(sGroupBox2);
    PAGE->addTab(sTabSheet1, QStringLiteral("GIF分离为PNG"));

    sTabSheet2 = new QWidget;
    sTabSheet2->setObjectName(QStringLiteral("sTabSheet2"));
    auto* Sheet2Layout = new QVBoxLayout(sTabSheet2);
    Sheet2Layout->setContentsMargins(0, 0, 0, 0);
    sMemo1 = new QPlainTextEdit(sTabSheet2);
    sMemo1->setObjectName(QStringLiteral("sMemo1"));
    sMemo1->setReadOnly(true);
    sMemo1->setPlainText(kMemoLines.join(QLatin1Char('\n')));
    SetSkinSection(sMemo1, QStringLiteral("EDIT"));
    Sheet2Layout->addWidget(sMemo1);
    PAGE->addTab(sTabSheet2, QStringLiteral("关于开发"));
    PAGE->setCurrentIndex(0);
    // Under a style sheet a widget that a rule matches passes no font on to its children (and a
    // page moved into the tab widget keeps the font it was made with): give every control the
    // window's font outright.
    for (QWidget* Control : findChildren<QWidget*>()) Control->setFont(font());

    connect(sButton1, &QPushButton::clicked, this, &TForm1::sButton1Click);
    setAcceptDrops(true);

    resize(442, 419);
    if (const QScreen* Screen = screen()) move(Screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() { StopWorker(); }

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    TDropFiles Drop(NativePathsOf(*Event->mimeData()));
    WMDropFiles(&Drop, [this](const std::string& Path) { AppendToQueue(Path); });
    Event->acceptProposedAction();
}

void TForm1::AppendToQueue(const std::string& Path) {
    const QByteArray Native = QByteArray::fromStdString(Path);
    auto* Item = new QListWidgetItem(QFile::decodeName(Native));
    Item->setData(kPathRole, Native);
    Item->setSizeHint(QSize(GIFLIST->fontMetrics().horizontalAdvance(Item->text()) + 8, kRowHeight));
    GIFLIST->addItem(Item);
}

void TForm1::sButton1Click() {
    if (GIFLIST->count() == 0) return;
    // The button is enabled again by the last hand-over of the previous worker, which may not
    // have returned yet; it makes no more hand-overs, so this join cannot wait on this thread.
    ReapWorker();
    sButton1->setEnabled(false);
    const bool RemoveBlackBackground = sCheckBox1->isChecked();
    fWorkerRunning.store(true);
    fSplitThread = std::thread([this, RemoveBlackBackground] { SplitThreadProc(RemoveBlackBackground); });
}

int TForm1::SplitThreadProc(bool RemoveBlackBackground) {
    std::vector<TSplitFailure> Failures;
    bool Escaped = true;
    try {
        Failures = SplitGifFiles(*this, RemoveBlackBackground);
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
    HandOver([this] { sButton1->setEnabled(true); });
    fFailures = std::move(Failures);
    fWorkerRunning.store(false);
    // Posted, not waited for: from here on the window may join this thread at any moment.
    QMetaObject::invokeMethod(this, &TForm1::WorkerEnded, Qt::QueuedConnection);
    return 0;
}

void TForm1::HandOver(const std::function<void()>& Operation) {
    // A blocking queued call from the receiver's own thread would wait for itself forever.
    assert(QThread::currentThread() != thread());
    if (fClosing.load()) return;
    QMetaObject::invokeMethod(this, Operation, Qt::BlockingQueuedConnection);
}

std::vector<std::string> TForm1::ReadQueue() {
    std::vector<std::string> Paths;
    HandOver([this, &Paths] {
        Paths.reserve(static_cast<std::size_t>(GIFLIST->count()));
        for (int I = 0; I < GIFLIST->count(); ++I)
            Paths.push_back(GIFLIST->item(I)->data(kPathRole).toByteArray().toStdString());
    });
    return Paths;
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
    HandOver([this, Value] { GIFJDT->setValue(std::clamp(Value, 0, GIFJDT->maximum())); });
}

void TForm1::ClearQueue() {
    HandOver([this] { GIFLIST->clear(); });
}

void TForm1::WorkerEnded() {
    // A click may already have reaped the worker that posted this and started another, which
    // is still running: leave that one alone, its own notice follows.
    if (!fWorkerRunning.load()) ReapWorker();
}

void TForm1::ReapWorker() {
    if (!fSplitThread.joinable()) return;
    fSplitThread.join();
    std::vector<TSplitFailure> Failures = std::move(fFailures);
    fFailures.clear();
    if (fStopLoop) fStopLoop->quit();
    if (!fClosing.load()) ShowFailures(Failures);
}

void TForm1::StopWorker() {
    if (!fSplitThread.joinable()) return;
    fClosing.store(true);
    // The worker may be blocked in a hand-over posted just before the flag was set: keep
    // answering events until it has made its last one, and only then join.
    QEventLoop Loop;
    fStopLoop = &Loop;
    while (fWorkerRunning.load()) Loop.exec(QEventLoop::ExcludeUserInputEvents);
    fStopLoop = nullptr;
    ReapWorker();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (fStopLoop) {
        // Already waiting for the worker inside an earlier close.
        Event->ignore();
        return;
    }
    StopWorker();
    QWidget::closeEvent(Event);
}

void TForm1::ShowFailures(const std::vector<TSplitFailure>& Failures) {
    if (Failures.empty()) return;
    QStringList Lines;
    for (const TSplitFailure& F : Failures) {
        const QString Reason = QString::fromStdString(F.Reason);
        Lines << (F.Path.empty() ? Reason : QFile::decodeName(QByteArray::fromStdString(PrintablePath(F.Path))) + QStringLiteral(": ") + Reason);
    }
    auto* Box = new QMessageBox(QMessageBox::Warning, Form1Title(), Lines.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("SplitFailures"));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and not waited for: the worker is gone, and a close of the window must not
    // find this thread inside a nested message loop.
    Box->open();
}
