#pragma once
// The list of GIFs a run could not split completely: a dialog that scrolls, fits the screen and
// lets its text be selected and copied.
#include <QDialog>
#include <vector>

#include "app/SplitJob.h"

class QLabel;
class QPlainTextEdit;
class QDialogButtonBox;

/// "PATH: reason" for a failure (the reason alone when it names no GIF), in the window's language.
QString FailureLine(const TSplitFailure& Failure);

class TFailureDialog : public QDialog {
    Q_OBJECT
public:
    /// Failures first, then the warnings (what the user should know though it failed nothing:
    /// frame files of an earlier split left beside the new ones, frames sent to another folder).
    TFailureDialog(const std::vector<TSplitFailure>& Failures, QWidget* Parent,
                   const std::vector<TSplitFailure>& Warnings = {});
    /// The failure lines as shown, one per line.
    QString Text() const;

private:
    /// No larger than most of the screen, and no smaller than it needs to be.
    void FitToScreen();

    QLabel* fHeading = nullptr;
    QPlainTextEdit* fText = nullptr;
    QDialogButtonBox* fButtons = nullptr;
};
