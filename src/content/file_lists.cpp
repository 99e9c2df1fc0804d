/*
 * Finds lists of file paths in text and prepares them for display. A tool's text is read as JSON
 * first and searched for the marker only if it is not JSON; a message text is split either at the
 * marker or around a run of Markdown bullets that name files. The remaining functions work on
 * paths already found: they shorten, filter and assign icons to them, and build the footer and the
 * request a row sends. Nothing is kept between calls except a constant list of extensions built on
 * first use.
 */
#include "content/file_lists.h"

#include "core/json.h"
#include "core/logger.h"

namespace FileLists {

namespace {

// Compared with a leading ".".
const QStringList &markdownExtensions()
{
    static const QStringList extensions = [] {
        QStringList list;
        for (const char *e : { "txt", "md", "pdf", "doc", "docx", "xls", "xlsx", "csv", "json", "xml", "yml",
                 "yaml", "html", "htm", "css", "js", "ts", "py", "java", "cpp", "c", "h", "zip", "tar", "gz",
                 "png", "jpg", "jpeg", "gif", "svg", "mp4", "mp3", "wav" })
            list.append(QLatin1Char('.') + QLatin1String(e));
        return list;
    }();
    return extensions;
}

// The leading dot of each extension matters: without it a word such as "basic" would pass as a "c"
// file.
bool namesFile(const QString &item)
{
    const QString lower = item.toLower();
    for (const QString &extension : markdownExtensions()) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

QStringList textsOf(const Json &list)
{
    QStringList texts;
    texts.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        texts.append(JsonUtil::text(element));
    return texts;
}

QString joinTrimmed(const QStringList &lines, qsizetype from, qsizetype to)
{
    // Covers a run that starts on the first line or ends on the last, with no text on that side.
    if (from >= to)
        return {};
    return lines.mid(from, to - from).join(QLatin1Char('\n')).trimmed();
}

} // namespace

QStringList pathsAfterMarker(const QString &text)
{
    const qsizetype at = text.indexOf(Marker);
    if (at < 0)
        return {};
    QStringList paths;
    // Everything behind the marker is read as paths, including text on the marker's own line. A
    // path may contain blanks, since only line breaks separate entries.
    const QStringList lines = text.mid(at + Marker.size()).trimmed().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString path = line.trimmed();
        if (!path.isEmpty() && !path.startsWith(QLatin1String("```")))
            paths.append(path);
    }
    return paths;
}

std::optional<MarkerText> splitMarkerText(const QString &text)
{
    const qsizetype at = text.indexOf(Marker);
    if (at < 0)
        return std::nullopt;
    return MarkerText { text.left(at).trimmed(), pathsAfterMarker(text) };
}

ToolTextPaths _buildFileListFromContent(const QString &text)
{
    appLogger().debug(QStringLiteral("📁 Building file list from content"));
    ToolTextPaths result;
    const Json value = JsonUtil::parse(text);
    // Text that parses as JSON is not searched for the marker, even when it has neither of the two
    // accepted shapes.
    if (!value.is_discarded()) {
        if (value.is_array()) {
            result = { textsOf(value), Form::jsonArray };
        } else if (value.is_object() && value.contains("results") && value["results"].is_array()) {
            result = { textsOf(value["results"]), Form::jsonResults };
        }
    } else if (text.contains(Marker)) {
        result = { pathsAfterMarker(text), Form::marker };
    }
    // An empty list is reported as Form::none too, so any other form guarantees at least one path.
    if (result.paths.isEmpty()) {
        appLogger().warning(QStringLiteral("📁 No file paths found in content"));
        return { {}, Form::none };
    }
    const char *from = result.form == Form::jsonArray ? " file paths from JSON array"
        : result.form == Form::jsonResults            ? " file paths from JSON results"
                                                      : " file paths from filelist://";
    appLogger().debug(QStringLiteral("📁 Extracted %1%2").arg(result.paths.size()).arg(QLatin1String(from)));
    return result;
}

std::optional<MarkdownFileList> _extractFileListFromMarkdown(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList files;
    qsizetype runStart = -1;
    qsizetype lastFileLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            const QString item = line.mid(2).trimmed();
            // A bullet that names no file, or holds a colon, is skipped without ending the run.
            // Between two files its text is dropped; after the last one it becomes part of
            // afterText.
            if (item.contains(QLatin1Char(':')) || !namesFile(item))
                continue;
            files.append(item);
            lastFileLine = i;
            if (runStart < 0)
                runStart = i;
            continue;
        }
        // Any line that is not a bullet, even an empty one, ends the run. Two files or more settle
        // the result; a single one is forgotten and the search starts afresh, so two bullets with
        // a blank line between them do not make a list.
        if (runStart >= 0 && files.size() >= 2)
            break;
        files.clear();
        lastFileLine = -1;
        runStart = -1;
    }
    if (files.size() < 2)
        return std::nullopt;
    return MarkdownFileList { files, joinTrimmed(lines, 0, runStart),
        joinTrimmed(lines, lastFileLine + 1, lines.size()) };
}

QString fileName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

RowIcon _getFileIcon(const QString &name)
{
    if (name.endsWith(QLatin1String(".docx")) || name.endsWith(QLatin1String(".doc")))
        return RowIcon::document;
    if (name.endsWith(QLatin1String(".pdf")))
        return RowIcon::pdf;
    if (name.endsWith(QLatin1String(".xlsx")) || name.endsWith(QLatin1String(".xls")))
        return RowIcon::table;
    if (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".md")))
        return RowIcon::textSnippet;
    if (name.endsWith(QLatin1String(".json")))
        return RowIcon::dataObject;
    return RowIcon::generic;
}

QStringList _filterFiles(const QStringList &paths, const QString &query)
{
    if (query.isEmpty())
        return paths;
    const QString lowerQuery = query.toLower();
    QStringList matching;
    for (const QString &path : paths) {
        if (path.toLower().contains(lowerQuery))
            matching.append(path);
    }
    return matching;
}

QString cardFooter(int count)
{
    // The footer starts at exactly CardRows paths: 9 give no text, 10 give "Showing 10 of 10
    // files".
    if (count < CardRows)
        return {};
    return QStringLiteral("Showing %1 of %2 files").arg(CardRows).arg(count);
}

QString downloadRequest(const QString &path) { return QStringLiteral("Download file: ") + path; }

} // namespace FileLists
