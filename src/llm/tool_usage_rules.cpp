/*
 * Reads rule texts from asset files and joins them into one prompt text. The single getters go
 * through _loadAsset, which looks in the cache, then opens the file under the current root and
 * keeps what it read. Cache and root are one state shared by the whole process and have no lock,
 * so callers have to stay on one thread.
 */
#include "llm/tool_usage_rules.h"

#include <QFile>
#include <QHash>

namespace {

// The cache is keyed by the asset path without the root.
struct RulesState {
    QHash<QString, QString> cache;
    QString root = QStringLiteral(":/");
};

RulesState &rulesState()
{
    static RulesState s;
    return s;
}

} // namespace

// Resources of a static library must be registered by hand; outside any
// namespace, as the generated registration function is global.
static void ensureResources()
{
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(tool_usage_rules);
        done = true;
    }
}

const char *const ToolUsageRules::AssetFolder = "dovrelai";

QString ToolUsageRules::assetPath(const QString &fileName)
{
    return QStringLiteral("assets/") + QLatin1String(AssetFolder) + QStringLiteral("/prompts/") + fileName;
}

// Accepts a folder with or without the final slash. Texts cached under the earlier root are still
// served afterwards, because their keys do not name it; clear the cache as well when switching.
void ToolUsageRules::setAssetRoot(const QString &root)
{
    rulesState().root = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

void ToolUsageRules::clearCacheForTesting() { rulesState().cache.clear(); }

QCoro::Task<QString> ToolUsageRules::_loadAsset(QString fileName)
{
    // Has to come before the first open, since a ":/" path is found only once its resource is
    // registered.
    ensureResources();
    RulesState &s = rulesState();
    const QString path = assetPath(fileName);
    const auto cached = s.cache.constFind(path);
    if (cached != s.cache.constEnd())
        co_return *cached;
    // With the default root this opens, for example,
    // ":/assets/dovrelai/prompts/critical_rules.txt".
    QFile file(s.root + path);
    // Callers cannot tell a file that fails to open from an empty one; both give empty text.
    if (!file.open(QIODevice::ReadOnly))
        co_return QString();
    const QString text = QString::fromUtf8(file.readAll());
    // A read that broke off part way is thrown away, so that a cut text is never cached.
    if (file.error() != QFileDevice::NoError)
        co_return QString();
    s.cache.insert(path, text);
    co_return text;
}

// This getter and those like it are plain functions that hand on the task of _loadAsset. The file
// name is passed by value, so the coroutine owns it.
QCoro::Task<QString> ToolUsageRules::getCriticalRules()
{
    return _loadAsset(QStringLiteral("critical_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getParameterDependencyRules()
{
    return _loadAsset(QStringLiteral("parameter_dependency_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getNewToolsGuide()
{
    return _loadAsset(QStringLiteral("new_tools_guide.txt"));
}
QCoro::Task<QString> ToolUsageRules::getWorkflowInstructions()
{
    return _loadAsset(QStringLiteral("workflow_instructions.txt"));
}
QCoro::Task<QString> ToolUsageRules::getExampleWorkflows()
{
    return _loadAsset(QStringLiteral("example_workflows.txt"));
}
QCoro::Task<QString> ToolUsageRules::getCommonErrors()
{
    return _loadAsset(QStringLiteral("common_errors.txt"));
}
QCoro::Task<QString> ToolUsageRules::getMatplotlibRules()
{
    return _loadAsset(QStringLiteral("matplotlib_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getFileSearchRules()
{
    return _loadAsset(QStringLiteral("filesearch_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getLocationRules()
{
    return _loadAsset(QStringLiteral("location_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getDeviceConfigRules()
{
    return _loadAsset(QStringLiteral("device_config_rules.txt"));
}
QCoro::Task<QString> ToolUsageRules::getToolCallFormat()
{
    return _loadAsset(QStringLiteral("tool_call_format.txt"));
}
QCoro::Task<QString> ToolUsageRules::getCorrectExamples()
{
    return _loadAsset(QStringLiteral("correct_examples.txt"));
}
QCoro::Task<QString> ToolUsageRules::getWrongExamples()
{
    return _loadAsset(QStringLiteral("wrong_examples.txt"));
}
QCoro::Task<QString> ToolUsageRules::getMatplotlibExample()
{
    return _loadAsset(QStringLiteral("matplotlib_example.txt"));
}
QCoro::Task<QString> ToolUsageRules::getNonToolExamples()
{
    return _loadAsset(QStringLiteral("non_tool_examples.txt"));
}

QCoro::Task<QString> ToolUsageRules::getAllInstructions()
{
    // One after the other, in this order; each load ends before the next starts.
    QStringList texts;
    texts << co_await getCriticalRules();
    texts << co_await getParameterDependencyRules();
    texts << co_await getNewToolsGuide();
    texts << co_await getWorkflowInstructions();
    texts << co_await getExampleWorkflows();
    texts << co_await getCommonErrors();
    texts << co_await getMatplotlibRules();
    texts << co_await getFileSearchRules();
    texts << co_await getLocationRules();
    texts << co_await getDeviceConfigRules();
    texts << co_await getToolCallFormat();
    texts << co_await getCorrectExamples();
    texts << co_await getWrongExamples();
    texts << co_await getMatplotlibExample();
    texts << co_await getNonToolExamples();
    // Texts a, b and c give "a\n\nb\n\nc\n": a blank line between neighbours and one newline at
    // the end. A text that could not be loaded still adds its two newlines. first() needs a list
    // that is not empty, which the loads above ensure.
    QString joined = texts.first() + QLatin1Char('\n');
    for (qsizetype i = 1; i < texts.size(); ++i)
        joined += QLatin1Char('\n') + texts.at(i) + QLatin1Char('\n');
    co_return joined;
}
