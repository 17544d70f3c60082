// Times the window's preview on one GIF and shows what it keeps in memory: the GIF is queued on
// the real window (off screen) and selected; then every frame is stepped to in order, then the
// frames are visited backwards (each a fresh composition from frame 0). Prints the seconds until
// frame 0 is on show, the mean milliseconds per frame both ways, and the peak memory above the
// window at rest against its budget: the preview's cache (64 MiB) and four canvases, whatever
// the frame count. Usage: window_preview GIF
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <cstdio>
#include <sys/resource.h>

#include "app/window/Form1.h"
#include "app/window/GifPreviewPane.h"
#include "io/ImageIO.h"

namespace {

long PeakKiB() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

// Turns the event loop until the pane shows Index; false after a minute.
bool WaitFor(TGifPreviewPane& Pane, int Index) {
    QElapsedTimer T;
    T.start();
    while (Pane.ShownIndex() != Index && T.elapsed() < 60000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return Pane.ShownIndex() == Index;
}

double MeanMsPerFrame(TGifPreviewPane& Pane, int From, int To) {
    const int Step = From <= To ? 1 : -1;
    QElapsedTimer T;
    T.start();
    for (int J = From;; J += Step) {
        Pane.ShowFrame(J);
        if (!WaitFor(Pane, J)) return -1;
        if (J == To) break;
    }
    return double(T.elapsed()) / (std::abs(To - From) + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_preview GIF\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    IEInitialize_imageio();
    TForm1 Form;
    Form.show();
    QApplication::processEvents();
    const long AtRest = PeakKiB();
    Form.QueuePaths({argv[1]});
    auto* List = Form.findChild<QListWidget*>("GIFLIST");
    auto* Pane = Form.findChild<TGifPreviewPane*>("sPreviewPane");
    QElapsedTimer T;
    T.start();
    List->setCurrentRow(0);
    if (!WaitFor(*Pane, 0)) {
        std::fprintf(stderr, "window_preview: frame 0 never came\n");
        return 1;
    }
    const double FirstSeconds = T.elapsed() / 1000.0;
    const int Last = Pane->FrameCount() - 1;
    const double Forward = MeanMsPerFrame(*Pane, 0, Last);
    const double Backward = MeanMsPerFrame(*Pane, Last, 0);
    const QImage& Frame = Pane->ShownImage();
    const long CanvasKiB = long(Frame.sizeInBytes() / 1024);
    const long BudgetKiB = 64 * 1024 + 4 * CanvasKiB;
    const long GrownKiB = PeakKiB() - AtRest;
    std::printf("%s: %d frames of %dx%d; frame 0 after %.2f s; %.1f ms a frame forwards, %.1f ms backwards\n", argv[1],
                Last + 1, Frame.width(), Frame.height(), FirstSeconds, Forward, Backward);
    std::printf("peak memory above the window at rest: %ld MiB (budget %ld MiB): %s\n", GrownKiB / 1024, BudgetKiB / 1024,
                GrownKiB <= BudgetKiB ? "within" : "OVER");
    return GrownKiB <= BudgetKiB && Forward >= 0 && Backward >= 0 ? 0 : 1;
}
