// The main window's output page (where the frames go, how they are named, frames.json, clean)
// and the options it remembers between sessions.
#include "app/window/Form1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QTreeView>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "app/FileGathering.h"
#include "app/PathText.h"
#include "app/window/DropGlue.h"
#include "app/window/FailureDialog.h"
#include "app/window/Form1Parts.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/SkinManager.h"
#include "app/window/SplitReasons.h"
#include "platform/DropFiles.h"

using namespace Form1Parts;

// Builds the output settings page and adds it to PAGE, which must exist by then. The captions stay
// empty here and only the template field and the buttons' initial state get values. LoadOptions,
// SaveOptions, OutputChoice and ShowOutputExample work on these controls, so the page has to be
// built before the options are loaded.
void TForm1::CreateOutputPage() {
    sTabSheet3 = new QWidget;
    sTabSheet3->setObjectName(QStringLiteral("sTabSheet3"));
    auto* Layout = new QVBoxLayout(sTabSheet3);
    Layout->setContentsMargins(6, 6, 6, 6);
    // Hands back the same pointer with its concrete type, so a control can be created, named and
    // assigned in one expression.
    const auto Named = [](auto* W, const char* Name) {
        W->setObjectName(QString::fromLatin1(Name));
        return W;
    };

    sOutputGroup = Named(new QGroupBox(sTabSheet3), "sOutputGroup");
    auto* Where = new QGridLayout(sOutputGroup);
    sNextToGifRadio = Named(new QRadioButton(sOutputGroup), "sNextToGifRadio");
    sIntoFolderRadio = Named(new QRadioButton(sOutputGroup), "sIntoFolderRadio");
    // Both radio buttons share sOutputGroup as their parent, which makes them exclusive: checking
    // one unchecks the other.
    sNextToGifRadio->setChecked(true);
    sOutputFolderEdit = Named(new QLineEdit(sOutputGroup), "sOutputFolderEdit");
    SetSkinSection(sOutputFolderEdit, QStringLiteral("EDIT"));
    sChooseOutputButton = Named(new QPushButton(sOutputGroup), "sChooseOutputButton");
    Where->addWidget(sNextToGifRadio, 0, 0, 1, 2);
    Where->addWidget(sIntoFolderRadio, 1, 0, 1, 2);
    Where->addWidget(sOutputFolderEdit, 2, 0);
    Where->addWidget(sChooseOutputButton, 2, 1);
    Layout->addWidget(sOutputGroup);

    sNamesGroup = Named(new QGroupBox(sTabSheet3), "sNamesGroup");
    auto* Names = new QGridLayout(sNamesGroup);
    sNameLabel = Named(new QLabel(sNamesGroup), "sNameLabel");
    sNameTemplateEdit = Named(new QLineEdit(sNamesGroup), "sNameTemplateEdit");
    sNameTemplateEdit->setText(QStringLiteral("%d.png"));
    SetSkinSection(sNameTemplateEdit, QStringLiteral("EDIT"));
    sNameLabel->setBuddy(sNameTemplateEdit);
    sStartLabel = Named(new QLabel(sNamesGroup), "sStartLabel");
    sStartNumberSpin = Named(new QSpinBox(sNamesGroup), "sStartNumberSpin");
    sStartNumberSpin->setRange(0, int(kMaxStartNumber));
    SetSkinSection(sStartNumberSpin, QStringLiteral("EDIT"));
    sStartLabel->setBuddy(sStartNumberSpin);
    sNameExampleLabel = Named(new QLabel(sNamesGroup), "sNameExampleLabel");
    // The label repeats what the user typed into the template; as plain text, a name with angle
    // brackets is shown as typed instead of being read as markup.
    sNameExampleLabel->setTextFormat(Qt::PlainText);
    sNameExampleLabel->setWordWrap(true);
    sLevelLabel = Named(new QLabel(sNamesGroup), "sLevelLabel");
    sCompressionLevelCombo = Named(new QComboBox(sNamesGroup), "sCompressionLevelCombo");
    // The items' texts come with the captions; their data is the level handed to the job.
    for (int Level = kDefaultCompressionLevel; Level <= kMaxCompressionLevel; ++Level)
        sCompressionLevelCombo->addItem(QString(), Level);
    // Index 0 is the default level and level L sits at index L + 1, so level 5 is at index 6.
    // LoadOptions relies on index 0 being the default.
    SetSkinSection(sCompressionLevelCombo, QStringLiteral("EDIT"));
    sLevelLabel->setBuddy(sCompressionLevelCombo);
    sLevelHintLabel = Named(new QLabel(sNamesGroup), "sLevelHintLabel");
    sLevelHintLabel->setWordWrap(true);
    sMetadataCheck = Named(new QCheckBox(sNamesGroup), "sMetadataCheck");
    sCleanCheck = Named(new QCheckBox(sNamesGroup), "sCleanCheck");
    Names->addWidget(sNameLabel, 0, 0);
    Names->addWidget(sNameTemplateEdit, 0, 1);
    Names->addWidget(sStartLabel, 1, 0);
    Names->addWidget(sStartNumberSpin, 1, 1);
    Names->addWidget(sNameExampleLabel, 2, 0, 1, 2);
    Names->addWidget(sLevelLabel, 3, 0);
    Names->addWidget(sCompressionLevelCombo, 3, 1);
    Names->addWidget(sLevelHintLabel, 4, 0, 1, 2);
    Names->addWidget(sMetadataCheck, 5, 0, 1, 2);
    Names->addWidget(sCleanCheck, 6, 0, 1, 2);
    Layout->addWidget(sNamesGroup);
    Layout->addStretch(1);
    // The sheet was created without a parent; adding it as a tab gives it to PAGE, which then owns
    // it.
    PAGE->addTab(sTabSheet3, QString());
}

// Fills the controls from the stored options, with a fallback for each key that is absent or
// unusable. Setting a control can emit signals that lead back to SaveOptions, so fOptionsLoaded is
// raised only after the last control is set; raised earlier, a half-filled page would overwrite
// the stored values.
void TForm1::LoadOptions() {
    QSettings Store = OptionsStore();
    sCheckBox1->setChecked(Store.value(kRemoveBlackKey, false).toBool());
    sCheckBox2->setChecked(Store.value(kCompactKey, false).toBool());
    sIntoFolderRadio->setChecked(Store.value(kIntoFolderKey, false).toBool());
    sNextToGifRadio->setChecked(!sIntoFolderRadio->isChecked());
    sOutputFolderEdit->setText(Store.value(kOutputFolderKey).toString());
    // Set directly, because a radio button that already has the wanted state emits no signal that
    // could update these two.
    sOutputFolderEdit->setEnabled(sIntoFolderRadio->isChecked());
    sChooseOutputButton->setEnabled(sIntoFolderRadio->isChecked());
    sNameTemplateEdit->setText(Store.value(kNameTemplateKey, QStringLiteral("%d.png")).toString());
    // Clamped while still 64 bits wide, then narrowed: 4294967301 becomes kMaxStartNumber, whereas
    // narrowing first would turn it into 5. A stored -3 becomes 0, as does text that is no number.
    sStartNumberSpin->setValue(int(std::clamp<qlonglong>(Store.value(kStartNumberKey, 0).toLongLong(), 0, kMaxStartNumber)));
    sMetadataCheck->setChecked(Store.value(kMetadataKey, false).toBool());
    sCleanCheck->setChecked(Store.value(kCleanKey, false).toBool());
    // A stored level that is not one of the choices (edited by hand, from another version) is
    // the default.
    bool IsNumber = false;
    // Text that is no number also converts to 0, which is a real level, so IsNumber has to tell
    // the two apart. A stored 7 selects index 8; a stored 12 is not found and selects index 0.
    const int Level = Store.value(kCompressionLevelKey, kDefaultCompressionLevel).toInt(&IsNumber);
    const int Index = IsNumber ? sCompressionLevelCombo->findData(Level) : -1;
    sCompressionLevelCombo->setCurrentIndex(Index >= 0 ? Index : 0);
    fOptionsLoaded = true;
    ShowOutputExample();
}

// Writes the whole set of options on each call, as typed and unchecked: a refused template or a
// relative folder is remembered too, and OutputChoice judges it when it is read.
void TForm1::SaveOptions() const {
    // Called from the controls' signals, also while LoadOptions fills them in: nothing is
    // written until every control holds what was read.
    if (!sCleanCheck || !fOptionsLoaded) return;
    QSettings Store = OptionsStore();
    Store.setValue(kRemoveBlackKey, sCheckBox1->isChecked());
    Store.setValue(kCompactKey, sCheckBox2->isChecked());
    Store.setValue(kIntoFolderKey, sIntoFolderRadio->isChecked());
    Store.setValue(kOutputFolderKey, sOutputFolderEdit->text());
    Store.setValue(kNameTemplateKey, sNameTemplateEdit->text());
    Store.setValue(kStartNumberKey, sStartNumberSpin->value());
    // The level itself is stored, not its place in the list, to match the lookup by data in
    // LoadOptions.
    Store.setValue(kCompressionLevelKey, sCompressionLevelCombo->currentData());
    Store.setValue(kMetadataKey, sMetadataCheck->isChecked());
    Store.setValue(kCleanKey, sCleanCheck->isChecked());
}

// Checks the template first, then the folder, and reports only the first problem. On false, Out
// may be partly filled and must not be used; on true, Reason is left untouched.
bool TForm1::OutputChoice(TOutputChoice& Out, QString& Reason) const {
    Out = TOutputChoice();
    std::string Why;
    if (!TFrameNameTemplate::Parse(QFile::encodeName(sNameTemplateEdit->text()).toStdString(), Out.FrameNames, Why)) {
        // Why completes the sentence after the quoted template. Both values go into one arg call
        // because a template may itself contain "%2", which a second, chained call would replace.
        Reason = tr("The frame name template \"%1\" %2").arg(sNameTemplateEdit->text(), TranslatedReason(Why));
        return false;
    }
    Out.StartNumber = sStartNumberSpin->value();
    Out.Metadata = sMetadataCheck->isChecked();
    Out.Clean = sCleanCheck->isChecked();
    Out.CompressionLevel = sCompressionLevelCombo->currentData().toInt();
    if (sIntoFolderRadio->isChecked()) {
        // A folder of nothing but spaces counts as none chosen. With the other radio button
        // checked the field is not looked at, and OutputRoot stays empty.
        const QString Folder = sOutputFolderEdit->text().trimmed();
        if (Folder.isEmpty()) {
            Reason = tr("No output folder is chosen: choose one on the Output page, or let the frames go next to each GIF.");
            return false;
        }
        // Relative to the home folder would surprise; a folder is named in full.
        if (!QDir::isAbsolutePath(Folder)) {
            Reason = tr("The output folder \"%1\" is not a full path (it must start with /).").arg(Folder);
            return false;
        }
        // Cleaning settles dots and trailing slashes, so "/out/../gifs/" becomes "/gifs", before
        // the path is turned into the file system's bytes.
        Out.OutputRoot = QFile::encodeName(QDir::cleanPath(Folder)).toStdString();
    }
    return true;
}

// Shows either three example names or the reason for a refusal. After a refusal the preview pane
// keeps the last names that parsed.
void TForm1::ShowOutputExample() {
    if (!sNameExampleLabel) return;
    TOutputChoice Choice;
    std::string Why;
    if (!TFrameNameTemplate::Parse(QFile::encodeName(sNameTemplateEdit->text()).toStdString(), Choice.FrameNames, Why)) {
        sNameExampleLabel->setText(tr("This template %1").arg(TranslatedReason(Why)));
        return;
    }
    // The first frame takes the start number: a start of 5 asks for the names of 5, 6 and 7.
    // Counting in 64 bits keeps the loop's end from overflowing near the top of the range.
    const std::int64_t First = sStartNumberSpin->value();
    QStringList Names;
    for (std::int64_t N = First; N < First + 3; ++N) Names << QFile::decodeName(QByteArray::fromStdString(Choice.FrameNames.NameOf(N)));
    sNameExampleLabel->setText(tr("Frame 0 is written as %1, then %2, %3, …").arg(Names[0], Names[1], Names[2]));
    if (sPreviewPane) sPreviewPane->SetFrameNames(Choice.FrameNames, First);
}
