// The window's split with the black background option gives the command line's files.
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/window/Form1.h"
#include "io/ImageIO.h"
#include "support/SpriteGif.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr int kFrames = 13;

std::string Bytes(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

void WriteSprites(const std::string& Path) {
    const std::vector<std::uint8_t> Gif = SpritesOnBlackGif();
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Gif.data()), std::streamsize(Gif.size()));
}

}  // namespace

class BlackBackgroundRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { IEInitialize_imageio(); }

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
        const std::string Cli = std::string(GIFSPLIT_BIN) + " --quiet --remove-black-background '" + (Dir / "cli/s.gif") +
                                "' >/dev/null 2>&1";
        QCOMPARE(std::system(Cli.c_str()), 0);

        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        QVERIFY(DropOnto(Form, UriListDrop({FileUri(Dir / "window/s.gif")})));
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        Form.findChild<QCheckBox*>("sCheckBox1")->setChecked(true);
        Button->click();
        QTRY_VERIFY_WITH_TIMEOUT(Button->isEnabled(), kRunTimeoutMs);
        QCOMPARE(Form.findChild<QListWidget*>("GIFLIST")->count(), 0);

        QCOMPARE(EntriesOf(Dir.Path() / "window/s"), EntriesOf(Dir.Path() / "cli/s"));
        QCOMPARE(int(EntriesOf(Dir.Path() / "cli/s").size()), kFrames);
        for (int j = 0; j < kFrames; ++j) {
            const std::string Name = "/s/" + std::to_string(j) + ".png";
            const std::string Window = Bytes(Dir / ("window" + Name)), Command = Bytes(Dir / ("cli" + Name));
            QVERIFY2(!Command.empty(), Name.c_str());
            QVERIFY2(Window == Command, Name.c_str());
        }
    }
};

QTEST_MAIN(BlackBackgroundRunTest)
#include "BlackBackgroundRunTest.moc"
