#pragma once
// The window program's command line: --help, --version and the files and folders to queue.
#include <QString>
#include <string>
#include <vector>

struct TWindowArguments {
    bool Help = false;
    bool Version = false;
    /// The first argument that looks like an option and is none of ours; empty when there is none.
    std::string Unknown;
    /// Files and folders to queue, as the native bytes the program was given, made absolute.
    std::vector<std::string> Paths;
};

/// Reads the arguments after the program name (after Qt has taken its own); "--" ends options.
TWindowArguments ParseWindowArguments(int Argc, const char* const* Argv);
/// True when the arguments ask only for text (--help, --version): no window, no display needed.
bool WantsTextOnly(int Argc, const char* const* Argv);
/// The arguments as the window reads them before Qt has taken its own: the program name, then
/// every argument but Qt's own options (-platform NAME, -style NAME, -reverse, ...) and their
/// values. For telling usage errors without a display, where Qt cannot start.
std::vector<std::string> WithoutQtOptions(int Argc, const char* const* Argv);

/// The usage text of the window program, in the window's language.
QString WindowUsage();
/// What the program says of an option it does not know, with the usage after it.
QString UnknownOptionText(const std::string& Option);
/// "gifsplit-gui VERSION".
QString WindowVersion();
