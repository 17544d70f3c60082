#pragma once
// The job's failure reasons in the window's language.
#include <QString>
#include <string>

/// Reason (English, as the split job words it) in the language of the installed translation:
/// a reason that matches one of the job's known wordings is rebuilt from its translation, with
/// the parts it quotes (numbers, paths, system messages) put back in; an unknown reason is
/// returned as it stands.
QString TranslatedReason(const std::string& Reason);
