#include "app/window/SkinManager.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

// Resources of a static library are registered by hand; Q_INIT_RESOURCE must stand outside any
// namespace.
static void InitSkinResources() { Q_INIT_RESOURCE(gifsplit); }

void SetSkinSection(QWidget* Widget, const QString& Section) {
    Widget->setProperty(kSkinSectionProperty, Section);
    // Property selectors are matched at polish time. A widget not yet shown is polished later
    // anyway; polishing it now would pin the font it has now over the one set after this.
    if (Widget->testAttribute(Qt::WA_WState_Polished)) {
        Widget->style()->unpolish(Widget);
        Widget->style()->polish(Widget);
    }
}

TsSkinManager::TsSkinManager(QObject* Owner) : QObject(Owner) {
    InitSkinResources();
    fInternalSkins.push_back({QStringLiteral("notes leather (内建皮肤)"), QStringLiteral(":/skins/notes-leather.qss")});
}

bool TsSkinManager::SetSkinName(const QString& Name) {
    for (const TsInternalSkin& Skin : fInternalSkins) {
        if (Skin.Name != Name) continue;
        QFile Data(Skin.ResourcePath);
        if (!Data.open(QIODevice::ReadOnly)) return false;
        const QString Sheet = QString::fromUtf8(Data.readAll());
        if (Sheet.isEmpty()) return false;
        fSkinName = Name;
        fStyleSheet = Sheet;
        // Style sheets sit on top of a base style; Fusion draws the same on every platform, so
        // the skin looks the same wherever it runs.
        if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
            if (QStyle* Fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(Fusion);
        // Setting a sheet re-polishes every widget of the application; skip it when unchanged.
        if (qApp->styleSheet() != fStyleSheet) qApp->setStyleSheet(fStyleSheet);
        return true;
    }
    return false;
}

TsSkinProvider::TsSkinProvider(QWidget* Form, const QString& SkinSection) : QObject(Form), fSkinSection(SkinSection) {
    // A plain QWidget paints no style-sheet background of its own unless asked to.
    Form->setAttribute(Qt::WA_StyledBackground, true);
    SetSkinSection(Form, fSkinSection);
}
