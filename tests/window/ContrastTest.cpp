// Every text the window shows stands at a contrast of at least 4.5 : 1 against what is behind
// it, measured on screenshots: the main window with a marked entry, its context menu, the
// failure dialog, Qt's own file dialog (no platform theme), the preview, the output page with
// the compression level's choices, the about page and the Stop button during a run, in English
// and in Chinese. The screenshots stay in test-output/ for a person to look at.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/window/FailureDialog.h"
#include "app/window/Form1.h"
#include "app/window/GifListEntries.h"
#include "app/window/GifPreviewPane.h"
#include "app/window/Language.h"
#include "io/ImageIO.h"
#include "window/WindowTestSupport.h"

namespace {

constexpr int kTimeoutMs = 60000;

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear before weighting, because the stored values are gamma-encoded; alpha plays no part.
double Luminance(QRgb C) {
    const auto Linear = [](int V) {
        const double S = V / 255.0;
        return S <= 0.04045 ? S / 12.92 : std::pow((S + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(qRed(C)) + 0.7152 * Linear(qGreen(C)) + 0.0722 * Linear(qBlue(C));
}

// The order of the two colours does not matter, as the lighter one always goes on top of the
// fraction. The result runs from 1 for equal luminance to 21 for black on white (1.05 / 0.05).
// Grey #777777 on white gives about 4.48 and so just misses 4.5.
double Contrast(QRgb A, QRgb B) {
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

/// One place of a screenshot where a text is drawn, and what it says (for the report).
struct TTextPlace {
    QRect Rect;
    QString Text;
};

/// The contrast of the text drawn in Rect: its background is the colour of median luminance
/// there (text covers the lesser part), its ink the pixel that differs most from it.
double TextContrast(const QImage& Shot, const QRect& Rect, QRgb* Ink = nullptr, QRgb* Paper = nullptr) {
    std::vector<QRgb> Pixels;
    // Clipped to the screenshot, so that pixel() is never asked for a point outside it.
    const QRect Inside = Rect.intersected(Shot.rect());
    for (int Y = Inside.top(); Y <= Inside.bottom(); ++Y)
        for (int X = Inside.left(); X <= Inside.right(); ++X) Pixels.push_back(Shot.pixel(X, Y));
    // An area with no pixels gives 0, which is below any limit, so a misplaced rectangle is
    // reported rather than passed over.
    if (Pixels.empty()) return 0;
    std::sort(Pixels.begin(), Pixels.end(), [](QRgb A, QRgb B) { return Luminance(A) < Luminance(B); });
    // With 100 pixels, 30 of them black text on white, the sorted list holds black at 0 to 29 and
    // white from 30 on, so index 50 yields the white background. A rectangle more than half
    // covered by ink or by a neighbouring colour would yield the wrong one, which is why the
    // callers trim their rectangles.
    const QRgb Background = Pixels[Pixels.size() / 2];
    // A rectangle of one single colour keeps 1 here and reports its ink as equal to its
    // background.
    double Best = 1;
    QRgb Most = Background;
    for (const QRgb P : Pixels)
        if (const double C = Contrast(P, Background); C > Best) Best = C, Most = P;
    if (Ink) *Ink = Most;
    if (Paper) *Paper = Background;
    return Best;
}

// Moves a rectangle from W's coordinates to Top's; only the corner is mapped, the size stays. For
// scrolling widgets W has to be the viewport, since their item rectangles are relative to it.
QRect In(QWidget* W, QWidget* Top, const QRect& R) { return QRect(W->mapTo(Top, R.topLeft()), R.size()); }

/// Where Top's visible children draw text, in Top's coordinates.
QList<TTextPlace> TextPlaces(QWidget* Top) {
    QList<TTextPlace> Places;
    QList<QWidget*> All = Top->findChildren<QWidget*>();
    // findChildren does not return Top itself, which may draw text of its own.
    All.prepend(Top);
    for (QWidget* W : All) {
        // Visibility is asked relative to Top, so the pages of a tab widget that are not in front
        // are left out: their texts are not in the picture.
        if (!W->isVisibleTo(Top) || W->width() < 4 || W->height() < 4) continue;
        if (auto* Label = qobject_cast<QLabel*>(W); Label && !Label->text().isEmpty() && Label->pixmap().isNull())
            Places.push_back({In(W, Top, Label->contentsRect()), Label->text()});
        else if (auto* Check = qobject_cast<QCheckBox*>(W); Check && !Check->text().isEmpty()) {
            // The style tells where the contents beside the indicator lie, so that the tick mark
            // is not measured as if it were ink of the text.
            QStyleOptionButton Option;
            Option.initFrom(Check);
            Option.text = Check->text();
            Places.push_back({In(W, Top, Check->style()->subElementRect(QStyle::SE_CheckBoxContents, &Option, Check)), Check->text()});
        } else if (auto* Radio = qobject_cast<QRadioButton*>(W); Radio && !Radio->text().isEmpty()) {
            QStyleOptionButton Option;
            Option.initFrom(Radio);
            Option.text = Radio->text();
            Places.push_back({In(W, Top, Radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &Option, Radio)), Radio->text()});
        } else if (auto* Button = qobject_cast<QPushButton*>(W); Button && !Button->text().isEmpty())
            Places.push_back({In(W, Top, Button->rect().adjusted(5, 5, -5, -5)), Button->text()});
        else if (auto* Box = qobject_cast<QGroupBox*>(W); Box && !Box->title().isEmpty()) {
            QStyleOptionGroupBox Option;
            Option.initFrom(Box);
            Option.text = Box->title();
            // The title's place depends on its text and alignment, so both are set before the
            // style is asked for the label's rectangle.
            Option.subControls = QStyle::SC_GroupBoxLabel;
            Option.textAlignment = Box->alignment();
            Places.push_back({In(W, Top, Box->style()->subControlRect(QStyle::CC_GroupBox, &Option, QStyle::SC_GroupBoxLabel, Box)),
                              Box->title()});
        } else if (auto* Tabs = qobject_cast<QTabBar*>(W)) {
            // The insets keep the tab's borders out of the measured area. Every tab is measured,
            // the ones not in front too.
            for (int I = 0; I < Tabs->count(); ++I) Places.push_back({In(W, Top, Tabs->tabRect(I).adjusted(4, 3, -4, -2)), Tabs->tabText(I)});
        } else if (auto* Combo = qobject_cast<QComboBox*>(W); Combo && !Combo->currentText().isEmpty()) {
            QStyleOptionComboBox Option;
            Option.initFrom(Combo);
            // Only the edit field is taken: the arrow beside it could pass for ink and hide a pale
            // text.
            const QRect Field = Combo->style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, Combo);
            Places.push_back({In(W, Top, Field), Combo->currentText()});
        } else if (auto* Edit = qobject_cast<QLineEdit*>(W); Edit && !Edit->text().isEmpty())
            Places.push_back({In(W, Top, Edit->rect().adjusted(3, 3, -3, -3)), Edit->text()});
        else if (auto* Memo = qobject_cast<QPlainTextEdit*>(W); Memo && !Memo->toPlainText().isEmpty())
            Places.push_back({In(Memo->viewport(), Top, Memo->viewport()->rect()), Memo->toPlainText().left(40)});
        else if (auto* Header = qobject_cast<QHeaderView*>(W)) {
            // QHeaderView is itself a QAbstractItemView, so this branch has to stand before the
            // one for item views.
            for (int I = 0; I < Header->count(); ++I) {
                if (Header->isSectionHidden(I) || Header->sectionSize(I) < 20) continue;
                const QRect R(Header->sectionViewportPosition(I), 0, Header->sectionSize(I), Header->height());
                Places.push_back({In(Header->viewport(), Top, R.adjusted(3, 2, -3, -2)),
                                  Header->model()->headerData(I, Header->orientation()).toString()});
            }
        } else if (auto* View = qobject_cast<QAbstractItemView*>(W); View && View->model()) {
            // The first rows of each column, the icon of the first passed over.
            const int Rows = std::min(View->model()->rowCount(View->rootIndex()), 4);
            for (int Row = 0; Row < Rows; ++Row)
                for (int Column = 0; Column < View->model()->columnCount(View->rootIndex()); ++Column) {
                    const QModelIndex Index = View->model()->index(Row, Column, View->rootIndex());
                    QRect R = View->visualRect(Index);
                    if (R.width() < 12 || Index.data().toString().isEmpty()) continue;
                    if (Column == 0) R.setLeft(R.left() + View->iconSize().width() + 6);
                    Places.push_back({In(View->viewport(), Top, R.intersected(View->viewport()->rect())), Index.data().toString()});
                }
        }
    }
    return Places;
}

}  // namespace

// Walks one window through its pages and dialogs, once per language. Measure takes a picture and
// finds the texts in it, and Check saves the picture and notes every contrast that is too low in
// fLow. The test fails on that list only at its end, so one run reports all the places at once.
class ContrastTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        IEInitialize_imageio();
        IsolateSettings();
    }

    void textsAreLegible_data() {
        QTest::addColumn<QString>("Locale");
        QTest::newRow("en") << "en_US";
        QTest::newRow("zh") << "zh_CN";
    }
    void textsAreLegible() {
        QFETCH(QString, Locale);
        InstallLanguage(QLocale(Locale));
        // "en" or "zh" becomes part of the picture names, so the second language does not
        // overwrite the pictures of the first.
        fLang = Locale.left(2);
        // Both data rows run on the same test object, so the findings of the row before must go.
        fLow.clear();
        TTempDir Dir;
        WriteGif(Dir / "anim.gif", 48, 32, 6, [](int F, int X, int Y) { return std::uint8_t((F * 20 + X + Y) % 256); });
        WriteFile(Dir / "notes.gif", "this is not a picture\n");
        // These files are never queued; they only give the file dialog further rows to show.
        for (int I = 0; I < 3; ++I) WriteFile(Dir / ("frame-" + std::to_string(I) + ".gif"), QByteArray(27000 + I, 'x'));

        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        Form.QueuePaths({Dir / "anim.gif", Dir / "notes.gif"});
        auto* List = Form.findChild<QListWidget*>("GIFLIST");
        // The entries are examined after QueuePaths has returned. The first picture has to wait
        // until notes.gif carries its problem and anim.gif its frame count.
        QTRY_VERIFY_WITH_TIMEOUT(List->item(1)->data(kProblemRole).toInt() == epNotSplit &&
                                     List->item(0)->data(kFrameCountRole).isValid(), kTimeoutMs);
        auto* Page = Form.findChild<QTabWidget*>("PAGE");
        Measure(Form, "entry-not-a-gif");

        // The list's context menu, as a right click opens it.
        QImage Menu;
        QList<TTextPlace> MenuTexts;
        // The menu holds the control inside sendEvent until it closes, so the picture must be
        // taken by a timer set beforehand that fires while the menu is open. The texts' places are
        // gathered there too, in the popup's own coordinates, before close() ends the wait.
        QTimer::singleShot(0, [&] {
            if (auto* Popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                Menu = Popup->grab().toImage();
                for (QAction* A : Popup->actions()) MenuTexts.push_back({Popup->actionGeometry(A).adjusted(4, 2, -4, -2), A->text()});
                Popup->close();
            }
        });
        QContextMenuEvent Right(QContextMenuEvent::Mouse, QPoint(20, 20), List->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(List->viewport(), &Right);
        QVERIFY2(!Menu.isNull(), "no context menu opened");
        QCOMPARE(MenuTexts.size(), 4);
        Check(Menu, MenuTexts, "context-menu");

        // The failure dialog.
        TFailureDialog Failures({{Dir / "notes.gif", "is not a GIF file"}, {Dir / "gone.gif", "does not exist"}}, &Form,
                                {{Dir / "anim.gif", "1 frame file from an earlier split remains (6.png)"}});
        // Shown with show(), which returns at once, so this dialog can be measured in line without
        // a timer.
        Failures.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Failures));
        Measure(Failures, "failure-dialog");
        Failures.close();

        // Qt's own file dialog, as "Add files…" opens it where the desktop offers none.
        QFileDialog* Opened = nullptr;
        // trigger() below returns only after the dialog has closed, so both timers are set before
        // it. The second one relies on the first having stored the dialog in Opened.
        QTimer::singleShot(0, [&] { Opened = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
        QTimer::singleShot(0, [&] {
            if (!Opened) return;
            Opened->setDirectory(QString::fromStdString(Dir.Path().string()));
            // The detail view has a header and several columns, whose texts are then measured as
            // well.
            Opened->setViewMode(QFileDialog::Detail);
            // The delay leaves the dialog time to list the folder. With Opened as its context, the
            // call is dropped if the dialog is gone by then; reject() ends the modal loop and lets
            // trigger() return.
            QTimer::singleShot(300, Opened, [&] {
                Measure(*Opened, "file-dialog");
                Opened->reject();
            });
        });
        Form.findChild<QAction*>("AddFilesAction")->trigger();
        QVERIFY2(Opened, "no file dialog opened");

        // The preview of the GIF, the output page and the about page.
        List->setCurrentRow(0);
        Page->setCurrentWidget(Form.findChild<TGifPreviewPane*>("sPreviewPane"));
        // The preview is not filled at once, so the picture waits until ShownIndex() has become 0.
        QTRY_COMPARE_WITH_TIMEOUT(Form.findChild<TGifPreviewPane*>("sPreviewPane")->ShownIndex(), 0, kTimeoutMs);
        Measure(Form, "preview");
        Page->setCurrentWidget(Form.findChild<QWidget*>("sTabSheet3"));
        Measure(Form, "output-page");
        // The compression level's choices, as a click opens them.
        auto* Levels = Form.findChild<QComboBox*>("sCompressionLevelCombo");
        Levels->showPopup();
        // The choices open in a top-level window of their own, which a picture of the form would
        // not contain.
        QWidget* Choices = Levels->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(Choices));
        Measure(*Choices, "compression-levels");
        Levels->hidePopup();
        Page->setCurrentWidget(Form.findChild<QWidget*>("sTabSheet2"));
        Measure(Form, "about");
        Page->setCurrentIndex(0);

        // The Stop button during a run: taken between two hand-overs, then pressed.
        List->clear();
        // A thousand frames keep the run going long enough to be pictured and stopped midway.
        WriteGif(Dir / "long.gif", 400, 400, 1000, [](int F, int X, int Y) { return std::uint8_t((F + X / 4 + Y / 4) % 256); });
        Form.QueuePaths({Dir / "long.gif"});
        auto* Bar = Form.findChild<QProgressBar*>("GIFJDT");
        auto* Stop = Form.findChild<QPushButton*>("sStopButton");
        bool Taken = false;
        THandOverWatch Watch([&] {
            // The watch can call this many times: it waits until the progress has reached 2, and
            // Taken keeps it from measuring and clicking again.
            if (Taken || Bar->value() < 2) return;
            Taken = true;
            Measure(Form, "stop-during-run");
            Stop->click();
        });
        // Installed before the click that starts the run, so that no early hand-over is missed.
        Watch.Install(Form);
        Form.findChild<QPushButton*>("sButton1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Taken && !Form.Running(), kTimeoutMs);
        Watch.Remove(Form);
        // Closes a failure dialog the run may have left open, so that it does not stay on screen
        // into the next language.
        for (QWidget* W : QApplication::topLevelWidgets())
            if (qobject_cast<TFailureDialog*>(W)) W->close();

        QVERIFY2(fLow.isEmpty(), qPrintable(fLow.join(QLatin1Char('\n'))));
    }

private:
    /// Takes Widget's picture, keeps it, and checks every text in it.
    void Measure(QWidget& Widget, const char* Name) {
        // RGB32 has no transparency, so the pixels compared are plain opaque colours.
        const QImage Shot = Widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QList<TTextPlace> Places = TextPlaces(&Widget);
        // The list's entries: the text beside the picture.
        if (auto* List = Widget.findChild<QListWidget*>("GIFLIST"); List && List->isVisibleTo(&Widget))
            for (int I = 0; I < List->count(); ++I) {
                QRect R = List->visualItemRect(List->item(I));
                // Starts to the right of the icon, whose colours would otherwise be taken for ink
                // or background.
                R.setLeft(R.left() + List->iconSize().width() + 8);
                Places.push_back({In(List->viewport(), &Widget, R.adjusted(0, 2, 0, -2)), List->item(I)->text()});
            }
        Check(Shot, Places, Name);
    }

    void Check(const QImage& Picture, const QList<TTextPlace>& Places, const char* Name) {
        // The context menu's picture comes here straight from grab(), without the conversion in
        // Measure.
        const QImage Shot = Picture.convertToFormat(QImage::Format_RGB32);
        const QString Path = QStringLiteral(GIFSPLIT_TEST_OUTPUT "/%1-%2.png").arg(QLatin1String(Name), fLang);
        // Saved before anything is measured, so a picture is there to look at when a text fails. A
        // failed check here leaves only this method: the test is marked as failed, but the caller
        // carries on.
        QVERIFY(Shot.save(Path));
        // Without this, a widget in which no text was found would pass with nothing measured.
        QVERIFY2(!Places.isEmpty(), Name);
        for (const TTextPlace& P : Places) {
            QRgb Ink = 0, Paper = 0;
            const double C = TextContrast(Shot, P.Rect, &Ink, &Paper);
            // Exactly 4.5 passes. A lower value is only noted, with both colours, and the loop
            // goes on to the next text.
            if (C < 4.5)
                fLow << QStringLiteral("%1 (%2): \"%3\" at %4 : 1 (ink %5 on %6)")
                            .arg(QLatin1String(Name), fLang, P.Text.left(50))
                            .arg(C, 0, 'f', 2)
                            .arg(QColor(Ink).name(), QColor(Paper).name());
        }
    }

    QString fLang;
    // One line for each text below the limit, gathered over all the pictures of one language.
    QStringList fLow;
};

QTEST_MAIN(ContrastTest)
#include "ContrastTest.moc"
