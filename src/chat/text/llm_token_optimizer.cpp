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

constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

// The forms are built as UTF-8 and converted once; a form whose UTF-8 size
// passes `limit` is abandoned, which bounds the work on documents whose
// outline or table would be many times larger than the text itself.
struct Writer {
    std::string out;
    std::size_t limit = NoLimit;
    bool overflow = false;

    bool full()
    {
        if (out.size() > limit)
            overflow = true;
        return overflow;
    }
};

std::string numberText(const Json &value)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? std::to_string(value.get<Json::number_unsigned_t>())
                                          : std::to_string(value.get<Json::number_integer_t>());
    return value.dump();
}

bool needsQuoting(std::string_view s)
{
    if (s.empty())
        return true;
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
    if (s.find_first_of(":#{[,\n\r") != std::string_view::npos)
        return true;
    const char first = s.front();
    return first == '-' || first == '?' || first == '|' || first == '>';
}

void appendDoubleQuoted(std::string &out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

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
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void appendScalar(std::string &out, const Json &value)
{
    if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
        return;
    }
    if (value.is_number()) {
        out += numberText(value);
        return;
    }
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

std::optional<std::string> yamlText(const Json &value, std::size_t limit)
{
    Writer w;
    w.limit = limit;
    writeYaml(w, value, 0);
    if (w.full())
        return std::nullopt;
    return std::move(w.out);
}

void appendCell(std::string &out, const Json *value)
{
    if (!value || value->is_null())
        return;
    std::string own;
    std::string_view text;
    if (value->is_string()) {
        text = value->get_ref<const std::string &>();
    } else if (value->is_boolean()) {
        text = value->get<bool>() ? "true" : "false";
    } else if (value->is_number()) {
        own = numberText(*value);
        text = own;
    } else {
        own = value->dump(-1, ' ', false, Json::error_handler_t::replace);
        text = own;
    }
    if (text.find_first_of(",\n\r\"") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::optional<std::string> toonText(const Json &value, std::size_t limit)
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
            if (columnIndex.emplace(member.first, columns.size()).second)
                columns.push_back(&member.first);
        }
    }
    if (columns.empty())
        return std::nullopt;

    Writer w;
    w.limit = limit;
    std::string &out = w.out;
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
        std::fill(cells.begin(), cells.end(), nullptr);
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
    if (m_original == 0)
        return 0.0;
    return double(m_original - m_optimized) / double(m_original) * 100.0;
}

QString TokenOptimizationResult::toString() const
{
    return QStringLiteral("TokenOptimizationResult(format=%1, original=%2, optimized=%3, saving=%4%)")
        .arg(optimizationFormatText(m_format), QString::number(m_original), QString::number(m_optimized),
            fixed1(savingPercent()));
}

TokenOptimizationResult LLMTokenOptimizer::optimizeFull(const QString &text, const QString &label)
{
    const qsizetype length = text.size();
    if (length <= MinimumLength)
        return TokenOptimizationResult(text, OptimizationFormat::none, length, length);
    if (_isCsv(text)) {
        appLogger().info(
            QStringLiteral("📦 [%1] Token optimizer: CSV detected (%2 chars) – no conversion applied")
                .arg(label, QString::number(length)));
        return TokenOptimizationResult(text, OptimizationFormat::csv, length, length);
    }
    const Json decoded = BoundedJson::parse(QStringView(text));
    if (decoded.is_discarded())
        return TokenOptimizationResult(text, OptimizationFormat::none, length, length);

    // UTF-8 needs at most three bytes per UTF-16 unit: a form larger than this
    // cannot be shorter than the input.
    const std::size_t limit = std::size_t(length) * 3;
    struct Candidate {
        std::string text;
        OptimizationFormat format;
        qsizetype length = 0;
    };
    std::vector<Candidate> candidates;
    candidates.push_back(
        { decoded.dump(-1, ' ', false, Json::error_handler_t::replace), OptimizationFormat::minifiedJson });
    if (auto table = toonText(decoded, limit))
        candidates.push_back({ std::move(*table), OptimizationFormat::toon });
    if (auto outline = yamlText(decoded, limit))
        candidates.push_back({ std::move(*outline), OptimizationFormat::yaml });
    for (Candidate &candidate : candidates)
        candidate.length = BoundedJson::utf16Length(candidate.text);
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

QString LLMTokenOptimizer::optimize(const QString &text, const QString &label)
{
    return optimizeFull(text, label).text();
}

bool LLMTokenOptimizer::_isCsv(const QString &text)
{
    const qsizetype lineEnd = text.indexOf(u'\n');
    const QStringView firstLine
        = TextTrim::trimmedView(QStringView(text).left(lineEnd < 0 ? text.size() : lineEnd));
    if (firstLine.isEmpty())
        return false;
    const qsizetype fields
        = std::max({ firstLine.count(u',') + 1, firstLine.count(u';') + 1, firstLine.count(u'\t') + 1 });
    return fields >= 3 && lineEnd >= 0;
}

std::optional<QString> LLMTokenOptimizer::_tryToon(const Json &value)
{
    auto table = toonText(value, NoLimit);
    if (!table)
        return std::nullopt;
    return QString::fromStdString(*table);
}

QString LLMTokenOptimizer::_toYaml(const Json &value, int indent)
{
    Writer w;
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
