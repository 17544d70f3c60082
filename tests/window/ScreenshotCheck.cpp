// Looks at the screenshot that the real program took of its window under a virtual X server.
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "app/window/Form1.h"

class ScreenshotCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString Path = qEnvironmentVariable("GIFSPLIT_SCREENSHOT");
        QVERIFY2(!Path.isEmpty(), "GIFSPLIT_SCREENSHOT names no file");
        QVERIFY2(fShot.load(Path), qPrintable("cannot read " + Path));
        fShot = fShot.convertToFormat(QImage::Format_RGB32);
    }

    void showsTheWholeWindow() { QCOMPARE(fShot.size(), QSize(600, 600)); }

    void isNotBlank() {
        QSet<QRgb> Colours;
        for (int Y = 0; Y < fShot.height(); ++Y)
            for (int X = 0; X < fShot.width(); ++X) Colours.insert(fShot.pixel(X, Y));
        QVERIFY2(Colours.size() >= 200, qPrintable(QString::number(Colours.size()) + " colours"));
    }

    // The controls stand where the same window lays them out off screen: white paper for the
    // list, leather around it, a caption drawn on the button.
    void controlsAreWhereTheLayoutPutsThem() {
        TForm1 Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        auto* List = Form.findChild<QListWidget*>("GIFLIST");
        const QRect ListRect(List->mapTo(&Form, QPoint(0, 0)), List->size());
        QCOMPARE(QColor(fShot.pixel(ListRect.center())), QColor(Qt::white));
        const QColor Leather(fShot.pixel(ListRect.left() - 6 > 0 ? ListRect.left() - 4 : 1, ListRect.center().y()));
        QVERIFY2(Leather.red() > Leather.blue() + 30, qPrintable(Leather.name()));
        auto* Button = Form.findChild<QPushButton*>("sButton1");
        const QRect ButtonRect(Button->mapTo(&Form, QPoint(0, 0)), Button->size());
        QSet<QRgb> InButton;
        for (int X = ButtonRect.left() + 10; X < ButtonRect.right() - 10; ++X) InButton.insert(fShot.pixel(X, ButtonRect.center().y()));
        QVERIFY2(InButton.size() > 3, "the button shows no caption");
    }

private:
    QImage fShot;
};

QTEST_MAIN(ScreenshotCheck)
#include "ScreenshotCheck.moc"
