/*
 * Fills a list's rows in the background and paints their captions. Each inserted row leads to a
 * kept look or to a read on the pool's single thread; findings come back as queued calls to the
 * list's thread, are stored as item data, and become text when the row is painted. The hashes and
 * items are touched on the list's thread alone, while the worker shares the two stop objects. A
 * read that runs to its end reports a provisional look after the first frame and a final one that
 * settles the path.
 */
#include "app/window/GifListEntries.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QStyle>

#include "app/GifPreview.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SplitReasons.h"
#include "image/IEBitmap.h"

namespace {

constexpr int kThumbnailSide = 20;

// The first frame shrunk into a square, centred, over white (the list's paper).
QImage ThumbnailOf(const QImage& Frame) {
    QImage Square(kThumbnailSide, kThumbnailSide, QImage::Format_ARGB32);
    Square.fill(Qt::transparent);
    // A null frame still gives a full-size blank square, so the row keeps an icon of the usual
    // size.
    if (Frame.isNull()) return Square;
    // Small frames are enlarged too: 10 × 5 becomes 20 × 10 with hard pixels, then sits 5 rows
    // down, at (20 - 10) / 2.
    const QImage Small = Frame.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                      Frame.width() > kThumbnailSide ? Qt::SmoothTransformation : Qt::FastTransformation);
    QPainter P(&Square);
    P.drawImage((kThumbnailSide - Small.width()) / 2, (kThumbnailSide - Small.height()) / 2, Small);
    return Square;
}

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

/// The few words the caption gives for a problem; the tooltip has the whole reason.
QString ShortProblem(TEntryProblem Problem, const std::string& Reason) {
    if (Problem == epDamaged) return TGifListEntries::tr("damaged");
    // From here the text of Reason decides, so it must be the untranslated wording; an unmatched
    // reason, such as "holds no image", ends as "cannot be split".
    if (StartsWith(Reason, "does not exist") || Reason.find("No such file or directory") != std::string::npos)
        return TGifListEntries::tr("missing");
    if (StartsWith(Reason, "is not a GIF file")) return TGifListEntries::tr("not a GIF");
    if (StartsWith(Reason, "is damaged")) return TGifListEntries::tr("damaged, no frame can be read");
    return TGifListEntries::tr("cannot be split");
}

}  // namespace

TGifLook LookOfGif(const std::string& Path, const std::atomic<bool>& Stop, const std::function<void(const TGifLook&)>& First,
                   const TStopToken* OpenStop) {
    TGifLook Look;
    TGifPreview Source(Path, OpenStop);
    TIEBitmap Frame;
    Look.FrameCount = Source.FrameCount();
    // No frames outranks any reason: 12 frames with a reason is epDamaged, 0 frames is epNotSplit.
    // It runs twice because composing can bring up a reason that the opening did not.
    const auto Judge = [&] {
        Look.Reason = Source.Reason();
        Look.Problem = Look.FrameCount == 0 ? epNotSplit : Look.Reason.empty() ? epNone : epDamaged;
        if (Look.Problem == epNotSplit && Look.Reason.empty()) Look.Reason = "holds no image";
    };
    if (Look.FrameCount > 0) {
        const TPreviewResult Result = Source.ComposeFrame(0, false, Frame, Stop);
        if (Result == prComposed || Result == prDamaged) Look.Thumbnail = ThumbnailOf(PreviewImageOf(Frame));
        // A first frame that fails counts as no frame at all, which makes Judge say epNotSplit and
        // keeps the loop below from running.
        if (Result == prFailed) Look.FrameCount = 0;
    }
    Judge();
    if (First) First(Look);
    // Damage further on shows only to a read of every frame, as the split reads them: in order,
    // each going on from the one before.
    for (int Index = 1; Index < Look.FrameCount && Source.Reason().empty() && !Stop.load(); ++Index)
        if (Source.ComposeFrame(Index, false, Frame, Stop) != prComposed) break;
    // A stopped read keeps its first judgement, since the later frames were not all looked at.
    if (!Stop.load()) Judge();
    return Look;
}

QString GifEntryCaption(const QModelIndex& Index) {
    const QString Path = Index.data(Qt::DisplayRole).toString();
    const QString Name = Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
    const QVariant Count = Index.data(kFrameCountRole);
    // Show stores a count for failures as well, so an absent count means only that the entry has
    // not been read yet.
    if (!Count.isValid()) return Name;
    if (Index.data(kRunFailureRole).isValid()) return TGifListEntries::tr("%1 · failed").arg(Name);
    const auto Problem = TEntryProblem(Index.data(kProblemRole).toInt());
    const std::string Reason = Index.data(kReasonRole).toString().toStdString();
    if (Problem == epNotSplit) return TGifListEntries::tr("%1 · %2").arg(Name, ShortProblem(Problem, Reason));
    const QString Frames = TGifListEntries::tr("%1 · %n frame(s)", "", Count.toInt()).arg(Name);
    // Both values go into one arg call, which fills the places in a single pass: a "%2" inside a
    // file name is left alone.
    return Problem == epDamaged ? TGifListEntries::tr("%1 · %2").arg(Frames, ShortProblem(Problem, Reason)) : Frames;
}

TGifListEntries::TGifListEntries(QListWidget* List, int PathRole) : QStyledItemDelegate(List), fList(List), fPathRole(PathRole) {
    setObjectName(QStringLiteral("GifListEntries"));
    fPool.setMaxThreadCount(1);
    List->setItemDelegate(this);
    List->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // RowsAdded reads the path while the row is being inserted, so an item needs its path role set
    // before it joins the list.
    connect(List->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int First, int Last) { RowsAdded(First, Last); });
}

TGifListEntries::~TGifListEntries() {
    // The tasks hold this, so the pool must be idle before the members go. Both stops come first
    // to shorten the wait: fReadStop ends an opening, fStop the work between frames; clear drops
    // reads not yet started.
    fStop->store(true);
    fReadStop->Stop();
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
        // A path already being read needs nothing here, because Apply finds its rows by path, this
        // new one included.
        if (const auto It = fLooks.constFind(Path); It != fLooks.constEnd()) {
            Show(Item, *It);
        } else if (!fReading.contains(Path)) {
            fReading.insert(Path, true);
            Read(Path);
        }
    }
}

void TGifListEntries::Read(const QByteArray& Path) {
    fPool.start([this, Path, Stop = fStop, ReadStop = fReadStop] {
        if (Stop->load()) return;
        TGifLook Look;
        const auto Post = [this, Path, Stop](const TGifLook& Now) {
            if (!Stop->load()) QMetaObject::invokeMethod(this, [this, Path, Now] { Apply(Path, Now, false); }, Qt::QueuedConnection);
        };
        try {
            Look = LookOfGif(Path.toStdString(), *Stop, Post, ReadStop.get());
        } catch (const std::exception& E) {
            // Memory that cannot be had for one entry leaves it marked, not the window gone.
            Look = TGifLook();
            Look.Problem = epNotSplit;
            Look.Reason = E.what();
        }
        if (Stop->load()) return;
        // Posted from the same thread to the same object as the provisional look, so it arrives
        // after it and has the last word.
        QMetaObject::invokeMethod(this, [this, Path, Look] { Apply(Path, Look, true); }, Qt::QueuedConnection);
    });
}

void TGifListEntries::Show(QListWidgetItem* Item, const TGifLook& Look) const {
    const QString Path = Item->text();
    // The pixmap is made here, on the GUI thread; the worker hands over a QImage, which may be
    // built on any thread.
    QIcon Icon(QPixmap::fromImage(Look.Thumbnail));
    QString Tip = Path;
    if (Look.Problem != epNone) {
        Icon = QApplication::style()->standardIcon(Look.Problem == epDamaged ? QStyle::SP_MessageBoxWarning
                                                                                : QStyle::SP_MessageBoxCritical);
        Tip += QLatin1Char('\n') + TranslatedReason(Look.Reason);
    }
    Item->setData(Qt::DecorationRole, Icon);
    Item->setData(kProblemRole, int(Look.Problem));
    Item->setData(kReasonRole, QString::fromStdString(Look.Reason));
    Item->setData(kFrameCountRole, Look.FrameCount);
    Item->setToolTip(Tip);
}

void TGifListEntries::MarkFailed(QListWidgetItem* Item, const std::string& Reason) const {
    Item->setData(kRunFailureRole, QString::fromStdString(Reason));
    Item->setData(Qt::DecorationRole, QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical));
    Item->setToolTip(Item->text() + QLatin1Char('\n') + TranslatedReason(Reason));
}

void TGifListEntries::Apply(const QByteArray& Path, const TGifLook& Look, bool Final) {
    if (Final) {
        fReading.remove(Path);
        // Only a sound GIF's look is kept for the next time it is added: a missing or broken
        // file may have been put right by then.
        if (Look.Problem == epNone) fLooks.insert(Path, Look);
    }
    // The whole list is searched because rows may have moved, gone or been added twice while the
    // read ran.
    for (int Row = 0; Row < fList->count(); ++Row)
        if (QListWidgetItem* Item = fList->item(Row); Item->data(fPathRole).toByteArray() == Path) Show(Item, Look);
}
