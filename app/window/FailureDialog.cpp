/*
 * Turns failures and warnings into one line of text each and shows them in a scrollable dialog.
 * The constructor counts the files concerned, picks title and heading by kind, fills the text and
 * builds the widgets; FitToScreen comes last because it measures them. From then on the text
 * widget holds the lines: Text reads them back for the Copy button and for the width measurement.
 */
#include "app/window/FailureDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/PathText.h"
#include "app/window/SkinManager.h"
#include "app/window/SplitReasons.h"

QString FailureLine(const TSplitFailure& Failure) {
    // Reasons quote paths too (a folder that cannot be made): escaped the same way.
    const QString Reason = TranslatedReason(PrintablePath(Failure.Reason));
    if (Failure.Path.empty()) return Reason;
    // One path, one line: a name holding a line break cannot pass for a line of its own.
    return QFile::decodeName(QByteArray::fromStdString(PrintablePath(Failure.Path))) + QStringLiteral(": ") + Reason;
}

TFailureDialog::TFailureDialog(const std::vector<TSplitFailure>& Failures, QWidget* Parent,
                               const std::vector<TSplitFailure>& Warnings, TFailureKind Kind)
    : QDialog(Parent) {
    setObjectName(QStringLiteral("SplitFailures"));
    // Counted by file: one file may have several reasons.
    std::set<std::string> Files;
    // A file with three reasons counts once; failures without a path name no file and add nothing.
    for (const TSplitFailure& F : Failures)
        if (!F.Path.empty()) Files.insert(F.Path);
    // Failures without any path still count as one, so the heading does not say 0 files when
    // something failed.
    const int FileCount = std::max<int>(int(Files.size()), Failures.empty() ? 0 : 1);
    QString Title, Heading;
    switch (Kind) {
        case fdStopped:
            Title = tr("The split was stopped");
            Heading = tr("The split was stopped; %n file(s) not finished or not split:", "", FileCount);
            break;
        case fdDrop:
            Title = tr("Nothing was added");
            Heading = tr("Nothing to split was found in what was dropped or chosen:");
            break;
        case fdSettings:
            Title = tr("The output settings cannot be used");
            Heading = tr("Nothing was split:");
            break;
        case fdRun:
            Title = Failures.empty() ? tr("The split has warnings") : tr("Some files could not be split");
            Heading = Failures.empty() ? tr("Warnings:") : tr("%n file(s) could not be split completely:", "", FileCount);
            break;
    }
    setWindowTitle(Title);
    QStringList Lines;
    for (const TSplitFailure& F : Failures) Lines << FailureLine(F);
    if (!Warnings.empty()) {
        // After a run with warnings alone the dialog's heading announces them, so the separator is
        // added only below failures.
        if (!Lines.isEmpty()) Lines << QString() << tr("Warnings:");
        for (const TSplitFailure& W : Warnings) Lines << FailureLine(W);
    }

    auto* Layout = new QVBoxLayout(this);
    fHeading = new QLabel(Heading, this);
    fHeading->setObjectName(QStringLiteral("FailureHeading"));
    fHeading->setWordWrap(true);
    Layout->addWidget(fHeading);
    fText = new QPlainTextEdit(this);
    fText->setObjectName(QStringLiteral("FailureText"));
    fText->setReadOnly(true);
    fText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Unwrapped, each line is one text block of one row, which FitToScreen's line count relies on.
    fText->setLineWrapMode(QPlainTextEdit::NoWrap);
    fText->setPlainText(Lines.join(QLatin1Char('\n')));
    SetSkinSection(fText, QStringLiteral("EDIT"));
    Layout->addWidget(fText, 1);

    fButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* Copy = fButtons->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
    Copy->setObjectName(QStringLiteral("FailureCopy"));
    connect(Copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(Text()); });
    connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    Layout->addWidget(fButtons);
    FitToScreen();
}

QString TFailureDialog::Text() const { return fText->toPlainText(); }

void TFailureDialog::FitToScreen() {
    // The parent's screen is taken, since the dialog itself has not been placed yet; a fixed size
    // stands in when there is no screen.
    const QScreen* Screen = parentWidget() ? parentWidget()->screen() : QApplication::primaryScreen();
    const QSize Room = Screen ? Screen->availableGeometry().size() * 0.85 : QSize(640, 480);
    const QFontMetrics Metrics(fText->font());
    int Widest = 0;
    for (const QString& Line : Text().split(QLatin1Char('\n'))) Widest = std::max(Widest, Metrics.horizontalAdvance(Line));
    const int LineCount = int(fText->document()->blockCount());
    // The text as it would stand unscrolled, with room for the frame and a scroll bar.
    const QSize Wanted(Widest + 48, sizeHint().height() - fText->sizeHint().height() + LineCount * Metrics.lineSpacing() + 24);
    // The screen has the last word: on a 1000 by 400 area Room is 850 by 340, so a wanted 1200 by
    // 100 grows to 1200 by 200 and is then cut to 850 by 200.
    const QSize Fitted = Wanted.expandedTo(QSize(420, 200)).boundedTo(Room);
    // The minimum is bounded too, as a larger one would override the fitted size below.
    setMinimumSize(minimumSizeHint().boundedTo(Room));
    resize(Fitted);
}
