#pragma once
// Fixtures for the window's tests: tiny GIF files, drops onto a widget, a temporary folder.
#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

/// One GIF frame covering the whole logical screen: a palette index per pixel.
using TGifPixels = std::function<std::uint8_t(int Frame, int X, int Y)>;

/// Writes a GIF89a of Frames full-screen frames, each kept under the next, with a 256-entry
/// global palette: index i is the colour Palette(i), 0x00RRGGBB (a spread of colours by default).
void WriteGif(const std::string& Path, int Width, int Height, int Frames, const TGifPixels& Pixels,
              const std::function<std::uint32_t(int Index)>& Palette = {});

/// Writes Data to Path as it stands.
void WriteFile(const std::string& Path, const QByteArray& Data);

/// A drop carrying these URI-list lines (already encoded) as its "text/uri-list" data.
QMimeData* UriListDrop(const QList<QByteArray>& Uris);
/// The encoded file URI of a native path: every byte outside the unreserved set percent-encoded.
QByteArray FileUri(const std::string& NativePath);

/// Delivers a drag-enter and a drop of Data at the centre of Target, as the window system would;
/// returns whether the drag-enter was accepted. Takes ownership of Data.
bool DropOnto(QWidget& Target, QMimeData* Data);

/// Calls After each time the window has carried out one of the worker's hand-overs, while the
/// worker still waits for it, and each time the window has shown the run's progress (its timer,
/// ten times a second): what a test reads there is the window as the user sees it between two
/// of its updates, however fast the run goes and however seldom the test's own loop looks.
class THandOverWatch : public QObject {
public:
    explicit THandOverWatch(std::function<void()> After) : fAfter(std::move(After)) {}
    /// Watches Form's hand-overs and its progress timer.
    void Install(QObject& Form) {
        Form.installEventFilter(this);
        if (QObject* Timer = Form.findChild<QObject*>(QStringLiteral("ProgressTimer"))) Timer->installEventFilter(this);
    }
    void Remove(QObject& Form) {
        Form.removeEventFilter(this);
        if (QObject* Timer = Form.findChild<QObject*>(QStringLiteral("ProgressTimer"))) Timer->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::MetaCall && Event->type() != QEvent::Timer) return false;
        Watched->event(Event);
        fAfter();
        return true;
    }

private:
    std::function<void()> fAfter;
};

/// Names of the entries directly in Folder (files and folders) other than its record, sorted.
std::vector<std::string> EntriesOf(const std::filesystem::path& Folder);

/// Points QSettings (the window's remembered options) at a fresh folder that lives as long as
/// the test program, so that no test reads or writes the user's settings.
void IsolateSettings();

/// Every text that Widget and its visible children show: titles, captions, tab texts, labels,
/// editor contents, progress texts, the choices of drop-down lists, tooltips and the texts of the
/// actions they carry.
QStringList VisibleTexts(QWidget& Widget);

/// The first text of Texts that is not wholly in the language asked for, or empty. Chinese: no
/// English word (a run of two or more Latin letters other than "GIF", "PNG", "MiB" and the key names "Ctrl" and "Shift"); English:
/// no Chinese character. Parts of a text that name a path under Skip are passed over.
QString WrongLanguage(const QStringList& Texts, bool Chinese, const QString& Skip = QString());
