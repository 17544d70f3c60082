#include "app/window/DropGlue.h"

#include <QByteArray>
#include <QMimeData>

namespace {

const QString kUriListFormat = QStringLiteral("text/uri-list");

bool IsLocalHost(const QByteArray& Host) { return Host.isEmpty() || Host.compare("localhost", Qt::CaseInsensitive) == 0; }

/// One line of a URI list: the percent-decoded path of a file URI on this machine, or empty.
QByteArray LocalPathOfUri(QByteArray Uri) {
    if (!Uri.left(5).toLower().startsWith("file:")) return {};
    Uri.remove(0, 5);
    // A '?' or '#' that is not percent-encoded ends the path (query, fragment).
    for (qsizetype I = 0; I < Uri.size(); ++I) {
        if (Uri[I] == '?' || Uri[I] == '#') {
            Uri.truncate(I);
            break;
        }
    }
    if (Uri.startsWith("//")) {
        const qsizetype Slash = Uri.indexOf('/', 2);
        if (Slash < 0 || !IsLocalHost(Uri.mid(2, Slash - 2))) return {};
        Uri.remove(0, Slash);
    }
    if (!Uri.startsWith('/')) return {};
    return QByteArray::fromPercentEncoding(Uri);
}

}  // namespace

std::vector<std::string> NativePathsOf(const QMimeData& Data) {
    std::vector<std::string> Paths;
    // RFC 2483: CRLF-separated URIs, lines starting with '#' are comments.
    for (QByteArray Line : Data.data(kUriListFormat).split('\n')) {
        Line = Line.trimmed();
        if (Line.isEmpty() || Line.startsWith('#')) continue;
        const QByteArray Path = LocalPathOfUri(Line);
        if (!Path.isEmpty()) Paths.push_back(Path.toStdString());
    }
    return Paths;
}
