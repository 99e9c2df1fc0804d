/*
 * Checks how a tool restriction becomes a selection, is stored again and is summed up as icon and
 * tooltip, against two fixed servers that share one tool name. A default Restriction allows every
 * tool, while one holding an empty list allows none, and the tests keep these two apart
 * throughout. Names that no server offers must survive the round trip from startSelection()
 * through commit(), but do not count as allowed tools.
 */
#include "content/tool_restriction.h"

#include <QTest>

using ToolRestriction::Restriction;

namespace {

ToolGroup group(const QString &name, const QStringList &tools)
{
    ToolGroup g { name, tools, {} };
    // Each tool gets an entry with no description, so the lookup by name finds a key but no text.
    for (const QString &tool : tools)
        g.toolDescriptions.insert(tool, std::nullopt);
    return g;
}

// Two servers; "echo" is offered by both.
QList<ToolGroup> servers()
{
    // Five entries but four distinct names, because "echo" appears twice. The tooltips therefore
    // count to 4, not 5.
    return { group(u"Palvane"_qs, { u"stations"_qs, u"echo"_qs, u"report"_qs }),
        group(u"PDF"_qs, { u"html2pdf"_qs, u"echo"_qs }) };
}

QSet<QString> set(const QStringList &names) { return QSet<QString>(names.cbegin(), names.cend()); }

} // namespace

class TestToolRestriction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with the _data slot of the same name and runs it once per row.
    void commitRules_data();
    void commitRules();
    void iconAndTooltip_data();
    void iconAndTooltip();
    void unknownNamesAreKept();
    void search();
};

void TestToolRestriction::commitRules_data()
{
    QTest::addColumn<QList<ToolGroup>>("groups");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<Restriction>("stored");

    const QStringList all { u"stations"_qs, u"echo"_qs, u"report"_qs, u"html2pdf"_qs };
    QTest::addRow("every offered name: all tools") << servers() << all << Restriction();
    QTest::addRow("nothing: no tools") << servers() << QStringList {} << Restriction(QStringList {});
    // The selection is a set without order, so the stored order comes from the groups: "stations"
    // precedes "html2pdf" although it was selected second.
    QTest::addRow("some: listed in group order")
        << servers() << QStringList { u"html2pdf"_qs, u"stations"_qs }
        << Restriction(QStringList { u"stations"_qs, u"html2pdf"_qs });
    // Storing "all tools" here would lose "ghost", so the list is written out, with the unknown
    // name last.
    QTest::addRow("all offered plus an unknown name is not all tools")
        << servers() << (all + QStringList { u"ghost"_qs }) << Restriction(all + QStringList { u"ghost"_qs });
    QTest::addRow("no servers yet: names kept as they are")
        << QList<ToolGroup> {} << QStringList { u"stations"_qs }
        << Restriction(QStringList { u"stations"_qs });
    QTest::addRow("no servers and nothing selected")
        << QList<ToolGroup> {} << QStringList {} << Restriction(QStringList {});
}

void TestToolRestriction::commitRules()
{
    QFETCH(QList<ToolGroup>, groups);
    QFETCH(QStringList, selection);
    QFETCH(Restriction, stored);
    // The third argument supplies the names to keep when no group offers them, and their order,
    // which the set cannot give.
    QCOMPARE(ToolRestriction::commit(set(selection), groups, selection), stored);
}

void TestToolRestriction::iconAndTooltip_data()
{
    QTest::addColumn<Restriction>("restriction");
    QTest::addColumn<ToolRestriction::IconState>("icon");
    QTest::addColumn<QString>("tooltip");

    using S = ToolRestriction::IconState;
    QTest::addRow("unrestricted") << Restriction() << S::allTools << u"Tools: 4/4"_qs;
    QTest::addRow("empty") << Restriction(QStringList {}) << S::noTools << u"Tools: 0/4"_qs;
    QTest::addRow("some") << Restriction(QStringList { u"echo"_qs }) << S::someTools << u"Tools: 1/4"_qs;
    QTest::addRow("every name listed")
        << Restriction(QStringList { u"report"_qs, u"echo"_qs, u"stations"_qs, u"html2pdf"_qs })
        << S::allTools << u"Tools: 4/4"_qs;
    // "ghost" is in the list but not among the offered names, so only "echo" counts: 1 of 4.
    QTest::addRow("unknown name is not counted as allowed")
        << Restriction(QStringList { u"echo"_qs, u"ghost"_qs }) << S::someTools << u"Tools: 1/4"_qs;
}

void TestToolRestriction::iconAndTooltip()
{
    QFETCH(Restriction, restriction);
    QTEST(ToolRestriction::iconState(restriction, servers()), "icon");
    QTEST(ToolRestriction::tooltip(restriction, servers()), "tooltip");
}

void TestToolRestriction::unknownNamesAreKept()
{
    const Restriction restriction = QStringList { u"ghost"_qs, u"echo"_qs, u"later"_qs };
    QCOMPARE(ToolRestriction::unavailableNames(restriction, servers()),
        (QStringList { u"ghost"_qs, u"later"_qs }));
    QCOMPARE(ToolRestriction::unavailableNames(Restriction(), servers()), QStringList {});
    // Opened and applied unchanged, the restriction stays as it was.
    const QSet<QString> start = ToolRestriction::startSelection(restriction, servers());
    // Offered names come first, then the unknown ones in their stored order, so "echo" moves ahead
    // of "ghost".
    QCOMPARE(
        ToolRestriction::commit(start, servers(), ToolRestriction::unavailableNames(restriction, servers())),
        Restriction(QStringList { u"echo"_qs, u"ghost"_qs, u"later"_qs }));
    QCOMPARE(ToolRestriction::startSelection(Restriction(), servers()).size(), 4);
}

void TestToolRestriction::search()
{
    // Matching ignores case: "EC" finds "echo" in both groups, and the group's other tools are
    // left out.
    const QList<ToolRestriction::VisibleGroup> found = ToolRestriction::visibleGroups(servers(), u"EC"_qs);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].toolNames, QStringList { u"echo"_qs });
    const QList<ToolRestriction::VisibleGroup> pdfOnly = ToolRestriction::visibleGroups(servers(), u"pdf"_qs);
    QCOMPARE(pdfOnly.size(), 1);
    QCOMPARE(pdfOnly[0].name, u"PDF"_qs);
    // An empty search text filters nothing.
    QCOMPARE(ToolRestriction::visibleGroups(servers(), QString()).size(), 2);
}

QTEST_GUILESS_MAIN(TestToolRestriction)
#include "tst_tool_restriction.moc"
