// A drag source for the end-to-end test: another program that drags files onto the window as a
// file manager does (a QDrag carrying file URLs), driven by xdotool under a virtual X server.
//   gifsplit_drag_source --make-gif PATH FRAMES   writes a small animated GIF and exits
//   gifsplit_drag_source X Y PATH...              shows a window at X, Y; a press and a move on
//                                                 it start the drag of the paths
// After the drop it says "dropped: ACTION" on standard output and stays alive a moment, so that
// the target can still read the data it was handed.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "window/WindowTestSupport.h"

namespace {

class TDragSource : public QLabel {
public:
    explicit TDragSource(QList<QUrl> Urls) : QLabel(QStringLiteral("drag me")), fUrls(std::move(Urls)) {
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("background: #3060c0; color: white; font-size: 20px;"));
        resize(200, 120);
    }

protected:
    void mousePressEvent(QMouseEvent* Event) override { fPressAt = Event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* Event) override {
        if (fDragging || !(Event->buttons() & Qt::LeftButton)) return;
        if ((Event->position().toPoint() - fPressAt).manhattanLength() < QApplication::startDragDistance()) return;
        fDragging = true;
        auto* Drag = new QDrag(this);
        auto* Data = new QMimeData;
        Data->setUrls(fUrls);
        Drag->setMimeData(Data);
        const Qt::DropAction Done = Drag->exec(Qt::CopyAction);
        std::printf("dropped: %d\n", int(Done));
        std::fflush(stdout);
        QTimer::singleShot(3000, qApp, [Done] { QCoreApplication::exit(Done == Qt::CopyAction ? 0 : 1); });
    }

private:
    QList<QUrl> fUrls;
    QPoint fPressAt;
    bool fDragging = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make-gif") {
        WriteGif(argv[2], 24, 16, std::atoi(argv[3]), [](int F, int X, int Y) { return std::uint8_t((F * 40 + X * 3 + Y) % 256); });
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s X Y PATH... | --make-gif PATH FRAMES\n", argv[0]);
        return 2;
    }
    QApplication App(argc, argv);
    QList<QUrl> Urls;
    for (int I = 3; I < argc; ++I) Urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[I]));
    TDragSource Source(Urls);
    Source.move(std::atoi(argv[1]), std::atoi(argv[2]));
    Source.show();
    // Gives up after a minute when no drag came.
    QTimer::singleShot(60000, &App, [] { QCoreApplication::exit(3); });
    return QApplication::exec();
}
