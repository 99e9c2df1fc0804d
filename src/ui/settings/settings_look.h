#pragma once

// What the settings dialog's parts share: the status boxes' colours in
// either theme, the section titles and the texts of the chosen language.

#include <QColor>
#include <QString>

class AppLocalizations;
class DovrelAIApp;
class QLabel;
class QWidget;

namespace SettingsLook {

enum class StatusTone { good, bad, notice };

struct StatusColors {
    QColor text;
    QColor ground;
};

// A status box in either theme: dark text on the tone's palest shade in the
// light theme, the tone's light shade on a tint of it in the dark one.
StatusColors statusColors(const QWidget *box, StatusTone tone);
QString statusBoxSheet(const QWidget *box, StatusTone tone, int padding);

QLabel *sectionTitle(const QString &text, QWidget *parent);

// The texts of the language the language service holds: an open dialog
// follows a change of it at once.
const AppLocalizations &texts(DovrelAIApp &app);

} // namespace SettingsLook
