#pragma once

#include "content/json_text_view.h"
#include "content/tool_result_content.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>

// Everything the tool result panel needs of one result, worked out once:
// results can be megabytes, so painting never decodes or cleans them.
struct AnalysedItem {
    ContentKind kind = ContentKind::text;
    // text and embedded_file: the JSON text view or the card it found.
    std::optional<JsonViewResult> view;
    // filelist: the paths (empty: nothing is shown).
    QStringList paths;
};

struct ToolResultAnalysis {
    QString joinedText; // what "Copy result" copies
    ToolResultContent::DownloadableSummary summary;
    bool isError = false;
    QList<AnalysedItem> items;

    // "<L> chars", or "<L> chars + <count>" when the result is downloadable.
    QString chipText() const;
};

ToolResultAnalysis analyseToolResult(const MCPToolResult &result, const HtmlTest &isHtml = {});

// Analyses kept by message id, one per message: a changed result replaces
// the entry, and the least recently used entry goes when the cache is full.
// Results are compared by value; copies of one message share their lists,
// so the comparison is immediate unless the result really changed.
class ToolResultAnalysisCache
{
public:
    explicit ToolResultAnalysisCache(int capacity = 64);
    ToolResultAnalysisCache(const ToolResultAnalysisCache &) = delete;
    ToolResultAnalysisCache &operator=(const ToolResultAnalysisCache &) = delete;

    std::shared_ptr<const ToolResultAnalysis> get(
        const QString &messageId, const MCPToolResult &result, const HtmlTest &isHtml = {});
    // As get(), but a result of AnalysedAsideFrom characters or more is
    // analysed on a worker thread, so a result of megabytes never holds the
    // window: until it is done the answer is a first look (its text and
    // size, nothing downloadable, no items), and whenReady runs on this
    // thread once the analysis is kept. isHtml must be safe to call there.
    std::shared_ptr<const ToolResultAnalysis> getOrStart(const QString &messageId,
        const MCPToolResult &result, const HtmlTest &isHtml, std::function<void()> whenReady);
    static constexpr qsizetype AnalysedAsideFrom = 256 * 1024;
    // Without analysing: the cached analysis of exactly this result, or none.
    std::shared_ptr<const ToolResultAnalysis> find(const QString &messageId, const MCPToolResult &result);
    void clear();
    int size() const { return int(m_entries.size()); }
    // How many analyses were made (a cache hit makes none).
    int analyses() const { return m_analyses; }

private:
    struct Entry {
        QString messageId;
        MCPToolResult result;
        std::shared_ptr<const ToolResultAnalysis> analysis;
    };
    struct Aside {
        QString messageId;
        MCPToolResult result;
        std::shared_ptr<const ToolResultAnalysis> firstLook;
        QList<std::function<void()>> waiting;
    };
    void keep(const QString &messageId, const MCPToolResult &result,
        std::shared_ptr<const ToolResultAnalysis> analysis);
    void arrived(const QString &messageId, const MCPToolResult &result,
        std::shared_ptr<const ToolResultAnalysis> analysis);

    std::list<Entry> m_entries; // most recently used first
    int m_capacity;
    int m_analyses = 0;
    std::list<Aside> m_aside; // analyses running on a worker
    // Outlives no cache: a worker's answer for a cache gone is dropped.
    // (Not QFuture::then with a context object: Qt 6.4 asserts when that
    // context is gone before the future ends.)
    std::shared_ptr<ToolResultAnalysisCache *> m_self;
};
