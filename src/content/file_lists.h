#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Lists of files that live on a tool server, as tools and models write them.
namespace FileLists {

inline constexpr QLatin1String Marker { "filelist://" };
// The card shows this many rows; from this many paths on it offers the
// All Files dialog and a footer.
constexpr int CardRows = 10;

// Which form a tool-result text listed its paths in.
enum class Form { none, jsonArray, jsonResults, marker };

struct ToolTextPaths {
    QStringList paths;
    Form form = Form::none;
};

// The paths of a tool-result text of kind filelist: a JSON list, an object's
// "results" list (elements written as text), or the lines after the marker.
ToolTextPaths _buildFileListFromContent(const QString &text);

// The paths after the first marker: trimmed lines, without empty lines and
// code fences.
QStringList pathsAfterMarker(const QString &text);

// A message text carrying the marker: the text before it (trimmed) and the paths.
struct MarkerText {
    QString leadIn;
    QStringList paths;
};
std::optional<MarkerText> splitMarkerText(const QString &text);

// A run of two or more bullets naming files, with the text around it.
struct MarkdownFileList {
    QStringList files;
    QString beforeText;
    QString afterText;
    bool operator==(const MarkdownFileList &) const = default;
};
std::optional<MarkdownFileList> _extractFileListFromMarkdown(const QString &text);

// The name of a path: after its last "/", or the whole path.
QString fileName(const QString &path);

enum class RowIcon { document, pdf, table, textSnippet, dataObject, generic };
// By the (case-sensitive) ending of the name.
RowIcon _getFileIcon(const QString &name);

// The paths whose lower-cased text contains the lower-cased query, in order;
// all paths for an empty query.
QStringList _filterFiles(const QStringList &paths, const QString &query);

// "Showing 10 of 12 files", or empty when the card shows every path.
QString cardFooter(int count);
// The text a click on a row sends to the chat engine.
QString downloadRequest(const QString &path);

} // namespace FileLists
