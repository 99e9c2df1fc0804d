// The net under the two client sweeps, run over a copy of src/ with one more
// client in it: each way of adding a request that the sweeps would not see is
// named, where a check by file passed them all.
#include "operation_scan.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Copies the C++ sources and headers with their folders, so "core/json.h" under from becomes
// "core/json.h" under to. The target should start out empty, because QFile::copy refuses to
// overwrite and the first refusal ends the copy with false.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(
        from, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        // QFile::copy does not create folders, so the parent is made first; mkpath also succeeds
        // when the folder is already there.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target))
            return false;
    }
    return true;
}

// Creates the file when it is missing, which the rows with a new file rely on, but not its folder.
// A short write counts as a failure.
bool append(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
}

// A new constant in operations.h, inside its namespace.
bool declare(const QString &tree, const QByteArray &constant, const QByteArray &name)
{
    const QString path = tree + QStringLiteral("/core/operations.h");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    // The last closing marker is searched so that the new line lands inside the namespace. Without
    // the marker nothing is written.
    const qsizetype end = text.lastIndexOf("} // namespace Operation");
    if (end < 0)
        return false;
    // OrvixArchive with orvix.archive becomes: inline constexpr char OrvixArchive[] =
    // "orvix.archive";
    text.insert(end, "inline constexpr char " + constant + "[] = \"" + name + "\";\n");
    // The same QFile is opened a second time, which works only because it was closed after
    // reading. Truncating first means the whole text is written anew.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Files of a tree as they were when it was made, put back when it goes.
class Restore
{
public:
    // Reads the files at once, so it must be made before a test changes them. A file that cannot
    // be opened is noted as absent, and the destructor will remove it.
    Restore(QString tree, const QStringList &files)
        : m_tree(std::move(tree))
    {
        for (const QString &file : files) {
            QFile f(m_tree + QLatin1Char('/') + file);
            m_before.insert(
                file, f.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(f.readAll()) : std::nullopt);
        }
    }
    // Runs also when a failed QVERIFY leaves the test function early, so one bad row does not
    // spoil the tree for the rows after it.
    ~Restore()
    {
        for (auto it = m_before.begin(); it != m_before.end(); ++it) {
            QFile f(m_tree + QLatin1Char('/') + it.key());
            // The file was not there before, so whatever the test created is deleted instead of
            // being left empty.
            if (!it.value())
                f.remove();
            else if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(*it.value());
        }
    }
    // Two copies would put the files back at two different moments, the first while the test still
    // needs its change.
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;

private:
    QString m_tree;
    // No value means the file did not exist; an empty value means it existed with no content and
    // is written back that way.
    QMap<QString, std::optional<QByteArray>> m_before;
};

// Keeps the lines that contain part, in their order. The match is by exact letters, so the
// expected texts must follow the scan's wording.
QStringList matching(const QStringList &all, const QString &part)
{
    QStringList found;
    for (const QString &line : all) {
        if (line.contains(part))
            found << line;
    }
    return found;
}

} // namespace

// One copy of the tree is made at the start and shared by the tests. Each test that changes it
// holds a Restore, so the next one finds the tree as it was copied.
class TestOperationScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The copy has to exist before the loop below, because the covered names are read from the
        // copy and not from the original folder.
        QVERIFY(m_source.isValid());
        QVERIFY(copyTree(QStringLiteral(DOVRELAI_SOURCE_DIR), m_source.path()));
        // The table covers what the tree has today.
        for (const QByteArray &name : OperationScan::declared(OperationScan::sources(m_source.path())))
            m_covered << name;
        // Guards against an empty or half-made copy, in which the scans would find nothing to name
        // and the tests for a tree without problems would pass for no reason.
        QVERIFY(m_covered.size() > 40);
    }

    // The copy as it is: nothing to name.
    void theTreeAsItIsPasses()
    {
        // The findings of the four scans are joined so that a failure prints all of them at once.
        const QStringList found = OperationScan::problems(m_source.path(), m_covered)
            + OperationScan::outsideAddressesWithoutTheRule(m_source.path())
            + OperationScan::webPagesOutsideTheSafeProfile(m_source.path())
            + OperationScan::namesInPathsAroundTheHelper(m_source.path());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("\n"))));
    }

    // A way around the rules for addresses and names from outside: a fetch
    // of one of their operations without the public-address rule, a web page
    // whose requests do not go through the program, or a name put into a
    // request's path beside the one helper.
    void aPathAroundTheRuleIsNamed_data()
    {
        // Each row gives the file to extend, the code added at its end, and a part of the finding
        // that must result. The code is only read as text by the scans, never compiled by this
        // test.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("named");

        // A function that sends one request: %1 is the name of the operation, and %2 an optional
        // line that sets the check.
        const QByteArray fetch
            = "\nQCoro::Task<HttpResponse> fetchAround(QUrl url)\n{\n    HttpRequest request;\n"
              "    request.operation = Operation::%1;\n    request.url = url;\n%2"
              "    co_return co_await Http::send(request);\n}\n";
        // Works on a fresh copy of the template, so the rows do not disturb each other.
        const auto fetchOf = [&fetch](const char *operation, const char *check) {
            return QByteArray(fetch).replace("%1", operation).replace("%2", check);
        };
        QTest::addRow("script fetch without the rule")
            << "tools/js_engine_native.cpp" << fetchOf("ScriptFetch", "")
            << "Operation::ScriptFetch is fetched without the public-address rule";
        // Assigning hopCheck is not enough in itself: an empty check must be named just like a
        // missing one.
        QTest::addRow("page fetch with the check emptied")
            << "preview/page_fetch.cpp" << fetchOf("PageFetch", "    request.hopCheck = {};\n")
            << "Operation::PageFetch is fetched without the public-address rule";
        // A check is set here, but not the one the rule asks for, so the scan has to look at what
        // is assigned.
        QTest::addRow("picture with a check of its own")
            << "richtext/image_loader.cpp" << fetchOf("Picture", "    request.hopCheck = m_anyCheck;\n")
            << "Operation::Picture is fetched without the public-address rule";
        QTest::addRow("a profile beside the safe one")
            << "preview/web/web_engine_module.cpp"
            << QByteArray("\nstatic QWebEngineProfile *plainProfile() { return new QWebEngineProfile; }\n")
            << "new QWebEngineProfile outside the safe web profile";
        QTest::addRow("a page on the default profile")
            << "preview/web/web_engine_module.cpp"
            << QByteArray("\nstatic QWebEnginePage *plainPage(QObject *parent)\n{\n    return new "
                          "QWebEnginePage(QWebEngineProfile::defaultProfile(), parent);\n}\n")
            << "new QWebEnginePage outside the safe web profile";
        // There is no "new" to find in this form, so the declaration itself must be recognised,
        // and the finding quotes it.
        QTest::addRow("a page made on the stack")
            << "ui/widgets/html_renderer.cpp"
            << QByteArray(
                   "\nstatic void plainPage(QWebEngineProfile *profile) { QWebEnginePage page(profile); }\n")
            << "QWebEnginePage page( outside the safe web profile";
        // Here no page or profile is created at all; replacing the interceptor of an existing
        // profile is already a way around.
        QTest::addRow("a safe profile's interceptor replaced")
            << "preview/web/web_engine_module.cpp"
            << QByteArray("\nstatic void open(QWebEngineProfile *profile) { "
                          "profile->setUrlRequestInterceptor(nullptr); }\n")
            << "setUrlRequestInterceptor outside the safe web profile";
        const QByteArray download = "\nQString OrvixService::fileUrl(qint64 id, QString fileName) const\n{\n"
                                    "    return apiBaseUrl() + %1;\n}\n";
        // The path given here may hold a %1 of its own. QByteArray::replace does not look again at
        // what it has inserted, so that inner %1 stays in the added code, where it belongs to the
        // QString call.
        const auto downloadOf
            = [&download](const char *path) { return QByteArray(download).replace("%1", path); };
        // The name is added with a plus after the path's last slash. The next row brings it in
        // through arg() instead, which the scan reports in different words.
        QTest::addRow("a name joined after a path's slash")
            << "workflows/orvix_service.cpp"
            << downloadOf("QStringLiteral(\"/outputs/download_file/%1/\").arg(id) + fileName")
            << "\"fileName\" joined into a path around Http::pathSegment";
        QTest::addRow("a name filled into a path")
            << "workflows/orvix_service.cpp"
            << downloadOf("QStringLiteral(\"/outputs/%1/file\").arg(fileName)")
            << "\"fileName\" filled into the path";
        // Encoding the name is still reported, since the rule is to go through the one helper and
        // not merely to encode.
        QTest::addRow("a name encoded by hand")
            << "desktop/skill_def_api_service.cpp"
            << QByteArray("\nstatic QUrl skillUrl(QString base, QString id)\n{\n    return QUrl(base + "
                          "QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id)));\n}\n")
            << "an encoding of a path beside Http::pathSegment";
        QTest::addRow("a path set by hand")
            << "tools/html2pdf_mcp_service.cpp"
            << QByteArray("\nstatic void downloadFrom(QUrl &url, QString path) { url.setPath(path); }\n")
            << "setPath of a path beside Http::pathSegment";
    }

    void aPathAroundTheRuleIsNamed()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, code);
        QFETCH(QString, named);
        // Made before the append below, so that it holds the file's untouched content.
        const Restore restore { m_source.path(), { file } };
        const QTemporaryDir &tree = m_source;
        QVERIFY(append(tree.path() + QLatin1Char('/') + file, code));
        // The three scans run together because a row does not say which of them should speak up.
        const QStringList found = OperationScan::outsideAddressesWithoutTheRule(tree.path())
            + OperationScan::webPagesOutsideTheSafeProfile(tree.path())
            + OperationScan::namesInPathsAroundTheHelper(tree.path());
        const QStringList hits = matching(found, named);
        // Exactly one finding must match, and it must begin with the changed file and a colon. A
        // miss, a double report or a report against another file fails the row, and the message
        // lists everything found.
        QVERIFY2(hits.size() == 1 && hits.first().startsWith(file + QLatin1Char(':')),
            qPrintable(QStringLiteral("expected \"%1\" at %2 among:\n%3")
                           .arg(named, file, found.join(QLatin1Char('\n')))));
    }

    void anAddedClientIsNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("newConstant"); // declared in operations.h first, when set
        QTest::addColumn<QString>("named");

        // Sets a URL but no operation, so the scan can name it only by its variable, "extra".
        const QByteArray unnamed = "\nQCoro::Task<HttpResponse> extraRequest()\n{\n    HttpRequest extra;\n"
                                   "    extra.url = QUrl(QStringLiteral(\"http://127.0.0.1/extra\"));\n"
                                   "    co_return co_await Http::send(std::move(extra));\n}\n";
        // OrvixArchive is not in operations.h until declare() puts it there, which is why the rows
        // that use it also fill newConstant.
        const QByteArray named = "\nQCoro::Task<HttpResponse> extraRequest()\n{\n    HttpRequest extra;\n"
                                 "    extra.operation = Operation::OrvixArchive;\n"
                                 "    co_return co_await Http::send(std::move(extra));\n}\n";
        QTest::addRow("second request in a file with a row, no operation")
            << "workflows/orvix_service.cpp" << unnamed << QByteArray()
            << "request \"extra\" is made without an operation";
        // The constant is declared, so the request itself is in order. What is missing is the row:
        // m_covered was filled before the constant was added.
        QTest::addRow("second request in a file with a row, a new operation")
            << "workflows/orvix_service.cpp" << named << QByteArray("OrvixArchive")
            << "orvix.archive (Operation::OrvixArchive) has no row";
        // Swaps in an operation that the tree already uses once. It has its row, so only counting
        // the places where it is chosen can reveal the second request.
        QTest::addRow("second request in a file with a row, an operation of another request")
            << "workflows/orvix_service.cpp"
            << QByteArray(named).replace("Operation::OrvixArchive", "Operation::OrvixList") << QByteArray()
            << "orvix.list is chosen at 2 places";
        // No HttpRequest appears in the added code; the operation goes in as an argument of the
        // service's own send().
        QTest::addRow("call through a wrapper, a new operation")
            << "workflows/orvix_service.cpp"
            << QByteArray("\nQCoro::Task<bool> OrvixService::archiveTask(qint64 id)\n{\n    const Sent sent "
                          "= co_await "
                          "send(Operation::OrvixArchive, \"POST\", "
                          "QStringLiteral(\"/tasks/%1/archive\").arg(id));\n"
                          "    co_return sent.response.isSuccess();\n}\n")
            << QByteArray("OrvixArchive") << "orvix.archive (Operation::OrvixArchive) has no row";
        QTest::addRow("call through a wrapper, an operation of another call")
            << "llm/openai_client.cpp"
            << QByteArray(
                   "\nQCoro::Task<Json> OpenAIClient::listFiles()\n{\n    co_return co_await requestJson("
                   "Operation::OpenAIModels, \"GET\", QStringLiteral(\"/files\"));\n}\n")
            << QByteArray() << "openai.models is chosen at 2 places";
        // A literal text never mentions a constant, so a search for Operation:: names would pass
        // over it.
        QTest::addRow("call through a wrapper, a literal")
            << "tools/palvaneai_mcp_client.cpp"
            << QByteArray("\nQCoro::Task<Json> PalvaneAIMCPClient::listPrompts()\n{\n    co_return co_await "
                          "sendRequest(\"mcp.prompts-list\", QStringLiteral(\"p-\"), "
                          "QStringLiteral(\"prompts/list\"), Json::object());\n}\n")
            << QByteArray() << "an operation named by a literal";
        QTest::addRow("call in a header")
            << "tools/extra_client.h"
            << QByteArray("#pragma once\n#include \"core/http_client.h\"\ninline QCoro::Task<HttpResponse> "
                          "extraFetch(QUrl url)\n{\n    HttpRequest request;\n    request.url = url;\n"
                          "    co_return co_await Http::send(request);\n}\n")
            << QByteArray() << "tools/extra_client.h:5: request \"request\"";
        QTest::addRow("call in a header, made in place")
            << "tools/extra_client.h"
            << QByteArray(
                   "#pragma once\n#include \"core/http_client.h\"\ninline QCoro::Task<HttpResponse> "
                   "extraFetch(QUrl url)\n{\n    co_return co_await Http::send(HttpRequest { .method = "
                   "\"GET\", .url = url });\n}\n")
            << QByteArray() << "tools/extra_client.h:5: a request made in place";
        QTest::addRow("call inside core/")
            << "core/extra_fetch.cpp"
            << QByteArray(
                   "#include \"core/http_client.h\"\n\nQCoro::Task<HttpResponse> fetchRaw(QUrl url)\n{\n"
                   "    HttpRequest request;\n    request.url = url;\n"
                   "    co_return co_await Http::send(request);\n}\n")
            << QByteArray() << "core/extra_fetch.cpp:5: request \"request\"";
        // A new operation in a new file needs both steps: the constant is declared first, then the
        // file is written.
        QTest::addRow("call inside core/, a new operation")
            << "core/extra_fetch.cpp"
            << QByteArray("#include \"core/http_client.h\"\n#include \"core/operations.h\"\n\n"
                          "QCoro::Task<HttpResponse> fetchRaw(QUrl url)\n{\n    HttpRequest request;\n"
                          "    request.operation = Operation::CoreProbe;\n    request.url = url;\n"
                          "    co_return co_await Http::send(request);\n}\n")
            << QByteArray("CoreProbe") << "core.probe (Operation::CoreProbe) has no row";
    }

    void anAddedClientIsNamed()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, newConstant);
        QFETCH(QString, named);
        // The copy is given back as it was whatever the row's verdict.
        const Restore restore { m_source.path(), { file, QStringLiteral("core/operations.h") } };
        const QTemporaryDir &tree = m_source;
        if (!newConstant.isEmpty()) {
            // Builds the dotted name that the row expects: OrvixArchive loses its first five
            // letters and becomes orvix.archive, CoreProbe loses four and becomes core.probe. A
            // constant with another prefix would be treated like the second case and needs its own
            // branch.
            QByteArray name = newConstant.startsWith("Orvix") ? "orvix." + newConstant.mid(5).toLower()
                                                              : "core." + newConstant.mid(4).toLower();
            QVERIFY(declare(tree.path(), newConstant, name));
        }
        const QString path = tree.path() + QLatin1Char('/') + file;
        QVERIFY(append(path, code));
        // m_covered is left as it was at the start, so a constant added by this row is bound to
        // lack a row in the table.
        const QStringList found = OperationScan::problems(tree.path(), m_covered);
        const QStringList hits = matching(found, named);
        // One match is enough here, unlike in the test for addresses, because a row may lead to
        // more than one finding.
        QVERIFY2(!hits.isEmpty(),
            qPrintable(
                QStringLiteral("expected \"%1\" among:\n%2").arg(named, found.join(QLatin1Char('\n')))));
        // The place is named: the file of a request, or the line of a second choice.
        QVERIFY2(hits.first().contains(file) || hits.first().contains(QLatin1String("has no row")),
            qPrintable(hits.first()));
    }

    // A client on the toolkit's network classes, beside the helper, is named
    // by the other half of the net.
    void aClientOnTheNetworkClassesIsNamed()
    {
        const Restore restore { m_source.path(), { QStringLiteral("tools/raw_fetch.cpp") } };
        const QTemporaryDir &tree = m_source;
        // Shows that the copy has no such client before the file is added, so the findings below
        // can only come from that file.
        QVERIFY(OperationScan::networkClassesOutsideTheHelper(tree.path()).isEmpty());
        QVERIFY(append(tree.path() + QStringLiteral("/tools/raw_fetch.cpp"),
            "#include <QNetworkAccessManager>\nvoid rawFetch(QNetworkAccessManager &m) { "
            "m.get(QNetworkRequest()); }\n"));
        const QStringList found = OperationScan::networkClassesOutsideTheHelper(tree.path());
        // One entry for each class and file: QNetworkAccessManager stands in the include and in
        // the parameter but is listed once. The whole list is compared, so an extra entry fails
        // too.
        QCOMPARE(found,
            QStringList({ QStringLiteral("tools/raw_fetch.cpp (QNetworkAccessManager)"),
                QStringLiteral("tools/raw_fetch.cpp (QNetworkRequest)") }));
    }

private:
    // The folder with the copy is removed when the test object is destroyed.
    QTemporaryDir m_source;
    // Taken from the copy once, at the start. It plays the part of the table of covered
    // operations, so it must not be refreshed after a test has declared a new one.
    QSet<QByteArray> m_covered;
};

QTEST_GUILESS_MAIN(TestOperationScan)
#include "tst_operation_scan.moc"
