#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

// The form a tool-result text was re-encoded into.
enum class OptimizationFormat { none, csv, minifiedJson, toon, yaml };

// "OptimizationFormat." followed by the value name, as log lines show it.
QString optimizationFormatText(OptimizationFormat format);

// A tool-result text in its shortest form. Lengths count UTF-16 code units.
class TokenOptimizationResult
{
public:
    TokenOptimizationResult(QString text, OptimizationFormat format, qsizetype original, qsizetype optimized)
        : m_text(std::move(text))
        , m_format(format)
        , m_original(original)
        , m_optimized(optimized)
    {
    }

    const QString &text() const { return m_text; }
    OptimizationFormat format() const { return m_format; }
    qsizetype original() const { return m_original; }
    qsizetype optimized() const { return m_optimized; }
    // (original - optimized) / original in percent; 0 for an empty input.
    double savingPercent() const;

    QString toString() const;

private:
    QString m_text;
    OptimizationFormat m_format;
    qsizetype m_original;
    qsizetype m_optimized;
};

// Re-encodes large JSON tool results into the shortest of compact JSON, a
// schema table (lists of objects) and a YAML-like outline before they go to a
// model. Stateless; every operation runs in time linear in the text.
class LLMTokenOptimizer
{
public:
    LLMTokenOptimizer() = delete;

    static constexpr qsizetype MinimumLength = 1024;
    // Longest text that is re-encoded. The work runs on the window's thread
    // (a tool the user starts directly): a larger text goes on as it is,
    // rather than freezing the window for a second or more.
    static constexpr qsizetype MaximumLength = 1024 * 1024;

    // `label` only names the caller in log lines. `decoded`, when given, is
    // what BoundedJson::parse(text) gives, which then is not decoded again.
    static TokenOptimizationResult optimizeFull(
        const QString &text, const QString &label, const Json *decoded = nullptr);
    static QString optimize(const QString &text, const QString &label, const Json *decoded = nullptr);

    // The steps, public for tests.
    static bool _isCsv(const QString &text);
    static std::optional<QString> _tryToon(const Json &value);
    static QString _toYaml(const Json &value, int indent = 0);
    static QString _yamlScalar(const Json &value);
    static bool _needsYamlQuoting(const QString &text);
};
