#pragma once
// The preview page: the selected GIF's frames as the split will write them, on a checkerboard,
// played at the GIF's delays or stepped with the slider and the arrow keys. Frames are composed
// on demand on a thread of the pane's own, a few kept for stepping back and forth.
#include <QImage>
#include <QList>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>

#include "app/OutputNames.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class TIEBitmap;
class TPreviewCanvas;

/// Bitmap's pixels as the PNG the split writes shows them: straight (not premultiplied) ARGB,
/// opaque where the bitmap has no alpha channel.
QImage PreviewImageOf(const TIEBitmap& Bitmap);

class TGifPreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit TGifPreviewPane(QWidget* Parent = nullptr);
    ~TGifPreviewPane() override;

    /// Previews the GIF at Path (native bytes); "" shows nothing. Whatever the pane was composing
    /// for the GIF before is cancelled.
    void ShowGif(const std::string& Path);
    const std::string& GifPath() const { return fPath; }
    /// Whether the frames are shown after the black background removal.
    void SetRemoveBlackBackground(bool Value);
    /// Asks for frame Index (clamped); it is shown once composed.
    void ShowFrame(int Index);
    /// The frames of the GIF (0 until it has been opened, or when it gives none).
    int FrameCount() const { return fFrameCount; }
    /// The index of the frame on show, -1 when none is.
    int ShownIndex() const { return fShownIndex; }
    /// The frame on show, as composed (a null image when none is).
    const QImage& ShownImage() const { return fShownImage; }
    /// Why the split would fail on the GIF, as its failure message says it with the GIF's file
    /// name, shown above the frames that can be read ("" when nothing is wrong).
    QString ReasonText() const;
    bool Playing() const { return fPlaying; }
    void SetPlaying(bool Value);
    /// The names the split gives the frame files: the frame line names the shown frame's file.
    void SetFrameNames(const TFrameNameTemplate& Names, std::int64_t StartNumber);
    /// Composes that were stopped: by a change of GIF, or by a step back past them.
    int CancelledComposes() const { return fCancelledComposes; }

signals:
    /// A frame of the GIF at Path is on show.
    void FrameShown(const QByteArray& Path, int Index);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    struct TJob;
    struct TCached {
        int Index;
        bool RemoveBlack;
        QImage Image;
    };

    void CreateControls();
    void RetranslateUi();
    void Opened(const std::shared_ptr<TJob>& Job, int FrameCount, int Width, int Height, int LoopCount,
                const QList<int>& Delays, const std::string& Reason);
    void Compose(int Index);
    void Composed(int Index, bool RemoveBlack, const QImage& Image, const std::string& Reason, bool Cancelled);
    /// Shows the wanted frame when it is at hand, else composes it; then readies the next frame
    /// while playing.
    void Advance();
    void Display(int Index, const QImage& Image);
    const QImage* Cached(int Index, bool RemoveBlack);
    void Keep(int Index, bool RemoveBlack, const QImage& Image);
    int NextIndex() const { return fFrameCount > 0 ? (fShownIndex + 1) % fFrameCount : 0; }
    void PlayNext();
    void ShowTexts();

    TPreviewCanvas* sCanvas = nullptr;
    QLabel* sReasonLabel = nullptr;
    QLabel* sInfoLabel = nullptr;
    QLabel* sFrameLabel = nullptr;
    QPushButton* sPlayButton = nullptr;
    QSlider* sFrameSlider = nullptr;
    QTimer* fPlayTimer = nullptr;

    QThreadPool fPool;  // one thread: a GIF's source is used by one thread at a time
    std::shared_ptr<TJob> fJob;
    std::string fPath;
    bool fRemoveBlack = false;
    bool fOpened = false;
    int fFrameCount = 0;
    int fCanvasWidth = 0;
    int fCanvasHeight = 0;
    int fLoopCount = -1;
    QList<int> fDelays;
    std::string fReason;
    int fWanted = 0;
    int fComposing = -1;  // the frame being composed for the current GIF, -1 when none is
    std::shared_ptr<std::atomic<bool>> fComposeCancel;  // stops that compose
    int fShownIndex = -1;
    QImage fShownImage;
    bool fPlaying = false;
    int fCancelledComposes = 0;
    QList<TCached> fCache;  // oldest first
    TFrameNameTemplate fFrameNames;
    std::int64_t fStartNumber = 0;
};
