/*
 * Translates an English failure reason by matching it backwards against the wordings it can have
 * been built from. Translated tries the patterns made from kReasons in table order; the first
 * match yields the quoted parts, each of which goes through Translated again before FillIn sets
 * them into the translated wording. Text that matches no wording is looked up among the system
 * messages and otherwise comes back unchanged. The order of kReasons is therefore part of the
 * logic: a general wording such as "%1; %2" placed too early would take reasons meant for a more
 * specific one.
 */
#include "app/window/SplitReasons.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Qt finds a translation only under the context it was marked with, so this must equal the first
// argument of the QT_TRANSLATE_NOOP markers here. Those spell it out because lupdate collects
// literals from the source text.
constexpr const char* kContext = "TSplitReasons";

// The wordings of the split job and of the IO layer under it, with %1, %2 where they quote
// something. Longer and more specific wordings stand first: the first that matches is taken.
const char* const kReasons[] = {
    QT_TRANSLATE_NOOP("TSplitReasons", "cannot be opened: %1"),
    QT_TRANSLATE_NOOP("TSplitReasons", "cannot create the folder \"%1\": %2"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "is too large: its frames need more memory than one picture may take (%1 MiB); no frame was written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is not a GIF file"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is damaged: no frame can be decoded"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "is damaged: its first image is empty or too large to decode; no frame was written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "holds no image"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is damaged: only the first %1 frame(s) can be read"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "is damaged: image %1 is empty or too large to decode; only the frames before it are split"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "is damaged: frame %1 cannot be decoded (it and the frames after it may be incomplete)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 cannot be read: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1 frames could not be written; %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 could not be written: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frames %1 to %2 could not be written: %3"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "the black background of frame %1 could not be removed (the frame is kept as split): %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "Cannot open file \"%1\". %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "Cannot create file \"%1\". %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "Cannot write file \"%1\". The image could not be written completely."),
    QT_TRANSLATE_NOOP("TSplitReasons", "Error on creating PNG"),
    QT_TRANSLATE_NOOP("TSplitReasons", "unexpected error"),
    // Reasons made of parts: the whole first, then each part in turn.
    QT_TRANSLATE_NOOP("TSplitReasons", "Cannot write file \"%1\". %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "\"%1\" could not be written: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "was not split completely: the run was stopped after %1 of %2 frames"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is damaged: %1"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1; %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1: its frames are composed on %2 x %3 pixels"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1: frame %2 has %3 x %4 pixels"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1: frame %2 could not be written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1: frames %2 to %3 could not be written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1: frame %2 could not be read"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is too large to split in the memory allowed (%1 MiB, within an address-space limit of %2 MiB)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is too large to split in the memory allowed (%1 MiB, within a data-size limit of %2 MiB)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is too large to split in the memory allowed (%1 MiB)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "changed while it was being split"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 is incomplete (%2)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "its image data ends after %1 of %2 pixels"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the file ends inside its image data, after %1 of %2 pixels"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 cannot be decoded"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 is empty (%2 x %3 pixels)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 cannot be read (%2)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "no frame was written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 is not written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frames %1 to %2 are not written"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the file ends inside a block before any image"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the file ends after frame %1 without its trailer (later frames may be lost)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is not a regular file"),
    QT_TRANSLATE_NOOP("TSplitReasons", "does not exist"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is not a .gif file"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is a broken link"),
    QT_TRANSLATE_NOOP("TSplitReasons", "it is a broken link"),
    QT_TRANSLATE_NOOP("TSplitReasons", "cannot be read: %1"),
    QT_TRANSLATE_NOOP("TSplitReasons", "a file that is not a folder has that name"),
    QT_TRANSLATE_NOOP("TSplitReasons", "every other name for it is taken in this run"),
    QT_TRANSLATE_NOOP("TSplitReasons", "Its temporary file was replaced by another file while it was written."),
    QT_TRANSLATE_NOOP("TSplitReasons", "1 frame file from an earlier split remains (%1)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "%1 frame files from an earlier split remain (%2 – %3)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "its frames go to \"%1\": \"%2\" holds the frames of %3 in this run"),
    QT_TRANSLATE_NOOP("TSplitReasons", "cannot remove \"%1\": %2"),
    // Output folders that other users or other runs hold, and their records.
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "its frames go to \"%1\": \"%2\" holds the frames of %3 (being written by another run, %4)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "its frames go to \"%1\": \"%2\" holds the frames of %3"),
    QT_TRANSLATE_NOOP("TSplitReasons", "cannot use the folder \"%1\": %2"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "it is a link of another user (uid %1) to a folder that is not theirs: it is not followed"),
    QT_TRANSLATE_NOOP("TSplitReasons",
                      "the folder's record \"%1\" can be opened by other users and cannot be replaced: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" cannot be opened: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" cannot be locked: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" cannot be written: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" is not a regular file"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" keeps being replaced"),
    QT_TRANSLATE_NOOP("TSplitReasons", "the folder's record \"%1\" is a link"),
    QT_TRANSLATE_NOOP("TSplitReasons", "its folder's record \"%1\" could not be written: %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "was not split: the run was stopped while another run wrote its folder \"%1\""),
    QT_TRANSLATE_NOOP("TSplitReasons", "was not split: its folder \"%1\" was held by another run (%2) for %3 s, "
                                       "the lock on its record \"%4\" not given up"),
    QT_TRANSLATE_NOOP("TSplitReasons", "was not split: the run was stopped"),
    QT_TRANSLATE_NOOP("TSplitReasons", "process %1 on %2"),
    QT_TRANSLATE_NOOP("TSplitReasons", "an unknown machine"),
    // The window's own: a drop that queued nothing, a stopped run, the frame name template.
    QT_TRANSLATE_NOOP("TSplitReasons", "holds no .gif file"),
    QT_TRANSLATE_NOOP("TSplitReasons", "is in the list already"),
    QT_TRANSLATE_NOOP("TSplitReasons", "was not split: the run was stopped before it"),
    QT_TRANSLATE_NOOP("TSplitReasons", "has more than one number field"),
    QT_TRANSLATE_NOOP("TSplitReasons", "has a field other than %d or %0Nd (such as %03d)"),
    QT_TRANSLATE_NOOP("TSplitReasons", "has no number field (%d, %03d, ...): every frame would get the same name"),
    QT_TRANSLATE_NOOP("TSplitReasons", "may not hold \"/\" or \"..\": frames are named inside their folder"),
    QT_TRANSLATE_NOOP("TSplitReasons", "must end in .png"),
    QT_TRANSLATE_NOOP("TSplitReasons", "may not start with \".\": such names are hidden and kept for temporary files"),
    QT_TRANSLATE_NOOP("TSplitReasons", "makes names longer than %1 bytes"),
    QT_TRANSLATE_NOOP("TSplitReasons", "frame %1 has %2 bytes of data after its end code: a block length may have "
                                       "taken in later blocks, whose frames would then be missing"),
};

// The system messages that reasons quote most, as the C library words them in English.
struct TSystemMessage {
    // Given to strerror at lookup time, so that the C library's wording in the current locale is
    // recognised as well.
    int Errno;
    // Both a text to compare with and the key under which the translation is found; changing it
    // loses the translation.
    const char* English;
};
const TSystemMessage kSystemMessages[] = {
    {ENOENT, QT_TRANSLATE_NOOP("TSplitReasons", "No such file or directory")},
    {EACCES, QT_TRANSLATE_NOOP("TSplitReasons", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("TSplitReasons", "Operation not permitted")},
    {ENOTDIR, QT_TRANSLATE_NOOP("TSplitReasons", "Not a directory")},
    {EISDIR, QT_TRANSLATE_NOOP("TSplitReasons", "Is a directory")},
    {EEXIST, QT_TRANSLATE_NOOP("TSplitReasons", "File exists")},
    {ENOSPC, QT_TRANSLATE_NOOP("TSplitReasons", "No space left on device")},
    {EDQUOT, QT_TRANSLATE_NOOP("TSplitReasons", "Disk quota exceeded")},
    {EROFS, QT_TRANSLATE_NOOP("TSplitReasons", "Read-only file system")},
    {EFBIG, QT_TRANSLATE_NOOP("TSplitReasons", "File too large")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("TSplitReasons", "File name too long")},
    {ELOOP, QT_TRANSLATE_NOOP("TSplitReasons", "Too many levels of symbolic links")},
    {EIO, QT_TRANSLATE_NOOP("TSplitReasons", "Input/output error")},
    {EMFILE, QT_TRANSLATE_NOOP("TSplitReasons", "Too many open files")},
    {ENOMEM, QT_TRANSLATE_NOOP("TSplitReasons", "Cannot allocate memory")},
};

// Match recognises a reason and cuts out its quoted parts; Source is the key for translating the
// wording that matched.
struct TPattern {
    QRegularExpression Match;
    // Points at a string literal of kReasons, which lives as long as the program; not owned.
    const char* Source;
};

/// Each wording as an anchored pattern: its text taken literally, every %N quoting anything.
const std::vector<TPattern>& Patterns() {
    // Built on the first call and then kept, since compiling an expression for each wording is too
    // much work to repeat for every reason and every part of it.
    static const std::vector<TPattern> List = [] {
        std::vector<TPattern> P;
        // Keeps the order of kReasons, on which the choice in Translated rests.
        for (const char* Source : kReasons) {
            // Escaping has to come first: it makes brackets and dots literal and turns "%1" into
            // "\%1", the form the next step looks for. Done the other way round, it would escape
            // the inserted groups too.
            QString Pattern = QRegularExpression::escape(QString::fromUtf8(Source));
            // Groups are numbered by position, not by the digit, so a wording must number its
            // quotes 1, 2, 3 from left to right, each once. A translation is free to reorder them.
            Pattern.replace(QRegularExpression(QStringLiteral("\\\\%(\\d)")), QStringLiteral("(.*)"));
            // The anchors demand that the whole reason matches: "is a broken link" does not take
            // "it is a broken link". The option lets a quoted part, such as a file name, contain
            // line breaks.
            P.push_back({QRegularExpression(QStringLiteral("\\A") + Pattern + QStringLiteral("\\z"),
                                            QRegularExpression::DotMatchesEverythingOption),
                         Source});
        }
        return P;
    }();
    return List;
}

// Accepts a message either as strerror words it now or in the table's English, and translates from
// the English key in both cases. The whole text must be equal; a message inside a longer text is
// not found.
QString TranslatedSystemMessage(const QString& Text) {
    for (const TSystemMessage& M : kSystemMessages)
        if (Text == QString::fromLocal8Bit(std::strerror(M.Errno)) || Text == QLatin1String(M.English))
            return QCoreApplication::translate(kContext, M.English);
    // Numbers, paths and unknown reasons end up here and pass through as they are.
    return Text;
}

/// Template with every %N replaced by Args[N - 1] in one pass, so that a quoted text holding "%2"
/// is left as it is.
QString FillIn(const QString& Template, const QStringList& Args) {
    // One digit only, so a wording can quote at most nine parts, and "%10" would read as "%1"
    // followed by "0". "%d" is no marker.
    static const QRegularExpression Marker(QStringLiteral("%(\\d)"));
    QString Out;
    qsizetype From = 0;
    // From is the end of the last marker handled. "frame %1 is not written" with the argument "12"
    // adds "frame ", then "12", and leaves " is not written" for the return.
    for (auto It = Marker.globalMatch(Template); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        const int N = M.captured(1).toInt();
        Out += Template.mid(From, M.capturedStart() - From);
        // A number without an argument keeps its marker. The wordings about the frame name
        // template need this: "%0Nd" reads as marker 0, and "%0" must stay in the text.
        Out += N >= 1 && N <= Args.size() ? Args[N - 1] : M.captured();
        From = M.capturedEnd();
    }
    // The text after the last marker, or the whole template when it holds none.
    return Out + Template.mid(From);
}

// "frame 12 could not be written: Permission denied" matches "frame %1 could not be written: %2".
// Its parts are translated at depth 1: "12" matches nothing and stays, "Permission denied" is
// found among the system messages, and both go into the translated wording.
QString Translated(const QString& Reason, int Depth) {
    // Depths 0 to 4 are translated; parts quoted deeper are returned as they stand, which bounds
    // the work on long chains of reasons.
    if (Depth > 4) return Reason;
    for (const TPattern& P : Patterns()) {
        // The groups are greedy, so "%1; %2" splits "A; B; C" into "A; B" and "C"; the first part
        // is split again one level down.
        const QRegularExpressionMatch M = P.Match.match(Reason);
        if (!M.hasMatch()) continue;
        // Quoted reasons are translated in turn (a frame that could not be written says why).
        QStringList Args;
        // The index is 0 for a wording without quotes, which leaves Args empty. Group 0 is the
        // whole match and is skipped; passing it on would translate the same reason again.
        for (int I = 1; I <= M.lastCapturedIndex(); ++I) Args << Translated(M.captured(I), Depth + 1);
        // Without an installed translation, translate returns the source text, so the reason is
        // rebuilt in English.
        return FillIn(QCoreApplication::translate(kContext, P.Source), Args);
    }
    // Reached only when no wording matches, so the wordings take precedence over system messages.
    return TranslatedSystemMessage(Reason);
}

}  // namespace

// The bytes are read as UTF-8, and the depth count starts at 0 for the whole reason.
QString TranslatedReason(const std::string& Reason) { return Translated(QString::fromStdString(Reason), 0); }
