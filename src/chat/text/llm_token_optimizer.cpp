/*
 * Turns a JSON text into several shorter spellings and keeps the shortest. Texts that are too
 * short, too long, look like delimited tables or do not parse pass through unchanged. Otherwise
 * compact JSON is written first, and its length becomes the bound under which the schema table and
 * then the outline must stay. Both of these write into a Writer, which measures the output between
 * appends and stops a form once it has lost. The survivors are sorted by length, and the first one
 * shorter than the input becomes the result. The underscore functions at the end run single steps
 * without a bound.
 */
#include "chat/text/llm_token_optimizer.h"

#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/text_trim.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Switches measuring off: with this limit full() reports false without counting, so a form is
// written to its end.
constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

// The forms are built as UTF-8 and converted once. A form is abandoned as
// soon as it cannot be the one chosen: once its length in UTF-16 units,
// counted as it grows, reaches `limit` (the length of the text or of a form
// chosen over it on a tie). Trailing white space is left out of the count,
// as the table's last step may trim it.
struct Writer {
    std::string out;
    std::size_t limit = NoLimit;
    bool overflow = false;
    std::size_t counted = 0; // bytes of out measured so far
    std::size_t units = 0;

    // Measures only the bytes added since the last call, so the counting stays linear over all
    // calls. Callers ask between whole appends, which keeps `counted` on a character boundary. The
    // trailing white space is measured afresh each time, because later output may turn it into
    // inner white space that does count. With limit 10, eight letters and two line feeds give 10 -
    // 2 = 8 and writing goes on. Once set, overflow stays set.
    bool full()
    {
        if (overflow || limit == NoLimit)
            return overflow;
        units += std::size_t(BoundedJson::utf16Length(std::string_view(out).substr(counted)));
        counted = out.size();
        const std::string_view trimmed = TextTrim::utf8RightTrimmed(out);
        const auto tail = std::size_t(BoundedJson::utf16Length(std::string_view(out).substr(trimmed.size())));
        if (units - tail >= limit)
            overflow = true;
        return overflow;
    }
};

// Shared by keys and scalars of the outline. "Yes" needs quotes as a reserved word, "a:b" for its
// colon and "-x" for its first character, while "yesterday" stays bare.
bool needsQuoting(std::string_view s)
{
    if (s.empty())
        return true;
    // The longest reserved word has five characters, so longer text skips the copy and the
    // look-up.
    if (s.size() <= 5) {
        // Only ASCII letters lower-case to these words.
        std::string lower(s);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        static constexpr std::array<std::string_view, 15> reserved { "true", "false", "null", "yes", "no",
            "on", "off", "~", "|", ">", "&", "*", "!", "@", "`" };
        if (std::find(reserved.begin(), reserved.end(), lower) != reserved.end())
            return true;
    }
    // One table look-up per byte: find_first_of searches the set per byte.
    static constexpr auto special = [] {
        std::array<bool, 256> table {};
        for (const unsigned char c : std::string_view(":#{[,\n\r"))
            table[c] = true;
        return table;
    }();
    // The cast matters: a UTF-8 byte above 127 may be negative as a plain char and would index
    // outside the table.
    for (const char c : s)
        if (special[static_cast<unsigned char>(c)])
            return true;
    const char first = s.front();
    return first == '-' || first == '?' || first == '|' || first == '>';
}

// `escape` goes before every double quote of s.
void appendQuoted(std::string &out, std::string_view s, char escape)
{
    out += '"';
    // Copies the stretches between quotes whole. For a"b, the escape '\\' gives "a\"b" as the
    // outline wants it, and the escape '"' gives "a""b" as a table cell wants it.
    for (std::size_t at = 0;;) {
        const std::size_t quote = s.find('"', at);
        if (quote == std::string_view::npos) {
            out.append(s.substr(at));
            break;
        }
        out.append(s.substr(at, quote - at));
        out += escape;
        out += '"';
        at = quote + 1;
    }
    out += '"';
}

void appendDoubleQuoted(std::string &out, std::string_view s) { appendQuoted(out, s, '\\'); }

// A quoted key takes double quotes, never the single ones appendScalar prefers; an empty key
// becomes "".
void appendKey(std::string &out, const std::string &key)
{
    if (needsQuoting(key))
        appendDoubleQuoted(out, key);
    else
        out += key;
}

// Text form of a value that is not a number or a boolean.
std::string plainText(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "null";
    return BoundedJson::compactText(value);
}

// Booleans and numbers are written bare, and so is text that needs no quoting, even with an
// apostrophe in it, such as it's. Text that needs quoting gets single quotes, a: b becoming 'a:
// b'. If it also holds an apostrophe it gets double quotes, since the single-quoted branch escapes
// nothing. Empty text becomes ''.
void appendScalar(std::string &out, const Json &value)
{
    if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
        return;
    }
    if (value.is_number()) {
        BoundedJson::appendNumber(out, value);
        return;
    }
    // Declared outside the branch because `text` may point into it until the end of the function;
    // a string value is viewed in place without a copy.
    std::string ownText;
    std::string_view text;
    if (value.is_string()) {
        text = value.get_ref<const std::string &>();
    } else {
        ownText = plainText(value);
        text = ownText;
    }
    if (!text.empty() && !needsQuoting(text)) {
        out += text;
    } else if (text.find('\'') != std::string_view::npos) {
        appendDoubleQuoted(out, text);
    } else {
        out += '\'';
        out += text;
        out += '\'';
    }
}

void appendIndent(std::string &out, int indent) { out.append(std::size_t(indent) * 2, ' '); }

// Depth-first, with children one level deeper than their key or dash: {"a":{"b":1}} gives "a:",
// then "  b: 1" on the next line. An empty object or array leaves just its "a:" or "-" line. When
// the limit is reached the function returns with partial output in w.out; the lasting overflow
// flag makes the outer loops stop at their next member too.
void writeYaml(Writer &w, const Json &value, int indent)
{
    std::string &out = w.out;
    if (value.is_object()) {
        for (const auto &member : value.get_ref<const Json::object_t &>()) {
            if (w.full())
                return;
            const Json &child = member.second;
            appendIndent(out, indent);
            appendKey(out, member.first);
            if (child.is_structured()) {
                out += ":\n";
                writeYaml(w, child, indent + 1);
            } else if (child.is_null()) {
                out += ": ~\n";
            } else {
                out += ": ";
                appendScalar(out, child);
                out += '\n';
            }
        }
    } else if (value.is_array()) {
        for (const Json &child : value.get_ref<const Json::array_t &>()) {
            if (w.full())
                return;
            appendIndent(out, indent);
            if (child.is_structured()) {
                out += "-\n";
                writeYaml(w, child, indent + 1);
            } else if (child.is_null()) {
                out += "- ~\n";
            } else {
                out += "- ";
                appendScalar(out, child);
                out += '\n';
            }
        }
    } else {
        appendIndent(out, indent);
        appendScalar(out, value);
        out += '\n';
    }
}

std::optional<std::string> yamlText(const Json &value, std::size_t limit, std::size_t sizeHint)
{
    Writer w;
    w.limit = limit;
    w.out.reserve(std::min(limit, sizeHint));
    writeYaml(w, value, 0);
    // writeYaml measures before each member, not after the last one, so the end of the text is
    // counted here.
    if (w.full())
        return std::nullopt;
    return std::move(w.out);
}

void appendCell(std::string &out, const Json *value)
{
    // A missing member and a null give the same empty cell; only the separators around it keep the
    // columns aligned.
    if (!value || value->is_null())
        return;
    if (value->is_number()) {
        BoundedJson::appendNumber(out, *value); // never holds a comma, quote or line break
        return;
    }
    std::string own;
    std::string_view text;
    if (value->is_string()) {
        text = value->get_ref<const std::string &>();
    } else if (value->is_boolean()) {
        text = value->get<bool>() ? "true" : "false";
    } else {
        own = BoundedJson::compactText(*value);
        text = own;
    }
    if (text.find_first_of(",\n\r\"") == std::string_view::npos) {
        out += text;
        return;
    }
    appendQuoted(out, text, '"');
}

// Makes one line of column names and one line per row. [{"a":1,"b":2},{"b":3}] becomes
// "#schema:a,b", "1,2" and ",3". An empty array, or one with an element that is not an object, has
// no table form. The columns and their index point at the key strings inside `value`, which must
// stay unchanged meanwhile.
std::optional<std::string> toonText(const Json &value, std::size_t limit, std::size_t sizeHint = 0)
{
    if (!value.is_array() || value.empty())
        return std::nullopt;
    const auto &rows = value.get_ref<const Json::array_t &>();
    std::vector<const std::string *> columns;
    std::unordered_map<std::string_view, std::size_t> columnIndex;
    for (const Json &row : rows) {
        if (!row.is_object())
            return std::nullopt;
        for (const auto &member : row.get_ref<const Json::object_t &>()) {
            // The index is taken before the push, so it equals the position the name gets in
            // `columns`. A name seen before changes nothing, which leaves the columns in order of
            // first appearance.
            if (columnIndex.emplace(member.first, columns.size()).second)
                columns.push_back(&member.first);
        }
        // Every row holds a separator per column: rows whose members all
        // differ (sparse rows) give a table no shorter than the limit, known
        // before the columns of the rest are collected.
        if (limit != NoLimit && rows.size() * columns.size() >= limit)
            return std::nullopt;
    }
    // Reached when every row is an empty object.
    if (columns.empty())
        return std::nullopt;

    Writer w;
    w.limit = limit;
    std::string &out = w.out;
    out.reserve(std::min(limit, sizeHint));
    out += "#schema:";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out += ',';
        out += *columns[i];
    }
    std::vector<const Json *> cells(columns.size(), nullptr);
    for (const Json &row : rows) {
        if (w.full())
            return std::nullopt;
        // Without the reset, a row lacking a member would repeat the cell of the row before.
        std::fill(cells.begin(), cells.end(), nullptr);
        // The look-up cannot miss, as the first pass registered every member name of every row.
        for (const auto &member : row.get_ref<const Json::object_t &>())
            cells[columnIndex.find(member.first)->second] = &member.second;
        out += '\n';
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += ',';
            appendCell(out, cells[i]);
        }
    }
    if (w.full())
        return std::nullopt;
    // Empty last cells of a one-column table leave bare line feeds at the end. Cutting them makes
    // the text as long as full() counted it, hence shorter than the limit.
    out.resize(TextTrim::utf8RightTrimmed(out).size());
    return std::move(w.out);
}

QString fixed1(double value) { return QString::number(value, 'f', 1); }

} // namespace

QString optimizationFormatText(OptimizationFormat format)
{
    switch (format) {
    case OptimizationFormat::none:
        return QStringLiteral("OptimizationFormat.none");
    case OptimizationFormat::csv:
        return QStringLiteral("OptimizationFormat.csv");
    case OptimizationFormat::minifiedJson:
        return QStringLiteral("OptimizationFormat.minifiedJson");
    case OptimizationFormat::toon:
        return QStringLiteral("OptimizationFormat.toon");
    case OptimizationFormat::yaml:
        return QStringLiteral("OptimizationFormat.yaml");
    }
    return {};
}

double TokenOptimizationResult::savingPercent() const
{
    // Avoids dividing by zero; 2000 units cut to 1500 give 25.0.
    if (m_original == 0)
        return 0.0;
    return double(m_original - m_optimized) / double(m_original) * 100.0;
}

QString TokenOptimizationResult::toString() const
{
    // All values go into one arg() call, so a percent sign inside one of them is not taken for a
    // placeholder. The % after %4 is printed as it stands.
    return QStringLiteral("TokenOptimizationResult(format=%1, original=%2, optimized=%3, saving=%4%)")
        .arg(optimizationFormatText(m_format), QString::number(m_original), QString::number(m_optimized),
            fixed1(savingPercent()));
}

TokenOptimizationResult LLMTokenOptimizer::optimizeFull(
    const QString &text, const QString &label, const Json *given)
{
    const qsizetype length = text.size();
    // Both bounds leave the edge to the cheaper reading of their names: exactly MinimumLength is
    // returned unchanged, exactly MaximumLength is still converted.
    if (length <= MinimumLength)
        return TokenOptimizationResult(text, OptimizationFormat::none, length, length);
    if (length > MaximumLength) {
        appLogger().info(
            QStringLiteral("📦 [%1] Token optimizer: %2 chars, more than %3 – no conversion applied")
                .arg(label, QString::number(length), QString::number(MaximumLength)));
        return TokenOptimizationResult(text, OptimizationFormat::none, length, length);
    }
    if (_isCsv(text)) {
        appLogger().info(
            QStringLiteral("📦 [%1] Token optimizer: CSV detected (%2 chars) – no conversion applied")
                .arg(label, QString::number(length)));
        return TokenOptimizationResult(text, OptimizationFormat::csv, length, length);
    }
    Json own;
    if (!given)
        own = BoundedJson::parse(QStringView(text));
    const Json &decoded = given ? *given : own;
    // Text that did not parse as JSON is returned unchanged with equal lengths, so its saving is
    // 0.
    if (decoded.is_discarded())
        return TokenOptimizationResult(text, OptimizationFormat::none, length, length);

    struct Candidate {
        std::string text;
        OptimizationFormat format;
        qsizetype length = 0;
    };
    // Candidates in order of preference on equal length; each later form is
    // written only as far as it could still be chosen: shorter than the text
    // and than every form before it.
    // Each form is about as long as the text; reserving that spares the
    // copies of growing a multi-megabyte string step by step.
    const std::size_t sizeHint = std::size_t(length) + std::size_t(length) / 8;
    std::vector<Candidate> candidates;
    candidates.push_back({ BoundedJson::compactText(decoded, sizeHint), OptimizationFormat::minifiedJson });
    candidates.back().length = BoundedJson::utf16Length(candidates.back().text);
    // The length to beat. With a text of 2000 units and compact JSON of 1500, the table must stay
    // under 1500; if it comes to 900, the outline must stay under 900.
    std::size_t bound = std::size_t(std::min(length, candidates.back().length));
    if (auto table = toonText(decoded, bound, sizeHint)) {
        candidates.push_back({ std::move(*table), OptimizationFormat::toon });
        candidates.back().length = BoundedJson::utf16Length(candidates.back().text);
        bound = std::min(bound, std::size_t(candidates.back().length));
    }
    // The outline keeps its final line feed, which the limit check leaves out. It can therefore
    // come back exactly as long as the bound; the sort then places it after the earlier form of
    // equal length, or the loop skips it as no shorter than the text.
    if (auto outline = yamlText(decoded, bound, sizeHint)) {
        candidates.push_back({ std::move(*outline), OptimizationFormat::yaml });
        candidates.back().length = BoundedJson::utf16Length(candidates.back().text);
    }
    // Must be stable: the order of insertion is what decides between equal lengths.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate &a, const Candidate &b) { return a.length < b.length; });

    for (Candidate &candidate : candidates) {
        if (candidate.length >= length)
            continue;
        TokenOptimizationResult result(
            QString::fromStdString(candidate.text), candidate.format, length, candidate.length);
        appLogger().info(QStringLiteral("📦 [%1] Token optimizer: %2 – %3 → %4 chars (%5% saved)")
                             .arg(label, optimizationFormatText(candidate.format), QString::number(length),
                                 QString::number(candidate.length), fixed1(result.savingPercent())));
        return result;
    }
    return TokenOptimizationResult(text, OptimizationFormat::none, length, length);
}

QString LLMTokenOptimizer::optimize(const QString &text, const QString &label, const Json *decoded)
{
    return optimizeFull(text, label, decoded).text();
}

bool LLMTokenOptimizer::_isCsv(const QString &text)
{
    const qsizetype lineEnd = text.indexOf(u'\n');
    if (lineEnd < 0)
        return false; // a single line is no table, whatever it holds
    const QStringView firstLine
        = TextTrim::trimmedView(QStringView(text).left(lineEnd < 0 ? text.size() : lineEnd));
    if (firstLine.isEmpty())
        return false;
    // One more than the most frequent separator's count: "a;b;c" holds no comma, two semicolons
    // and no tab, giving 3. Two separators of the same kind are thus the least that passes.
    const qsizetype fields
        = std::max({ firstLine.count(u',') + 1, firstLine.count(u';') + 1, firstLine.count(u'\t') + 1 });
    return fields >= 3 && lineEnd >= 0;
}

std::optional<QString> LLMTokenOptimizer::_tryToon(const Json &value)
{
    // Without a limit the sparse-row cut-off is off as well, so nullopt here means the value has
    // no table form.
    auto table = toonText(value, NoLimit);
    if (!table)
        return std::nullopt;
    return QString::fromStdString(*table);
}

QString LLMTokenOptimizer::_toYaml(const Json &value, int indent)
{
    Writer w;
    // The writer's default limit is NoLimit, so the outline is complete and keeps its final line
    // feed.
    writeYaml(w, value, indent);
    return QString::fromStdString(w.out);
}

QString LLMTokenOptimizer::_yamlScalar(const Json &value)
{
    std::string out;
    appendScalar(out, value);
    return QString::fromStdString(out);
}

bool LLMTokenOptimizer::_needsYamlQuoting(const QString &text) { return needsQuoting(text.toStdString()); }
