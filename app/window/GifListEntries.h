#pragma once
// The queue's entries as the user reads them: the GIF's file name with a small picture of its
// first frame and its frame count once known, or, for an entry that cannot be split as it
// stands (a missing path, a file that is not a GIF, a damaged GIF), a mark with the reason.
// The entries keep their full paths as their text.
#include <QHash>
#include <QImage>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/StopToken.h"

class QListWidget;

/// Role of an entry's frame count (an int; absent until known, 0 for a GIF that gives none).
constexpr int kFrameCountRole = Qt::UserRole + 10;
/// Role of an entry's problem (a TEntryProblem as int; absent until the entry has been read).
constexpr int kProblemRole = Qt::UserRole + 11;
/// Role of the reason behind the problem, in the split's words (a QString; empty when none).
constexpr int kReasonRole = Qt::UserRole + 12;

/// Role of the reason the last run could not split the entry (a QString, in the split's words;
/// absent when it did not fail).
constexpr int kRunFailureRole = Qt::UserRole + 13;

/// What reading an entry found.
enum TEntryProblem : int {
    epNone = 0,      ///< a GIF the split can write whole
    epDamaged = 1,   ///< a GIF whose data is damaged: the frames that can be read are written
    epNotSplit = 2,  ///< nothing can be written: missing, not a GIF, unreadable, no frame
};

/// What the list shows of one GIF: read on a thread of its own, with Stop looked at between frames.
struct TGifLook {
    QImage Thumbnail;
    int FrameCount = 0;
    TEntryProblem Problem = epNone;
    std::string Reason;  ///< the split's words for the problem ("" when none)
};
/// Reads Path as the list does for its entries: frame count, first frame shrunk, problem. First
/// is told the look once the first frame is read; every frame is then read as the split reads
/// them, for damage further on. Keeps none of the GIF's comments (its memory does not grow with
/// them).
/// OpenStop (null: the process's) ends the reads too, the count and scan of the opening among them.
TGifLook LookOfGif(const std::string& Path, const std::atomic<bool>& Stop,
                   const std::function<void(const TGifLook&)>& First = {}, const TStopToken* OpenStop = nullptr);

/// The caption an entry shows: its base name, with the frame count once known, or what is wrong
/// with it.
QString GifEntryCaption(const QModelIndex& Index);

class TGifListEntries : public QStyledItemDelegate {
    Q_OBJECT
public:
    /// Draws List's entries; PathRole holds each entry's native path bytes. Every entry added to
    /// List gets its thumbnail and frame count (or its mark) from a thread of this object's own.
    TGifListEntries(QListWidget* List, int PathRole);
    ~TGifListEntries() override;
    /// Marks Item as failed by the last run, with Reason (the split's words), until it is split.
    void MarkFailed(class QListWidgetItem* Item, const std::string& Reason) const;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;

private:
    void RowsAdded(int First, int Last);
    void Read(const QByteArray& Path);
    /// Shows Look on the entries of Path; Final once every frame was read.
    void Apply(const QByteArray& Path, const TGifLook& Look, bool Final);
    /// Decorates Item with what Look found.
    void Show(class QListWidgetItem* Item, const TGifLook& Look) const;

    QListWidget* fList;
    int fPathRole;
    QHash<QByteArray, TGifLook> fLooks;  // by path, once read
    QHash<QByteArray, bool> fReading;
    QThreadPool fPool;
    std::shared_ptr<std::atomic<bool>> fStop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TStopToken> fReadStop = std::make_shared<TStopToken>();  // stopped with fStop
};
