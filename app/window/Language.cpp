#include "app/window/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {

// The standard button texts that Qt's dialogs take from this context. The window's own
// translation carries them too, so a machine without Qt's translations still shows no English.
[[maybe_unused]] const char* const kStandardButtons[] = {
    QT_TRANSLATE_NOOP("QPlatformTheme", "OK"),     QT_TRANSLATE_NOOP("QPlatformTheme", "Cancel"),
    QT_TRANSLATE_NOOP("QPlatformTheme", "Close"),  QT_TRANSLATE_NOOP("QPlatformTheme", "Open"),
    QT_TRANSLATE_NOOP("QPlatformTheme", "Yes"),    QT_TRANSLATE_NOOP("QPlatformTheme", "No"),
};

struct TTranslators {
    std::unique_ptr<QTranslator> Window;
    std::unique_ptr<QTranslator> Qt;
};

TTranslators& Installed() {
    static TTranslators T;
    return T;
}

void Remove(std::unique_ptr<QTranslator>& T) {
    if (!T) return;
    QCoreApplication::removeTranslator(T.get());
    T.reset();
}

}  // namespace

bool IsChineseLocale(const QLocale& Locale) {
    return Locale.language() == QLocale::Chinese || Locale.name().startsWith(QLatin1String("zh"));
}

bool InstallLanguage(const QLocale& Locale) {
    TTranslators& T = Installed();
    Remove(T.Qt);
    Remove(T.Window);
    const bool Chinese = IsChineseLocale(Locale);
    if (Chinese) {
        // Qt's translations are looked up after the window's: the window's own wording wins.
        auto QtOwn = std::make_unique<QTranslator>();
        if (QtOwn->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(QtOwn.get()))
            T.Qt = std::move(QtOwn);
    }
    // In English only the plural forms differ from the source texts ("1 GIF", "2 GIFs").
    auto Window = std::make_unique<QTranslator>();
    const QString File = Chinese ? QStringLiteral(":/i18n/gifsplit_zh_CN.qm") : QStringLiteral(":/i18n/gifsplit_en.qm");
    if (!Window->load(File) || !QCoreApplication::installTranslator(Window.get())) return false;
    T.Window = std::move(Window);
    return Chinese;
}
