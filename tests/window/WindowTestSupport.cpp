/*
 * Supports window tests by writing input files, sending drag and drop events, listing output
 * folders, redirecting settings and checking the language of displayed text. A drop is built in
 * steps: paths become URIs, the URIs become MIME data, and the sender takes over that data and
 * deletes it. The texts collected from a widget tree can go straight to the language check, which
 * hands back the first offender or a null string.
 */
#include "window/WindowTestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <algorithm>
#include <fstream>
#include <memory>

#include "support/GifBuilder.h"

// Pixels is called with frame, column and row for each pixel and returns an index into one
// 256-colour table shared by the frames. Each frame covers the whole canvas.
void WriteGif(const std::string& Path, int Width, int Height, int Frames, const TGifPixels& Pixels,
              const std::function<std::uint32_t(int Index)>& Palette) {
    GifPalette Colours;
    for (int I = 0; I < 256; ++I) {
        // An empty Palette selects a ramp in which red equals the index, so all 256 colours
        // differ. Index 100 gives red 100, green 155 and blue 700 & 0xFF = 188.
        const std::uint32_t C = Palette ? Palette(I) : static_cast<std::uint32_t>((I << 16) | ((255 - I) << 8) | ((I * 7) & 0xFF));
        Colours.push_back(CreateRGB(std::uint8_t(C >> 16), std::uint8_t(C >> 8), std::uint8_t(C)));
    }
    GifBuilder Gif;
    Gif.Screen(Width, Height, Colours);
    std::vector<std::uint8_t> Indices(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
    for (int F = 0; F < Frames; ++F) {
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Width; ++X) Indices[static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(X)] = Pixels(F, X, Y);
        Gif.Gce(1, -1, 2).Image(0, 0, Width, Height, Indices, {}, false, 8);
    }
    const std::vector<std::uint8_t>& Bytes = Gif.Trailer().Bytes();
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

void WriteFile(const std::string& Path, const QByteArray& Data) {
    std::ofstream(Path, std::ios::binary).write(Data.constData(), Data.size());
}

QByteArray FileUri(const std::string& NativePath) {
    return "file://" + QByteArray::fromStdString(NativePath).toPercentEncoding("/");
}

QMimeData* UriListDrop(const QList<QByteArray>& Uris) {
    auto* Data = new QMimeData;
    QByteArray List;
    for (const QByteArray& Uri : Uris) List += Uri + "\r\n";
    Data->setData(QStringLiteral("text/uri-list"), List);
    return Data;
}

// Takes ownership of Data, which is gone on return whether or not the drop was accepted. The
// result tells only whether the drag was accepted on entry.
bool DropOnto(QWidget& Target, QMimeData* Data) {
    std::unique_ptr<QMimeData> Owned(Data);
    const QPointF At = QRectF(Target.rect()).center();
    QDragEnterEvent Enter(At.toPoint(), Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Enter);
    // As with a real drag, a widget that refuses the enter event never gets the drop.
    if (!Enter.isAccepted()) return false;
    QDropEvent Drop(At, Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Drop);
    return true;
}

// A folder that can't be opened yields an empty list. Names are sorted because directory order is
// unspecified; the order is by character, so "10.png" precedes "2.png".
std::vector<std::string> EntriesOf(const std::filesystem::path& Folder) {
    std::vector<std::string> Names;
    std::error_code Ec;
    for (auto It = std::filesystem::directory_iterator(Folder, Ec); !Ec && It != std::filesystem::directory_iterator();
         It.increment(Ec))
        if (It->path().filename() != ".gifsplit") Names.push_back(It->path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Call this before creating any QSettings, since setPath doesn't affect existing objects. The
// static folder lasts until the program exits.
void IsolateSettings() {
    static TTempDir Folder;
    // The window's options (ini) and what Qt's own file dialog remembers (native format).
    for (const QSettings::Format Format : {QSettings::IniFormat, QSettings::NativeFormat})
        QSettings::setPath(Format, QSettings::UserScope, QString::fromStdString(Folder.Path().string()));
}

QStringList VisibleTexts(QWidget& Widget) {
    QStringList Texts = {Widget.windowTitle(), Widget.toolTip()};
    QList<QWidget*> All = Widget.findChildren<QWidget*>();
    All.prepend(&Widget);
    for (QWidget* W : All) {
        // isVisibleTo ignores whether the top widget itself is shown, so this works on an unshown
        // window too.
        if (W != &Widget && !W->isVisibleTo(&Widget)) continue;
        Texts << W->toolTip();
        if (auto* Tabs = qobject_cast<QTabWidget*>(W))
            for (int I = 0; I < Tabs->count(); ++I) Texts << Tabs->tabText(I);
        if (auto* Box = qobject_cast<QGroupBox*>(W)) Texts << Box->title();
        if (auto* Button = qobject_cast<QAbstractButton*>(W)) Texts << Button->text();
        // Markup is stripped so that tag names don't count as words.
        if (auto* Label = qobject_cast<QLabel*>(W))
            Texts << (Label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(Label->text()).toPlainText() : Label->text());
        if (auto* Bar = qobject_cast<QProgressBar*>(W)) Texts << Bar->text();
        if (auto* Combo = qobject_cast<QComboBox*>(W))
            for (int I = 0; I < Combo->count(); ++I) Texts << Combo->itemText(I);
        if (auto* Edit = qobject_cast<QPlainTextEdit*>(W)) Texts << Edit->toPlainText().split('\n');
        for (QAction* A : W->actions()) Texts << A->text() << A->toolTip();
    }
    Texts.removeAll(QString());
    return Texts;
}

QString WrongLanguage(const QStringList& Texts, bool Chinese, const QString& Skip) {
    static const QRegularExpression Word(QStringLiteral("[A-Za-z]{2,}"));
    static const QRegularExpression Han(QStringLiteral("\\p{Han}"));
    // What no language translates: web addresses, file names, printf fields.
    static const QRegularExpression Literal(QStringLiteral("https?://\\S*|[\\w%]*\\.(png|json|gif)\\b|%[0-9N]*d"));
    for (QString Text : Texts) {
        // Without the guard, an empty Skip would leave the pattern \S* and erase every text.
        if (!Skip.isEmpty()) Text.replace(QRegularExpression(QRegularExpression::escape(Skip) + QStringLiteral("\\S*")), QString());
        Text.replace(Literal, QString());
        if (!Chinese) {
            if (Text.contains(Han)) return Text;
            continue;
        }
        for (auto It = Word.globalMatch(Text); It.hasNext();) {
            const QString W = It.next().captured();
            // The comparison is case-sensitive: "PNG" passes, "Png" is reported. Single letters
            // never match Word.
            if (W != QLatin1String("GIF") && W != QLatin1String("PNG") && W != QLatin1String("MiB") &&
                W != QLatin1String("gifsplit") && W != QLatin1String("MIT") && W != QLatin1String("Ctrl") &&
                W != QLatin1String("Shift"))
                return Text;
        }
    }
    return {};
}
