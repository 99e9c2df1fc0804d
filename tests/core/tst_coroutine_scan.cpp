// The coroutine rules (coroutine_scan.h) over src/ as it is (and the tests,
// for the choice in an await), and over it with one variant added to a file:
// each shape that breaks a rule is named at its file and line, and the
// shapes that keep them are not.
#include "coroutine_scan.h"

#include <QTest>

class TestCoroutineScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_files = CoroutineScan::sources(QStringLiteral(DOVRELAI_SOURCE_DIR));
        QVERIFY(m_files.size() > 300);
    }

    void theTreeAsItIsPasses()
    {
        const QStringList found = all(m_files);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The tests' helpers await the program's coroutines as the program does.
    void theTestsMakeNoChoiceInAnAwait()
    {
        const QMap<QString, QString> tests = CoroutineScan::sources(QStringLiteral(DOVRELAI_TESTS_DIR));
        QVERIFY(tests.size() > 100);
        const QStringList found = CoroutineScan::choicesInAwaits(tests);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void aVariantIsNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("named"); // empty: the variant keeps the rules

        const QString llm = QStringLiteral("llm/llm_connections.cpp");
        const auto function = [](const char *parameters) {
            return QStringLiteral("\nQCoro::Task<int> LLMConnections::probe(%1)\n{\n    co_return 0;\n}\n")
                .arg(QLatin1String(parameters));
        };
        QTest::addRow("const reference")
            << llm << function("LLMProvider provider, const std::optional<QString> &apiKey")
            << "takes \"const std::optional<QString> &apiKey\", a reference";
        QTest::addRow("reference") << llm << function("QString &model")
                                   << "takes \"QString &model\", a reference";
        QTest::addRow("rvalue reference")
            << llm << function("QString &&model") << "takes \"QString &&model\", a reference";
        QTest::addRow("string view") << llm << function("QStringView model") << "a view (QStringView)";
        QTest::addRow("byte view") << llm << function("QByteArrayView body") << "a view (QByteArrayView)";
        QTest::addRow("standard view")
            << llm << function("std::string_view body") << "a view (std::string_view)";
        QTest::addRow("optional of a view")
            << llm << function("std::optional<QStringView> model") << "a view (QStringView)";
        QTest::addRow("reference with a default")
            << llm << function("const QString &model = QString()") << "takes \"const QString &model\"";
        QTest::addRow("declared in a header")
            << QStringLiteral("llm/llm_connections.h")
            << QStringLiteral("\nQCoro::Task<bool> probeAll(const QStringList &models);\n")
            << "probeAll takes \"const QStringList &models\"";
        QTest::addRow("lambda")
            << QStringLiteral("chat/model_round.cpp")
            << QStringLiteral("\nstatic const auto probe = [](const QString &model) -> QCoro::Task<int> {\n"
                              "    co_return int(model.size());\n};\n")
            << "a coroutine lambda takes \"const QString &model\"";
        QTest::addRow("mutable lambda")
            << QStringLiteral("chat/model_round.cpp")
            << QStringLiteral("\nstatic const auto probe = [](QString &model) mutable -> QCoro::Task<> {\n"
                              "    co_return;\n};\n")
            << "a coroutine lambda takes \"QString &model\"";
        QTest::addRow("generator")
            << QStringLiteral("chat/file_download_service.cpp")
            << QStringLiteral(
                   "\nQCoro::AsyncGenerator<int> countTo(const int &end)\n{\n    co_yield end;\n}\n")
            << "countTo takes \"const int &end\"";
        QTest::addRow("after a quote character")
            << llm
            << QStringLiteral("\nstatic bool isQuote(QChar c) { return c == u'\"'; }\n")
                + function("QString &model")
            << "takes \"QString &model\", a reference";
        QTest::addRow("by value, pointer and callable keep the rule")
            << llm
            << function("QString model, LLMService *service, std::function<void(const QString &)> onChunk")
            << QString();
        QTest::addRow("a function type keeps the rule")
            << llm << QStringLiteral("\nusing Probe = std::function<QCoro::Task<>(const QString &)>;\n")
            << QString();
        QTest::addRow("a commented shape keeps the rule")
            << llm << QStringLiteral("\n// QCoro::Task<> probe(const QString &model);\n") << QString();

        const QString location = QStringLiteral("desktop/location_service.cpp");
        const auto returning = [](const char *expression) {
            return QStringLiteral(
                "\nQCoro::Task<QString> LocationService::probe()\n{\n    co_return %1;\n}\n")
                .arg(QLatin1String(expression));
        };
        QTest::addRow("member") << location << returning("m_text") << "\"co_return m_text;\" moves a member";
        QTest::addRow("part of a member")
            << location << returning("m_llm2.model") << "\"co_return m_llm2.model;\" moves a member";
        QTest::addRow("member through self")
            << location << returning("self->m_text") << "\"co_return self->m_text;\" moves a member";
        QTest::addRow("member through this")
            << location << returning("this->text") << "\"co_return this->text;\" moves a member";
        QTest::addRow("held member") << location << returning("*m_cached") << "\"co_return *m_cached;\"";
        QTest::addRow("element of a member")
            << location << returning("m_names[0]") << "\"co_return m_names[0];\"";
        QTest::addRow("static member") << location << returning("s_last") << "\"co_return s_last;\"";
        QTest::addRow("global") << location << QStringLiteral("\nQString lastText;\n") + returning("lastText")
                                << "\"co_return lastText;\" moves a static or global";
        QTest::addRow("static local")
            << location
            << QStringLiteral(
                   "\nQCoro::Task<QString> LocationService::probe()\n{\n    static QString cached;\n"
                   "    co_return cached;\n}\n")
            << "\"co_return cached;\" moves a static or global";
        QTest::addRow("a copy keeps the rule") << location << returning("std::as_const(m_text)") << QString();
        QTest::addRow("a local keeps the rule")
            << location
            << QStringLiteral(
                   "\nQCoro::Task<QString> LocationService::probe()\n{\n    QString text = m_text;\n"
                   "    co_return text;\n}\n")
            << QString();
        QTest::addRow("a call keeps the rule") << location << returning("m_text.trimmed()") << QString();

        const auto awaiting = [](const char *body) {
            return QStringLiteral(
                "\nQCoro::Task<bool> LLMConnections::probe(bool listed, QString address)\n{\n%1\n}\n")
                .arg(QLatin1String(body));
        };
        const QString choice = QStringLiteral("a ?: in an expression that awaits");
        QTest::addRow("a choice of temporaries in an await")
            << llm
            << awaiting(
                   "    const ConnectionTestResult result = co_await testConfiguration(LLMProvider::ollama,\n"
                   "        {}, {}, listed ? std::optional<QString>(address) : std::nullopt);\n"
                   "    co_return result.success;")
            << choice;
        QTest::addRow("a choice in a co_return that awaits")
            << llm
            << awaiting(
                   "    co_return (co_await testConfiguration(\n"
                   "        LLMProvider::ollama, {}, {}, address.isEmpty() ? QString() : address)).success;")
            << choice;
        QTest::addRow("a choice in a condition that awaits")
            << llm
            << awaiting("    if ((co_await testConfiguration(LLMProvider::ollama, listed ? address : "
                        "QString(), {}, {}))\n"
                        "            .success)\n"
                        "        co_return true;\n"
                        "    co_return false;")
            << choice;
        QTest::addRow("a choice named before the await keeps the rule")
            << llm
            << awaiting("    std::optional<QString> url = listed ? std::optional<QString>(address) : "
                        "std::nullopt;\n"
                        "    const ConnectionTestResult result\n"
                        "        = co_await testConfiguration(LLMProvider::ollama, {}, {}, std::move(url));\n"
                        "    co_return result.success;")
            << QString();
        QTest::addRow("a choice in a block before the await keeps the rule")
            << llm
            << awaiting(
                   "    QString url;\n"
                   "    if (listed) {\n"
                   "        url = address.isEmpty() ? QString() : address;\n"
                   "    }\n"
                   "    co_return (co_await testConfiguration(LLMProvider::ollama, {}, {}, url)).success;")
            << QString();
        QTest::addRow("a choice in a lambda the await hands on keeps the rule")
            << llm
            << awaiting(
                   "    const auto pick = [listed](const QString &a) { return listed ? a : QString(); };\n"
                   "    co_return (co_await testConfiguration(LLMProvider::ollama, {}, {}, "
                   "pick(address))).success;")
            << QString();
    }

    void aVariantIsNamed()
    {
        QFETCH(QString, file);
        QFETCH(QString, code);
        QFETCH(QString, named);
        // The file alone: the rest of the tree passes (theTreeAsItIsPasses).
        QVERIFY(m_files.contains(file));
        const QString before = m_files.value(file);
        const QMap<QString, QString> files { { file, before + code } };
        const QStringList found = all(files);
        if (named.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
            return;
        }
        // One finding, at a line of the variant.
        QVERIFY2(found.size() == 1 && found.first().contains(named) && found.first().startsWith(file + ':'),
            qPrintable(QStringLiteral("expected \"%1\" in %2 among:\n%3")
                           .arg(named, file, found.join(QLatin1Char('\n')))));
        QVERIFY(found.first().section(QLatin1Char(':'), 1, 1).toInt() > before.count(QLatin1Char('\n')));
    }

private:
    static QStringList all(const QMap<QString, QString> &files)
    {
        return CoroutineScan::referenceParameters(files) + CoroutineScan::membersMovedOut(files)
            + CoroutineScan::choicesInAwaits(files);
    }

    QMap<QString, QString> m_files;
};

QTEST_GUILESS_MAIN(TestCoroutineScan)
#include "tst_coroutine_scan.moc"
