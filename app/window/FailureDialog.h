#pragma once
// The list of files a run could not split completely (or that a drop could not queue): a dialog
// that scrolls, fits the screen and lets its text be selected and copied.
#include <QDialog>
#include <vector>

#include "app/SplitJob.h"

class QLabel;
class QPlainTextEdit;
class QDialogButtonBox;

/// Why the dialog is shown: its title and heading.
enum TFailureKind : int {
    fdRun = 0,      ///< after a run: the files it could not split completely, then its warnings
    fdStopped = 1,  ///< after a run that was stopped: the files not finished among them
    fdDrop = 2,     ///< a drop (or an add) that queued nothing, with the reasons
    fdSettings = 3, ///< the output settings cannot be used
};

/// "PATH: reason" for a failure (the reason alone when it names no GIF), in the window's language.
QString FailureLine(const TSplitFailure& Failure);

class TFailureDialog : public QDialog {
    Q_OBJECT
public:
    /// Failures first, then the warnings (what the user should know though it failed nothing:
    /// frame files of an earlier split left beside the new ones, frames sent to another folder).
    TFailureDialog(const std::vector<TSplitFailure>& Failures, QWidget* Parent,
                   const std::vector<TSplitFailure>& Warnings = {}, TFailureKind Kind = fdRun);
    /// The failure lines as shown, one per line.
    QString Text() const;

private:
    /// No larger than most of the screen, and no smaller than it needs to be.
    void FitToScreen();

    QLabel* fHeading = nullptr;
    QPlainTextEdit* fText = nullptr;
    QDialogButtonBox* fButtons = nullptr;
};
