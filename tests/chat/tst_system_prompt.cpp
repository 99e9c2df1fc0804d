/*
 * Builds system prompts from many mixes of inputs and compares them with stored golden texts, then
 * checks the warnings, plug-in failures, coordinate format and location message that go with them.
 * everything() supplies the fullest inputs and the data rows take parts away, so rows that name
 * the same golden file must yield identical text. Warnings are read back from the shared logger,
 * whose history is emptied before each test function and data row.
 */
#include "common/log_test.h"
#include "chat/system_prompt.h"
#include "core/logger.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

namespace {

// A file that can't be opened yields a marker with its name, so the failed comparison shows which
// golden text is absent instead of an empty string.
QString golden(const QString &name)
{
    QFile file(QStringLiteral(DOVRELAI_TESTS_DIR "/chat/golden/") + name);
    // Opened without the Text flag, so line endings are not translated and a golden file must hold
    // exactly the line breaks the prompt has.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing golden file %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

ProjectPrompts testPack()
{
    ProjectPrompts pack;
    pack.systemPrompt = QStringLiteral("You are the Test Station assistant.\nAnswer briefly.");
    return pack;
}

AgentSkill skillWithContent(const QString &content)
{
    AgentSkill skill;
    skill.name = QStringLiteral("Metric reports");
    skill.content = content;
    return skill;
}

// The white space at both ends is deliberate: the golden texts with a skill thereby also fix what
// happens to the edges of the content.
const QString SkillContent
    = QStringLiteral("  \n Always answer in metric units.\nCite the station id.  \n\t");
const QString Warmup = QStringLiteral("Warm-up: the user works with weather stations.");

GeoPosition position(double latitude, double longitude)
{
    GeoPosition p;
    p.latitude = latitude;
    p.longitude = longitude;
    return p;
}

// The inputs of the richest prompt; rows take away what they do not want.
SystemPromptInputs everything(LLMProvider provider)
{
    SystemPromptInputs in;
    in.provider = provider;
    in.pluginPrompts = [] { return std::optional<ProjectPrompts>(testPack()); };
    in.activeSkill = skillWithContent(SkillContent);
    in.warmupPrompt = Warmup;
    in.cachedPosition = position(48.1, -0.1276);
    in.toolCallsSeenThisTurn = true;
    return in;
}

} // namespace

// Needed to carry the struct in a QTest data column and fetch it again; the macro has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(SystemPromptInputs)

class TestSystemPrompt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { appLogger().setConsoleOutput(false); }
    // Also runs before each data row. Without it, a warning left by an earlier test would break
    // the checks that expect none.
    void init() { appLogger().clearHistory(); }

    void goldenTexts_data()
    {
        QTest::addColumn<SystemPromptInputs>("inputs");
        QTest::addColumn<QString>("goldenFile");

        // Differs from the "gemini" row below only in the flag, so any difference between their
        // two golden files is due to useSimplifiedPrompts.
        SystemPromptInputs small = everything(LLMProvider::gemini);
        small.useSimplifiedPrompts = true;
        QTest::addRow("small model ignores skill, warm-up, location") << small << "small_model.txt";

        // These four share one golden file, so their prompts must match to the last character. A
        // provider whose separators change has to move to another list.
        const std::pair<const char *, LLMProvider> blankLine[]
            = { { "gemini", LLMProvider::gemini }, { "openai", LLMProvider::openai },
                  { "ollama", LLMProvider::ollama }, { "openaiCompatible", LLMProvider::openaiCompatible } };
        for (const auto &[name, p] : blankLine)
            QTest::addRow("everything, %s", name) << everything(p) << "full_blank_line_provider.txt";

        const std::pair<const char *, LLMProvider> noBlankLine[] = { { "claude", LLMProvider::claude },
            { "mistral", LLMProvider::mistral }, { "none", LLMProvider::none } };
        for (const auto &[name, p] : noBlankLine) {
            SystemPromptInputs in = everything(p);
            in.activeSkill.reset();
            in.toolCallsSeenThisTurn = false;
            QTest::addRow("no skill, no tool run yet, %s", name) << in << "warmup_location_no_blank_line.txt";
        }

        // Expects the same file as the rows whose skill was reset: content of white space alone
        // must not even bring in the skill's name.
        SystemPromptInputs blankSkill = everything(LLMProvider::claude);
        blankSkill.activeSkill = skillWithContent(QStringLiteral(" \n\t  "));
        blankSkill.toolCallsSeenThisTurn = false;
        QTest::addRow("white-space skill adds no block") << blankSkill << "warmup_location_no_blank_line.txt";

        SystemPromptInputs skillOnly = everything(LLMProvider::openaiCompatible);
        skillOnly.warmupPrompt.reset();
        skillOnly.cachedPosition.reset();
        skillOnly.toolCallsSeenThisTurn = false;
        QTest::addRow("skill, no warm-up, no location") << skillOnly << "skill_without_warmup.txt";

        // Here the optional is set but holds an empty string, unlike the nullopt it was copied
        // from; both must give the same prompt.
        SystemPromptInputs emptyWarmup = skillOnly;
        emptyWarmup.warmupPrompt = QString();
        QTest::addRow("empty warm-up counts as none") << emptyWarmup << "skill_without_warmup.txt";

        SystemPromptInputs bare;
        QTest::addRow("no plug-in, nothing else") << bare << "fallback_minimal.txt";

        // The callback exists but returns nullopt. The text must equal that of the default inputs
        // above, although a provider is set here.
        SystemPromptInputs noPack;
        noPack.provider = LLMProvider::claude;
        noPack.pluginPrompts = [] { return std::optional<ProjectPrompts>(); };
        noPack.warmupPrompt = QString();
        QTest::addRow("plug-in gives no pack") << noPack << "fallback_minimal.txt";
    }

    void goldenTexts()
    {
        QFETCH(SystemPromptInputs, inputs);
        QFETCH(QString, goldenFile);
        QCOMPARE(SystemPrompt::_buildSystemPrompt(inputs), golden(goldenFile));
    }

    void warningsForMissingPackAndWarmup()
    {
        SystemPromptInputs in = everything(LLMProvider::gemini);
        SystemPrompt::_buildSystemPrompt(in);
        QVERIFY(!logged(QStringLiteral("⚠️ Plugin prompts getter returned NULL!"), LogLevel::Warning));
        QVERIFY(!logged(QStringLiteral("⚠️ Warmup prompt is NULL or empty!"), LogLevel::Warning));

        // Must come after the two negative checks: the history is not cleared in between, and this
        // call is the one that logs both warnings.
        SystemPrompt::_buildSystemPrompt(SystemPromptInputs {});
        QVERIFY(logged(QStringLiteral("⚠️ Plugin prompts getter returned NULL!"), LogLevel::Warning));
        QVERIFY(logged(QStringLiteral("⚠️ Warmup prompt is NULL or empty!"), LogLevel::Warning));
    }

    // Only an empty warm-up counts as missing. Three spaces are neither trimmed nor dropped, so
    // they stand alone between two separators, and no warning is logged.
    void warmupOfSpacesIsWrittenUnchanged()
    {
        SystemPromptInputs in = everything(LLMProvider::claude);
        in.activeSkill.reset();
        in.warmupPrompt = QStringLiteral("   ");
        const QString prompt = SystemPrompt::_buildSystemPrompt(in);
        QVERIFY2(prompt.contains(QStringLiteral("Answer briefly.\n\n---\n\n   \n\n---\n\nUSER LOCATION:")),
            qPrintable(prompt));
        QVERIFY(!logged(QStringLiteral("⚠️ Warmup prompt is NULL or empty!"), LogLevel::Warning));
    }

    void pluginCallback()
    {
        int calls = 0;
        SystemPromptInputs in = everything(LLMProvider::gemini);
        in.pluginPrompts = [&calls]() -> std::optional<ProjectPrompts> {
            ++calls;
            throw std::runtime_error("prompt store not initialised");
        };

        // Small-model mode does not ask the plug-in, so its failure cannot surface.
        in.useSimplifiedPrompts = true;
        // The pack is not part of the small-model text, which is why the same golden file fits
        // although this plug-in throws.
        QCOMPARE(SystemPrompt::_buildSystemPrompt(in), golden(QStringLiteral("small_model.txt")));
        QCOMPARE(calls, 0);

        // Otherwise the failure reaches the caller unchanged.
        in.useSimplifiedPrompts = false;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SystemPrompt::_buildSystemPrompt(in));
        // Still one call after the exception: the getter is not asked a second time. The
        // simplified call before it added none.
        QCOMPARE(calls, 1);
    }

    void coordinates_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QString>("text");
        QTest::addRow("one decimal") << 48.1 << "48.10000";
        QTest::addRow("negative keeps sign") << -122.4194 << "-122.41940";
        // Five decimals are kept. In 11.5755549 the sixth is 4, so it stays 11.57555; in the next
        // row it is 6, which gives 11.57556.
        QTest::addRow("rounded") << 11.5755549 << "11.57555";
        QTest::addRow("rounded up") << 11.575556 << "11.57556";
        QTest::addRow("integral") << 7.0 << "7.00000";
    }

    void coordinates()
    {
        QFETCH(double, degrees);
        QFETCH(QString, text);
        QCOMPARE(SystemPrompt::formatCoordinate(degrees), text);
    }

    void locationMessageForProvidersWithoutNativeTools()
    {
        const QString expected = QStringLiteral(
            "USER LOCATION: The user is currently at coordinates 48.10000, -0.12760. When the user asks "
            "for \"devices near me\", \"my location\", \"current location\", or similar, use these "
            "coordinates.");
        QCOMPARE(SystemPrompt::locationMessageText(position(48.1, -0.1276)), expected);

        // A system message at each end shows where the new one goes: after the leading one, at
        // index 1, and not after the last.
        const QList<ChatMessage> base {
            ChatMessage::text(QStringLiteral("sys"), QStringLiteral("prompt"), ChatRole::system),
            ChatMessage::text(QStringLiteral("u1"), QStringLiteral("hello"), ChatRole::user),
            ChatMessage::text(QStringLiteral("sys2"), QStringLiteral("correction"), ChatRole::system),
        };

        QList<ChatMessage> context = base;
        QVERIFY(SystemPrompt::injectLocationMessage(context, position(48.1, -0.1276), false));
        QCOMPARE(context.size(), 4);
        QCOMPARE(context.at(0).id, QStringLiteral("sys"));
        QCOMPARE(context.at(1).role, ChatRole::system);
        QCOMPARE(context.at(1).content, expected);
        // The id is made by the call, so only its presence can be checked.
        QVERIFY(!context.at(1).id.isEmpty());
        QCOMPARE(context.at(2).id, QStringLiteral("u1"));
        QCOMPARE(context.at(3).id, QStringLiteral("sys2"));

        // Native tool callers get the position in the prompt only; no position, no message.
        context = base;
        // Both refusals must return false and leave the list alone, so a single comparison after
        // them covers the two.
        QVERIFY(!SystemPrompt::injectLocationMessage(context, position(48.1, -0.1276), true));
        QVERIFY(!SystemPrompt::injectLocationMessage(context, std::nullopt, false));
        QCOMPARE(context, base);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow the class,
// because the generated code uses its definition.
QTEST_GUILESS_MAIN(TestSystemPrompt)
#include "tst_system_prompt.moc"
