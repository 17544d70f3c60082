/*
 * Sorts the window program's arguments into flags, the first unknown option and absolute paths,
 * and composes the texts that answer them. WantsTextOnly runs the same parser just for its flags.
 * WithoutQtOptions makes a list that can be parsed before Qt has removed its own options; like the
 * parser it handles plain strings and needs no display.
 */
#include "app/window/CommandLine.h"

#include <QCoreApplication>
#include <filesystem>
#include <set>

#ifndef GIFSPLIT_VERSION
#define GIFSPLIT_VERSION "unknown"
#endif

TWindowArguments ParseWindowArguments(int Argc, const char* const* Argv) {
    TWindowArguments Args;
    bool OptionsDone = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string A = Argv[I];
        // An empty argument and a lone "-" count as paths, as does everything after "--".
        if (OptionsDone || A.size() < 2 || A[0] != '-') {
            // Relative to where the program was started, as a file manager or a shell means it.
            std::error_code Ec;
            const std::filesystem::path Absolute = std::filesystem::absolute(A, Ec);
            // If no absolute form can be had, the argument is queued as given; otherwise
            // "../a.gif" from /x/y becomes /x/a.gif.
            Args.Paths.push_back(Ec || A.empty() ? A : Absolute.lexically_normal().string());
        } else if (A == "--") {
            OptionsDone = true;
        } else if (A == "-h" || A == "--help") {
            Args.Help = true;
        } else if (A == "-V" || A == "--version") {
            Args.Version = true;
        } else if (Args.Unknown.empty()) {
            // The first one is kept and parsing goes on, so a later --help is still seen.
            Args.Unknown = A;
        }
    }
    return Args;
}

bool WantsTextOnly(int Argc, const char* const* Argv) {
    const TWindowArguments Args = ParseWindowArguments(Argc, Argv);
    return Args.Help || Args.Version;
}

std::vector<std::string> WithoutQtOptions(int Argc, const char* const* Argv) {
    // Qt's own command-line options (QGuiApplication, QApplication and the X11 platform), by
    // whether a value follows them. Qt takes them with one dash or two.
    static const std::set<std::string> WithValue = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon",
        "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "title", "name", "visual", "ncols",
        "cmap", "icon", "font", "fn", "bg", "background", "fg", "foreground", "btn", "button", "inputstyle", "im"};
    static const std::set<std::string> Alone = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
    std::vector<std::string> Out;
    // The program name stays at index 0, since the parser starts reading at 1.
    if (Argc > 0) Out.emplace_back(Argv[0]);
    bool OptionsDone = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string A = Argv[I];
        // The "--" itself is copied too, so the parser also stops looking for options there.
        if (!OptionsDone && A == "--") OptionsDone = true;
        if (!OptionsDone && A.size() > 1 && A[0] == '-') {
            // Both "-style" and "--style" become "style".
            const std::string Name = A.substr(A[1] == '-' ? 2 : 1);
            if (Alone.count(Name)) continue;
            if (WithValue.count(Name)) {
                // Drops the value as well: of "-style fusion a.gif" just a.gif is left. As the
                // last argument, the option simply ends the loop.
                ++I;
                continue;
            }
        }
        Out.push_back(A);
    }
    return Out;
}

QString WindowUsage() {
    return QCoreApplication::translate(
        "TWindowArguments",
        "Usage: gifsplit-gui [--help] [--version] [PATH...]\n"
        "\n"
        "Opens the window that splits GIF files into PNG frames. The GIF files and the folders\n"
        "given are queued as if they had been dropped onto the window.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n");
}

QString UnknownOptionText(const std::string& Option) {
    return QCoreApplication::translate("TWindowArguments", "unknown option %1").arg(QString::fromLocal8Bit(Option)) +
           QLatin1Char('\n') + WindowUsage();
}

QString WindowVersion() { return QStringLiteral("gifsplit-gui ") + QStringLiteral(GIFSPLIT_VERSION); }
