#include "app/window/GifListEntries.h"

#include <QFile>
#include <QIcon>
#include <QListWidget>
#include <QPainter>

#include "app/GifPreview.h"
#include "app/window/GifPreviewPane.h"
#include "image/IEBitmap.h"

namespace {

constexpr int kThumbnailSide = 20;

// The first frame shrunk into a square, centred, over white (the list's paper).
QImage ThumbnailOf(const QImage& Frame) {
    QImage Square(kThumbnailSide, kThumbnailSide, QImage::Format_ARGB32);
    Square.fill(Qt::transparent);
    if (Frame.isNull()) return Square;
    const QImage Small = Frame.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                      Frame.width() > kThumbnailSide ? Qt::SmoothTransformation : Qt::FastTransformation);
    QPainter P(&Square);
    P.drawImage((kThumbnailSide - Small.width()) / 2, (kThumbnailSide - Small.height()) / 2, Small);
    return Square;
}

}  // namespace

QString GifEntryCaption(const QModelIndex& Index) {
    const QString Path = Index.data(Qt::DisplayRole).toString();
    const QString Name = Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
    const QVariant Count = Index.data(kFrameCountRole);
    if (!Count.isValid()) return Name;
    return TGifListEntries::tr("%1 · %n frame(s)", "", Count.toInt()).arg(Name);
}

TGifListEntries::TGifListEntries(QListWidget* List, int PathRole) : QStyledItemDelegate(List), fList(List), fPathRole(PathRole) {
    setObjectName(QStringLiteral("GifListEntries"));
    fPool.setMaxThreadCount(1);
    List->setItemDelegate(this);
    List->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    connect(List->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int First, int Last) { RowsAdded(First, Last); });
}

TGifListEntries::~TGifListEntries() {
    fStop->store(true);
    fPool.clear();
    fPool.waitForDone();
}

void TGifListEntries::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    Option->text = GifEntryCaption(Index);
}

void TGifListEntries::RowsAdded(int First, int Last) {
    for (int Row = First; Row <= Last; ++Row) {
        QListWidgetItem* Item = fList->item(Row);
        if (!Item) continue;
        const QByteArray Path = Item->data(fPathRole).toByteArray();
        if (const auto It = fLooks.constFind(Path); It != fLooks.constEnd()) {
            Item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(It->Thumbnail)));
            Item->setData(kFrameCountRole, It->FrameCount);
        } else if (!fReading.contains(Path)) {
            fReading.insert(Path, true);
            Read(Path);
        }
    }
}

void TGifListEntries::Read(const QByteArray& Path) {
    fPool.start([this, Path, Stop = fStop] {
        if (Stop->load()) return;
        TGifPreview Source(Path.toStdString());
        TIEBitmap Frame;
        TLook Look;
        Look.FrameCount = Source.FrameCount();
        if (Source.FrameCount() > 0 && Source.ComposeFrame(0, false, Frame, *Stop) != prCancelled)
            Look.Thumbnail = ThumbnailOf(PreviewImageOf(Frame));
        if (Stop->load()) return;
        QMetaObject::invokeMethod(this, [this, Path, Look] { Apply(Path, Look); }, Qt::QueuedConnection);
    });
}

void TGifListEntries::Apply(const QByteArray& Path, const TLook& Look) {
    fReading.remove(Path);
    fLooks.insert(Path, Look);
    const QIcon Icon(QPixmap::fromImage(Look.Thumbnail));
    for (int Row = 0; Row < fList->count(); ++Row) {
        QListWidgetItem* Item = fList->item(Row);
        if (Item->data(fPathRole).toByteArray() != Path) continue;
        Item->setData(Qt::DecorationRole, Icon);
        Item->setData(kFrameCountRole, Look.FrameCount);
    }
}
