/*
 * Compares a stored list of tool names with the names the given groups offer, and converts between
 * that list and a checklist's selection. A checklist begins with startSelection and ends in
 * commit, whose result is the next restriction to store. No state is kept here: the answer depends
 * on the groups passed in, so the same restriction can give another icon or tooltip once the
 * groups change.
 */
#include "content/tool_restriction.h"

namespace ToolRestriction {

QStringList offeredNames(const QList<ToolGroup> &groups)
{
    QStringList names;
    QSet<QString> seen;
    for (const ToolGroup &group : groups) {
        for (const QString &name : group.toolNames) {
            if (!seen.contains(name)) {
                // The set answers the lookup while the list keeps the order: a name offered by two
                // groups stays at its first place.
                seen.insert(name);
                names.append(name);
            }
        }
    }
    return names;
}

QStringList unavailableNames(const Restriction &restriction, const QList<ToolGroup> &groups)
{
    if (!restriction)
        return {};
    const QStringList offered = offeredNames(groups);
    const QSet<QString> known(offered.cbegin(), offered.cend());
    QStringList missing;
    for (const QString &name : *restriction) {
        if (!known.contains(name) && !missing.contains(name))
            missing.append(name);
    }
    return missing;
}

QSet<QString> startSelection(const Restriction &restriction, const QList<ToolGroup> &groups)
{
    const QStringList names = restriction ? *restriction : offeredNames(groups);
    return QSet<QString>(names.cbegin(), names.cend());
}

Restriction commit(
    const QSet<QString> &selection, const QList<ToolGroup> &groups, const QStringList &unavailableOrder)
{
    const QStringList offered = offeredNames(groups);
    const QSet<QString> known(offered.cbegin(), offered.cend());
    // With no tools offered, an empty selection equals the empty offer. Without the first test it
    // would be stored as no restriction, which means every tool, instead of as the empty list.
    if (!known.isEmpty() && selection == known)
        return std::nullopt;
    QStringList names;
    for (const QString &name : offered) {
        if (selection.contains(name))
            names.append(name);
    }
    for (const QString &name : unavailableOrder) {
        if (selection.contains(name) && !known.contains(name) && !names.contains(name))
            names.append(name);
    }
    // Names the caller did not order, so that nothing selected is lost.
    QStringList rest;
    for (const QString &name : selection) {
        if (!names.contains(name))
            rest.append(name);
    }
    // A QSet has no fixed order, so sorting keeps the stored list the same from run to run.
    rest.sort();
    return names + rest;
}

IconState iconState(const Restriction &restriction, const QList<ToolGroup> &groups)
{
    if (!restriction)
        return IconState::allTools;
    if (restriction->isEmpty())
        return IconState::noTools;
    const QStringList offered = offeredNames(groups);
    const QSet<QString> known(offered.cbegin(), offered.cend());
    // Compared as sets, so neither order nor repeated names in the restriction matter.
    const QSet<QString> chosen(restriction->cbegin(), restriction->cend());
    return chosen == known ? IconState::allTools : IconState::someTools;
}

QString tooltip(const Restriction &restriction, const QList<ToolGroup> &groups)
{
    const QStringList offered = offeredNames(groups);
    qsizetype allowed = offered.size();
    if (restriction) {
        // Counts offered names, so unavailable ones add nothing: a restriction of "a" and "gone"
        // against offered "a", "b", "c" gives "Tools: 1/3".
        allowed = 0;
        for (const QString &name : offered)
            allowed += restriction->contains(name) ? 1 : 0;
    }
    return QStringLiteral("Tools: %1/%2").arg(allowed).arg(offered.size());
}

QList<VisibleGroup> visibleGroups(const QList<ToolGroup> &groups, const QString &query)
{
    QList<VisibleGroup> visible;
    for (const ToolGroup &group : groups) {
        VisibleGroup shown { group.name, {} };
        for (const QString &name : group.toolNames) {
            if (name.contains(query, Qt::CaseInsensitive))
                shown.toolNames.append(name);
        }
        if (!shown.toolNames.isEmpty())
            visible.append(shown);
    }
    return visible;
}

} // namespace ToolRestriction
