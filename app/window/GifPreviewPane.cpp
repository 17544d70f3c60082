/*
 * Plays and steps through one GIF, composing frames on a single worker thread and caching them on
 * the GUI thread. ShowGif swaps in a new job and queues its opening; after that the slider, keys,
 * timer and finished composes all lead to Advance, which shows the wanted frame from the cache or
 * starts a compose. fComposing lets one compose be pending for the current job. Results return as
 * queued calls carrying their job, and those of a job that is no longer fJob change nothing on
 * show.
 */
#include "app/window/GifPreviewPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/GifPreview.h"
#include "app/window/FailureDialog.h"
#include "image/IEBitmap.h"

namespace {

// Frames kept for stepping back and forth: at most this many, and this much storage.
constexpr int kMaxCached = 12;
// Large frames meet this limit before the count: at 1920 × 1080 a frame takes 8,294,400 bytes, so
// eight fit in 67,108,864 and a ninth pushes out the oldest.
constexpr qint64 kMaxCachedBytes = qint64(64) << 20;
// Viewers play delays below 20 ms (0 included) at 100 ms; so does the preview.
constexpr int kShortestDelayMs = 20;
constexpr int kShortDelayPlayedMs = 100;
constexpr int kLargestZoom = 8;
constexpr int kCheckerSquare = 8;

// A delay of 10 is played as 100 and one of 20 stays 20; the frame line still shows the stored
// delay.
int PlayedDelay(int DelayMs) { return DelayMs < kShortestDelayMs ? kShortDelayPlayedMs : DelayMs; }

}  // namespace

QImage PreviewImageOf(const TIEBitmap& Bitmap) {
    TIEBitmap Rgb;
    const TIEBitmap* Source = &Bitmap;
    // Other formats are converted on a copy, since the argument stays untouched, and the loop
    // below then has one pixel layout to read.
    if (Bitmap.PixelFormat() != ie24RGB) {
        Rgb.Assign(Bitmap);
        Rgb.SetPixelFormat(ie24RGB);
        Source = &Rgb;
    }
    QImage Image(Source->Width(), Source->Height(), QImage::Format_ARGB32);
    // QImage is null for an empty size or when its memory cannot be had; there are no rows to
    // write then.
    if (Image.isNull()) return Image;
    const TIEBitmap* Alpha = Source->AlphaChannelOpt();
    // An alpha channel of another size is ignored and the frame drawn opaque: reading it with this
    // width and height could run past its rows.
    const bool UseAlpha = Alpha && Alpha->Width() == Source->Width() && Alpha->Height() == Source->Height();
    for (int Y = 0; Y < Source->Height(); ++Y) {
        const TRGB* Row = Source->ScanLineRGB(Y);
        const std::uint8_t* A = UseAlpha ? Alpha->ScanLine8(Y) : nullptr;
        auto* Out = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        for (int X = 0; X < Source->Width(); ++X) Out[X] = qRgba(Row[X].r, Row[X].g, Row[X].b, A ? A[X] : 255);
    }
    return Image;
}

/// The frame on a checkerboard, scaled to fit: whole-number zoom (sharp pixels) up to 8 when it
/// is small, smooth reduction when it is large.
class TPreviewCanvas : public QWidget {
public:
    explicit TPreviewCanvas(QWidget* Parent) : QWidget(Parent) {
        setObjectName(QStringLiteral("sPreviewCanvas"));
        setMinimumSize(32, 32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The tile holds two squares each way, grey on one diagonal, so that repeating it as a
        // brush gives the checkerboard.
        QPixmap Tile(2 * kCheckerSquare, 2 * kCheckerSquare);
        Tile.fill(Qt::white);
        QPainter P(&Tile);
        P.fillRect(0, 0, kCheckerSquare, kCheckerSquare, QColor(0xCC, 0xCC, 0xCC));
        P.fillRect(kCheckerSquare, kCheckerSquare, kCheckerSquare, kCheckerSquare, QColor(0xCC, 0xCC, 0xCC));
        fChecker = QBrush(Tile);
    }
    void SetImage(const QImage& Image) {
        fImage = Image;
        update();
    }
    /// Where the frame is drawn.
    QRect FrameRect() const {
        if (fImage.isNull()) return {};
        double Scale = std::min(double(width()) / fImage.width(), double(height()) / fImage.height());
        // Rounding down keeps every source pixel the same size: a 100 × 50 frame in a 350 × 400
        // canvas could grow 3.5 times, is drawn 3 times as large, 300 × 150, and starts at (25,
        // 125).
        if (Scale >= 1) Scale = std::floor(std::min(Scale, double(kLargestZoom)));
        // At least one pixel each way, or a 2000 × 1 frame reduced to a quarter would have height
        // 0 and not be painted.
        const QSize Size(std::max(1, int(fImage.width() * Scale)), std::max(1, int(fImage.height() * Scale)));
        return QRect(QPoint((width() - Size.width()) / 2, (height() - Size.height()) / 2), Size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect Target = FrameRect();
        if (Target.isEmpty()) return;
        QPainter P(this);
        // The pattern starts at the frame's corner, so it stays put against the frame when the
        // pane is resized.
        P.setBrushOrigin(Target.topLeft());
        P.fillRect(Target, fChecker);
        P.setRenderHint(QPainter::SmoothPixmapTransform, Target.width() < fImage.width());
        P.drawImage(Target, fImage);
    }

private:
    QImage fImage;
    QBrush fChecker;
};

/// One opened GIF: what its tasks share. The source is made and used on the pane's thread only.
struct TGifPreviewPane::TJob {
    explicit TJob(std::string P) : Path(std::move(P)) {}
    std::string Path;
    std::atomic<bool> Cancel{false};
    TStopToken Stop;  // stopped with Cancel: ends the opening's count and scan too
    std::unique_ptr<TGifPreview> Source;
    // Cancel makes an opening still waiting in the pool return at once; Stop reaches one that is
    // already running.
    void Drop() {
        Cancel = true;
        Stop.Stop();
    }
};

TGifPreviewPane::TGifPreviewPane(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("sPreviewPane"));
    setFocusPolicy(Qt::StrongFocus);
    // Tasks run in the order they were started, so a job's opening has finished, and its Source is
    // set, before its first compose begins.
    fPool.setMaxThreadCount(1);
    fPlayTimer = new QTimer(this);
    fPlayTimer->setObjectName(QStringLiteral("sPlayTimer"));
    // Each frame has its own delay, so Display starts the timer afresh for every frame it shows.
    fPlayTimer->setSingleShot(true);
    connect(fPlayTimer, &QTimer::timeout, this, &TGifPreviewPane::PlayNext);
    CreateControls();
    RetranslateUi();
}

TGifPreviewPane::~TGifPreviewPane() {
    // The tasks use this, so they are told to stop and then waited for before any member is
    // destroyed.
    if (fJob) fJob->Drop();
    if (fComposeCancel) *fComposeCancel = true;
    fPool.waitForDone();
}

void TGifPreviewPane::CreateControls() {
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(6, 6, 6, 6);
    Layout->setSpacing(4);
    const auto NewLabel = [this](const char* Name) {
        auto* Label = new QLabel(this);
        Label->setObjectName(QString::fromLatin1(Name));
        // File names reach these labels; as plain text, one that looks like markup is shown as it
        // is.
        Label->setTextFormat(Qt::PlainText);
        Label->setWordWrap(true);
        // The text's width is ignored by the layout, so a long reason wraps instead of widening
        // the pane.
        Label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return Label;
    };
    sReasonLabel = NewLabel("sPreviewReason");
    // Dark red on pale paper: readable over the skin's leather.
    sReasonLabel->setStyleSheet(
        QStringLiteral("color: #8a0000; background: #fff6ee; border: 1px solid #c89080; padding: 3px;"));
    sReasonLabel->setVisible(false);
    Layout->addWidget(sReasonLabel);
    sCanvas = new TPreviewCanvas(this);
    Layout->addWidget(sCanvas, 1);
    auto* Controls = new QHBoxLayout;
    sPlayButton = new QPushButton(this);
    sPlayButton->setObjectName(QStringLiteral("sPlayButton"));
    // The button never takes the focus, so after a click the arrow keys and Space still reach the
    // pane.
    sPlayButton->setFocusPolicy(Qt::NoFocus);
    connect(sPlayButton, &QPushButton::clicked, this, [this] { SetPlaying(!fPlaying); });
    Controls->addWidget(sPlayButton);
    sFrameSlider = new QSlider(Qt::Horizontal, this);
    sFrameSlider->setObjectName(QStringLiteral("sFrameSlider"));
    sFrameSlider->setRange(0, 0);
    // Setting the slider from code would come back through this connection, which is why the other
    // methods block its signals first.
    connect(sFrameSlider, &QSlider::valueChanged, this, &TGifPreviewPane::ShowFrame);
    Controls->addWidget(sFrameSlider, 1);
    Layout->addLayout(Controls);
    sInfoLabel = NewLabel("sPreviewInfo");
    Layout->addWidget(sInfoLabel);
    sFrameLabel = NewLabel("sPreviewFrame");
    Layout->addWidget(sFrameLabel);
}

void TGifPreviewPane::RetranslateUi() { ShowTexts(); }

void TGifPreviewPane::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QWidget::changeEvent(Event);
}

void TGifPreviewPane::showEvent(QShowEvent* Event) {
    // The arrow keys step the frames as soon as the page is on show.
    if (QWidget* Focus = QApplication::focusWidget(); Focus != this && !isAncestorOf(Focus)) setFocus();
    QWidget::showEvent(Event);
}

void TGifPreviewPane::hideEvent(QHideEvent* Event) {
    // Nobody watches: the animation stops rather than composing for nothing.
    SetPlaying(false);
    QWidget::hideEvent(Event);
}

QString TGifPreviewPane::ReasonText() const {
    if (fReason.empty()) return {};
    // The failure message's words, with the file name: the page has no room for a whole path.
    return FailureLine(TSplitFailure{fPath.substr(fPath.find_last_of('/') + 1), fReason});
}

void TGifPreviewPane::ShowTexts() {
    // Every text is worked out anew from the fields, so this can be called after any change of
    // state or language.
    sReasonLabel->setText(ReasonText());
    sReasonLabel->setVisible(!fReason.empty());
    // As wide as the wider of its captions: a change from Play to Pause moves nothing.
    const QFontMetrics Metrics(sPlayButton->font());
    const int Widest = std::max(Metrics.horizontalAdvance(tr("Play")), Metrics.horizontalAdvance(tr("Pause")));
    sPlayButton->setFixedWidth(Widest + 24);
    sPlayButton->setText(fPlaying ? tr("Pause") : tr("Play"));
    sPlayButton->setEnabled(fFrameCount > 1);
    sFrameSlider->setEnabled(fFrameCount > 1);
    // The order matters: a frame count of 0 means "nothing to show" only once a path is set and
    // its opening has reported.
    if (fPath.empty()) {
        sInfoLabel->setText(tr("Select a GIF in the list to see its frames as the split will write them."));
    } else if (!fOpened) {
        sInfoLabel->setText(tr("Reading the GIF…"));
    } else if (fFrameCount == 0) {
        sInfoLabel->setText(tr("No frame to show: nothing of this file can be split."));
    } else {
        const QString Loops = fLoopCount < 0    ? tr("plays once")
                              : fLoopCount == 0 ? tr("loops forever")
                                                : tr("loops %n time(s)", "", fLoopCount);
        sInfoLabel->setText(tr("Canvas %1 × %2 · %n frame(s)", "", fFrameCount).arg(fCanvasWidth).arg(fCanvasHeight) +
                            QStringLiteral(" · ") + Loops);
    }
    QString Frame;
    // With 12 frames and a start number of 5, index 2 reads "Frame 2 (0–11)" and is given the file
    // name for number 7.
    if (fShownIndex >= 0) {
        // Numbered as the split numbers the files: frame 0 is the first.
        Frame = tr("Frame %1 (0–%2) · file %3 · delay %4 ms")
                    .arg(fShownIndex)
                    .arg(fFrameCount - 1)
                    .arg(QString::fromStdString(fFrameNames.NameOf(fStartNumber + fShownIndex)))
                    .arg(fDelays.value(fShownIndex));
        if (fRemoveBlack) Frame += QStringLiteral(" · ") + tr("black background removed");
    }
    sFrameLabel->setText(Frame);
}

void TGifPreviewPane::SetFrameNames(const TFrameNameTemplate& Names, std::int64_t StartNumber) {
    fFrameNames = Names;
    fStartNumber = StartNumber;
    ShowTexts();
}

void TGifPreviewPane::ShowGif(const std::string& Path) {
    if (fJob) fJob->Drop();
    if (fComposeCancel) *fComposeCancel = true;
    // Tasks of the old job hold it by their own pointers, so it and its source live until the last
    // of them is done.
    fJob.reset();
    fPath = Path;
    fOpened = false;
    fFrameCount = 0;
    fDelays.clear();
    fReason.clear();
    fCache.clear();
    // The cancelled compose may still be running, but it no longer counts: the new GIF's work
    // simply queues behind it.
    fComposing = -1;
    fWanted = 0;
    fShownIndex = -1;
    fShownImage = QImage();
    sCanvas->SetImage(QImage());
    SetPlaying(false);
    {
        const QSignalBlocker Blocker(sFrameSlider);
        sFrameSlider->setRange(0, 0);
    }
    ShowTexts();
    if (Path.empty()) return;
    fJob = std::make_shared<TJob>(Path);
    fPool.start([this, Job = fJob] {
        // Moving quickly through the list leaves openings waiting in the pool; those already
        // dropped end here without touching the file.
        if (Job->Cancel.load()) return;
        Job->Source = std::make_unique<TGifPreview>(Job->Path, &Job->Stop);
        const TGifPreview& S = *Job->Source;
        QList<int> Delays;
        // The delays are copied out along with the other figures, so the GUI thread never has to
        // ask the source, which belongs to the worker.
        for (int I = 0; I < S.FrameCount(); ++I) Delays << S.DelayMs(I);
        QMetaObject::invokeMethod(
            this,
            [this, Job, Count = S.FrameCount(), W = S.CanvasWidth(), H = S.CanvasHeight(), Loops = S.LoopCount(), Delays,
             Reason = S.Reason()] { Opened(Job, Count, W, H, Loops, Delays, Reason); },
            Qt::QueuedConnection);
    });
}

void TGifPreviewPane::Opened(const std::shared_ptr<TJob>& Job, int FrameCount, int Width, int Height, int LoopCount,
                             const QList<int>& Delays, const std::string& Reason) {
    // Jobs are compared, not paths: the same GIF shown again has a new job, and a late answer for
    // the old one must not count.
    if (Job != fJob) return;
    fOpened = true;
    fFrameCount = FrameCount;
    fCanvasWidth = Width;
    fCanvasHeight = Height;
    fLoopCount = LoopCount;
    fDelays = Delays;
    fReason = Reason;
    {
        const QSignalBlocker Blocker(sFrameSlider);
        sFrameSlider->setRange(0, std::max(0, FrameCount - 1));
        sFrameSlider->setValue(fWanted);
    }
    ShowTexts();
    Advance();
}

void TGifPreviewPane::SetRemoveBlackBackground(bool Value) {
    if (Value == fRemoveBlack) return;
    fRemoveBlack = Value;
    // Cached frames carry the setting they were made with, so switching back can reuse them. If a
    // compose with the old setting is running, it finishes first and Composed then asks for the
    // right one.
    Advance();
}

void TGifPreviewPane::ShowFrame(int Index) {
    // With no frames the upper bound is held at 0 rather than -1, as clamp needs bounds in order.
    fWanted = std::clamp(Index, 0, std::max(0, fFrameCount - 1));
    // A compose goes forward from the frame before it: one beyond the wanted frame is of no use
    // on the way there. One before it is, and goes on.
    if (fComposing > fWanted) *fComposeCancel = true;
    // Keys and the play timer arrive here without the slider having moved, so it is brought into
    // line.
    if (sFrameSlider->value() != fWanted) {
        const QSignalBlocker Blocker(sFrameSlider);
        sFrameSlider->setValue(fWanted);
    }
    Advance();
}

void TGifPreviewPane::SetPlaying(bool Value) {
    // Fewer than two frames cannot play. When no frame is on show yet, the timer is left to
    // Display, which starts it with the first one.
    fPlaying = Value && fFrameCount > 1;
    if (!fPlaying) fPlayTimer->stop();
    else if (fShownIndex >= 0) fPlayTimer->start(PlayedDelay(fDelays.value(fShownIndex)));
    sPlayButton->setText(fPlaying ? tr("Pause") : tr("Play"));
    if (fPlaying) Advance();
}

void TGifPreviewPane::PlayNext() {
    // After the last frame NextIndex wraps to 0. If the next frame is not ready, the timer stays
    // idle until Display shows it, so a slow compose stretches playback and skips nothing.
    if (fPlaying) ShowFrame(NextIndex());
}

void TGifPreviewPane::Advance() {
    if (!fOpened || fFrameCount <= 0) return;
    if (const QImage* Image = Cached(fWanted, fRemoveBlack)) {
        // The image keys tell apart two versions of the same frame, with and without the black
        // background. An image already on show is not displayed again, which would restart its
        // delay and repeat FrameShown.
        if (fShownIndex != fWanted || fShownImage.cacheKey() != Image->cacheKey()) Display(fWanted, *Image);
    } else {
        // While another compose is running nothing is started; its end leads back here, and the
        // frame wanted by then is taken up.
        if (fComposing < 0) Compose(fWanted);
        return;
    }
    // Playing: the next frame is composed while this one is on show.
    if (fPlaying && fComposing < 0 && !Cached(NextIndex(), fRemoveBlack)) Compose(NextIndex());
}

void TGifPreviewPane::Compose(int Index) {
    fComposing = Index;
    // Each compose has a flag of its own, so stopping an earlier one cannot stop a later one.
    fComposeCancel = std::make_shared<std::atomic<bool>>(false);
    fPool.start([this, Job = fJob, Index, RemoveBlack = fRemoveBlack, Cancel = fComposeCancel] {
        TIEBitmap Frame;
        TPreviewResult Result = prCancelled;
        // Work cancelled while it waited is skipped, as is a job whose opening was dropped and
        // left no source.
        if (!Cancel->load() && Job->Source) Result = Job->Source->ComposeFrame(Index, RemoveBlack, Frame, *Cancel);
        const QImage Image = Result == prComposed || Result == prDamaged ? PreviewImageOf(Frame) : QImage();
        QMetaObject::invokeMethod(
            this,
            [this, Job, Index, RemoveBlack, Image, Reason = Job->Source ? Job->Source->Reason() : std::string(),
             Cancelled = Result == prCancelled] {
                // Counted before the job is compared, so that composes ended by a change of GIF
                // are included.
                fCancelledComposes += Cancelled ? 1 : 0;
                if (Job != fJob) return;
                Composed(Index, RemoveBlack, Image, Reason, Cancelled);
            },
            Qt::QueuedConnection);
    });
}

void TGifPreviewPane::Composed(int Index, bool RemoveBlack, const QImage& Image, const std::string& Reason,
                               bool Cancelled) {
    // Cleared before Advance is called, which would otherwise take this compose as still running
    // and start nothing.
    fComposing = -1;
    // A cancelled compose leaves no cache entry, so the frame can still be asked for later.
    if (Cancelled) {
        Advance();
        return;
    }
    // Damage may come to light only while composing; an empty reason never wipes out one already
    // known.
    if (!Reason.empty() && Reason != fReason) {
        fReason = Reason;
        ShowTexts();
    }
    // A frame that cannot be made is kept as a null image, so that it is not asked for again.
    Keep(Index, RemoveBlack, Image);
    Advance();
}

void TGifPreviewPane::Display(int Index, const QImage& Image) {
    fShownIndex = Index;
    fShownImage = Image;
    sCanvas->SetImage(Image);
    ShowTexts();
    // The delay runs from the moment the frame is shown, so the time spent composing is not taken
    // off it.
    if (fPlaying) fPlayTimer->start(PlayedDelay(fDelays.value(Index)));
    // Sent last, when the index, image and texts already agree with the frame being announced.
    emit FrameShown(QByteArray::fromStdString(fPath), Index);
}

const QImage* TGifPreviewPane::Cached(int Index, bool RemoveBlack) {
    for (qsizetype I = 0; I < fCache.size(); ++I) {
        if (fCache[I].Index != Index || fCache[I].RemoveBlack != RemoveBlack) continue;
        // The move changes positions, which is harmless as the loop ends here. The pointer
        // returned holds only until the cache next changes.
        fCache.move(I, fCache.size() - 1);  // the most recently used stays longest
        return &fCache.back().Image;
    }
    return nullptr;
}

void TGifPreviewPane::Keep(int Index, bool RemoveBlack, const QImage& Image) {
    // The new image goes in last and the oldest leave from the front. The last one left always
    // stays, even above the byte limit: without it Advance would miss the wanted frame and compose
    // it again without end.
    fCache.append(TCached{Index, RemoveBlack, Image});
    const auto Bytes = [this] {
        qint64 Sum = 0;
        for (const TCached& C : fCache) Sum += C.Image.sizeInBytes();
        return Sum;
    };
    while (fCache.size() > 1 && (fCache.size() > kMaxCached || Bytes() > kMaxCachedBytes)) fCache.removeFirst();
}

void TGifPreviewPane::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
    // Steps count from the wanted frame, not the shown one, so quick presses add up while
    // composing lags; ShowFrame clamps at both ends.
    case Qt::Key_Left: ShowFrame(fWanted - 1); break;
    case Qt::Key_Right: ShowFrame(fWanted + 1); break;
    case Qt::Key_Home: ShowFrame(0); break;
    case Qt::Key_End: ShowFrame(fFrameCount - 1); break;
    case Qt::Key_Space: SetPlaying(!fPlaying); break;
    // Keys not used here go to the base class, and the return leaves the event's acceptance to it.
    default: QWidget::keyPressEvent(Event); return;
    }
    Event->accept();
}
