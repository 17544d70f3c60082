// The main window's queue: drops, the add dialogs, duplicates, and a drop that queues nothing.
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
#include <QStyle>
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
#include "app/window/Form1Parts.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SkinManager.h"
#include "app/window/SplitReasons.h"
#include "platform/DropFiles.h"

using namespace Form1Parts;

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    // Taken only when it names local files or folders: the cursor says copy, and the list is
    // lit while the drag is over the window; anything else is refused (the cursor says no).
    const bool Wanted = Event->mimeData()->hasUrls() && !NativePathsOf(*Event->mimeData()).empty();
    if (Wanted) {
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    } else {
        Event->ignore();
    }
    ShowDropTarget(Wanted);
}

void TForm1::dragMoveEvent(QDragMoveEvent* Event) {
    if (!GIFLIST->property("DropTarget").toBool()) return Event->ignore();
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
}

void TForm1::dragLeaveEvent(QDragLeaveEvent* Event) {
    ShowDropTarget(false);
    QWidget::dragLeaveEvent(Event);
}

void TForm1::dropEvent(QDropEvent* Event) {
    ShowDropTarget(false);
    QueuePaths(NativePathsOf(*Event->mimeData()));
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
}

void TForm1::ShowDropTarget(bool On) {
    if (GIFLIST->property("DropTarget").toBool() == On) return;
    // The skin lights the list (notes-leather.qss: [DropTarget="true"]).
    GIFLIST->setProperty("DropTarget", On);
    GIFLIST->style()->unpolish(GIFLIST);
    GIFLIST->style()->polish(GIFLIST);
    GIFLIST->update();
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

void TForm1::RemoveSelectedEntries() { RemoveEntries(GIFLIST->selectedItems()); }

namespace {

/// The folder the last add dialog was left in, while it is still there; else the launch folder.
QString LastFolder() {
    const QString Folder = OptionsStore().value(kLastFolderKey).toString();
    return !Folder.isEmpty() && QDir(Folder).exists() ? Folder : QString();
}

/// Qt's own file dialog where the desktop offers none: large enough, and its columns as wide as
/// what they show, so that sizes and dates are not cut.
void FitFileDialog(QFileDialog& Dialog) {
    Dialog.resize(Dialog.sizeHint().expandedTo(QSize(720, 440)));
    if (auto* Tree = Dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int Column = 1; Column < 4; ++Column) Tree->header()->setSectionResizeMode(Column, QHeaderView::ResizeToContents);
}

}  // namespace

void TForm1::AddFilesFromDialog() {
    QFileDialog Dialog(this, tr("Add GIF files"), LastFolder(), tr("GIF images (*.gif *.GIF);;All files (*)"));
    Dialog.setObjectName(QStringLiteral("AddFilesDialog"));
    Dialog.setFileMode(QFileDialog::ExistingFiles);
    FitFileDialog(Dialog);
    if (Dialog.exec() != QDialog::Accepted) return;
    OptionsStore().setValue(kLastFolderKey, Dialog.directory().absolutePath());
    std::vector<std::string> Paths;
    for (const QString& F : Dialog.selectedFiles()) Paths.push_back(QFile::encodeName(F).toStdString());
    if (!Paths.empty()) QueuePaths(Paths);
}

void TForm1::AddFolderFromDialog() {
    QFileDialog Dialog(this, tr("Add a folder"), LastFolder());
    Dialog.setObjectName(QStringLiteral("AddFolderDialog"));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly);
    FitFileDialog(Dialog);
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
    OptionsStore().setValue(kLastFolderKey, Dialog.directory().absolutePath());
    QueuePaths({QFile::encodeName(Dialog.selectedFiles().front()).toStdString()});
}
