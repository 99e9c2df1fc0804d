// What a model tells its views changed: each bit for the members it names, a
// member of a member, members the caller compared itself, and the catch-all
// for whatever differs in a member no bit names, whatever changed beside it.
#include "core/state_changes.h"

#include <QFlags>
#include <QList>
#include <QString>
#include <QTest>

namespace {

// Nested covers the whole of nest and Inner one int within it; when only inner changes, the rows
// expect the narrower bit alone. Other takes the differences that the remaining bits leave
// unnamed.
enum Part : unsigned {
    Name = 1u << 0,
    Size = 1u << 1,
    Inner = 1u << 2,
    Nested = 1u << 3,
    Items = 1u << 4,
    Other = 1u << 5,
};
Q_DECLARE_FLAGS(Parts, Part)
Q_DECLARE_OPERATORS_FOR_FLAGS(Parts)

struct Nest {
    int inner = 0;
    QString label;
    // Compares inner as well as label, so a new inner value also makes the whole nest unequal.
    bool operator==(const Nest &) const = default;
};

// added: a member added to the state later, that no bit names.
struct Values {
    QString name;
    int width = 0;
    int height = 0;
    Nest nest;
    QList<int> items;
    bool added = false;
    bool operator==(const Values &) const = default;
};

Parts changesBetween(const Values &before, const Values &after)
{
    // Compared here and handed over as ready bits: { 1, 2 } against { 1, 2, 3 } gives Items, equal
    // lists give an empty set.
    const Parts itemBits = before.items == after.items ? Parts() : Parts(Items);
    // Generic and returning a reference, so it reaches the member itself in a const or a mutable
    // Values.
    const auto inner = [](auto &v) -> auto & { return v.nest.inner; };
    return StateChanges<Values, Parts>(before, after)
        .group(Name, &Values::name)
        .group(Size, &Values::width, &Values::height)
        .part(Inner, inner)
        .group(Nested, &Values::nest)
        .told(itemBits, &Values::items)
        .result(Other);
}

} // namespace

// QTest::addColumn and QFETCH need Values as a metatype; the macro has to stand at global scope,
// outside the namespace that holds the type.
Q_DECLARE_METATYPE(Values)

class TestStateChanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eachChangeNamesWhatItTouched_data();
    void eachChangeNamesWhatItTouched();
};

void TestStateChanges::eachChangeNamesWhatItTouched_data()
{
    QTest::addColumn<Values>("after");
    QTest::addColumn<unsigned>("told");

    const Values before { QStringLiteral("a"), 1, 2, { 3, QStringLiteral("l") }, { 1, 2 }, false };
    // Copies the baseline before changing it, so a row differs only by what its lambda sets.
    const auto with = [&before](auto change) {
        Values v = before;
        change(v);
        return v;
    };
    QTest::addRow("nothing") << before << 0u;
    QTest::addRow("one member") << with([](Values &v) { v.name = QStringLiteral("b"); }) << unsigned(Name);
    QTest::addRow("second member of a group") << with([](Values &v) { v.height = 5; }) << unsigned(Size);
    QTest::addRow("two groups") << with([](Values &v) {
        v.name = QStringLiteral("b");
        v.width = 9;
    }) << unsigned(Name | Size);
    QTest::addRow("a member of a member alone")
        << with([](Values &v) { v.nest.inner = 4; }) << unsigned(Inner);
    QTest::addRow("the rest of that member")
        << with([](Values &v) { v.nest.label = QStringLiteral("m"); }) << unsigned(Nested);
    QTest::addRow("compared by the caller") << with([](Values &v) { v.items.append(3); }) << unsigned(Items);
    QTest::addRow("a member no bit names") << with([](Values &v) { v.added = true; }) << unsigned(Other);
    QTest::addRow("a member no bit names beside a named one") << with([](Values &v) {
        v.added = true;
        v.width = 7;
    }) << unsigned(Size | Other);
    // Expects 4 | 32 = 36: Nested (8) stays out although nest as a whole differs.
    QTest::addRow("a member no bit names beside a member of a member") << with([](Values &v) {
        v.added = true;
        v.nest.inner = 8;
    }) << unsigned(Inner | Other);
}

void TestStateChanges::eachChangeNamesWhatItTouched()
{
    QFETCH(Values, after);
    QFETCH(unsigned, told);
    // Must equal the baseline in the _data function; if the two drift apart, even the "nothing"
    // row sees a difference.
    const Values before { QStringLiteral("a"), 1, 2, { 3, QStringLiteral("l") }, { 1, 2 }, false };
    QCOMPARE(unsigned(changesBetween(before, after)), told);
}

QTEST_APPLESS_MAIN(TestStateChanges)
#include "tst_state_changes.moc"
