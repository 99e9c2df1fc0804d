/*
 * Works out once what a tool result's display needs, and keeps the answers in a small cache
 * ordered by last use. Small results are analysed in the call; large ones go to the global thread
 * pool, and their answer comes back through the application object's event loop to arrived(),
 * which stores it and runs the waiting callbacks. The cache's lists have no lock, so the cache has
 * to live on the application's main thread, where arrived() runs. The worker touches just its own
 * copies and a weak pointer.
 */
#include "content/tool_result_analysis.h"

#include "content/file_lists.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>

QString ToolResultAnalysis::chipText() const
{
    // The size counts UTF-16 units. A downloadable result of 1200 units that names two files reads
    // "1200 chars + 2files".
    const QString chars = QStringLiteral("%1 chars").arg(joinedText.size());
    return summary.downloadable ? chars + QStringLiteral(" + ") + summary.countText : chars;
}

ToolResultAnalysis analyseToolResult(const MCPToolResult &result, const HtmlTest &isHtml)
{
    ToolResultAnalysis analysis;
    analysis.joinedText = ToolResultContent::joinedText(result);
    analysis.isError = result.isError;
    analysis.summary = ToolResultContent::downloadableSummary(result, isHtml);

    QString preview = analysis.joinedText.left(200);
    if (analysis.joinedText.size() > 200)
        preview += QStringLiteral("...");
    appLogger().debug(
        QStringLiteral("Tool result: %1 items, text: %2").arg(result.content.size()).arg(preview));

    analysis.items.reserve(result.content.size());
    // Adds one analysed item per content item in the same order, so an index means the same in
    // both lists.
    for (const MCPContent &item : result.content) {
        appLogger().debug(QStringLiteral("Tool result item: type %1, data %2 (%3 characters), MIME type %4")
                              .arg(item.type, item.data ? QStringLiteral("yes") : QStringLiteral("no"))
                              .arg(item.data ? item.data->size() : 0)
                              .arg(item.mimeType.value_or(QStringLiteral("none"))));
        AnalysedItem analysed;
        analysed.kind = ToolResultContent::_detectContentType(item, isHtml);
        const QString text = item.text.value_or(QString());
        switch (analysed.kind) {
        case ContentKind::filelist:
            analysed.paths = FileLists::_buildFileListFromContent(text).paths;
            break;
        case ContentKind::embedded_file:
            analysed.view = buildEmbeddedFileFromText(text);
            break;
        case ContentKind::text:
            // A link or resource shows its address, as the model reads it.
            analysed.view = buildJsonContent(item.uri ? item.forModel().text.value_or(text) : text);
            break;
        case ContentKind::html:
        case ContentKind::image:
        case ContentKind::file:
            break;
        }
        analysis.items.append(std::move(analysed));
    }
    return analysis;
}

// A capacity below 1 becomes 1, so the entry that keep() has just added is not evicted at once.
ToolResultAnalysisCache::ToolResultAnalysisCache(int capacity)
    : m_capacity(std::max(1, capacity))
    , m_self(std::make_shared<ToolResultAnalysisCache *>(this))
{
}

std::shared_ptr<const ToolResultAnalysis> ToolResultAnalysisCache::find(
    const QString &messageId, const MCPToolResult &result)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->messageId != messageId)
            continue;
        // A message has at most one entry, so a differing result ends the search. The stale entry
        // stays until get() or arrived() removes it.
        if (!(it->result == result))
            return nullptr;
        // splice moves the list node without copying the result, and a hit thereby counts as the
        // latest use.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return m_entries.front().analysis;
    }
    return nullptr;
}

std::shared_ptr<const ToolResultAnalysis> ToolResultAnalysisCache::get(
    const QString &messageId, const MCPToolResult &result, const HtmlTest &isHtml)
{
    if (auto cached = find(messageId, result))
        return cached;
    m_entries.remove_if([&](const Entry &entry) { return entry.messageId == messageId; });
    auto analysis = std::make_shared<const ToolResultAnalysis>(analyseToolResult(result, isHtml));
    keep(messageId, result, analysis);
    return analysis;
}

// Expects that the caller has removed the message's earlier entry; it adds without looking for
// one.
void ToolResultAnalysisCache::keep(
    const QString &messageId, const MCPToolResult &result, std::shared_ptr<const ToolResultAnalysis> analysis)
{
    ++m_analyses;
    m_entries.push_front({ messageId, result, std::move(analysis) });
    while (int(m_entries.size()) > m_capacity)
        m_entries.pop_back();
}

std::shared_ptr<const ToolResultAnalysis> ToolResultAnalysisCache::getOrStart(const QString &messageId,
    const MCPToolResult &result, const HtmlTest &isHtml, std::function<void()> whenReady)
{
    if (auto cached = find(messageId, result))
        return cached;
    qsizetype size = 0;
    for (const MCPContent &item : result.content)
        size += item.text.value_or(QString()).size() + (item.data ? item.data->size() : 0);
    if (size < AnalysedAsideFrom)
        return get(messageId, result, isHtml);

    // The same result already being analysed gets one more callback instead of a second worker.
    for (Aside &aside : m_aside) {
        if (aside.messageId == messageId && aside.result == result) {
            if (whenReady)
                aside.waiting.append(std::move(whenReady));
            return aside.firstLook;
        }
    }
    // The first look: what the chip shows, with nothing worked out yet.
    auto firstLook = std::make_shared<ToolResultAnalysis>();
    firstLook->joinedText = ToolResultContent::joinedText(result);
    firstLook->isError = result.isError;
    Aside aside { messageId, result, firstLook, {} };
    if (whenReady)
        aside.waiting.append(std::move(whenReady));
    m_aside.push_back(std::move(aside));

    // The lambda holds copies because it outlives this call. m_self dies with the cache, so lock()
    // then fails and the answer is dropped.
    QThreadPool::globalInstance()->start(
        [self = std::weak_ptr<ToolResultAnalysisCache *>(m_self), messageId, result, isHtml] {
            auto analysis = std::make_shared<const ToolResultAnalysis>(analyseToolResult(result, isHtml));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, messageId, result, analysis] {
                    if (const auto cache = self.lock())
                        (*cache)->arrived(messageId, result, analysis);
                },
                Qt::QueuedConnection);
        });
    return firstLook;
}

void ToolResultAnalysisCache::arrived(
    const QString &messageId, const MCPToolResult &result, std::shared_ptr<const ToolResultAnalysis> analysis)
{
    const auto it = std::find_if(m_aside.begin(), m_aside.end(),
        [&](const Aside &aside) { return aside.messageId == messageId && aside.result == result; });
    if (it == m_aside.end())
        return;
    // The callbacks are taken out and the record erased before they run, since a callback may call
    // the cache again and change m_aside. The analysis is kept first, so that find() already
    // returns it to them.
    const QList<std::function<void()>> waiting = std::move(it->waiting);
    m_aside.erase(it);
    m_entries.remove_if([&](const Entry &entry) { return entry.messageId == messageId; });
    keep(messageId, result, std::move(analysis));
    for (const auto &ready : waiting)
        ready();
}

void ToolResultAnalysisCache::clear()
{
    // The analysis counter is left as it is, and workers already started run to their end.
    m_entries.clear();
    m_aside.clear(); // answers still to come are dropped
}
