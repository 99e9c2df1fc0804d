#pragma once

#include "fakes/scripted_http_server.h"
#include "core/json.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// A model provider on loopback that answers as the real services do: the
// OpenAI chat-completions and model-list API (also Mistral and compatible
// servers), the Anthropic Messages API, the Gemini generate-content and
// model-list API, the Ollama chat and tags API, and the public price
// catalogue. All on one ScriptedHttpServer; its request log is the captured
// traffic. Replies queued on server() come before these routes (transient
// errors for retry tests).
class ProviderFake : public QObject
{
    Q_OBJECT
public:
    // What a generation request for one model gets.
    struct Outcome {
        // Streams as servers break them: Cut sends the first two text pieces
        // of the stream and drops the connection; NoEnd ends the body cleanly
        // after the text, without the closing events (each protocol's end
        // marker among them); PlainJson answers a streaming request with the
        // protocol's whole, non-streamed reply; Raw answers with rawBody as
        // rawType, status 200; Endless streams the text again and again
        // without end; Stall sends the text and then nothing more, holding the
        // connection open. ShortLength sends the whole stream with a
        // Content-Length that ends inside the third text piece's event;
        // BrokenChunks sends it chunked with a size line that is no number
        // before the third text piece, OversizedChunk with a size for that
        // piece 16 bytes larger than it (the third: after piecesBeforeBreak).
        enum Kind {
            Text,
            Empty,
            Error,
            Hang,
            Cut,
            NoEnd,
            PlainJson,
            Raw,
            Endless,
            Stall,
            ShortLength,
            BrokenChunks,
            OversizedChunk
        };
        Kind kind = Text;
        QString text = QStringLiteral("Hello! How can I help you today?");
        // OpenAI form tool calls put into the reply message as given (their
        // "type" may be left out on purpose).
        Json toolCalls;
        int status = 0;
        QByteArray errorBody;
        QByteArray rawBody;
        QByteArray rawType;
        // Text pieces per answer: the text is cut into this many, sent this
        // many ms apart (an endless stream sends without pause; below zero,
        // the whole stream is written at once).
        int pieceCount = 3;
        int gapMs = 5;
        // When set, called as each text piece of a stream is written (once for
        // a stream written at once), with the characters of the text written
        // so far.
        std::function<void(qsizetype chars)> textSent;
        // When set, asked before each text piece of a stream is written, with
        // the characters of the text written so far: false holds the piece
        // (and, after the last piece, the closing events).
        std::function<bool(qsizetype chars)> mayWriteText;
        // Where the text holds U+E000, the stream carries these bytes in its
        // place, as they are (bytes that are no UTF-8, "\\ud800").
        QByteArray badBytes;
        // The whole text pieces before a framing fault's.
        int piecesBeforeBreak = 2;

        static Outcome reply(const QString &text);
        static Outcome empty();
        static Outcome error(int status, const QByteArray &body);
        static Outcome hang();
        static Outcome of(Kind kind, const QString &text);
        static Outcome raw(const QByteArray &body, const QByteArray &type);
    };

    explicit ProviderFake(QObject *parent = nullptr);
    ~ProviderFake() override;

    bool listen();
    ScriptedHttpServer &server() { return m_server; }
    QString baseUrl() const { return m_server.baseUrl(); }
    QString openAIBaseUrl() const { return baseUrl() + QStringLiteral("/v1"); }
    QString anthropicBaseUrl() const { return baseUrl(); }
    QString geminiBaseUrl() const { return baseUrl(); }
    QString ollamaBaseUrl() const { return baseUrl() + QStringLiteral("/api"); }
    QString catalogueBaseUrl() const { return baseUrl(); }
    const QList<RecordedRequest> &requests() const { return m_server.requests(); }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const { return m_server.requestsTo(path); }

    // Credentials each protocol accepts; empty accepts any (and none).
    QString openAIKey;
    QString anthropicKey;
    QString geminiKey;
    QString ollamaKey;

    QStringList openAIModels { QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini"),
        QStringLiteral("o3-mini") };
    QStringList anthropicModels { QStringLiteral("claude-sonnet-4-20250514"),
        QStringLiteral("claude-3-5-haiku-20241022") };
    QStringList geminiModels { QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-flash-lite"),
        QStringLiteral("gemini-2.5-pro"), QStringLiteral("gemini-1.5-flash") };
    QStringList ollamaModels { QStringLiteral("llama3.1:latest"), QStringLiteral("qwen2.5:7b") };
    // Gemini's model list is paged by this many entries.
    int geminiPageSize = 50;

    // Generation outcome by model name (any protocol); others get defaultOutcome.
    QHash<QString, Outcome> outcomes;
    Outcome defaultOutcome;

    // The price catalogue body and status.
    Json priceCatalogue;
    int catalogueStatus = 200;

    // Error bodies in each service's own format.
    static QByteArray openAIError(const QString &message, const QString &type, const QString &code);
    static QByteArray anthropicError(const QString &type, const QString &message);
    static QByteArray geminiError(
        int code, const QString &status, const QString &message, const QString &reason = {});
    static QByteArray geminiQuotaError();
    static QByteArray ollamaError(const QString &message);
    // A small catalogue: openai/gpt-4o, google/gemini-2.5-flash and others.
    static Json sampleCatalogue();

    // ---- OpenAI and Anthropic streams as the real services send them; queue
    // them on server() to answer the next request.
    struct StreamedCall {
        QString id;
        QString name;
        QString arguments; // JSON text, sent in three fragments
    };
    // Role chunk, the text in pieces, every call's fragments interleaved across
    // events (id and name only in the first, later ones without id), the finish
    // reason, a usage-only chunk with empty choices, then [DONE].
    static FakeReply openAIStreamReply(const QString &text, const QList<StreamedCall> &calls = {});
    // Text chunks, then an event carrying {"error": …} after the 200 head.
    static FakeReply openAIStreamErrorReply(const QString &textBefore, const QString &message);
    // message_start, ping, a text block in text_delta pieces, one tool_use block
    // per call with input_json_delta pieces (the first empty), message_delta
    // with the stop reason and usage, another ping, message_stop.
    static FakeReply anthropicStreamReply(const QString &text, const QList<StreamedCall> &calls = {});
    // message_start, some text, then "event: error" as the API sends it mid-stream.
    static FakeReply anthropicStreamErrorReply(
        const QString &textBefore, const QString &type, const QString &message);

private:
    FakeReply openAIModelsReply(const RecordedRequest &request) const;
    FakeReply openAIChat(const RecordedRequest &request) const;
    FakeReply anthropicModelsReply(const RecordedRequest &request) const;
    FakeReply anthropicMessages(const RecordedRequest &request) const;
    FakeReply geminiModelsReply(const RecordedRequest &request) const;
    FakeReply geminiGenerate(const RecordedRequest &request) const;
    FakeReply ollamaTags(const RecordedRequest &request) const;
    FakeReply ollamaChat(const RecordedRequest &request) const;
    Outcome outcomeFor(const QString &model) const;

    ScriptedHttpServer m_server;
};
