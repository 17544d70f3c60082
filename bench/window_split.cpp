// Times one split run through the window's own job: the GIFs given are dropped onto the real
// window (off screen), the split button is pressed, and the run is timed until the button comes
// back. Usage: window_split GIF...   (prints the wall seconds)
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <cstdio>

#include "app/window/Form1.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"

int main(int argc, char** argv) {
    IEKeepFreedMemoryForReuse();  // as the window does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    IEInitialize_imageio();
    TForm1 Form;
    Form.show();
    QList<QUrl> Urls;
    for (int i = 1; i < argc; ++i) Urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    auto* Data = new QMimeData;
    Data->setUrls(Urls);
    QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Enter);
    QDropEvent Drop(QPointF(10, 10), Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Drop);
    delete Data;
    auto* Button = Form.findChild<QPushButton*>("sButton1");
    auto* List = Form.findChild<QListWidget*>("GIFLIST");
    if (!Button || !List || List->count() == 0) {
        std::fprintf(stderr, "window_split: nothing was queued\n");
        return 1;
    }
    QElapsedTimer T;
    T.start();
    Button->click();
    while (!Button->isEnabled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%.3f\n", double(T.nsecsElapsed()) / 1e9);
    return 0;
}
