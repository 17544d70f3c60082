// The window's program: one form; files and folders given on the command line are queued.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/window/CommandLine.h"
#include "app/window/Form1.h"
#include "app/window/Language.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"

namespace {

// GIFSPLIT_SCREENSHOT=file.png: once the window is on screen, save what the screen shows of it
// and quit. Used by the tests to look at the real window under a virtual X server.
void ScheduleScreenshot(TForm1& Form, const QString& Path) {
    auto* Poll = new QTimer(&Form);
    QObject::connect(Poll, &QTimer::timeout, &Form, [&Form, Path, Poll, Ticks = 0, ExposedTicks = 0]() mutable {
        if (Form.windowHandle() && Form.windowHandle()->isExposed()) ++ExposedTicks;
        // A few turns of the loop after exposure let the first paint reach the screen; after
        // 10 s take whatever there is.
        if (ExposedTicks < 4 && ++Ticks < 200) return;
        Poll->stop();
        QPixmap Shot;
        if (QScreen* Screen = Form.screen()) Shot = Screen->grabWindow(Form.winId());
        if (Shot.isNull()) Shot = Form.grab();
        const bool Saved = !Shot.isNull() && Shot.save(Path, "PNG");
        if (!Saved) std::fprintf(stderr, "cannot save the screenshot to %s\n", qPrintable(Path));
        QCoreApplication::exit(Saved ? 0 : 1);
    });
    Poll->start(50);
}

void SetApplicationNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("gifsplit"));
    QCoreApplication::setApplicationName(QStringLiteral("gifsplit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GIFSPLIT_VERSION));
}

/// --help, --version and usage errors: told without opening a window, so no display is needed
/// (Qt could not start without one, and would end the program before the usage error).
int PrintText(int argc, char** argv, const TWindowArguments& Args) {
    QCoreApplication App(argc, argv);
    SetApplicationNames();
    InstallLanguage(QLocale::system());
    if (!Args.Unknown.empty()) {
        std::fputs(qPrintable(UnknownOptionText(Args.Unknown)), stderr);
        return 2;
    }
    std::fputs(qPrintable(Args.Help ? WindowUsage() : WindowVersion() + QLatin1Char('\n')), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    IEKeepFreedMemoryForReuse();
    {
        // Read before Qt starts: only Qt's own options are left for it.
        const std::vector<std::string> Own = WithoutQtOptions(argc, argv);
        std::vector<const char*> Pointers;
        for (const std::string& A : Own) Pointers.push_back(A.c_str());
        const TWindowArguments Early = ParseWindowArguments(int(Pointers.size()), Pointers.data());
        if (Early.Help || Early.Version || !Early.Unknown.empty()) return PrintText(argc, argv, Early);
    }
    QApplication App(argc, argv);
    try {
        SetApplicationNames();
        InstallLanguage(QLocale::system());
        // Qt has taken its own options out of argv by now.
        const TWindowArguments Args = ParseWindowArguments(argc, argv);
        if (!Args.Unknown.empty()) {
            std::fputs(qPrintable(UnknownOptionText(Args.Unknown)), stderr);
            return 2;
        }
        IEInitialize_imageio();
        // The desktop entry's name: docks and task bars group the window with its launcher (the
        // entry's StartupWMClass is the class Qt gives the window, the application name).
        QGuiApplication::setDesktopFileName(QStringLiteral("org.gifsplit.gifsplit"));
        QApplication::setApplicationDisplayName(Form1Title());
        QApplication::setFont(Form1Font());
        TForm1 Form1;
        Form1.QueuePaths(Args.Paths);
        Form1.show();
        if (const QString Shot = qEnvironmentVariable("GIFSPLIT_SCREENSHOT"); !Shot.isEmpty())
            ScheduleScreenshot(Form1, Shot);
        return QApplication::exec();
    } catch (const std::exception& E) {
        QMessageBox::critical(nullptr, Form1Title(), QString::fromLocal8Bit(E.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, Form1Title(), QString());
    }
    return 1;
}
