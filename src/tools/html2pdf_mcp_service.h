#pragma once

#include "records/mcp_models.h"
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

// Client of the HTML-to-PDF server: lists its tools over REST and runs
// generate_pdf as a JSON-RPC "tools/call". The PDF comes back as base64 data
// in one resource content item, whether the server sent it directly or as a
// resource address to download.
class GeneratePdfMCPService final : public MCPClient
{
    Q_OBJECT
public:
    // Requests whose JSON is longer than this are sent gzip-compressed.
    static constexpr qsizetype CompressionThreshold = 51200;

    struct Timeouts {
        std::chrono::milliseconds health { 5000 };
        std::chrono::milliseconds tools { 10000 };
        std::chrono::milliseconds generate { 60000 };
        std::chrono::milliseconds download { 30000 };
    };

    struct PdfRequest {
        QString content;
        QString format = QStringLiteral("A4");
        bool landscape = false;
        bool printBackground = true;
        std::optional<QString> css;
        std::optional<QString> fileName;
        std::optional<Json> margin; // an object of texts, in the caller's key order
    };

    explicit GeneratePdfMCPService(QString baseAddress, QObject *parent = nullptr);
    ~GeneratePdfMCPService() override;

    QString baseAddress() const { return m_base; }
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }

    // Loads the tool list (a missing health endpoint is tolerated); throws
    // when the list cannot be had.
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    bool isConnected() const override { return m_connected; }
    Json availableTools() const override;
    std::optional<quint64> toolsRevision() const override { return m_toolsRevision.of(m_tools); }
    QList<MCPTool> tools() const { return m_tools; }
    // Throws only when an argument has the wrong kind ("content" missing or
    // not a text, and the like); generation failures are error results.
    QCoro::Task<MCPCallAnswer> callTool(QString name, Json arguments) override;

    // Never throws.
    QCoro::Task<MCPToolResult> convertHtmlToPdf(PdfRequest request);

    // The "properties" object of an input schema from a tool's parameter
    // description: a comma-separated text, an object, or anything else.
    static Json _parseToolParameters(const Json &parameters);
    // The tool arguments read by the call's rules; throws on a wrong kind.
    static PdfRequest readArguments(const Json &arguments);
    // The JSON-RPC request of one generation.
    static Json buildRpcRequest(const PdfRequest &request, const QString &id);

private:
    QCoro::Task<QByteArray> generate(PdfRequest request);

    QString m_base;
    Timeouts m_timeouts;
    bool m_connected = false;
    QList<MCPTool> m_tools;
    SharedListRevision<MCPTool> m_toolsRevision;
};

namespace Gzip {
// A complete gzip stream (header, deflate data, CRC and size trailer).
// Throws std::runtime_error when zlib fails.
QByteArray compress(const QByteArray &data, int level = 6);
} // namespace Gzip
