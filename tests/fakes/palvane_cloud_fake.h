#pragma once

#include "fakes/scripted_http_server.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The maker's cloud on loopback: the account API (sign-in, customer AI record,
// usage report), the remote prompt-suggestion file and a small account tool
// server (MCP over HTTP, JSON replies). Point the edition's cloud origin at
// baseUrl() and every client of the program talks to it.
//
// Every request lands in requests(); tests may still add routes of their own
// (later routes win).
class PalvaneCloudFake : public ScriptedHttpServer
{
    Q_OBJECT
public:
    static constexpr const char *kSignInPath = "/palvaneapi/auth/customerLoginMCP";
    static constexpr const char *kCustomerAIPath = "/palvaneapi/customer/getcustomerai/";
    static constexpr const char *kUpdateTokenPath = "/palvaneapi/customer/updateaitoken";
    static constexpr const char *kSuggestionsPath = "/dovrelai/palvaneai/prompt_suggestions.json";
    static constexpr const char *kMcpPath = "/palvanemcpserver/mcp";

    struct Account {
        QString email;
        QString password;
        QString accessToken;
        Json customer = Json::object(); // sent as the login reply's "customer"
        double costMonth = 0.0;
    };

    explicit PalvaneCloudFake(QObject *parent = nullptr);

    // Adds an account that can sign in; returns its access token.
    QString addAccount(const Account &account);
    // A default account: demo@palvane.online / secret, cus_id 17, group 12.
    QString addDemoAccount();
    // A user of another customer, with its token "token-" and the e-mail's
    // name; returns the token.
    QString addCustomer(const QString &email, const QString &password, int cusId, int groupId);
    // The account added with that e-mail, to change it during a test.
    Account *account(const QString &email);

    // The sign-in answers after this delay (ms).
    int signInDelayMs = 0;
    // Every MCP request of a connect (initialize, lists) answers after this delay.
    int mcpDelayMs = 0;

    // The remote prompt-suggestion file; without one the path answers 404.
    void setPromptSuggestions(
        const QByteArray &body, int status = 200, const QByteArray &contentType = "application/json");

    // Usage reports as received (the parsed bodies).
    QList<Json> usageReports() const { return m_usageReports; }
    // The tool server's tool list.
    Json mcpTools = Json::array();
    // The result object of a "tools/call" (content, isError) for a tool and its
    // arguments; without one the call's params come back as text.
    std::function<Json(const QString &name, const Json &arguments)> toolHandler;
    // Every "tools/call" answers after this delay (ms).
    int mcpCallDelayMs = 0;
    // When set, asked first about every request the tool server takes (a
    // signed-in one): the reply it gives answers it, so a test can hold a call
    // or the client's answers to the server's own requests; none: as usual.
    std::function<std::optional<FakeReply>(const RecordedRequest &request)> mcpOverride;
    // When set, a "tools/call" answers as an event stream whose lines end in
    // these bytes, with this many progress notifications before the reply.
    QByteArray callStreamLineEnd;
    int callStreamNotifications = 0;

    // The requests that reached the tool server.
    QList<RecordedRequest> mcpRequests() const { return requestsTo(kMcpPath); }
    // How many "initialize" requests (connects) the tool server saw.
    int mcpConnectCount() const;

private:
    FakeReply signIn(const RecordedRequest &request);
    FakeReply customerAI(const RecordedRequest &request);
    FakeReply updateToken(const RecordedRequest &request);
    FakeReply mcp(const RecordedRequest &request);
    Account *accountForBearer(const RecordedRequest &request);

    QList<Account> m_accounts;
    QList<Json> m_usageReports;
    int m_sessionCounter = 0;
};
