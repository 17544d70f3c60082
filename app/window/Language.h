#pragma once
// The window's language: Chinese under a Chinese system language, English otherwise.
#include <QLocale>
#include <QString>

/// True for a locale whose language is Chinese (names starting with "zh").
bool IsChineseLocale(const QLocale& Locale);

/// Makes the application speak Locale's language: installs the window's Chinese translation and
/// Qt's own (its standard buttons and dialogs) for a Chinese locale; for any other, English (the
/// source language, with its plural forms). Replaces what an earlier call installed. Needs a
/// QCoreApplication. Returns whether the Chinese translation is active afterwards.
bool InstallLanguage(const QLocale& Locale);
