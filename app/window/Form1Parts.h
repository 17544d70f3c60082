#pragma once
// What the parts of the main window (Form1.cpp: its controls and captions; Form1Queue.cpp: drops
// and the queue; Form1Output.cpp: the output page and the remembered options; Form1Run.cpp: a run
// and its hand-overs) share: the roles of the list's entries, the options' keys, path helpers.
#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

namespace Form1Parts {

// Native path bytes of a queue entry; the text shown is only their decoded form.
constexpr int kPathRole = Qt::UserRole;
// Set on the entries a run has read: the end of that run removes them, and only them.
constexpr int kTakenRole = Qt::UserRole + 1;
// The dropped folder whose scan found the entry (native bytes; empty for a path given as itself).
constexpr int kRootRole = Qt::UserRole + 2;
// The entry's place in the queue of the run that took it (an int).
constexpr int kRunIndexRole = Qt::UserRole + 3;
constexpr int kRowHeight = 25;
// The compression level's choices: the default (level 5, or compact output's own), then 0 to 9.
constexpr int kDefaultCompressionLevel = -1;
constexpr int kMaxCompressionLevel = 9;
inline const QSize kPreferredSize(600, 600);
inline const QString kRemoveBlackKey = QStringLiteral("Options/RemoveBlackBackground");
inline const QString kCompactKey = QStringLiteral("Options/CompactOutput");
inline const QString kIntoFolderKey = QStringLiteral("Output/IntoFolder");
inline const QString kOutputFolderKey = QStringLiteral("Output/Folder");
inline const QString kNameTemplateKey = QStringLiteral("Output/NameTemplate");
inline const QString kStartNumberKey = QStringLiteral("Output/StartNumber");
inline const QString kCompressionLevelKey = QStringLiteral("Output/CompressionLevel");
inline const QString kMetadataKey = QStringLiteral("Output/Metadata");
inline const QString kCleanKey = QStringLiteral("Output/Clean");
inline const QString kGeometryKey = QStringLiteral("Window/Geometry");
inline const QString kLastFolderKey = QStringLiteral("Window/LastFolder");

/// The folder holding FilePath ("." for a bare name, "/" for one at the root).
std::string FolderOf(const std::string& FilePath);
/// The deepest folder that holds every one of Folders (absolute paths; "/" at the least).
std::string CommonFolder(const std::vector<std::string>& Folders);
/// The file name of Path, decoded for showing.
QString BaseNameOf(const std::string& Path);
/// Where the window's options are remembered.
QSettings OptionsStore();

}  // namespace Form1Parts
