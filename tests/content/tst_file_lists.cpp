#include "content/file_lists.h"

#include <QTest>

using namespace FileLists;

// addColumn and QFETCH carry values through QMetaType, so an enum used as a column must be
// declared to it. The macro has to stand at global scope, outside the namespace.
Q_DECLARE_METATYPE(FileLists::Form)
Q_DECLARE_METATYPE(FileLists::RowIcon)

class TestFileLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolTextPaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<Form>("form");
        // Entries are trimmed, and blank lines and lines holding a code fence yield no path.
        QTest::addRow("marker, empty line and fence dropped")
            << "filelist://\n  /srv/a.csv \n\n```\n/srv/b.pdf\n"
            << QStringList { "/srv/a.csv", "/srv/b.pdf" } << Form::marker;
        QTest::addRow("text before the marker is ignored")
            << "Here you go filelist:///srv/a.csv\nb.txt" << QStringList { "/srv/a.csv", "b.txt" }
            << Form::marker;
        // Every element becomes text, so 3.5 turns into "3.5" and true into "true" instead of
        // being dropped.
        QTest::addRow("JSON list, numbers written as text")
            << "[\"/srv/a.csv\", 2, 3.5, true]" << QStringList { "/srv/a.csv", "2", "3.5", "true" }
            << Form::jsonArray;
        QTest::addRow("JSON results") << "{\"results\":[\"a.csv\",\"b.csv\"],\"n\":2}"
                                      << QStringList { "a.csv", "b.csv" } << Form::jsonResults;
        // The string holds the marker, yet the result is the JSON element unchanged. JSON must be
        // tried first, or the marker rule would cut into the quoted text.
        QTest::addRow("JSON wins over the marker")
            << "[\"filelist://x\"]" << QStringList { "filelist://x" } << Form::jsonArray;
        // An object counts only through its "results" key; a list under another key gives no paths
        // and Form::none.
        QTest::addRow("other JSON") << "{\"files\":[\"a.csv\"]}" << QStringList {} << Form::none;
        QTest::addRow("empty JSON list") << "[]" << QStringList {} << Form::none;
        QTest::addRow("prose") << "no files here" << QStringList {} << Form::none;
    }
    void toolTextPaths()
    {
        QFETCH(QString, text);
        const ToolTextPaths found = _buildFileListFromContent(text);
        QTEST(found.paths, "paths");
        QTEST(found.form, "form");
    }

    void markerText()
    {
        // The lead-in comes back trimmed, without the blank line that separates it from the
        // marker.
        const auto split = splitMarkerText(QStringLiteral("  Your exports:\n\nfilelist://\n/a/x.csv\n```\n"));
        QVERIFY(split);
        QCOMPARE(split->leadIn, QStringLiteral("Your exports:"));
        QCOMPARE(split->paths, QStringList { QStringLiteral("/a/x.csv") });
        QVERIFY(!splitMarkerText(QStringLiteral("no marker")));
    }

    void markdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addRow("introduction, three CSV bullets, closing line")
            << "Here are the exports:\n- a.csv\n- b.csv\n* c.CSV\nTell me which one." << true
            << QStringList { "a.csv", "b.csv", "c.CSV" } << "Here are the exports:"
            << "Tell me which one.";
        // An empty line ends a run. This leaves three runs of one file, and a single file is not
        // enough for a list.
        QTest::addRow("bullets separated by empty lines")
            << "- a.csv\n\n- b.csv\n\n- c.csv" << false << QStringList {} << ""
            << "";
        // Items with a colon are skipped, which also drops the drive path. Only c.csv remains, one
        // file short of a list.
        QTest::addRow("colon items passed over")
            << "- **File:** a.csv\n- C:\\data\\b.csv\n- c.csv" << false << QStringList {} << ""
            << "";
        QTest::addRow("non-file bullet inside the run is in neither text")
            << "- a.pdf\n- see below\n- b.pdf\nend" << true << QStringList { "a.pdf", "b.pdf" } << ""
            << "end";
        // The run holding only one.txt is too short, so it stays in the text before the list and
        // the search goes on to the next run.
        QTest::addRow("a later run of two wins")
            << "Intro\n- one.txt\nmore text\n- two.md\n- three.json" << true
            << QStringList { "two.md", "three.json" } << "Intro\n- one.txt\nmore text"
            << "";
        QTest::addRow("one-letter extension")
            << "- main.c\n- util.h" << true << QStringList { "main.c", "util.h" } << ""
            << "";
        QTest::addRow("unknown extension") << "- a.exe\n- b.exe" << false << QStringList {} << ""
                                           << "";
        QTest::addRow("trailing text after the run") << "- a.wav\n- b.mp3\n\nDone.\n"
                                                     << true << QStringList { "a.wav", "b.mp3" } << ""
                                                     << "Done.";
    }
    void markdown()
    {
        QFETCH(QString, text);
        const auto list = _extractFileListFromMarkdown(text);
        QTEST(list.has_value(), "found");
        // Rows without a list stop here, before the empty optional would be dereferenced. Their
        // other columns are only filled because a row needs a value for each column.
        if (!list)
            return;
        QTEST(list->files, "files");
        QTEST(list->beforeText, "before");
        QTEST(list->afterText, "after");
    }

    void rowIcons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<RowIcon>("icon");
        QTest::addRow("docx") << "a.docx" << RowIcon::document;
        QTest::addRow("pdf") << "a.pdf" << RowIcon::pdf;
        // The icon lookup is case-sensitive, unlike the bullet match above, which takes c.CSV.
        QTest::addRow("upper-case PDF is generic") << "a.PDF" << RowIcon::generic;
        QTest::addRow("xls") << "a.xls" << RowIcon::table;
        QTest::addRow("md") << "a.md" << RowIcon::textSnippet;
        QTest::addRow("json") << "a.json" << RowIcon::dataObject;
        QTest::addRow("csv") << "a.csv" << RowIcon::generic;
    }
    void rowIcons()
    {
        QFETCH(QString, name);
        QTEST(_getFileIcon(name), "icon");
    }

    void namesFilterAndFooter()
    {
        QCOMPARE(fileName(QStringLiteral("/srv/data/a.csv")), QStringLiteral("a.csv"));
        QCOMPARE(fileName(QStringLiteral("a.csv")), QStringLiteral("a.csv"));

        const QStringList paths { "/srv/June.csv", "/srv/july.csv", "/srv/report.pdf" };
        // The filter ignores case and keeps the order of the input: "JU" finds both June and july.
        QCOMPARE(
            _filterFiles(paths, QStringLiteral("JU")), QStringList({ "/srv/June.csv", "/srv/july.csv" }));
        // An empty filter means no filtering, not an empty result.
        QCOMPARE(_filterFiles(paths, QString()), paths);
        QCOMPARE(_filterFiles(paths, QStringLiteral("xyz")), QStringList());

        // The footer appears from ten files on. The first number stays at ten while the second is
        // the real total, as the row with 12 shows.
        QCOMPARE(cardFooter(9), QString());
        QCOMPARE(cardFooter(10), QStringLiteral("Showing 10 of 10 files"));
        QCOMPARE(cardFooter(12), QStringLiteral("Showing 10 of 12 files"));
        QCOMPARE(downloadRequest(QStringLiteral("/srv/a.csv")), QStringLiteral("Download file: /srv/a.csv"));
    }
};

// No GUI is needed, so this main creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TestFileLists)
#include "tst_file_lists.moc"
