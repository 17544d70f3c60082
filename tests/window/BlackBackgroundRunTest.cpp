// The window's split gives the command line's files: with the black background option, with the
// output page's choices (folder, names, start number, frames.json, clean), and with its
// compression level, alone and with compact output.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "app/window/FailureDialog.h"
#include "app/window/Form1.h"
#include "io/ImageIO.h"
#include "support/SpriteGif.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr int kRunTimeoutMs = 60000;
// The black first frame plus the 12 sprite frames of SpritesOnBlackGif().
constexpr int kFrames = 13;

// A file that cannot be opened reads as an empty string, the same as an empty file, so two missing
// files would compare equal. Callers need another check that the files exist.
std::string Bytes(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

/// Every file under Root, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::filesystem::path& Root) {
    std::vector<std::string> Files;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Root))
        // The folders' records name the run that wrote them, not what was split.
        if (E.is_regular_file() && E.path().filename() != ".gifsplit")
            Files.push_back(std::filesystem::relative(E.path(), Root).string());
    // Directory iteration has no set order; sorting lets the lists of two folders be compared
    // element by element.
    std::sort(Files.begin(), Files.end());
    return Files;
}

/// The line of a folder's record that says which options its frames were made with.
std::string RecordedOptions(const std::string& Folder) {
    // FilesUnder() leaves this record out of the comparison, so its options line is read here on
    // its own. A missing record and a record without such a line both give an empty string.
    std::istringstream Record(Bytes(Folder + "/.gifsplit"));
    for (std::string Line; std::getline(Record, Line);)
        if (Line.rfind("options ", 0) == 0) return Line;
    return {};
}

void WriteSprites(const std::string& Path) {
    const std::vector<std::uint8_t> Gif = SpritesOnBlackGif();
    // The stream is a temporary, closed at the end of this statement, so the whole GIF is on disk
    // before a split opens it.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Gif.data()), std::streamsize(Gif.size()));
}

}  // namespace

// Each comparison runs the command line program on one copy of the input and the window on
// another, then compares the two output trees. Qt Test runs the slots in the order they are
// declared, and the window's choices carry over from one TForm1 to the next. A test therefore sets
// the options it depends on and puts back what could disturb a later one.
class BlackBackgroundRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        IEInitialize_imageio();
        IsolateSettings();
    }

    void optionTellsWhatItDoes() {
        TForm1 Form;
        QVERIFY(!Form.findChild<QCheckBox*>("sCheckBox1")->toolTip().isEmpty());
    }

    void windowWritesTheCommandLinesFiles() {
        TTempDir Dir;
        std::filesystem::create_directories(Dir.Path() / "window");
        std::filesystem::create_directories(Dir.Path() / "cli");
        WriteSprites(Dir / "window/s.gif");
        WriteSprites(Dir / "cli/s.gif");
        // The command goes through a shell, so the path is in single quotes to stay one argument;
        // a temporary folder whose path holds a single quote would break it.
        const std::string Cli = std::string(GIFSPLIT_BIN) + " --quiet --remove-black-background '" + (Dir / "cli/s.gif") +
                                "' >/dev/null 2>&1";
        // The reference files must exist before the window's are judged, so a failing command line
        // run ends the test here.
        QCOMPARE(std::system(Cli.c_str()), 0);

        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        QVERIFY(DropOnto(Form, UriListDrop({FileUri(Dir / "window/s.gif")})));
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        // The option is set before the click, which starts the split with the same choice as
        // --remove-black-background above.
        Form.findChild<QCheckBox*>("sCheckBox1")->setChecked(true);
        Button->click();
        QTRY_VERIFY_WITH_TIMEOUT(Button->isEnabled(), kRunTimeoutMs);
        QCOMPARE(Form.findChild<QListWidget*>("GIFLIST")->count(), 0);

        QCOMPARE(EntriesOf(Dir.Path() / "window/s"), EntriesOf(Dir.Path() / "cli/s"));
        // The comparison before this would also hold for two equally incomplete folders; the count
        // pins both to the 13 frames.
        QCOMPARE(int(EntriesOf(Dir.Path() / "cli/s").size()), kFrames);
        for (int j = 0; j < kFrames; ++j) {
            const std::string Name = "/s/" + std::to_string(j) + ".png";
            const std::string Window = Bytes(Dir / ("window" + Name)), Command = Bytes(Dir / ("cli" + Name));
            // Bytes() gives an empty string for a missing file, so without this check two absent
            // frames would pass as equal.
            QVERIFY2(!Command.empty(), Name.c_str());
            QVERIFY2(Window == Command, Name.c_str());
        }
    }

    // The same choices on the output page and on the command line write the same files, byte
    // for byte: a dropped folder's tree kept under the output folder, the names from the
    // template and start number, frames.json, and the stale frames of a longer split removed
    // (other files kept).
    void outputPageWritesTheCommandLinesFiles() {
        TTempDir Dir;
        std::filesystem::create_directories(Dir.Path() / "in/sub");
        WriteSprites(Dir / "in/a.gif");
        WriteSprites(Dir / "in/sub/b.gif");
        // Both output roots start with the same leftovers. Thirteen frames from number 7 take
        // frame_007.png to frame_019.png, so frame_090.png is not overwritten by the new split and
        // can only go through cleaning, while notes.txt does not fit the template and has to stay.
        for (const char* Root : {"cli", "window"}) {
            std::filesystem::create_directories(Dir.Path() / Root / "a");
            std::ofstream(Dir / (std::string(Root) + "/a/frame_090.png")) << "left by a longer GIF";
            std::ofstream(Dir / (std::string(Root) + "/a/notes.txt")) << "kept";
        }
        const std::string Cli = std::string(GIFSPLIT_BIN) + " --quiet -o '" + (Dir / "cli") +
                                "' --name frame_%03d.png --start-number 7 --metadata --clean '" + (Dir / "in") + "' >/dev/null 2>&1";
        QCOMPARE(std::system(Cli.c_str()), 0);

        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // Remembered from the test before: the options as the command line above has them.
        Form.findChild<QCheckBox*>("sCheckBox1")->setChecked(false);
        // Compact output is set in the window only to match the command line, which does not pass
        // --compact.
        Form.findChild<QCheckBox*>("sCheckBox2")->setChecked(false);
        Form.findChild<QRadioButton*>("sIntoFolderRadio")->setChecked(true);
        Form.findChild<QLineEdit*>("sOutputFolderEdit")->setText(QString::fromStdString(Dir / "window"));
        Form.findChild<QLineEdit*>("sNameTemplateEdit")->setText(QStringLiteral("frame_%03d.png"));
        Form.findChild<QSpinBox*>("sStartNumberSpin")->setValue(7);
        Form.findChild<QCheckBox*>("sMetadataCheck")->setChecked(true);
        Form.findChild<QCheckBox*>("sCleanCheck")->setChecked(true);
        // The command line above names no compression level, so the list is put back to its first
        // entry.
        Form.findChild<QComboBox*>("sCompressionLevelCombo")->setCurrentIndex(0);
        QVERIFY(DropOnto(Form, UriListDrop({FileUri(Dir / "in")})));
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        Button->click();
        // Waits for both signs of a finished run: the button can be pressed again and the list has
        // been emptied.
        QTRY_VERIFY_WITH_TIMEOUT(Button->isEnabled() && Form.findChild<QListWidget*>("GIFLIST")->count() == 0, kRunTimeoutMs);

        const std::vector<std::string> Files = FilesUnder(Dir.Path() / "cli");
        QCOMPARE(FilesUnder(Dir.Path() / "window"), Files);
        // These four lookups check the command line's own list, since two trees that are wrong in
        // the same way would still be equal: numbering from 7, the subfolder kept with its
        // frames.json, the stale frame gone and the foreign file kept.
        QVERIFY(std::find(Files.begin(), Files.end(), "a/frame_007.png") != Files.end());
        QVERIFY(std::find(Files.begin(), Files.end(), "sub/b/frames.json") != Files.end());
        QVERIFY(std::find(Files.begin(), Files.end(), "a/frame_090.png") == Files.end());
        QVERIFY(std::find(Files.begin(), Files.end(), "a/notes.txt") != Files.end());
        // 2 * 13 frames for a and sub/b, one frames.json in each of the two folders, and
        // notes.txt: 29 files.
        QCOMPARE(int(Files.size()), 2 * kFrames + 2 + 1);
        // The two lists were found equal above, so going through the command line's names also
        // covers each file of the window's tree.
        for (const std::string& F : Files)
            QVERIFY2(Bytes(Dir / ("window/" + F)) == Bytes(Dir / ("cli/" + F)), F.c_str());
        // Nothing was written next to the GIFs.
        QVERIFY(!std::filesystem::exists(Dir.Path() / "in/a"));
    }

    // The compression level chosen at the click, alone and with compact output, writes the
    // command line's files, and the folder's record tells the same options as the command
    // line's; a change of the level during the run is for the next one.
    void compressionLevelWritesTheCommandLinesFiles_data() {
        QTest::addColumn<bool>("Compact");
        QTest::addColumn<int>("Level");
        QTest::newRow("level 1") << false << 1;
        QTest::newRow("level 9") << false << 9;
        // Level -1 means that no level is asked for: the command line then leaves out
        // --compression-level, and the window selects the entry whose data is -1.
        QTest::newRow("compact") << true << -1;
        QTest::newRow("compact, level 1") << true << 1;
        QTest::newRow("compact, level 9") << true << 9;
    }
    void compressionLevelWritesTheCommandLinesFiles() {
        QFETCH(bool, Compact);
        QFETCH(int, Level);
        TTempDir Dir;
        for (const char* Root : {"cli", "window"}) {
            std::filesystem::create_directories(Dir.Path() / Root);
            WriteSprites(Dir / (std::string(Root) + "/s.gif"));
        }
        const std::string Cli = std::string(GIFSPLIT_BIN) + " --quiet" + (Compact ? " --compact" : "") +
                                (Level >= 0 ? " --compression-level " + std::to_string(Level) : "") + " '" + (Dir / "cli/s.gif") +
                                "' >/dev/null 2>&1";
        QCOMPARE(std::system(Cli.c_str()), 0);

        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // From here to the clean option, the window is set to what the command line does when only
        // --compact and the level are given, because the output page test before this one left
        // other choices behind.
        Form.findChild<QCheckBox*>("sCheckBox1")->setChecked(false);
        Form.findChild<QCheckBox*>("sCheckBox2")->setChecked(Compact);
        Form.findChild<QRadioButton*>("sNextToGifRadio")->setChecked(true);
        Form.findChild<QLineEdit*>("sNameTemplateEdit")->setText(QStringLiteral("%d.png"));
        Form.findChild<QSpinBox*>("sStartNumberSpin")->setValue(0);
        Form.findChild<QCheckBox*>("sMetadataCheck")->setChecked(false);
        Form.findChild<QCheckBox*>("sCleanCheck")->setChecked(false);
        auto* Levels = Form.findChild<QComboBox*>("sCompressionLevelCombo");
        // Entries are found by the level they carry as data, so the test does not depend on their
        // order in the list.
        Levels->setCurrentIndex(Levels->findData(Level));
        // For a level that is not offered, findData() gives -1 and nothing is selected;
        // currentData() is then invalid and converts to 0. No row uses level 0, so a missing entry
        // fails here.
        QCOMPARE(Levels->currentData().toInt(), Level);
        Form.QueuePaths({Dir / "window/s.gif"});
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        Button->click();
        // Moves the choice away while the run may still be going; with the rows above this selects
        // level 0. If the run read the list again after the click, its files or its record would
        // no longer match the command line's.
        Levels->setCurrentIndex(Levels->findData(Level == 0 ? 9 : 0));
        QTRY_VERIFY_WITH_TIMEOUT(Button->isEnabled() && Form.findChild<QListWidget*>("GIFLIST")->count() == 0, kRunTimeoutMs);

        const std::vector<std::string> Files = FilesUnder(Dir.Path() / "cli/s");
        QCOMPARE(int(Files.size()), kFrames);
        QCOMPARE(FilesUnder(Dir.Path() / "window/s"), Files);
        for (const std::string& F : Files)
            QVERIFY2(Bytes(Dir / ("window/s/" + F)) == Bytes(Dir / ("cli/s/" + F)), F.c_str());
        // Different levels could happen to give equal bytes, so the recorded options are compared
        // as well as the frames.
        const std::string Recorded = RecordedOptions(Dir / "cli/s");
        // The spaces on both sides make the match exact: " level=1 " does not match a record that
        // says level=10, nor a longer key that ends in level.
        QVERIFY2(Recorded.find(" level=" + std::to_string(Level) + " ") != std::string::npos, Recorded.c_str());
        QCOMPARE(RecordedOptions(Dir / "window/s"), Recorded);
        // The level and compact output are put back so that the windows of later tests do not
        // start with this row's choices.
        Levels->setCurrentIndex(0);
        Form.findChild<QCheckBox*>("sCheckBox2")->setChecked(false);
    }

    // A refused template or a missing folder splits nothing and says why.
    void outputPageRefusesWhatCannotBeWritten_data() {
        QTest::addColumn<QString>("Template");
        QTest::addColumn<bool>("IntoFolder");
        QTest::addColumn<QString>("Said");
        QTest::newRow("no field") << "frame.png" << false << "The frame name template \"frame.png\" has no number field";
        QTest::newRow("not png") << "%d.jpg" << false << "The frame name template \"%d.jpg\" must end in .png";
        QTest::newRow("no folder") << "%d.png" << true << "No output folder is chosen";
    }
    void outputPageRefusesWhatCannotBeWritten() {
        QFETCH(QString, Template);
        QFETCH(bool, IntoFolder);
        QFETCH(QString, Said);
        TTempDir Dir;
        WriteSprites(Dir / "a.gif");
        TForm1 Form;
        Form.show();
        Form.findChild<QLineEdit*>("sNameTemplateEdit")->setText(Template);
        Form.findChild<QRadioButton*>("sIntoFolderRadio")->setChecked(IntoFolder);
        // An empty folder matters only in the row that splits into a folder; the other two rows
        // have to be refused for their template alone.
        Form.findChild<QLineEdit*>("sOutputFolderEdit")->clear();
        Form.QueuePaths({Dir / "a.gif"});
        Form.findChild<QPushButton*>("sButton1")->click();
        // Checked straight after the click without waiting: the refusal has to come before a run
        // starts.
        QVERIFY(!Form.Running());
        auto* Box = Form.findChild<TFailureDialog*>();
        QVERIFY(Box && Box->isVisible());
        // Only the beginning is compared, so the message may go on with further explanation.
        QVERIFY2(Box->Text().startsWith(Said), qPrintable(Box->Text()));
        // The window has to turn to the output page, where the refused choice can be corrected.
        QCOMPARE(Form.findChild<QTabWidget*>("PAGE")->currentWidget()->objectName(), QStringLiteral("sTabSheet3"));
        QVERIFY(!std::filesystem::exists(Dir.Path() / "a"));
        // The GIF stays queued, so the split can be started again once the choice is corrected.
        QCOMPARE(Form.findChild<QListWidget*>("GIFLIST")->count(), 1);
        Box->close();
        // Radio buttons that exclude each other cannot be cleared with setChecked(false) while
        // checked, so the other one is checked to turn sIntoFolderRadio off for the next window.
        Form.findChild<QRadioButton*>("sNextToGifRadio")->setChecked(true);
        Form.findChild<QLineEdit*>("sNameTemplateEdit")->setText(QStringLiteral("%d.png"));
    }
};

QTEST_MAIN(BlackBackgroundRunTest)
#include "BlackBackgroundRunTest.moc"
