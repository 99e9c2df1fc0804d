#pragma once

#include <QString>

#include <QCoro/QCoroTask>

// The tool-usage rules supplied with the application as fifteen text assets,
// read once per process and joined in a fixed order for the tools prompt.
class ToolUsageRules
{
public:
    ToolUsageRules() = delete;

    // The folder of the rule files among the assets.
    static const char *const AssetFolder;

    static QCoro::Task<QString> getAllInstructions();

    static QCoro::Task<QString> getCriticalRules();
    static QCoro::Task<QString> getParameterDependencyRules();
    static QCoro::Task<QString> getNewToolsGuide();
    static QCoro::Task<QString> getWorkflowInstructions();
    static QCoro::Task<QString> getExampleWorkflows();
    static QCoro::Task<QString> getCommonErrors();
    static QCoro::Task<QString> getMatplotlibRules();
    static QCoro::Task<QString> getFileSearchRules();
    static QCoro::Task<QString> getLocationRules();
    static QCoro::Task<QString> getDeviceConfigRules();
    static QCoro::Task<QString> getToolCallFormat();
    static QCoro::Task<QString> getCorrectExamples();
    static QCoro::Task<QString> getWrongExamples();
    static QCoro::Task<QString> getMatplotlibExample();
    static QCoro::Task<QString> getNonToolExamples();

    // The text of one rule file, or empty when it cannot be read (not cached,
    // so a later call tries again).
    static QCoro::Task<QString> _loadAsset(QString fileName);
    // "assets/<folder>/prompts/<file>".
    static QString assetPath(const QString &fileName);

    // Where asset paths are resolved: ":/" (the built-in resources) unless a
    // test points it at a folder. Clearing empties the cache.
    static void setAssetRoot(const QString &root);
    static void clearCacheForTesting();
};
