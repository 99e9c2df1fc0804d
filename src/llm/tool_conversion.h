#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A schema that the Gemini schema record cannot hold ("items" as a list, a
// property that is not an object).
class GeminiSchemaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What one model request declares of its tools is bounded: a server that
// lists thousands of tools, or one tool with a schema of megabytes, would
// otherwise go whole into every request. Tools are taken in order while
// they fit; the ones left out are named in the log when the budget ends.
class ToolDeclarationBudget
{
public:
    ToolDeclarationBudget() = default;
    ToolDeclarationBudget(const ToolDeclarationBudget &) = delete;
    ToolDeclarationBudget &operator=(const ToolDeclarationBudget &) = delete;
    ~ToolDeclarationBudget();
    // Whether a tool whose declaration takes `bytes` still fits.
    bool take(const QString &toolName, qsizetype bytes);

private:
    int m_count = 0;
    qsizetype m_bytes = 0;
    QStringList m_leftOut;
};

// Tool lists in the forms of the protocol families: OpenAI function tools,
// tools of the local-model server and Gemini function declarations. Every
// schema is cleaned by one routine first; the tools themselves are not changed.
class ToolConversion
{
public:
    ToolConversion() = delete;

    // What one request declares at most; tools beyond are left out (and
    // named in the log).
    static constexpr int MaxDeclaredTools = 128;
    static constexpr qsizetype MaxDeclarationBytes = 1024 * 1024;

    static Json toOpenAITools(const QList<MCPTool> &tools);
    static Json toOllamaTools(const QList<MCPTool> &tools);
    // Empty for no tools, else one tool holding every declaration. Throws
    // GeminiSchemaError for a schema the Gemini record cannot read.
    static Json toGeminiFunctions(const QList<MCPTool> &tools);

    // A cleaned copy: no "enum" lists, no "anyOf", one type per level (the
    // first type that is not "null"; "object" where there are properties,
    // "array" where there are items, else "string").
    static Json _sanitizeSchema(const std::optional<Json> &schema);
    // The cleaned schema read into the Gemini schema record: only the fields
    // that record has, types in capitals.
    static Json toGeminiSchema(const Json &schema);

private:
    static Json geminiFunctions(const QList<MCPTool> &tools);
};
