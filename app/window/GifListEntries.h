#pragma once
// The queue's entries as the user reads them: the GIF's file name with a small picture of its
// first frame and its frame count once known. The entries keep their full paths as their text.
#include <QHash>
#include <QImage>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <atomic>
#include <memory>

class QListWidget;

/// Role of an entry's frame count (an int; absent until known, 0 for a GIF that gives none).
constexpr int kFrameCountRole = Qt::UserRole + 10;

/// The caption an entry shows: its base name, with the frame count once known.
QString GifEntryCaption(const QModelIndex& Index);

class TGifListEntries : public QStyledItemDelegate {
    Q_OBJECT
public:
    /// Draws List's entries; PathRole holds each entry's native path bytes. Every entry added to
    /// List gets its thumbnail and frame count from a thread of this object's own.
    TGifListEntries(QListWidget* List, int PathRole);
    ~TGifListEntries() override;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;

private:
    struct TLook {
        QImage Thumbnail;
        int FrameCount = 0;
    };
    void RowsAdded(int First, int Last);
    void Read(const QByteArray& Path);
    void Apply(const QByteArray& Path, const TLook& Look);

    QListWidget* fList;
    int fPathRole;
    QHash<QByteArray, TLook> fLooks;  // by path, once read
    QHash<QByteArray, bool> fReading;
    QThreadPool fPool;
    std::shared_ptr<std::atomic<bool>> fStop = std::make_shared<std::atomic<bool>>(false);
};
