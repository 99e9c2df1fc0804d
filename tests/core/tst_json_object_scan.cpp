// The object scan against the bounded reader: from every '{' of a text it
// finds what decoding the text up to each '}' would find, and it reads
// objects nested in one another once, whatever starts are asked about.
#include "core/json_bounded.h"
#include "core/json_object_scan.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>

namespace {

using Kind = JsonObjectScan::Kind;

// Gives the kind the scan must report for a member, taken from the decoded value. Since Json keeps
// the last of several equal keys, {"name":1,"name":"last"} must give String. Numbers, booleans and
// arrays fall under Other.
Kind kindOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return Kind::Absent;
    if (it->is_null())
        return Kind::Null;
    if (it->is_string())
        return it->get_ref<const std::string &>().empty() ? Kind::EmptyString : Kind::String;
    return it->is_object() ? Kind::Object : Kind::Other;
}

// Every start and end of the text: the scan says the object from the start
// ends there exactly when the reader decodes that stretch, and then what its
// members hold.
void checkText(const QString &text)
{
    JsonObjectScan scan(text);
    for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open + 1)) {
        const JsonObjectScan::Object *object = scan.objectAt(open);
        // A long text is checked at the end the scan found and at its last brace.
        QList<qsizetype> closes;
        // A pair of braces costs one full decode, so the work grows with the product of their
        // numbers: the chain of 600 objects would need 360000 decodes of up to 14 KB.
        if (text.size() < 2000) {
            for (qsizetype c = text.indexOf(u'}', open); c >= 0; c = text.indexOf(u'}', c + 1))
                closes.append(c);
        } else {
            if (object)
                closes.append(object->close);
            closes.append(text.lastIndexOf(u'}'));
        }
        for (const qsizetype close : closes) {
            const QStringView span = QStringView(text).mid(open, close - open + 1);
            const Json decoded = BoundedJson::parse(span);
            // The scan also returns objects deeper than the reader accepts and leaves the bound to
            // the caller. In the chain of 600 the first 88 starts have depths 600 to 513, so they
            // count as not found; the 89th has depth 512.
            const bool found = object && object->close == close && object->depth <= BoundedJson::MaxNesting;
            QVERIFY2(found == !decoded.is_discarded(), qPrintable(span.toString()));
            if (!found)
                continue;
            QCOMPARE(object->name.kind, kindOf(decoded, "name"));
            QCOMPARE(object->arguments.kind, kindOf(decoded, "arguments"));
            QCOMPARE(object->parameters.kind, kindOf(decoded, "parameters"));
            QCOMPARE(object->toolCall.kind, kindOf(decoded, "tool_call"));
            // from and to enclose the raw text of the value, with to excluded. Decoding just that
            // piece must give the member's value, which for a repeated name is the last one.
            if (object->name.kind != Kind::Absent) {
                const QStringView value
                    = QStringView(text).mid(object->name.from, object->name.to - object->name.from);
                QVERIFY(BoundedJson::parse(value) == decoded["name"]);
            }
            std::vector<std::string> keys;
            for (const auto &[from, to] : object->keys)
                keys.push_back(JsonUtil::toStd(JsonObjectScan::stringValue(text.mid(from, to - from))));
            // The decoded object holds each name once, at its first place.
            std::vector<std::string> unique;
            // Drops repeats but keeps the first place, as the reader does: keys a, b, a give a, b.
            for (const std::string &key : keys) {
                if (std::find(unique.begin(), unique.end(), key) == unique.end())
                    unique.push_back(key);
            }
            QCOMPARE(unique.size(), decoded.size());
            auto it = decoded.begin();
            for (const std::string &key : unique)
                QCOMPARE(QString::fromStdString((it++).key()), QString::fromStdString(key));
        }
    }
}

// `{"name":"node","child":` count times, then `inner` and the closing braces.
QString chain(int count, const QString &inner)
{
    // chain(2, "null") gives {"name":"node","child":{"name":"node","child":null}}.
    return QStringLiteral("{\"name\":\"node\",\"child\":").repeated(count) + inner + QString(count, u'}');
}

} // namespace

// The tests named after the reader send their texts through checkText. nestedObjectsAreReadOnce
// works out the expected positions itself, because the reader refuses most of the depths it uses.
class TestJsonObjectScan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void agreesWithTheReader_data()
    {
        QTest::addColumn<QString>("text");
        // Rows with several starts mix outcomes. In {{"a":1}} the outer braces hold no valid
        // object but the inner ones do; in the row with a, b and c four braces open and three
        // close, so the outermost alone fails. The arrays of 511 and 512 brackets sit inside one
        // object and so reach 512 and 513 levels.
        const QStringList rows = {
            u"{}"_qs,
            u"{ }"_qs,
            u"{\"a\":1}"_qs,
            u"{\"name\":\"x\",\"arguments\":{\"a\":[1,{}]}}"_qs,
            u"{\"tool_call\":{\"name\":\"\",\"parameters\":{}},\"name\":null}"_qs,
            u"{\"name\":1,\"name\":\"last\"}"_qs,
            u"{\"n\\u0061me\":\"escaped key\"}"_qs,
            u"{\"a\":\"}\"}"_qs,
            u"{\"a\":\"{\\\"b\\\":1}\"}"_qs,
            u"prose {\"a\":1} more {\"b\": [true, false, null]} end"_qs,
            u"{\"a\":1,}"_qs,
            u"{\"a\" 1}"_qs,
            u"{\"a\":01}"_qs,
            u"{\"a\":1e400}"_qs,
            u"{\"a\":-1e400}"_qs,
            u"{\"a\":1e-400}"_qs,
            u"{\"a\":0.0000e999}"_qs,
            u"{\"a\":18446744073709551616}"_qs,
            u"{\"a\":\"\t\"}"_qs,
            u"{\"a\":\"\\x\"}"_qs,
            u"{\"a\":\"\\u12\"}"_qs,
            u"{\"a\":\"\\ud800\"}"_qs,
            u"{\"a\":tru}"_qs,
            u"{{\"a\":1}}"_qs,
            u"{\"a\":{\"b\":{\"c\":{}}}"_qs,
            u"{\"s\":\"{\",\":\":{\"name\":\"t\"}}"_qs,
            QString(511, u'[').prepend(u"{\"a\":"_qs) + QString(511, u']') + u'}',
            QString(512, u'[').prepend(u"{\"a\":"_qs) + QString(512, u']') + u'}',
            chain(600, u"null"_qs),
            chain(20, u"tru"_qs),
        };
        for (const QString &row : rows)
            QTest::addRow("%s", qPrintable(row.left(50))) << row;
    }

    void agreesWithTheReader()
    {
        QFETCH(QString, text);
        checkText(text);
    }

    // Random documents, then with pieces changed: every start and end as the
    // reader reads it.
    void agreesWithTheReaderOnMutations()
    {
        QRandomGenerator random(20261216);
        const QStringList pieces = { u"\""_qs, u"\\"_qs, u","_qs, u":"_qs, u"["_qs, u"]"_qs, u"{"_qs, u"}"_qs,
            u"0"_qs, u"-"_qs, u"e"_qs, u" "_qs, u"\n"_qs, u"\\u"_qs, u"true"_qs, u"1e999"_qs, u"\"name\":"_qs,
            u"\u00e4"_qs, u"\t"_qs };
        const QStringList keys
            = { u"name"_qs, u"arguments"_qs, u"parameters"_qs, u"tool_call"_qs, u"k"_qs, u"n\\u0061me"_qs };
        const QStringList scalars = { u"1"_qs, u"-2.5e3"_qs, u"\"\""_qs, u"\"text\""_qs, u"null"_qs,
            u"true"_qs, u"\"a\\\"b\""_qs, u"1e400"_qs };
        std::function<QString(int)> value = [&](int depth) -> QString {
            // Past depth 3 arrays are no longer drawn but objects still are, in half of the cases,
            // with 0 to 3 members. That is 0.5 times 1.5, or 0.75 further values per value on
            // average, so the recursion dies out without a fixed limit.
            const quint32 kind = random.bounded(depth > 3 ? 2 : 4);
            if (kind == 0)
                return scalars[random.bounded(scalars.size())];
            if (kind == 1 || kind == 2) {
                QString out = u"{"_qs;
                const int n = int(random.bounded(4));
                for (int i = 0; i < n; ++i)
                    out += (i ? u","_qs : QString()) + u'"' + keys[random.bounded(keys.size())] + u"\":"_qs
                        + value(depth + 1);
                return out + u'}';
            }
            QString out = u"["_qs;
            const int n = int(random.bounded(3));
            for (int i = 0; i < n; ++i)
                out += (i ? u","_qs : QString()) + value(depth + 1);
            return out + u']';
        };
        for (int round = 0; round < 2000; ++round) {
            QString text = u"{\"k\":"_qs + value(0) + u'}';
            const int changes = round % 3 == 0 ? 0 : int(random.bounded(3)) + 1;
            for (int c = 0; c < changes; ++c) {
                // No check for an empty text is needed: a change inserts a piece or puts one in
                // place of a character, and no piece is empty.
                const qsizetype at = qsizetype(random.bounded(quint32(text.size())));
                const QString piece = pieces[random.bounded(pieces.size())];
                if (random.bounded(2))
                    text.replace(at, 1, piece);
                else
                    text.insert(at, piece);
            }
            checkText(text);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Objects nested thousands deep, asked about from every start in either
    // order: each character is read a bounded number of times, and objects
    // past the reader's depth are told apart from the ones it reads.
    void nestedObjectsAreReadOnce_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("wellFormed");
        QTest::addRow("well formed") << u"null"_qs << true;
        // The unfinished literal sits in the innermost object, so none of the objects around it is
        // valid either and each start must give null.
        QTest::addRow("broken at the bottom") << u"tru"_qs << false;
    }

    void nestedObjectsAreReadOnce()
    {
        QFETCH(QString, inner);
        QFETCH(bool, wellFormed);
        constexpr int Levels = 3000;
        const QString text = chain(Levels, inner);
        // From the front the outermost object comes first and contains the rest; from the end the
        // inner ones are asked about before the outer ones. A new scan per pass starts the
        // character count afresh.
        for (const bool fromTheEnd : { false, true }) {
            JsonObjectScan scan(text);
            QList<qsizetype> opens;
            for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open + 1))
                opens.append(open);
            if (fromTheEnd)
                std::reverse(opens.begin(), opens.end());
            for (const qsizetype open : opens) {
                const JsonObjectScan::Object *object = scan.objectAt(open);
                QCOMPARE(bool(object), wellFormed);
                if (!object)
                    continue;
                // The closing braces stand in a row at the end. With k braces opened before it, an
                // object closes k places before the last character: the outermost, k = 0, at size
                // - 1.
                QCOMPARE(object->close, text.size() - 1 - text.left(open).count(u'{'));
                // The deepest path: this object and the ones inside it.
                QCOMPARE(object->depth, Levels - int(text.left(open).count(u'{')));
                QCOMPARE(object->name.kind, Kind::String);
            }
            // The text is about 72000 characters long, so the limit is about 144000. Reading each
            // of the 3000 objects from its own start would take about 108 million.
            QVERIFY2(scan.charactersRead() <= 2 * text.size(),
                qPrintable(QStringLiteral("%1 read for %2").arg(scan.charactersRead()).arg(text.size())));
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonObjectScan)
#include "tst_json_object_scan.moc"
