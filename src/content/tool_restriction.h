#pragma once

#include "records/mcp_models.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A step's tool restriction against the tools the servers offer right now.
// Restrictions are compared by names: a name that no server offers at the
// moment (a server still connecting, or gone) is kept and shown as
// unavailable, never dropped and never mistaken for "all tools".
namespace ToolRestriction {

using Restriction = std::optional<QStringList>; // none: every tool

// Every offered name once, in group order.
QStringList offeredNames(const QList<ToolGroup> &groups);
// The restriction's names that no group offers, in their order.
QStringList unavailableNames(const Restriction &restriction, const QList<ToolGroup> &groups);

// Where a checklist starts: the restriction's names, or every offered name.
QSet<QString> startSelection(const Restriction &restriction, const QList<ToolGroup> &groups);
// What a confirmed checklist stores: none when the selection is exactly the
// offered names, the empty list when nothing is selected, else the names
// (offered ones in group order, then unavailable ones in the order given).
Restriction commit(
    const QSet<QString> &selection, const QList<ToolGroup> &groups, const QStringList &unavailableOrder = {});

enum class IconState { allTools, noTools, someTools };
IconState iconState(const Restriction &restriction, const QList<ToolGroup> &groups);
// "Tools: <allowed>/<offered>".
QString tooltip(const Restriction &restriction, const QList<ToolGroup> &groups);

// A group as the checklist shows it for a search text.
struct VisibleGroup {
    QString name;
    QStringList toolNames;
};
// Tools whose name contains the query regardless of case; groups left empty vanish.
QList<VisibleGroup> visibleGroups(const QList<ToolGroup> &groups, const QString &query);

} // namespace ToolRestriction
