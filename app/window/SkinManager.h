#pragma once
// Skinning: a style sheet carried in the program's resources, chosen by name and applied to the
// whole application, plus the per-window provider that marks a form's skin section.
#include <QObject>
#include <QString>
#include <vector>

class QWidget;

/// One skin built into the program.
struct TsInternalSkin {
    QString Name;
    QString ResourcePath;   ///< Qt resource path of the style sheet
};

/// Property that skin sections hang on; the style sheets select widgets by it ("FORM", "EDIT").
inline constexpr const char* kSkinSectionProperty = "SkinSection";

/// Marks Widget as drawn from Section of the skin; re-polishes it when it has been polished already.
void SetSkinSection(QWidget* Widget, const QString& Section);

class TsSkinManager : public QObject {
    Q_OBJECT
public:
    explicit TsSkinManager(QObject* Owner = nullptr);

    /// The skins the program carries: one, "notes leather (内建皮肤)".
    const std::vector<TsInternalSkin>& InternalSkins() const noexcept { return fInternalSkins; }
    /// Empty until a skin has been chosen.
    QString SkinName() const { return fSkinName; }
    /// Chooses one of InternalSkins and applies it to the application. False, with nothing
    /// changed, for a name that is not built in or a skin whose data cannot be read.
    bool SetSkinName(const QString& Name);
    bool Active() const noexcept { return !fStyleSheet.isEmpty(); }
    /// The active skin's style sheet; empty when no skin is active.
    QString StyleSheet() const { return fStyleSheet; }

private:
    std::vector<TsInternalSkin> fInternalSkins;
    QString fSkinName;
    QString fStyleSheet;
};

/// Skins one window: the form itself is drawn from SkinSection of the manager's skin.
class TsSkinProvider : public QObject {
    Q_OBJECT
public:
    explicit TsSkinProvider(QWidget* Form, const QString& SkinSection = QStringLiteral("FORM"));
    QString SkinSection() const { return fSkinSection; }

private:
    QString fSkinSection;
};
