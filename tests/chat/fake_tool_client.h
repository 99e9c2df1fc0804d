/*
 * Provides a small in-process MCPClient that reports itself connected, lists the tools named in
 * its constructor and answers calls through a handler set by the test. A call is first recorded in
 * calls and then passed to the handler, so a call whose handler throws is recorded as well. The
 * tools carry a name and a description but no input schema.
 */
#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QList>
#include <QStringList>

#include <functional>

// A connected tool server whose tools and call answers each test scripts.
// Every call's name and arguments are kept.
class FakeToolClient final : public MCPClient
{
    Q_OBJECT
public:
    struct Call {
        QString name;
        Json arguments;
    };
    using Handler = std::function<MCPToolResult(const Json &arguments)>;

    explicit FakeToolClient(QStringList toolNames, QObject *parent = nullptr)
        : MCPClient(parent)
    {
        for (const QString &name : toolNames)
            m_tools.push_back(
                Json { { "name", name.toStdString() }, { "description", "About " + name.toStdString() } });
    }

    // Has no default: it must be set before the first callTool(), because calling an empty
    // std::function throws std::bad_function_call.
    Handler handler;
    QList<Call> calls;

    QCoro::Task<> connect() override { co_return; }
    bool isConnected() const override { return true; }
    Json availableTools() const override { return m_tools; }
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override
    {
        calls.append({ name, arguments });
        co_return MCPCallAnswer(handler(arguments));
    }

    static MCPToolResult textResult(const QString &text, bool isError = false)
    {
        MCPToolResult result;
        result.content.append(MCPContent { QStringLiteral("text"), text, std::nullopt, std::nullopt });
        result.isError = isError;
        return result;
    }
    // The value travels as serialised JSON inside a text part.
    static MCPToolResult jsonResult(const Json &value) { return textResult(JsonUtil::dumpString(value)); }

private:
    Json m_tools = Json::array();
};
