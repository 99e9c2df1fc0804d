/*
 * Checks how macros such as $(name:default!type) are found in a prompt and replaced by values, and
 * the texts built for asking about them: dialog title, syntax line, labels, number filter and list
 * suggestions. Extraction results are flattened by render into one string per macro, so a table
 * row can state name, default, type and choices together. Extraction and replacement are also run
 * on texts of a megabyte and more, where repeated scanning would show as a very long run.
 */
#include "content/prompt_macros.h"

#include <QTest>

Q_DECLARE_METATYPE(MacroField)

namespace {

// "name=default|type|a,b" per macro; type "-" for none, list values only for lists.
QStringList render(const QList<MacroField> &fields)
{
    QStringList out;
    for (const MacroField &f : fields) {
        QString line = f.name + u'=' + f.defaultValue + u'|' + f.type.value_or(u"-"_qs);
        // An empty list still adds its bar: $(c!list[]) becomes "c=|list|", whereas a macro
        // without a list ends after its type, as in "x=|-". The rows can thus tell an empty list
        // from none.
        if (f.listValues)
            line += u'|' + f.listValues->join(u',');
        out << line;
    }
    return out;
}

} // namespace

class TestPromptMacros : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void extract_data();
    void extract();
    void replace_data();
    void replace();
    void largeTexts();
    void title_data();
    void title();
    void syntaxLine_data();
    void syntaxLine();
    void labelsFiltersAndSuggestions();
};

void TestPromptMacros::extract_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("macros");

    QTest::addRow("plain name") << u"Weather in $(city)"_qs << QStringList { u"city=|-"_qs };
    QTest::addRow("number with default") << u"$(count:5!n)"_qs << QStringList { u"count=5|n"_qs };
    QTest::addRow("date-time without default") << u"$(when!dt)"_qs << QStringList { u"when=|dt"_qs };
    // The blanks around the default are trimmed, so the value is the bare date.
    QTest::addRow("date") << u"$(day: 01.02.2026 !d)"_qs << QStringList { u"day=01.02.2026|d"_qs };
    // Each choice is trimmed before it is tested for being blank, so " green" is kept as "green"
    // and the lone blank is dropped.
    QTest::addRow("list drops blank parts")
        << u"$(color:red!list[red, green, ,blue])"_qs << QStringList { u"color=red|list|red,green,blue"_qs };
    QTest::addRow("empty list") << u"$(c!list[])"_qs << QStringList { u"c=|list|"_qs };
    // A type that is not recognised does not spoil the macro. It is still found, but without a
    // type or choices, and the rejected text is not moved into the default.
    QTest::addRow("type test is exact: capitals") << u"$(x!LIST[a])"_qs << QStringList { u"x=|-"_qs };
    QTest::addRow("type test is exact: no closing bracket")
        << u"$(x!list[a,b)"_qs << QStringList { u"x=|-"_qs };
    QTest::addRow("unknown type is free text") << u"$(x!number)"_qs << QStringList { u"x=|-"_qs };
    QTest::addRow("type is trimmed") << u"$(x! n )"_qs << QStringList { u"x=|n"_qs };
    // Only the first colon separates the name from the default; later ones belong to the default.
    QTest::addRow("default may hold a colon") << u"$(time:10:30)"_qs << QStringList { u"time=10:30|-"_qs };
    // Shows what a name may not be: starting with a digit, holding a hyphen or surrounded by
    // blanks. A leading underscore is allowed, as $(_c9!d) shows below.
    QTest::addRow("not macros") << u"$(1abc) $(my-var) $( city ) $(open"_qs << QStringList {};
    // The default and type of the later occurrence are not merged in, so the first one settles the
    // whole field.
    QTest::addRow("first occurrence wins") << u"$(a) then $(a:foo!n)"_qs << QStringList { u"a=|-"_qs };
    QTest::addRow("order of first appearance")
        << u"$(b:1) $(a) $(b:2) $(_c9!d)"_qs << QStringList { u"b=1|-"_qs, u"a=|-"_qs, u"_c9=|d"_qs };
    // Everything after the colon up to the next ")" is the default, even another opening. So b is
    // swallowed and not reported, and $(c has no close left.
    QTest::addRow("unclosed default runs to the next close")
        << u"$(a: $(b) $(c"_qs << QStringList { u"a=$(b|-"_qs };
    QTest::addRow("no close at all") << u"$(a:x $(b!n $(c"_qs << QStringList {};
    // In "$$(" the first dollar is passed over and the second one opens the macro.
    QTest::addRow("dollars that begin none")
        << u"$5, $$(price) and a last $"_qs << QStringList { u"price=|-"_qs };
    QTest::addRow("names are case-sensitive")
        << u"$(City) $(city)"_qs << QStringList { u"City=|-"_qs, u"city=|-"_qs };
}

void TestPromptMacros::extract()
{
    QFETCH(QString, text);
    QFETCH(QStringList, macros);
    QCOMPARE(render(PromptMacros::extractMacros(text)), macros);
}

void TestPromptMacros::replace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<MacroValues>("values");
    QTest::addColumn<QString>("expected");

    // The name has to match in full, so the entry for a leaves $(ab) alone.
    QTest::addRow("every occurrence, any default or type")
        << u"$(a) and $(a:foo!n) and $(ab)"_qs << MacroValues { { u"a"_qs, u"X"_qs } }
        << u"X and X and $(ab)"_qs;
    QTest::addRow("dollar and digit stays literal")
        << u"Price: $(p)"_qs << MacroValues { { u"p"_qs, u"$1 \\1 \\\\ $&"_qs } }
        << u"Price: $1 \\1 \\\\ $&"_qs;
    // Entries are applied in list order. First a gives "[$(b)]", then the entry for b works on
    // that result and gives "[B]".
    QTest::addRow("later entry applies inside an earlier value")
        << u"$(a)"_qs << MacroValues { { u"a"_qs, u"[$(b)]"_qs }, { u"b"_qs, u"B"_qs } } << u"[B]"_qs;
    QTest::addRow("name with regex characters is not a pattern")
        << u"$(a_b) $(axb)"_qs << MacroValues { { u"a_b"_qs, u"1"_qs } } << u"1 $(axb)"_qs;
    QTest::addRow("list macro replaced whole")
        << u"Weather in $(city:Graz!list[Graz,Wien])!"_qs << MacroValues { { u"city"_qs, u"Wien"_qs } }
        << u"Weather in Wien!"_qs;
    QTest::addRow("empty value") << u"a$(x)b"_qs << MacroValues { { u"x"_qs, QString() } } << u"ab"_qs;
    // z has no value, so its text remains, but the macro inside its default is still replaced. The
    // search must therefore not skip to the close of a macro it leaves in place.
    QTest::addRow("macro in the default of another is found")
        << u"$(z:$(a))"_qs << MacroValues { { u"a"_qs, u"X"_qs } } << u"$(z:X)"_qs;
    // The first entry replaces both occurrences, whatever their defaults, so the second finds none
    // left.
    QTest::addRow("first entry of a name wins")
        << u"$(a) $(a:2)"_qs << MacroValues { { u"a"_qs, u"1"_qs }, { u"a"_qs, u"2"_qs } } << u"1 1"_qs;
    // When a has its turn the text is still $(b). The $(a) that b brings in comes too late and
    // stays, while c is applied after b and does replace $(c).
    QTest::addRow("earlier entry does not apply inside a later value")
        << u"$(b)"_qs
        << MacroValues { { u"a"_qs, u"A"_qs }, { u"b"_qs, u"$(a) $(c)"_qs }, { u"c"_qs, u"C"_qs } }
        << u"$(a) C"_qs;
    // Runs through "<$(b)$(b)>" and "<($(c))($(c))>" to "<(c)(c)>": one value can bring in the
    // next macro several times.
    QTest::addRow("value chain") << u"<$(a)>"_qs
                                 << MacroValues { { u"a"_qs, u"$(b)$(b)"_qs }, { u"b"_qs, u"($(c))"_qs },
                                        { u"c"_qs, u"c"_qs } }
                                 << u"<(c)(c)>"_qs;
    QTest::addRow("unclosed stays") << u"$(a $(a"_qs << MacroValues { { u"a"_qs, u"X"_qs } } << u"$(a $(a"_qs;
}

void TestPromptMacros::replace()
{
    QFETCH(QString, text);
    QFETCH(MacroValues, values);
    QFETCH(QString, expected);
    QCOMPARE(PromptMacros::replaceMacros(text, values), expected);
}

// Prompts at real sizes, each of which took quadratic time or worse before:
// an unclosed "$(a:" retried from every later opening, every distinct name
// compared with all before it, every value replaced in a pass of its own.
void TestPromptMacros::largeTexts()
{
    const QString unclosed = u"$(a:"_qs.repeated(256 * 1024); // 1 MB
    QVERIFY(PromptMacros::extractMacros(unclosed).isEmpty());
    QCOMPARE(PromptMacros::replaceMacros(unclosed, MacroValues { { u"a"_qs, u"X"_qs } }), unclosed);

    // A single ")" at the very end closes the first opening. Its default is all the text between,
    // the whole of unclosed less the four characters of "$(a:".
    const QList<MacroField> closedOnce = PromptMacros::extractMacros(unclosed + u')');
    QCOMPARE(closedOnce.size(), 1);
    QCOMPARE(closedOnce.first().defaultValue.size(), unclosed.size() - 4);

    constexpr int names = 256 * 1024;
    QString text;
    for (int i = 0; i < names; ++i)
        text += u"$(m"_qs + QString::number(i) + u") "_qs;
    // The text is doubled so that each name occurs twice. The count must still be that of the
    // distinct names, with m0 first and the highest number last.
    const QList<MacroField> fields = PromptMacros::extractMacros(text + text);
    QCOMPARE(fields.size(), names);
    QCOMPARE(fields.first().name, u"m0"_qs);
    QCOMPARE(fields.last().name, u"m"_qs + QString::number(names - 1));

    MacroValues values;
    QString expected;
    for (int i = 0; i < names; ++i) {
        values.append({ u"m"_qs + QString::number(i), u"v"_qs + QString::number(i) });
        expected += u"v"_qs + QString::number(i) + u' ';
    }
    QCOMPARE(PromptMacros::replaceMacros(text, values), expected);
}

void TestPromptMacros::title_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");

    const QString w20 = QString(20, u'a');
    const QString w20b = QString(20, u'b');
    const QString w15 = QString(15, u'c');
    QTest::addRow("empty") << QString() << u"Enter Macro Values"_qs;
    // Exactly 50 characters are kept whole, even as a single word. Cutting at words starts with
    // 51.
    QTest::addRow("50 characters whole") << QString(50, u'x') << QString(50, u'x');
    QTest::addRow("51 characters cut at words")
        << (w20 + u' ' + w20b + u' ' + QString(9, u'c')) << (w20 + u' ' + w20b);
    // The two words total 40 letters and 41 characters with their blank, and are accepted, while
    // the next row refuses one word of 41. So only the letters are counted against the limit.
    QTest::addRow("20 20 15: blank not counted") << (w20 + u' ' + w20b + u' ' + w15) << (w20 + u' ' + w20b);
    // Not even the first word fits, so the title falls back to the same text as for an empty
    // prompt.
    QTest::addRow("first word too long")
        << (QString(41, u'x') + u" "_qs + QString(12, u'y')) << u"Enter Macro Values"_qs;
    QTest::addRow("first line only") << u"  Report for $(city)\nline two\nline three $(x)"_qs
                                     << u"Report for $(city)"_qs;
    // The prompt is trimmed before its first line is taken; otherwise the title would come from an
    // empty line.
    QTest::addRow("blank first line is trimmed away") << u"\n\n  Hello  \nrest"_qs << u"Hello"_qs;
}

void TestPromptMacros::title()
{
    QFETCH(QString, prompt);
    QFETCH(QString, title);
    QCOMPARE(PromptMacros::dialogTitle(prompt), title);
}

void TestPromptMacros::syntaxLine_data()
{
    QTest::addColumn<MacroField>("field");
    QTest::addColumn<QString>("line");

    const auto field
        = [](const QString &def, std::optional<QString> type, std::optional<QStringList> values = {}) {
              return MacroField { u"m"_qs, def, std::move(type), std::move(values) };
          };
    // With choices present the default "a" is left out of the line.
    QTest::addRow("list hides default")
        << field(u"a"_qs, u"list"_qs, QStringList { u"a"_qs, u"b"_qs }) << u"Syntax: $(m!list[a,b])"_qs;
    // Without choices the line takes the free text form: the list type disappears and the default
    // is shown again.
    QTest::addRow("list without choices")
        << field(u"a"_qs, u"list"_qs, QStringList {}) << u"Syntax: $(m:a)"_qs;
    QTest::addRow("number with default") << field(u"5"_qs, u"n"_qs) << u"Syntax: $(m:5!n)"_qs;
    QTest::addRow("number without") << field({}, u"n"_qs) << u"Syntax: $(m!n)"_qs;
    QTest::addRow("date-time") << field(u"x"_qs, u"dt"_qs) << u"Syntax: $(m:x!dt)"_qs;
    QTest::addRow("date without") << field({}, u"d"_qs) << u"Syntax: $(m!d)"_qs;
    QTest::addRow("free text") << field(u"v"_qs, std::nullopt) << u"Syntax: $(m:v)"_qs;
    QTest::addRow("free text without") << field({}, std::nullopt) << u"Syntax: $(m)"_qs;
}

void TestPromptMacros::syntaxLine()
{
    QFETCH(MacroField, field);
    QFETCH(QString, line);
    QCOMPARE(PromptMacros::syntaxExample(field), line);
}

void TestPromptMacros::labelsFiltersAndSuggestions()
{
    QCOMPARE(PromptMacros::formatLabel(u"due_DATE"_qs), u"Due Date"_qs);
    // Each underscore becomes one blank. Neither double nor leading blanks are tidied up, as this
    // and the next check show.
    QCOMPARE(PromptMacros::formatLabel(u"a__b"_qs), u"A  B"_qs);
    QCOMPARE(PromptMacros::formatLabel(u"_x"_qs), u" X"_qs);
    // Works character by character and does not judge the number: the letters go, while the minus
    // at the end stays although "12.5-" is no valid number.
    QCOMPARE(PromptMacros::numberInputFilter(u"1a2.5-x"_qs), u"12.5-"_qs);

    const QStringList cities { u"Berlin"_qs, u"Bonn"_qs, u"Hamburg"_qs };
    // With nothing typed yet, the full list is offered in its own order.
    QCOMPARE(PromptMacros::listSuggestions(cities, QString()), cities);
    QCOMPARE(PromptMacros::listSuggestions(cities, u"bo"_qs), QStringList { u"Bonn"_qs });
    // "Contains", not "starts with": Hamburg holds a b too.
    QCOMPARE(PromptMacros::listSuggestions(cities, u"B"_qs),
        (QStringList { u"Berlin"_qs, u"Bonn"_qs, u"Hamburg"_qs }));
    QCOMPARE(PromptMacros::listSuggestions(cities, u"BUR"_qs), QStringList { u"Hamburg"_qs });
    // No match gives an empty list and does not fall back to all choices.
    QCOMPARE(PromptMacros::listSuggestions(cities, u"Munich"_qs), QStringList {});
}

QTEST_GUILESS_MAIN(TestPromptMacros)
#include "tst_prompt_macros.moc"
