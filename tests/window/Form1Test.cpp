// The window without running a split: controls, skin, fonts, layout, languages, drops, the
// list's editing, the command line, remembered options, an idle click.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QMessageBox>
#include <QSettings>
#include <QMenu>
#include <QDragEnterEvent>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/window/CommandLine.h"
#include "app/window/DropGlue.h"
#include "app/window/FailureDialog.h"
#include "app/window/Form1.h"
#include "app/window/Form1Parts.h"
#include "app/window/SplitReasons.h"
#include "app/window/Language.h"
#include "app/window/SkinManager.h"
#include "window/WindowTestSupport.h"

namespace {

// Reads the rows as the list shows them, top to bottom. The text is a QString, so a file name that
// is not valid UTF-8 can be compared only through QueueBytes(), which reads the path kept beside
// it.
QStringList QueueTexts(QListWidget* List) {
    QStringList Texts;
    for (int I = 0; I < List->count(); ++I) Texts << List->item(I)->text();
    return Texts;
}

// Reads the path bytes kept under Qt::UserRole, in row order. Comparing these catches a path that
// looks right on screen but no longer spells the name the file system uses.
QList<QByteArray> QueueBytes(QListWidget* List) {
    QList<QByteArray> Bytes;
    for (int I = 0; I < List->count(); ++I) Bytes << List->item(I)->data(Qt::UserRole).toByteArray();
    return Bytes;
}

// Puts a widget's rectangle into the coordinates of Ancestor, so that widgets with different
// parents can be compared with each other. W must lie somewhere below Ancestor, as mapTo()
// requires.
QRect GeometryIn(QWidget* W, QWidget* Ancestor) { return QRect(W->mapTo(Ancestor, QPoint(0, 0)), W->size()); }

// Relative luminance as WCAG defines it: 0 for black and 0.2126 + 0.7152 + 0.0722 = 1 for white.
// The channels are made linear before they are weighted, because sRGB values are not proportional
// to light.
double Luminance(QRgb C) {
    const auto Linear = [](int V) {
        const double S = V / 255.0;
        // The sRGB curve is a straight line near black and a power above it. V = 10 gives S =
        // 0.0392 and takes the line, about 0.0030; V = 11 gives S = 0.0431 and takes the power.
        return S <= 0.04045 ? S / 12.92 : std::pow((S + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(qRed(C)) + 0.7152 * Linear(qGreen(C)) + 0.0722 * Linear(qBlue(C));
}

// The contrast ratio, the same whichever colour comes first because the lighter one is put on top.
// Equal colours give 1; black and white give 1.05 / 0.05 = 21, the highest value possible.
double Contrast(QRgb A, QRgb B) {
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

// Accepts a range of browns rather than one colour, since leather has a grain. The channels must
// fall from red to blue with a spread above 40: (120, 80, 50) passes with 70, (120, 100, 90) fails
// with 30, and greys and white fail because their channels are equal.
bool IsBrown(QColor C) { return C.red() > C.green() && C.green() > C.blue() && C.red() - C.blue() > 40; }

}  // namespace

// Qt Test calls each private slot as a test, with init() before and cleanup() after it, and once
// for each row where a slot of the same name ending in _data supplies rows. So every row starts
// with a newly built window in fForm. The stored settings and the installed language outlive the
// window: a test that changes them has to put them back, or later tests start from a different
// state.
class Form1Test : public QObject {
    Q_OBJECT

private slots:
    // The window's captions were first written in Chinese; the tests that compare them run in Chinese.
    void initTestCase() {
        // Comes before the first TForm1 is built, because a window takes its size, its check boxes
        // and its compression level from the stored settings.
        IsolateSettings();
        // InstallLanguage() returns whether the window now speaks Chinese. If that fails here, Qt
        // Test runs none of the tests, rather than reporting a wrong caption in each of them.
        QVERIFY(InstallLanguage(QLocale(QStringLiteral("zh_CN"))));
    }
    // Runs before each data row too, so rows do not see each other's list entries. Tests that need
    // a window built under other settings or another language replace this one themselves.
    void init() { OpenForm(); }
    void cleanup() { fForm.reset(); }

    // The reasons the job puts together from parts come out whole in Chinese, with what they
    // quote put back.
    void composedReasonsAreTranslatedPartByPart_data() {
        // The first column holds the English reason as the job words it, the second the full
        // Chinese sentence expected for it. Both are fetched by name in
        // composedReasonsAreTranslatedPartByPart().
        QTest::addColumn<QString>("Reason");
        QTest::addColumn<QString>("Chinese");
        // Three parts joined by semicolons, the first with a bracket of its own. In "5 of 100
        // pixels" the Chinese names the 100 before the 5, so the numbers have to be placed by
        // their role and not in the order they were read.
        QTest::newRow("incomplete, then stopped")
            << "is damaged: frame 1 is incomplete (its image data ends after 5 of 100 pixels); frame 3 cannot be "
               "decoded; frames 3 to 9 are not written"
            << "已损坏：第 1 帧不完整（其图像数据在 100 个像素中的 5 个之后结束）；第 3 帧无法解码；第 3 至 9 帧未写入";
        // The colon here introduces an explanation, and the x between the two sizes becomes a
        // multiplication sign, while the figures themselves stay as they are.
        QTest::newRow("too large")
            << "is too large to split in the memory allowed (512 MiB): its frames are composed on 16000 x 16000 "
               "pixels; no frame was written"
            << "过大，无法在允许的内存（512 MiB）内分离：其帧在 16000 × 16000 像素的画布上合成；未写入任何帧";
        // The bracket holds two amounts and a comma, the memory allowed and the limit it comes
        // from. Both must land in their own places: 298 in front, 667 inside the inner phrase.
        QTest::newRow("too large within a limit")
            << "is too large to split in the memory allowed (298 MiB, within an address-space limit of 667 MiB): frame 5 "
               "could not be read; frames 5 to 9 are not written"
            << "过大，无法在允许的内存（298 MiB，在 667 MiB 的地址空间限制之内）内分离：第 5 帧无法读取；第 5 至 9 帧未写入";
        // Differs from the row above in the kind of limit, data size instead of address space,
        // which has its own Chinese term, and in a range of frames that failed to be written
        // instead of being left out.
        QTest::newRow("frames short of memory")
            << "is too large to split in the memory allowed (250 MiB, within a data-size limit of 572 MiB): frames 1 to 3 "
               "could not be written"
            << "过大，无法在允许的内存（250 MiB，在 572 MiB 的数据段限制之内）内分离：第 1 至 3 帧无法写入";
        QTest::newRow("changed") << "changed while it was being split; frame 4 is not written"
                                 << "在分离过程中被修改；第 4 帧未写入";
        // The reason is built with fromUtf8() because it contains an en dash. The dash and the
        // file names on both sides of it must come through unchanged.
        QTest::newRow("stale frames") << QString::fromUtf8("5 frame files from an earlier split remain (5.png \u2013 9.png)")
                                      << "之前分离留下的 5 个帧文件仍在（5.png – 9.png）";
        QTest::newRow("not a regular file") << "is not a regular file" << "不是普通文件";
        // A reason that ends in the system's own error text. That text is translated as well, and
        // the quotation marks and the full stop between the two sentences turn into their Chinese
        // forms.
        QTest::newRow("write cause") << "frame 2 could not be written: Cannot write file \"/a/2.png\". No space left on device"
                                     << "第 2 帧无法写入：无法写入文件“/a/2.png”。设备上没有空间";
        // What another user or another run left in the way of an output folder.
        QTest::newRow("another user's link")
            << "cannot use the folder \"/out/x/\": it is a link of another user (uid 1001) to a folder that is not theirs: "
               "it is not followed"
            << "无法使用文件夹“/out/x/”：它是另一用户（uid 1001）指向不属于该用户的文件夹的链接：不跟随";
        // Three levels separated by colons: the folder that cannot be used, why its record is the
        // obstacle, and the system's error. Two quoted paths that begin alike must each return to
        // their own place.
        QTest::newRow("record that cannot be replaced")
            << "cannot use the folder \"/out/x/\": the folder's record \"/out/x/.gifsplit\" can be opened by other users and "
               "cannot be replaced: Permission denied"
            << "无法使用文件夹“/out/x/”：文件夹的记录“/out/x/.gifsplit”可被其他用户打开，且无法替换：权限不够";
        QTest::newRow("record on a full disk")
            << "its folder's record \"/out/x/.gifsplit\" could not be written: No space left on device"
            << "其文件夹的记录“/out/x/.gifsplit”无法写入：设备上没有空间";
        // Holds a host name, a process number and a duration besides two paths. Chinese puts the
        // host before the process, so "process 42 on box" comes out with box first and 42 after
        // it.
        QTest::newRow("lock held")
            << "was not split: its folder \"/out/x/\" was held by another run (process 42 on box) for 10 s, the lock on its "
               "record \"/out/x/.gifsplit\" not given up"
            << "未分离：其文件夹“/out/x/”被另一次运行（box 上的进程 42）占用了 10 秒，其记录“/out/x/.gifsplit”上的锁未释放";
        // The path of the other GIF stands here without quotation marks, between plain words, and
        // still has to be recognised as a path and kept as it is.
        QTest::newRow("folder of another GIF")
            << "its frames go to \"/out/x.gif.frames/\": \"/out/x/\" holds the frames of /a/x.gif (being written by another "
               "run, process 7 on an unknown machine)"
            << "其帧写入“/out/x.gif.frames/”：“/out/x/”存放着 /a/x.gif 的帧（另一次运行正在写入，未知的机器 上的进程 7）";
    }
    // A line break in a path, in the path of the line or quoted by its reason, cannot start a
    // line of its own in the failure dialog.
    void failureLinesAreOneLineEach() {
        // Both fields hold a real line break. The expected strings below spell it as a backslash
        // followed by the letter n, the visible form that keeps the entry on one line.
        const QString Line = FailureLine({"/gifs/a\nb.gif", "cannot create the folder \"/gifs/a\nb/\": File exists"});
        QVERIFY2(!Line.contains(QLatin1Char('\n')), qPrintable(Line));
        QVERIFY2(Line.startsWith(QStringLiteral("/gifs/a\\nb.gif: ")), qPrintable(Line));
        // Looks for the quoted path alone and not for the whole reason, so the check does not
        // depend on the words around the path.
        QVERIFY2(Line.contains(QStringLiteral("/gifs/a\\nb/")), qPrintable(Line));
    }
    void composedReasonsAreTranslatedPartByPart() {
        QFETCH(QString, Reason);
        QFETCH(QString, Chinese);
        // toStdString() encodes as UTF-8, so the en dash in one of the reasons reaches the
        // translator intact.
        QCOMPARE(TranslatedReason(Reason.toStdString()), Chinese);
    }

    // Name is the object name by which the widget is looked up, Caption its Chinese text. An empty
    // caption marks a widget that has none to compare; for it the test checks presence and class.
    void controlsAndCaptions_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Class");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("PAGE") << "PAGE" << "QTabWidget" << "";
        QTest::newRow("sTabSheet1") << "sTabSheet1" << "QWidget" << "GIF分离为PNG";
        QTest::newRow("sGroupBox1") << "sGroupBox1" << "QGroupBox" << "GIF 文件：将文件或文件夹拖到这里，或按 Ctrl+O";
        QTest::newRow("GIFLIST") << "GIFLIST" << "QListWidget" << "";
        QTest::newRow("GIFJDT") << "GIFJDT" << "QProgressBar" << "";
        QTest::newRow("sGroupBox2") << "sGroupBox2" << "QGroupBox" << "操作功能";
        QTest::newRow("sButton1") << "sButton1" << "QPushButton" << "分离GIF";
        QTest::newRow("sPanel1") << "sPanel1" << "QFrame" << "";
        QTest::newRow("sCheckBox1") << "sCheckBox1" << "QCheckBox" << "分离GIF时去除纯黑色背景";
        QTest::newRow("sCheckBox2") << "sCheckBox2" << "QCheckBox" << "压缩输出（无损）";
        QTest::newRow("sPreviewPane") << "sPreviewPane" << "QWidget" << "预览";
        QTest::newRow("sTabSheet2") << "sTabSheet2" << "QWidget" << "关于开发";
        QTest::newRow("sMemo1") << "sMemo1" << "QPlainTextEdit" << "";
    }
    void controlsAndCaptions() {
        QFETCH(QString, Name);
        QFETCH(QString, Class);
        QFETCH(QString, Caption);
        auto* W = fForm->findChild<QWidget*>(Name);
        QVERIFY2(W, qPrintable(Name));
        // inherits() also accepts a subclass, so a control may be replaced by a class derived from
        // the one in the table without changing this test.
        QVERIFY(W->inherits(Class.toLatin1()));
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        // A page has no caption of its own; the tab widget holds it. indexOf() gives -1 for a
        // widget that is not a page, and then this check is passed over, as the two below are for
        // widgets of other kinds.
        if (const int Tab = Page->indexOf(W); Tab >= 0) QCOMPARE(Page->tabText(Tab), Caption);
        if (auto* Box = qobject_cast<QGroupBox*>(W)) QCOMPARE(Box->title(), Caption);
        if (auto* Button = qobject_cast<QAbstractButton*>(W)) QCOMPARE(Button->text(), Caption);
    }

    // Checks a window nobody has touched. It depends on earlier tests having restored the options
    // they changed, since an option left in the settings would show up here.
    void startState() {
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        QCOMPARE(Page->count(), 4);
        QCOMPARE(Page->currentIndex(), 0);
        QVERIFY(!fForm->findChild<QCheckBox*>("sCheckBox1")->isChecked());
        QVERIFY(fForm->findChild<QPushButton*>("sButton1")->isEnabled());
        QCOMPARE(fForm->findChild<QListWidget*>("GIFLIST")->count(), 0);
        QCOMPARE(fForm->findChild<QProgressBar*>("GIFJDT")->minimum(), 0);
        auto* Memo = fForm->findChild<QPlainTextEdit*>("sMemo1");
        QVERIFY(Memo->isReadOnly());
        // toPlainText() breaks lines at paragraph ends and not where the memo wraps them, so the
        // comparison holds at any width of the window.
        QCOMPARE(Memo->toPlainText().split('\n'),
                 QStringList({"使用方法：", "将一个或多个 GIF 文件拖入窗口，然后按“分离GIF”按钮。",
                              "也可以拖入文件夹：其中任意深度的每个 GIF 都会加入列表。",
                              "要把纯黑色背景变为透明，请勾选“分离GIF时去除纯黑色背景”。",
                              "按 Ctrl+O 添加文件，按 Ctrl+Shift+O 添加文件夹；按 Shift+F10 打开列表的菜单。"}));
        // The option is named by the check box's own label, and the page is set with Chinese
        // punctuation, no ASCII comma, colon, full stop or bracket beside the Chinese text.
        QVERIFY(Memo->toPlainText().contains("“" + fForm->findChild<QCheckBox*>("sCheckBox1")->text() + "”"));
        QVERIFY2(!Memo->toPlainText().contains(QRegularExpression(QStringLiteral("[,:.\\[\\]()]"))), qPrintable(Memo->toPlainText()));
        // The about page: the version, the licence and the project's page.
        const QString About = fForm->findChild<QLabel*>("sAboutLabel")->text();
        // GIFSPLIT_VERSION and GIFSPLIT_HOMEPAGE must be macros that expand to string literals:
        // the compiler joins them to the literals beside them. The page is thus compared with the
        // values of this very build.
        QVERIFY2(About.contains(QStringLiteral("gifsplit " GIFSPLIT_VERSION)) && About.contains(QStringLiteral("MIT 许可证")) &&
                     About.contains(QStringLiteral("href=\"" GIFSPLIT_HOMEPAGE "\"")),
                 qPrintable(About));
        QCOMPARE(fForm->size(), DefaultSize());
        // A first size that shows a useful list: a dozen entries and more.
        QVERIFY2(fForm->findChild<QListWidget*>("GIFLIST")->viewport()->height() >= 12 * 25,
                 qPrintable(QString::number(fForm->findChild<QListWidget*>("GIFLIST")->viewport()->height())));
        QVERIFY(!fForm->windowTitle().isEmpty());
        QVERIFY(!fForm->windowIcon().isNull());
        // Measures the whole frame, title bar included, against the part of the screen free for
        // windows. Three pixels either way are allowed on each axis.
        const QPoint Off = fForm->frameGeometry().center() - fForm->screen()->availableGeometry().center();
        QVERIFY2(std::abs(Off.x()) <= 3 && std::abs(Off.y()) <= 3, qPrintable(QStringLiteral("%1,%2 off centre").arg(Off.x()).arg(Off.y())));
    }

    void skinIsLeatherWithWhitePaper() {
        auto* Manager = fForm->findChild<TsSkinManager*>("sSkinManager1");
        QVERIFY(Manager);
        QVERIFY(fForm->findChild<TsSkinProvider*>("sSkinProvider1"));
        // Exactly one skin is built in, and it is the one selected at the start. Its name is the
        // same in both places, suffix included.
        QCOMPARE(Manager->InternalSkins().size(), std::size_t(1));
        QCOMPARE(Manager->InternalSkins()[0].Name, QStringLiteral("notes leather (内建皮肤)"));
        QCOMPARE(Manager->SkinName(), QStringLiteral("notes leather (内建皮肤)"));
        QVERIFY(Manager->Active());
        // The skin works through the application's style sheet and not the window's, so dialogs
        // opened later are styled by it too.
        QCOMPARE(qApp->styleSheet(), Manager->StyleSheet());
        // An unknown name is refused by the return value, and the line below makes sure the
        // refusal leaves the current skin selected.
        QVERIFY(!Manager->SetSkinName(QStringLiteral("no such skin")));
        QCOMPARE(Manager->SkinName(), QStringLiteral("notes leather (内建皮肤)"));

        // What is drawn: leather around the controls, white paper with black ink in the list.
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        // Full-block characters fill their cells, so a pixel inside the row is sure to hit ink.
        // With ordinary letters the sample point could fall between strokes.
        List->addItem(QStringLiteral("██████████████████████"));
        // Fixes the row at 25 pixels, which makes the sample point below independent of the height
        // the font would give.
        List->item(0)->setSizeHint(QSize(300, 25));
        const QImage Form = fForm->grab().toImage();
        const QRect ListRect = GeometryIn(List, fForm.get());
        // Samples five pixels above the list's lower edge. With a single row at the top this point
        // is empty paper.
        QCOMPARE(Form.pixelColor(ListRect.center().x(), ListRect.bottom() - 5), QColor(Qt::white));
        // visualItemRect() answers in the coordinates of the viewport, which is inset in the list
        // by its frame. The offset is therefore taken from the viewport and not from the list
        // itself.
        const QRect Row = List->visualItemRect(List->item(0)).translated(List->viewport()->mapTo(fForm.get(), QPoint(0, 0)));
        QCOMPARE(Row.height(), 25);
        QCOMPARE(Form.pixelColor(Row.left() + 12, Row.center().y()), QColor(Qt::black));
        auto* Box2 = fForm->findChild<QGroupBox*>("sGroupBox2");
        const QRect Between = GeometryIn(Box2, fForm.get());
        // The upper right corner of the lower group box lies away from its title and its controls,
        // so what shows there is the background.
        QVERIFY2(IsBrown(Form.pixelColor(Between.right() - 2, Between.top() + 2)),
                 qPrintable(Form.pixelColor(Between.right() - 2, Between.top() + 2).name()));
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        Page->setCurrentIndex(1);
        auto* Memo = fForm->findChild<QPlainTextEdit*>("sMemo1");
        // Taken after the memo's page has been made current. The sample in the next line lies in
        // the middle, ten pixels above the bottom, below the few lines of text.
        const QImage MemoShot = Memo->grab().toImage();
        QCOMPARE(MemoShot.pixelColor(MemoShot.width() / 2, MemoShot.height() - 10), QColor(Qt::white));
        QCOMPARE(Memo->palette().color(QPalette::Text), QColor(Qt::black));
    }

    // Every character of every caption has a glyph in the font the window resolves to, or in
    // one of the fallbacks it names; none is drawn as an empty box.
    void captionsHaveGlyphs() {
        // Gathers tab texts, group titles, button texts, the memo and the window title. Tab texts
        // come from the tab widget, because a page does not hold its own.
        QStringList Texts;
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        for (int I = 0; I < Page->count(); ++I) Texts << Page->tabText(I);
        for (auto* Box : fForm->findChildren<QGroupBox*>()) Texts << Box->title();
        for (auto* Button : fForm->findChildren<QAbstractButton*>()) Texts << Button->text();
        Texts << fForm->findChild<QPlainTextEdit*>("sMemo1")->toPlainText().split('\n');
        Texts << fForm->windowTitle();

        // One button's font stands for the window's font. The size checked in the next line is the
        // one the raw fonts below are made with.
        const QFont Font = fForm->findChild<QPushButton*>("sButton1")->font();
        QCOMPARE(QFontInfo(Font).pixelSize(), 11);
        // QFontInfo names the family the system really picked, while families() lists what was
        // asked for. Both count, since Qt draws a glyph missing from the first font from the
        // fallbacks; names that are not installed are dropped.
        QStringList Families = {QFontInfo(Font).family()};
        for (const QString& F : Font.families())
            if (QFontDatabase::hasFamily(F)) Families << F;
        std::vector<QRawFont> Raw;
        for (const QString& F : Families) {
            QFont One(F);
            One.setPixelSize(11);
            const QRawFont R = QRawFont::fromFont(One);
            // Asking for one family can yield a substitute. Without comparing the names, a glyph
            // of the substitute would count as one the window's own fonts can draw.
            if (R.isValid() && R.familyName().compare(F, Qt::CaseInsensitive) == 0) Raw.push_back(R);
        }
        QVERIFY2(!Raw.empty(), qPrintable(Families.join(',')));
        for (const QString& Text : Texts) {
            // Goes by whole code points. In UTF-16 a character above U+FFFF is two units, and
            // neither half could be looked up in a font.
            for (const char32_t C : Text.toUcs4()) {
                if (C == ' ') continue;
                const bool Found = std::any_of(Raw.begin(), Raw.end(), [C](const QRawFont& R) { return R.supportsCharacter(C); });
                // Names the character by its code in hexadecimal, filled up to four digits: 分 is
                // reported as U+5206. A missing glyph could not be read in the message itself.
                QVERIFY2(Found, qPrintable(QStringLiteral("no glyph for U+%1 in \"%2\" (fonts %3)")
                                               .arg(uint(C), 4, 16, QLatin1Char('0')).arg(Text, Families.join(','))));
            }
        }
    }

    void resizeKeepsLayoutRules() {
        auto* Sheet = fForm->findChild<QWidget*>("sTabSheet1");
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        auto* Bar = fForm->findChild<QProgressBar*>("GIFJDT");
        auto* Box1 = fForm->findChild<QGroupBox*>("sGroupBox1");
        auto* Box2 = fForm->findChild<QGroupBox*>("sGroupBox2");
        auto* Button = fForm->findChild<QPushButton*>("sButton1");
        auto* Check = fForm->findChild<QCheckBox*>("sCheckBox1");
        auto* Overall = fForm->findChild<QProgressBar*>("sOverallBar");
        struct TShot {
            QRect Sheet, List, Bar, Box1, Box2, Button, Check, Overall;
        };
        // Takes all rectangles at one moment in the coordinates of the page, so that a set from
        // before the resize can be compared with one from after it.
        auto Take = [&] {
            return TShot{Sheet->rect(),           GeometryIn(List, Sheet),   GeometryIn(Bar, Sheet),   GeometryIn(Box1, Sheet),
                         GeometryIn(Box2, Sheet), GeometryIn(Button, Sheet), GeometryIn(Check, Sheet), GeometryIn(Overall, Sheet)};
        };
        // The same rules are applied to the small and the large window. A failed check inside the
        // lambda records the failure and leaves the lambda only; the test function goes on.
        auto CheckRules = [](const TShot& S) {
            // Lower group box along the bottom; the bar just above it; the list's box above that.
            QCOMPARE(S.Box2.bottom(), S.Sheet.bottom());
            QCOMPARE(S.Box2.width(), S.Sheet.width());
            // bottom() is the last pixel row that still belongs to a rectangle. With the bar
            // ending at 500 the box may begin at 501 to 506, so at most five empty rows lie
            // between them.
            QVERIFY(S.Bar.bottom() < S.Box2.top() && S.Box2.top() - S.Bar.bottom() <= 6);
            // Between the list's box and the bar: the status line and the bar of the whole run.
            QVERIFY(S.Box1.bottom() < S.Overall.top() && S.Overall.bottom() < S.Bar.top() && S.Bar.top() - S.Overall.bottom() <= 6);
            QCOMPARE(S.Overall.width(), S.Bar.width());
            QCOMPARE(S.Box1.top(), S.Sheet.top());
            QVERIFY(S.List.top() > S.Box1.top() && S.List.bottom() <= S.Box1.bottom());
            QVERIFY(S.Box1.bottom() - S.List.bottom() <= 6 && S.List.left() - S.Box1.left() <= 6);
            QVERIFY(S.Box1.right() - S.List.right() <= 6);
            // Button on the left at its width; check box from beside it to the box's right edge.
            QCOMPARE(S.Button.width(), 100);
            QVERIFY(S.Button.left() - S.Box2.left() <= 8);
            QVERIFY(S.Check.left() > S.Button.right() && S.Check.left() - S.Button.right() <= 12);
            QVERIFY(S.Box2.right() - S.Check.right() <= 8);
            QVERIFY(S.Check.top() >= S.Box2.top() && S.Check.bottom() <= S.Box2.bottom());
        };
        const TShot Small = Take();
        const QSize Before = fForm->size();
        CheckRules(Small);
        fForm->resize(900, 700);
        // The window system may carry out the resize a little later, so the test waits for the
        // size before it takes the second set of rectangles.
        QTRY_COMPARE(fForm->size(), QSize(900, 700));
        const TShot Large = Take();
        CheckRules(Large);
        // On an 800 x 600 screen the default size is 600 x 560, which makes the growth 300 x 140.
        // Measuring the start instead of assuming it keeps the test valid on other screens.
        const QSize Grown = QSize(900, 700) - Before;
        // The list must take up the whole growth in both directions. The lower box and the bar
        // keep their heights, the button keeps its size, and the check box takes the added width.
        QCOMPARE(Large.List.size() - Small.List.size(), Grown);
        QCOMPARE(Large.Box2.height(), Small.Box2.height());
        QCOMPARE(Large.Bar.height(), Small.Bar.height());
        QCOMPARE(Large.Check.width() - Small.Check.width(), Grown.width());
        QCOMPARE(Large.Button.size(), Small.Button.size());
    }

    // A path offered as plain text is not a dropped file. Even a text that names a GIF is refused,
    // and the list stays empty.
    void dragEnterWantsUrls() {
        auto* Text = new QMimeData;
        Text->setText(QStringLiteral("/tmp/a.gif"));
        QVERIFY(!DropOnto(*fForm, Text));
        QCOMPARE(fForm->findChild<QListWidget*>("GIFLIST")->count(), 0);
    }

    // While a drag is over the window: taken with the copy action and the list lit when it
    // names local files or folders, refused (the cursor says no) and unlit otherwise; the light
    // goes when the drag leaves.
    void dragOverTheWindowShowsWhetherItIsTaken_data() {
        QTest::addColumn<QByteArray>("Uri");
        QTest::addColumn<bool>("Taken");
        QTest::newRow("a local file") << QByteArray("file:///tmp/a.gif") << true;
        QTest::newRow("a web page") << QByteArray("https://example.org/a.gif") << false;
        QTest::newRow("another host's file") << QByteArray("file://elsewhere/tmp/a.gif") << false;
    }
    void dragOverTheWindowShowsWhetherItIsTaken() {
        QFETCH(QByteArray, Uri);
        QFETCH(bool, Taken);
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        // The drag events only point to this data and do not own it, so it is held here until the
        // last of them has been handled.
        const std::unique_ptr<QMimeData> Data(UriListDrop({Uri}));
        const QPoint At = fForm->rect().center();
        // Remembered before the drag begins: the lit list is recognised by a base colour different
        // from this one, and the end of the drag by its return.
        const QColor Paper = List->palette().color(QPalette::Base);
        // Copy, move and link are all offered, so a copy action afterwards is the window's own
        // choice and not the only one it had.
        QDragEnterEvent Enter(At, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fForm.get(), &Enter);
        QCOMPARE(Enter.isAccepted(), Taken);
        if (Taken) QCOMPARE(Enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent Move(At + QPoint(3, 3), Qt::CopyAction | Qt::MoveAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fForm.get(), &Move);
        QCOMPARE(Move.isAccepted(), Taken);
        // DropTarget is a dynamic property. Where it has not been set, property() gives an invalid
        // value, which toBool() turns into false, so a refused drag passes without it.
        QCOMPARE(List->property("DropTarget").toBool(), Taken);
        QCOMPARE(List->palette().color(QPalette::Base) != Paper, Taken);
        QDragLeaveEvent Leave;
        QApplication::sendEvent(fForm.get(), &Leave);
        QVERIFY(!List->property("DropTarget").toBool());
        QCOMPARE(List->palette().color(QPalette::Base), Paper);
    }

    // The keys that add without a Menu key: Ctrl+O (files) and Ctrl+Shift+O (a folder) from
    // anywhere in the window, Shift+F10 for the list's menu.
    void keysAddFilesAndOpenTheListMenu() {
        // Shortcuts are delivered to the active window only, so the keys would go nowhere if they
        // were sent earlier.
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        auto* Button = fForm->findChild<QPushButton*>("sButton1");
        QStringList Opened;
        // The dialogs are modal and run an event loop of their own, so the test cannot continue
        // while one is open. The timer keeps firing in that loop, notes which dialog it finds and
        // cancels it.
        QTimer Closer;
        connect(&Closer, &QTimer::timeout, [&] {
            if (auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                Opened << Dialog->objectName();
                Dialog->reject();
            }
        });
        Closer.start(20);
        for (const QKeySequence& Key : {QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}) {
            fForm->activateWindow();
            QTRY_VERIFY(fForm->isActiveWindow());
            // The focus is put outside the list on purpose, to show that the two shortcuts do not
            // depend on where it is.
            Button->setFocus();
            // Waiting for the count to grow past this value ties each key to a dialog of its own;
            // the first dialog cannot satisfy the second wait.
            const qsizetype Before = Opened.size();
            QTest::keySequence(Button, Key);
            QTRY_VERIFY2(Opened.size() > Before, qPrintable(Key.toString()));
        }
        QCOMPARE(Opened, QStringList({QStringLiteral("AddFilesDialog"), QStringLiteral("AddFolderDialog")}));
        Closer.stop();
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        fForm->activateWindow();
        QTRY_VERIFY(fForm->isActiveWindow());
        List->setFocus();
        QTest::keyClick(List, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* Menu = nullptr;
        // Looks the menu up afresh at each attempt, as it may not exist yet when the key has just
        // been sent.
        QTRY_VERIFY((Menu = fForm->findChild<QMenu*>("ListMenu")) && Menu->isVisible());
        QCOMPARE(Menu->actions().size(), 4);
        QCOMPARE(Menu->actions().front()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        Menu->close();
    }

    // Items are queued in drop order; only ".GIF" files in any letter case, each time dropped.
    void dropQueuesGifFiles_data() {
        QTest::addColumn<QStringList>("Dropped");
        QTest::addColumn<QStringList>("Queued");
        // All files are written with the same bytes, z.png included, so only the ending of the
        // name can decide what is queued.
        QTest::newRow("extensions") << QStringList{"x.gif", "Y.GIF", "z.png"} << QStringList{"x.gif", "Y.GIF"};
        QTest::newRow("near-misses dropped directly") << QStringList{"a.gi", "b.g", "c.GiF", "d.gifs", "e"} << QStringList{"c.GiF"};
        // The same file dropped again is not listed twice.
        QTest::newRow("twice") << QStringList{"x.gif", "y.gif", "x.gif"} << QStringList{"x.gif", "y.gif"};
        // A number sign, a question mark and a percent sign have a meaning of their own in a URL.
        // Taken literally on the way through it, they would cut the name short or change it.
        QTest::newRow("names that need escaping") << QStringList{"a #1 动画 b.gif", "100%.gif", "q?.gif"}
                                                  << QStringList{"a #1 动画 b.gif", "100%.gif", "q?.gif"};
    }
    void dropQueuesGifFiles() {
        QFETCH(QStringList, Dropped);
        QFETCH(QStringList, Queued);
        TTempDir Dir;
        QList<QUrl> Urls;
        for (const QString& Name : Dropped) {
            const std::string Path = Dir / Name.toStdString();
            // Six bytes of signature are enough, because a dropped file is only listed in this
            // test and not split.
            WriteFile(Path, "GIF89a");
            Urls << QUrl::fromLocalFile(QString::fromStdString(Path));
        }
        auto* Data = new QMimeData;
        Data->setUrls(Urls);
        QVERIFY(DropOnto(*fForm, Data));
        QStringList Want;
        QList<QByteArray> WantBytes;
        for (const QString& Name : Queued) {
            Want << QString::fromStdString(Dir / Name.toStdString());
            WantBytes << QByteArray::fromStdString(Dir / Name.toStdString());
        }
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        // The list must hold full paths and not bare names, in the order dropped. The text and the
        // stored bytes are checked separately because they are kept separately.
        QCOMPARE(QueueTexts(List), Want);
        QCOMPARE(QueueBytes(List), WantBytes);
    }

    // A name that is not valid UTF-8 cannot pass through QString: its bytes must still reach
    // the queue exactly as the file system spells them.
    void dropKeepsBytesThatAreNotUtf8() {
        TTempDir Dir;
        // The bytes FF and FE do not occur in valid UTF-8. The second escape ends before the n,
        // which is not a hexadecimal digit, so the name reads bad, two raw bytes, name.gif.
        const std::string Path = Dir / std::string("bad\xFF\xFEname.gif");
        WriteFile(Path, "GIF89a");
        // The URI list is written by hand from the bytes of the path. A QUrl made from a QString,
        // as in the test above, could not carry this name.
        QVERIFY(DropOnto(*fForm, UriListDrop({FileUri(Path)})));
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        QCOMPARE(QueueBytes(List), QList<QByteArray>{QByteArray::fromStdString(Path)});
        // The stored bytes must still open the way to the file, which is what a later split needs
        // them for.
        QVERIFY(std::filesystem::exists(List->item(0)->data(Qt::UserRole).toByteArray().toStdString()));
    }

    void dropIgnoresWhatIsNotLocal() {
        TTempDir Dir;
        const std::string Local = Dir / "local.gif";
        WriteFile(Local, "GIF89a");
        const QByteArray Encoded = FileUri(Local);
        QVERIFY(DropOnto(*fForm, UriListDrop({"https://example.com/anim.gif", "file://otherhost" + Encoded.mid(7),
                                              "# a comment line", "relative.gif", "file://localhost" + Encoded.mid(7), Encoded,
                                              Encoded + "#fragment"})));
        const QByteArray Want = QByteArray::fromStdString(Local);
        // Three of the lines name the local file; it is listed once.
        QCOMPARE(QueueBytes(fForm->findChild<QListWidget*>("GIFLIST")), (QList<QByteArray>{Want}));
        std::unique_ptr<QMimeData> Again(UriListDrop({"https://example.com/anim.gif", "file://localhost" + Encoded.mid(7),
                                                      Encoded, Encoded + "#fragment"}));
        // NativePathsOf() turns each accepted line into a path and keeps repeats: three lines,
        // three paths. The list above held one entry, so it is the queue that leaves out
        // duplicates.
        QCOMPARE(NativePathsOf(*Again), (std::vector<std::string>{Local, Local, Local}));
    }

    // A folder contributes its GIFs depth first: a subfolder's files stand together, before
    // the entries listed after the subfolder.
    void dropFolderQueuesDepthFirst() {
        TTempDir Dir;
        const std::filesystem::path Root = Dir.Path() / "drop";
        std::filesystem::create_directories(Root / "sub" / "deeper");
        for (const char* Name : {"b.gif", "sub/c.GIF", "sub/deeper/d.gif", "sub/e.gif", "notes.txt", "z.GiF"})
            WriteFile((Root / Name).string(), "GIF89a");
        auto* Data = new QMimeData;
        Data->setUrls({QUrl::fromLocalFile(QString::fromStdString(Root.string()))});
        QVERIFY(DropOnto(*fForm, Data));
        QStringList Got;
        // Strips the folder and the slash after it, so that an entry reads "sub/e.gif" wherever
        // the temporary folder lies.
        for (const QString& T : QueueTexts(fForm->findChild<QListWidget*>("GIFLIST")))
            Got << T.mid(int(Root.string().size()) + 1);
        // A sorted copy checks that the right files were found, without asking for a particular
        // order. The order is looked at separately below.
        QStringList Sorted = Got;
        Sorted.sort();
        QCOMPARE(Sorted, QStringList({"b.gif", "sub/c.GIF", "sub/deeper/d.gif", "sub/e.gif", "z.GiF"}));
        const QRegularExpression InSub(QStringLiteral("^sub/"));
        // Finds the first entry under sub/ and requires the next two to lie there as well. Since
        // there are exactly three such files, this proves that they stand together.
        qsizetype First = 0;
        while (First < Got.size() && !Got[First].contains(InSub)) ++First;
        QCOMPARE(Got.mid(First, 3).filter(InSub).size(), 3);
    }

    // A drop that queues nothing says why at once: a folder without GIFs (empty, or holding
    // other files only), a file already listed.
    void dropThatQueuesNothingSaysWhy_data() {
        QTest::addColumn<QString>("Dropped");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("empty folder") << "empty" << "holds no .gif file";
        QTest::newRow("folder of text") << "notes" << "holds no .gif file";
        QTest::newRow("listed already") << "listed.gif" << "is in the list already";
    }
    void dropThatQueuesNothingSaysWhy() {
        QFETCH(QString, Dropped);
        QFETCH(QString, Reason);
        TTempDir Dir;
        std::filesystem::create_directories(Dir.Path() / "empty");
        std::filesystem::create_directories(Dir.Path() / "notes");
        WriteFile(Dir / "notes/read-me.txt", "x");
        WriteFile(Dir / "listed.gif", "GIF89a");
        // One file is listed before the drop in each row. The count must therefore stay at 1, and
        // for the third row this entry is what makes the dropped file a duplicate.
        fForm->QueuePaths({Dir / "listed.gif"});
        const std::string Path = Dir / Dropped.toStdString();
        auto* Data = new QMimeData;
        Data->setUrls({QUrl::fromLocalFile(QString::fromStdString(Path))});
        QVERIFY(DropOnto(*fForm, Data));
        QCOMPARE(fForm->findChild<QListWidget*>("GIFLIST")->count(), 1);
        TFailureDialog* Box = nullptr;
        // The box may come up only after the drop has been handled, so it is looked for until it
        // is there and visible.
        QTRY_VERIFY((Box = fForm->findChild<TFailureDialog*>()) && Box->isVisible());
        QCOMPARE(Box->windowTitle(), QStringLiteral("未添加任何文件"));
        QCOMPARE(Box->Text(), QString::fromStdString(Path) + QStringLiteral(": ") + TranslatedReason(Reason.toStdString()));
        // Makes sure the reason has a translation at all. Without this, an untranslated reason
        // would appear on both sides of the comparison above and pass.
        QVERIFY(TranslatedReason(Reason.toStdString()) != Reason);
        Box->close();
        // The box belongs to the window. Deleting it here takes it out of the window's children,
        // so the window does not delete it again when cleanup() destroys it.
        delete Box;
    }

    // The window comes back where and as large as it was closed, while that fits a screen.
    void sizeAndPlaceAreRemembered() {
        const QRect Room = fForm->screen()->availableGeometry();
        // Lies inside the screen but differs from the default in both place and size, so a window
        // that ignored the stored geometry could not match by chance.
        const QRect Wanted(Room.left() + 20, Room.top() + 30, 500, 450);
        fForm->setGeometry(Wanted);
        QTRY_COMPARE(fForm->geometry(), Wanted);
        QVERIFY(fForm->close());
        // The new window is built before the assignment destroys the old one. It can therefore
        // only know what had been stored by the time close() returned, and it must have the
        // geometry before it is shown.
        fForm = std::make_unique<TForm1>();
        QCOMPARE(fForm->geometry(), Wanted);
        // Larger than any screen (a screen that went away): the default size and place.
        fForm->setGeometry(QRect(Room.topLeft(), Room.size() * 3));
        QVERIFY(fForm->close());
        fForm = std::make_unique<TForm1>();
        QCOMPARE(fForm->size(), DefaultSize());
        OptionsReset();
    }

    void clickOnEmptyQueueDoesNothing() {
        auto* Button = fForm->findChild<QPushButton*>("sButton1");
        auto* Bar = fForm->findChild<QProgressBar*>("GIFJDT");
        // The bar's state before the click. A run that began in spite of the empty list would be
        // expected to change the range or the value.
        const int Max = Bar->maximum(), Value = Bar->value();
        QTest::mouseClick(Button, Qt::LeftButton);
        QVERIFY(Button->isEnabled());
        // Leaves time for something started by the click to show itself; checking right after the
        // click could miss a run that begins from the event loop.
        QTest::qWait(100);
        QVERIFY(Button->isEnabled());
        QCOMPARE(Bar->maximum(), Max);
        QCOMPARE(Bar->value(), Value);
        QCOMPARE(fForm->findChild<QListWidget*>("GIFLIST")->count(), 0);
        // An empty list is not answered with a message either: there may be dialogs in memory, but
        // none of them visible.
        for (QWidget* W : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QDialog*>(W) || !W->isVisible());
    }

    // Every text of the window in one language: Chinese under zh_CN, English under en_US.
    void captionsInTheSystemLanguage_data() {
        QTest::addColumn<QString>("Locale");
        QTest::addColumn<QString>("Button");
        QTest::addColumn<QString>("Check");
        QTest::newRow("zh_CN") << "zh_CN" << "分离GIF" << "分离GIF时去除纯黑色背景";
        QTest::newRow("en_US") << "en_US" << "Split GIF" << "Remove the pure black background when splitting";
    }
    void captionsInTheSystemLanguage() {
        QFETCH(QString, Locale);
        QFETCH(QString, Button);
        QFETCH(QString, Check);
        // The return value tells whether Chinese was chosen, and is used below to decide which
        // language counts as wrong.
        const bool Chinese = InstallLanguage(QLocale(Locale));
        QCOMPARE(Chinese, Locale.startsWith("zh"));
        // A window of its own, built after the language was set. The one from init() was built
        // under Chinese and would not show how captions come out at construction.
        TForm1 Form;
        Form.show();
        QCOMPARE(Form.findChild<QPushButton*>("sButton1")->text(), Button);
        QCOMPARE(Form.findChild<QCheckBox*>("sCheckBox1")->text(), Check);
        QVERIFY(!Form.findChild<QCheckBox*>("sCheckBox1")->toolTip().isEmpty());
        // Made visible so that its caption is among the texts collected.
        Form.findChild<QPushButton*>("sOpenFolderButton")->show();  // shown after a run
        auto* Page = Form.findChild<QTabWidget*>("PAGE");
        QStringList Texts;
        // Goes through the pages backwards, so the first page is the current one when the loop
        // ends. The check after the language change then looks at the page with the split button.
        for (int Tab = Page->count() - 1; Tab >= 0; --Tab) {
            Page->setCurrentIndex(Tab);
            Texts << VisibleTexts(Form);
        }
        // A lower limit on what was collected. If hardly any text were found, the check for the
        // wrong language would pass without having looked at anything.
        QVERIFY(Texts.size() >= 20);
        const QString Wrong = WrongLanguage(Texts, Chinese);
        QVERIFY2(Wrong.isEmpty(), qPrintable(Wrong));
        // A language change while the window is open reaches every caption too.
        InstallLanguage(QLocale(Chinese ? QStringLiteral("en_US") : QStringLiteral("zh_CN")));
        // The windows learn of a new language through an event, so the test waits until the
        // button's text has changed before it reads the others.
        QTRY_VERIFY(Form.findChild<QPushButton*>("sButton1")->text() != Button);
        const QString Other = WrongLanguage(VisibleTexts(Form), !Chinese);
        QVERIFY2(Other.isEmpty(), qPrintable(Other));
        // The language belongs to the whole application, and the tests that follow compare Chinese
        // captions.
        QVERIFY(InstallLanguage(QLocale(QStringLiteral("zh_CN"))));
    }

    // Qt's own dialogs (the add dialogs) speak Chinese too where Qt's translations are installed.
    void qtDialogsInChinese() {
        const QString QtOwn = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
        // Qt's translations come in a package separate from the program. Where they are missing
        // the test is skipped, with the name of the package, and not failed.
        if (!QFile::exists(QtOwn)) QSKIP(qPrintable(QtOwn + " is missing (package qt6-translations-l10n)"));
        QVERIFY(InstallLanguage(QLocale(QStringLiteral("zh_CN"))));
        // Uses a text of the file dialog as a sample and asks only for a Chinese character in it,
        // so a change of wording in Qt does not matter.
        const QString LookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        QVERIFY2(LookIn.contains(QRegularExpression(QStringLiteral("\\p{Han}"))), qPrintable(LookIn));
        InstallLanguage(QLocale(QStringLiteral("en_US")));
        // With English installed the source text comes back unchanged, which shows that the
        // Chinese translation of Qt's texts was taken away again.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
        QVERIFY(InstallLanguage(QLocale(QStringLiteral("zh_CN"))));
    }

    // A dropped folder's GIFs in natural order: digit runs by value, letters in any case, each
    // subfolder's files where the subfolder stands among its siblings.
    void folderIsQueuedInNaturalOrder() {
        TTempDir Dir;
        const std::filesystem::path Root = Dir.Path() / "anims";
        // Written in mixed order. A comparison byte by byte would put B9 and C2 before the small
        // letters and b10 before b5, so it could not produce the expected list.
        for (const char* Name : {"b10.gif", "B9.gif", "a.gif", "b1.gif", "b5/x.gif", "b5/10.gif", "b5/9.gif", "c01.gif", "C2.gif"}) {
            std::filesystem::create_directories((Root / Name).parent_path());
            WriteFile((Root / Name).string(), "GIF89a");
        }
        fForm->QueuePaths({Root.string()});
        QStringList Got;
        for (const QString& T : QueueTexts(fForm->findChild<QListWidget*>("GIFLIST"))) Got << T.mid(int(Root.string().size()) + 1);
        // The numbers 1, 5, 9 and 10 decide among the names with b, and the folder b5 takes its
        // place by its own number. Inside it 9 comes before 10, and digits before x; c01 counts as
        // 1 and precedes C2.
        QCOMPARE(Got, QStringList({"a.gif", "b1.gif", "b5/9.gif", "b5/10.gif", "b5/x.gif", "B9.gif", "b10.gif", "c01.gif", "C2.gif"}));
    }

    // The list's context menu and keys: remove the selected entries, clear the list.
    void listEntriesCanBeRemovedAndCleared() {
        TTempDir Dir;
        std::vector<std::string> Paths;
        for (const char* Name : {"a.gif", "b.gif", "c.gif", "d.gif", "e.gif"}) {
            WriteFile(Dir / Name, "GIF89a");
            Paths.push_back(Dir / Name);
        }
        fForm->QueuePaths(Paths);
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        // With this policy Qt builds the context menu from the widget's own actions, so the order
        // of the actions below is the order of the menu.
        QCOMPARE(List->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList Menu;
        for (QAction* A : List->actions()) Menu << A->objectName();
        QCOMPARE(Menu, QStringList({"AddFilesAction", "AddFolderAction", "RemoveAction", "ClearAction"}));
        List->setFocus();
        // Two rows that are not neighbours. Removing row 1 moves row 3 up to 2, so code that went
        // on with the old numbers would take e.gif and leave d.gif; the expected rest is a, c and
        // e.
        List->item(1)->setSelected(true);
        List->item(3)->setSelected(true);
        QTest::keyClick(List, Qt::Key_Delete);
        QCOMPARE(QueueTexts(List), QStringList({QString::fromStdString(Paths[0]), QString::fromStdString(Paths[2]), QString::fromStdString(Paths[4])}));
        // Starts again from no selection, so that Backspace acts on the one row chosen here.
        List->clearSelection();
        List->item(0)->setSelected(true);
        QTest::keyClick(List, Qt::Key_Backspace);
        QCOMPARE(QueueTexts(List), QStringList({QString::fromStdString(Paths[2]), QString::fromStdString(Paths[4])}));
        fForm->findChild<QAction*>("ClearAction")->trigger();
        QCOMPARE(List->count(), 0);
    }

    // "Add files…" and "Add folder…" queue what the file dialog returns, as a drop would.
    void addFilesAndFolderThroughTheDialog() {
        TTempDir Dir;
        WriteFile(Dir / "picked.gif", "GIF89a");
        std::filesystem::create_directories(Dir.Path() / "lot");
        WriteFile(Dir / "lot/inner.GIF", "GIF89a");
        // Has to be called before the action is triggered, because triggering does not return
        // until the dialog is closed. The timer fires inside the dialog's event loop; the path is
        // captured by value, as Choose() has returned by then.
        const auto Choose = [](const std::string& Path) {
            QTimer::singleShot(0, [Path] {
                auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(Dialog);
                Dialog->selectFile(QString::fromStdString(Path));
                static_cast<QDialog*>(Dialog)->accept();  // public there, and virtual
            });
        };
        Choose(Dir / "picked.gif");
        fForm->findChild<QAction*>("AddFilesAction")->trigger();
        Choose(Dir / "lot");
        // Choosing the folder lists the GIF inside it and not the folder itself, as the second
        // expected entry shows.
        fForm->findChild<QAction*>("AddFolderAction")->trigger();
        QCOMPARE(QueueTexts(fForm->findChild<QListWidget*>("GIFLIST")),
                 QStringList({QString::fromStdString(Dir / "picked.gif"), QString::fromStdString(Dir / "lot/inner.GIF")}));
        // Both dialogs open where the last one was left, also in the next session.
        fForm.reset();
        OpenForm();
        for (const char* Action : {"AddFilesAction", "AddFolderAction"}) {
            QString Shown;
            QTimer::singleShot(0, [&Shown] {
                auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                // If no dialog came up, Shown stays empty and the comparison below reports it.
                if (!Dialog) return;
                Shown = Dialog->directory().absolutePath();
                Dialog->reject();
            });
            fForm->findChild<QAction*>(Action)->trigger();
            // Both files were picked from this folder, the second pick being the folder lot inside
            // it. It is the parent that is remembered, and the two dialogs share it.
            QCOMPARE(Shown, QString::fromStdString(Dir.Path().string()));
        }
        OptionsReset();
    }

    // A long path keeps its file name in view (the middle gives way) and shows whole as a tooltip.
    void longPathShowsItsNameAndFullTooltip() {
        TTempDir Dir;
        std::filesystem::path Deep = Dir.Path();
        // Six levels of 27 characters and a slash make 168 characters before the file name, more
        // than a row of the list can show.
        for (int I = 0; I < 6; ++I) Deep /= "a-rather-long-folder-name-" + std::to_string(I);
        std::filesystem::create_directories(Deep);
        const std::string Path = (Deep / "the-name-to-see.gif").string();
        WriteFile(Path, "GIF89a");
        fForm->QueuePaths({Path});
        auto* List = fForm->findChild<QListWidget*>("GIFLIST");
        QCOMPARE(List->item(0)->toolTip(), QString::fromStdString(Path));
        // Eliding in the middle keeps the end of the path, where the file name stands. It affects
        // the drawing only; the item's text remains the whole path.
        QCOMPARE(List->textElideMode(), Qt::ElideMiddle);
        const QRect Row = List->visualItemRect(List->item(0));
        QVERIFY2(Row.right() <= List->viewport()->width(), "the row runs past the visible part of the list");
        // Confirms that the path really is too wide for its row. Were it short enough to fit, the
        // checks above would say nothing about long paths.
        QVERIFY(List->fontMetrics().horizontalAdvance(List->item(0)->text()) > Row.width());
    }

    // gifsplit-gui PATH...: the paths are queued as a drop of them is; options are recognised.
    void commandLinePathsAreQueued() {
        TTempDir Dir;
        WriteFile(Dir / "one.gif", "GIF89a");
        std::filesystem::create_directories(Dir.Path() / "more");
        WriteFile(Dir / "more/two.GIF", "GIF89a");
        WriteFile(Dir / "notes.txt", "x");
        // The strings are kept in variables because the argument array below holds pointers into
        // them, which must stay valid while it is parsed.
        const std::string One = Dir / "one.gif", More = Dir / "more", Notes = Dir / "notes.txt", Dash = "-odd.gif";
        const char* Argv[] = {"gifsplit-gui", One.c_str(), More.c_str(), Notes.c_str(), "--", Dash.c_str()};
        const TWindowArguments Args = ParseWindowArguments(6, Argv);
        QVERIFY(!Args.Help && !Args.Version && Args.Unknown.empty());
        fForm->QueuePaths(Args.Paths);
        // The text file is left out without stopping the others, and the folder is replaced by its
        // GIF. After "--" a name with a leading dash counts as a path; it is made absolute from
        // the current folder and listed although the test creates no such file.
        QCOMPARE(QueueTexts(fForm->findChild<QListWidget*>("GIFLIST")),
                 QStringList({QString::fromStdString(One), QString::fromStdString(Dir / "more/two.GIF"),
                              QString::fromStdString((std::filesystem::current_path() / "-odd.gif").string())}));
        // A relative path is taken from where the program started.
        const std::filesystem::path Here = std::filesystem::current_path();
        std::filesystem::current_path(Dir.Path());
        const char* Relative[] = {"gifsplit-gui", "more/../one.gif"};
        const std::vector<std::string> Made = ParseWindowArguments(2, Relative).Paths;
        // Put back before the comparison: a failed check leaves the function at once, and the
        // process would otherwise stay in a folder that is about to be deleted.
        std::filesystem::current_path(Here);
        // The path comes out absolute and with "more/.." resolved, so the same file reached by two
        // spellings can be recognised as one.
        QCOMPARE(Made, std::vector<std::string>{One});
        const char* Options[] = {"gifsplit-gui", "--version", "-x"};
        const TWindowArguments O = ParseWindowArguments(3, Options);
        QVERIFY(O.Version && !O.Help);
        // An option that is not known is reported by its text, and does not keep --version before
        // it from being recognised.
        QCOMPARE(QString::fromStdString(O.Unknown), QStringLiteral("-x"));
        // A count of 2 ends the arguments after --version, so the unknown -x is not part of this
        // question.
        QVERIFY(WantsTextOnly(2, Options));
        const char* Help[] = {"gifsplit-gui", "-h"};
        QVERIFY(ParseWindowArguments(2, Help).Help);
        // Before Qt starts, its own options and their values are left to it; after "--" nothing is.
        const char* WithQt[] = {"gifsplit-gui", "-platform", "offscreen", "--style", "Fusion", "-reverse", "a.gif", "--", "-style"};
        // -platform and --style go together with the value after them. -reverse takes no value, so
        // a.gif behind it stays, and so does the program's name in front. The last -style stands
        // after "--" and is kept as a path.
        QCOMPARE(WithoutQtOptions(9, WithQt), (std::vector<std::string>{"gifsplit-gui", "a.gif", "--", "-style"}));
    }

    // The split button has the focus at launch, and looks it: its seam is drawn otherwise.
    void focusIsOnTheSplitButtonAtLaunch() {
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        auto* Button = fForm->findChild<QPushButton*>("sButton1");
        QCOMPARE(QApplication::focusWidget(), Button);
        const QImage Focused = Button->grab().toImage();
        // Another control takes the focus, so that the second picture shows the same button in the
        // same state apart from the focus.
        fForm->findChild<QCheckBox*>("sCheckBox1")->setFocus();
        QTRY_VERIFY(!Button->hasFocus());
        const QImage Plain = Button->grab().toImage();
        QVERIFY2(Focused != Plain, "the focused button looks as it does without the focus");
    }

    // Each option is remembered from one window to the next, on its own.
    void optionIsRemembered_data() {
        // Other names the second check box. It must stay clear when the first is set, which would
        // fail if both were stored under one name.
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Other");
        QTest::newRow("black background") << "sCheckBox1" << "sCheckBox2";
        QTest::newRow("compact") << "sCheckBox2" << "sCheckBox1";
    }
    void optionIsRemembered() {
        QFETCH(QString, Name);
        QFETCH(QString, Other);
        auto* Check = fForm->findChild<QCheckBox*>(Name);
        QVERIFY(!Check->isChecked());
        Check->setChecked(true);
        // Destroyed before the next window is built, so a check mark seen there can have come only
        // from the settings.
        fForm.reset();
        fForm = std::make_unique<TForm1>();
        QVERIFY(fForm->findChild<QCheckBox*>(Name)->isChecked());
        QVERIFY(!fForm->findChild<QCheckBox*>(Other)->isChecked());
        // Clearing the option has to be remembered just as setting it. It also leaves the settings
        // as the later tests expect them.
        fForm->findChild<QCheckBox*>(Name)->setChecked(false);
        fForm.reset();
        fForm = std::make_unique<TForm1>();
        QVERIFY(!fForm->findChild<QCheckBox*>(Name)->isChecked());
    }

    // The compression level shows what was chosen in the window before; a stored value that is
    // not one of the choices shows the default. The keyboard reaches it (Alt+C) and changes it.
    void compressionLevelIsRemembered_data() {
        // An invalid QVariant stands for a key that is not there. Shown is the level behind the
        // selected entry, where -1 is the default.
        QTest::addColumn<QVariant>("Stored");
        QTest::addColumn<int>("Shown");
        QTest::newRow("nothing stored") << QVariant() << -1;
        QTest::newRow("default") << QVariant(-1) << -1;
        QTest::newRow("0") << QVariant(0) << 0;
        QTest::newRow("9") << QVariant(9) << 9;
        // The first value above the range 0 to 9; the row after it is the first below -1. Both
        // fall back to the default and not to the nearest level.
        QTest::newRow("10") << QVariant(10) << -1;
        QTest::newRow("-2") << QVariant(-2) << -1;
        QTest::newRow("a word") << QVariant(QStringLiteral("fast")) << -1;
        QTest::newRow("a fraction") << QVariant(QStringLiteral("4.5")) << -1;
    }
    void compressionLevelIsRemembered() {
        QFETCH(QVariant, Stored);
        QFETCH(int, Shown);
        // The window from init() goes first, so the value written next is what the new window
        // finds when it is built.
        fForm.reset();
        if (Stored.isValid()) Form1Parts::OptionsStore().setValue(Form1Parts::kCompressionLevelKey, Stored);
        else Form1Parts::OptionsStore().remove(Form1Parts::kCompressionLevelKey);
        OpenForm();
        auto* Levels = fForm->findChild<QComboBox*>("sCompressionLevelCombo");
        QCOMPARE(Levels->currentData().toInt(), Shown);
        // The default and the ten levels 0 to 9.
        QCOMPARE(Levels->count(), 11);

        // The list of levels is on a page that is not shown at the start, and the Alt key can
        // reach a control only while its page is visible.
        fForm->findChild<QTabWidget*>("PAGE")->setCurrentWidget(fForm->findChild<QWidget*>("sTabSheet3"));
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        QTest::keyClick(fForm.get(), Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(Levels->hasFocus());
        // It looks focused, as the split button does.
        const QImage Focused = Levels->grab().toImage();
        fForm->findChild<QCheckBox*>("sMetadataCheck")->setFocus();
        QTRY_VERIFY(!Levels->hasFocus());
        QVERIFY2(Levels->grab().toImage() != Focused, "the focused list looks as it does without the focus");
        // Tab reaches it from the field above.
        fForm->findChild<QWidget*>("sStartNumberSpin")->setFocus();
        QTRY_VERIFY(!Levels->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(Levels->hasFocus());
        QTest::keyClick(Levels, Qt::Key_Down);
        // The entries run -1, 0, 1 to 9, so Down goes from -1 to 0 and from 4 to 5. From 9 there
        // is no further entry and the choice stays.
        const int Chosen = Shown == 9 ? 9 : Shown + 1;
        QCOMPARE(Levels->currentData().toInt(), Chosen);
        fForm.reset();
        OpenForm();
        QCOMPARE(fForm->findChild<QComboBox*>("sCompressionLevelCombo")->currentData().toInt(), Chosen);
        // The first entry is the default. Choosing it stores it again, so that later tests do not
        // start with the level chosen here.
        fForm->findChild<QComboBox*>("sCompressionLevelCombo")->setCurrentIndex(0);
    }

    // The bars' text is readable where the bar is filled and where it is empty (WCAG 4.5 : 1).
    void progressTextIsReadable_data() {
        // At 8 percent the fill ends well to the left of the centred text, at 92 percent well to
        // the right of it. The text thus stands wholly on one of the two backgrounds.
        QTest::addColumn<int>("Percent");
        QTest::newRow("text on the empty part") << 8;
        QTest::newRow("text on the fill") << 92;
    }
    void progressTextIsReadable() {
        QFETCH(int, Percent);
        for (const char* Name : {"GIFJDT", "sOverallBar"}) {
            auto* Bar = fForm->findChild<QProgressBar*>(Name);
            Bar->setRange(0, 100);
            Bar->setValue(Percent);
            Bar->setTextVisible(true);
            Bar->setFormat(QStringLiteral("Frame 88 / 88"));
            // Converted to a format without transparency, so that pixel() gives colours that can
            // be compared directly.
            const QImage Shot = Bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // A column with the same background as the text but no letters: at 8 percent it lies
            // at 85 percent of the width, in the empty part; at 92 percent at 15 percent, in the
            // fill. In a bar 200 pixels wide these are columns 170 and 30.
            const int RefX = Percent < 50 ? Shot.width() * 85 / 100 : Shot.width() * 15 / 100;
            // A strip 60 pixels wide around the centre, where the text is drawn, with three pixels
            // left out above and below to keep the border from being taken for ink.
            const QRect Text(Shot.width() / 2 - 30, 3, 60, Shot.height() - 6);
            // The text's ink: the pixel furthest from the background beside it.
            double Worst = 1e9;
            QColor Ink;
            double Far = -1;
            for (int Y = Text.top(); Y <= Text.bottom(); ++Y)
                for (int X = Text.left(); X <= Text.right(); ++X) {
                    // Each pixel is compared with the background in its own row, because the bar
                    // may be shaded from top to bottom.
                    const double D = Contrast(Shot.pixel(X, Y), Shot.pixel(RefX, Y));
                    if (D > Far) Far = D, Ink = QColor(Shot.pixel(X, Y));
                }
            // The ink found above is held against the background of each row, and the poorest
            // ratio counts. A text readable only on part of a shaded bar does not pass.
            for (int Y = Text.top(); Y <= Text.bottom(); ++Y) Worst = std::min(Worst, Contrast(Ink.rgb(), Shot.pixel(RefX, Y)));
            QVERIFY2(Worst >= 4.5, qPrintable(QStringLiteral("%1: contrast %2 : 1, ink %3").arg(Name).arg(Worst).arg(Ink.name())));
        }
    }

    // Run with QT_SCALE_FACTOR=2 too: the window and a failure dialog of 80 lines fit the screen.
    // Nothing clipped at the default size, in either language (and, in window.Form1.scale2.xvfb,
    // at a scale factor of 2 on a 1280 x 800 screen): every caption, title and one-line label is as wide as its text needs
    // on every page.
    void nothingIsClipped_data() {
        QTest::addColumn<QString>("Locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("zh_CN") << "zh_CN";
    }
    void nothingIsClipped() {
        QFETCH(QString, Locale);
        InstallLanguage(QLocale(Locale));
        // The window is built anew after the language is set, so that its layout is worked out
        // from the captions of that language from the beginning.
        fForm.reset();
        OpenForm();
        fForm->findChild<QPushButton*>("sOpenFolderButton")->show();  // shown after a run
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        // Findings are collected over all pages and reported together at the end, so one run shows
        // each place that is too narrow.
        QStringList Clipped;
        for (int Tab = 0; Tab < Page->count(); ++Tab) {
            Page->setCurrentIndex(Tab);
            // Lets the layout of the page just shown be carried out; before that its widgets could
            // still have old widths.
            QApplication::processEvents();
            for (QWidget* W : fForm->findChildren<QWidget*>()) {
                if (!W->isVisible()) continue;
                const QFontMetrics Metrics(W->font());
                // Both stay 0 for widgets of other kinds, so these are never reported.
                int Needs = 0, Has = 0;
                QString Text;
                if (auto* Box = qobject_cast<QGroupBox*>(W)) {
                    Text = Box->title();
                    // Eight pixels are added for the space around the title in the frame.
                    Needs = Metrics.horizontalAdvance(Text) + 8;
                    Has = Box->width();
                } else if (auto* Check = qobject_cast<QAbstractButton*>(W); Check && !Check->text().isEmpty()) {
                    // The ampersand marks the access key and is not drawn, so it must not count
                    // towards the width.
                    Text = QString(Check->text()).remove(QLatin1Char('&'));
                    // Besides its text a check box needs room for its box and the gap, reckoned at
                    // 18 pixels; a push button gets 4 for its edges.
                    Needs = Metrics.horizontalAdvance(Text) + (qobject_cast<QPushButton*>(W) ? 4 : 18);
                    Has = Check->width();
                } else if (auto* Label = qobject_cast<QLabel*>(W); Label && !Label->wordWrap() && Label->textFormat() == Qt::PlainText) {
                    // Labels that wrap or hold rich text are left out by the condition above,
                    // since the width of the text in one line says nothing about the room they
                    // need.
                    Text = QString(Label->text()).remove(QLatin1Char('&'));
                    Needs = Metrics.horizontalAdvance(Text);
                    Has = Label->contentsRect().width();
                }
                if (Needs > Has) Clipped << QStringLiteral("%1 \"%2\": %3 of %4 pixels").arg(W->objectName(), Text).arg(Needs).arg(Has);
            }
        }
        // Chinese is put back before the check, because a failed check ends the function and later
        // tests would run in the wrong language.
        InstallLanguage(QLocale(QStringLiteral("zh_CN")));
        QVERIFY2(Clipped.isEmpty(), qPrintable(Clipped.join(QLatin1Char('\n'))));
    }

    // The start number's box draws both arrows (the skin styles its buttons rather than hiding
    // them): dark ink in each of the two buttons.
    void startNumberBoxShowsItsArrows() {
        auto* Page = fForm->findChild<QTabWidget*>("PAGE");
        Page->setCurrentWidget(fForm->findChild<QWidget*>("sTabSheet3"));
        auto* Spin = fForm->findChild<QSpinBox*>("sStartNumberSpin");
        QTRY_VERIFY(Spin->isVisible());
        const QImage Shot = Spin->grab().toImage();
        QStyleOptionSpinBox Option;
        // initFrom() copies the box's rectangle and state into the option. The style needs these,
        // with the parts named in the next line, to say where the two buttons lie.
        Option.initFrom(Spin);
        Option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        for (const QStyle::SubControl Part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            const QRect Button = Spin->style()->subControlRect(QStyle::CC_SpinBox, &Option, Part, Spin);
            // The smallest button that can hold a visible arrow. A skin that hid the buttons would
            // give empty rectangles and fail here.
            QVERIFY2(Button.width() >= 10 && Button.height() >= 5, qPrintable(QStringLiteral("%1x%2").arg(Button.width()).arg(Button.height())));
            // The arrow stands in the middle of its button, clear of the button's edges and seams:
            // a dark row of at least five pixels with a narrower dark row above or below it.
            std::vector<int> Runs;
            // Drops three pixels at the sides and one above and below, so that borders and the
            // seam between the buttons are not counted as part of an arrow.
            const QRect Inside = Button.adjusted(3, 1, -3, -1);
            for (int Y = Inside.top(); Y <= Inside.bottom(); ++Y) {
                int Dark = 0;
                // The picture can have more pixels than the widget has units. At a scale factor of
                // 2, X = 10 is read from column 20. A pixel counts as dark below a grey value of
                // 80.
                for (int X = Inside.left(); X <= Inside.right(); ++X)
                    Dark += qGray(Shot.pixel(X * Shot.width() / Spin->width(), Y * Shot.height() / Spin->height())) < 80;
                Runs.push_back(Dark);
            }
            const int Widest = *std::max_element(Runs.begin(), Runs.end());
            const bool Narrower = std::any_of(Runs.begin(), Runs.end(), [&](int D) { return D > 0 && D < Widest; });
            // The widest dark row must be narrower than the area searched, which rules out a line
            // or a fill across the whole button. The narrower row beside it is what sets an arrow
            // apart from a plain bar.
            QVERIFY2(Widest >= 5 && Widest < Inside.width() && Narrower, qPrintable(QStringLiteral("rows %1").arg(QString::number(Widest))));
        }
    }

    void fitsTheScreen() {
        const QRect Room = fForm->screen()->availableGeometry();
        QVERIFY2(Room.contains(fForm->frameGeometry()), qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(fForm->frameGeometry().width())
                                                                      .arg(fForm->frameGeometry().height()).arg(Room.width()).arg(Room.height())));
        auto* Button = fForm->findChild<QPushButton*>("sButton1");
        // Checked apart from the window, in screen coordinates: the split button sits near the
        // lower edge and would be the first to be out of reach.
        QVERIFY(Room.contains(QRect(Button->mapToGlobal(QPoint(0, 0)), Button->size())));
        std::vector<TSplitFailure> Failures;
        for (int I = 0; I < 80; ++I) Failures.push_back({"/some/folder/with/a/long/name/anim" + std::to_string(I) + ".gif", "is not a GIF file"});
        // The box is a local object with the window as its parent. It is destroyed at the end of
        // this function, before cleanup() destroys the window, so it is not deleted twice.
        TFailureDialog Box(Failures, fForm.get());
        Box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Box));
        const QSize Shown = Box.frameGeometry().size();
        QVERIFY2(Shown.width() <= Room.width() && Shown.height() <= Room.height(),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(Shown.width()).arg(Shown.height()).arg(Room.width()).arg(Room.height())));
        // The dialog stays within the screen without leaving failures out: its text still has one
        // line for each of the 80.
        QCOMPARE(Box.Text().split('\n').size(), 80);
    }

private:
    // 600 x 600, or less where the screen is smaller (the off-screen screen is 800 x 600).
    QSize DefaultSize() const { return QSize(600, 600).boundedTo(fForm->screen()->availableGeometry().size() - QSize(16, 40)); }

    // The new window is built before an older one in fForm is destroyed. A test that needs the old
    // one gone first, so that only the settings connect the two, calls fForm.reset() before this.
    void OpenForm() {
        fForm = std::make_unique<TForm1>();
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
    }

    /// Forgets the window's remembered size and place, so that later tests see the default.
    static void OptionsReset() {
        // remove() on a group's name deletes the keys under it as well, and the change is written
        // when the temporary object is destroyed. Options kept outside this group, such as the
        // check boxes tested above, have to be put back by their own tests.
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("gifsplit"), QStringLiteral("gifsplit"))
            .remove(QStringLiteral("Window"));
    }

    // The window under test, owned here. It is empty between a test's reset() and the next window,
    // and after cleanup().
    std::unique_ptr<TForm1> fForm;
};

// Generates main() with an application object and runs the slots of the class. Because the class
// with Q_OBJECT is defined in a .cpp file, the output of moc has to be included below it.
QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
