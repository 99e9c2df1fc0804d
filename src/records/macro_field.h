#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One prompt macro as the macro dialog shows it.
struct MacroField {
    QString name;
    QString defaultValue; // empty when the macro gives none
    std::optional<QString> type; // "n", "d", "dt", "list"; none for free text
    std::optional<QStringList> listValues; // only for "list"

    bool operator==(const MacroField &) const = default;
};

// Values entered for the macros, by name, in the order of the fields.
using MacroValues = QList<QPair<QString, QString>>;
