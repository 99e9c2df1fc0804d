#include "content/tool_result_analysis.h"

#include "content/file_lists.h"
#include "core/logger.h"

QString ToolResultAnalysis::chipText() const
{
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

ToolResultAnalysisCache::ToolResultAnalysisCache(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

std::shared_ptr<const ToolResultAnalysis> ToolResultAnalysisCache::find(
    const QString &messageId, const MCPToolResult &result)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->messageId != messageId)
            continue;
        if (!(it->result == result))
            return nullptr;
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
    ++m_analyses;
    m_entries.push_front({ messageId, result, analysis });
    while (int(m_entries.size()) > m_capacity)
        m_entries.pop_back();
    return analysis;
}

void ToolResultAnalysisCache::clear() { m_entries.clear(); }
