/*
 * Answers the account API and the MCP tool server from accounts held in memory. A test adds
 * accounts, a client signs in and gets its account's token, and the other handlers find the
 * account again by that bearer token. Usage reports add to the account's monthly cost, which the
 * customer record then shows. MCP requests pass the token check, then the test's override, then a
 * dispatch on the JSON-RPC method.
 */
#include "fakes/palvane_cloud_fake.h"
#include "fakes/json_reply.h"

namespace {

// The account API's refusals and the 401 of the tool server share this shape, which is not a
// JSON-RPC error.
Json errorBody(const char *message)
{
    Json body = Json::object();
    body["message"] = message;
    return body;
}

// The id goes back exactly as received, number or string, because a JSON-RPC client pairs replies
// with its requests by it.
Json rpcResult(const Json &id, Json result)
{
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(result);
    return reply;
}

// Carries "error" and no "result"; JSON-RPC allows just one of the two in a reply.
Json rpcError(const Json &id, int code, const char *message)
{
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = error;
    return reply;
}

} // namespace

// The handlers run per request and read the current fields, so a test can change accounts, delays
// and tools after construction. The customer path takes a wildcard because the id follows it.
PalvaneCloudFake::PalvaneCloudFake(QObject *parent)
    : ScriptedHttpServer(parent)
{
    route("POST", kSignInPath, [this](const RecordedRequest &r) { return signIn(r); });
    route(
        "GET", QByteArray(kCustomerAIPath) + '*', [this](const RecordedRequest &r) { return customerAI(r); });
    route("POST", kUpdateTokenPath, [this](const RecordedRequest &r) { return updateToken(r); });
    route("POST", kMcpPath, [this](const RecordedRequest &r) { return mcp(r); });
    route("GET", kSuggestionsPath,
        FakeReply::text("<!DOCTYPE html><html><body>Not Found</body></html>", 404, "text/html"));
}

// Stores a copy: later changes to the caller's Account have no effect here, so use account() to
// alter the stored one.
QString PalvaneCloudFake::addAccount(const Account &account)
{
    m_accounts.append(account);
    return account.accessToken;
}

QString PalvaneCloudFake::addDemoAccount()
{
    Account account;
    account.email = QStringLiteral("demo@palvane.online");
    account.password = QStringLiteral("secret");
    // Numbered by the accounts present: the first account gets "token-demo-1", one added after two
    // others "token-demo-3".
    account.accessToken = QStringLiteral("token-demo-%1").arg(m_accounts.size() + 1);
    account.customer["cus_id"] = 17;
    account.customer["cus_email"] = "demo@palvane.online";
    account.customer["vqb_group_grp_id"] = 12;
    account.customer["cus_is_admin"] = 1;
    account.customer["cus_ai_provider"] = "";
    account.customer["cus_ai_currency"] = "EUR";
    account.customer["cus_ai_token_price"] = "2.5000/10.0000";
    return addAccount(account);
}

QString PalvaneCloudFake::addCustomer(const QString &email, const QString &password, int cusId, int groupId)
{
    Account account;
    account.email = email;
    account.password = password;
    // An e-mail with "user" before the @ gives "token-user". The domain plays no part, so accounts
    // meant to be told apart need different names.
    account.accessToken = QStringLiteral("token-") + email.section(QLatin1Char('@'), 0, 0);
    account.customer["cus_id"] = cusId;
    account.customer["cus_email"] = JsonUtil::toStd(email);
    account.customer["vqb_group_grp_id"] = groupId;
    return addAccount(account);
}

// Compares the e-mail exactly, unlike signIn(), and returns null when there is none. The pointer
// goes into m_accounts, so adding another account may invalidate it.
PalvaneCloudFake::Account *PalvaneCloudFake::account(const QString &email)
{
    for (Account &a : m_accounts) {
        if (a.email == email)
            return &a;
    }
    return nullptr;
}

void PalvaneCloudFake::setPromptSuggestions(const QByteArray &body, int status, const QByteArray &contentType)
{
    route("GET", kSuggestionsPath, FakeReply::text(body, status, contentType));
}

// Counts from the recorded requests, so an "initialize" that was refused counts as well as one
// that succeeded.
int PalvaneCloudFake::mcpConnectCount() const
{
    int count = 0;
    for (const RecordedRequest &request : mcpRequests()) {
        const Json message = JsonUtil::parse(request.body);
        if (message.is_object() && message.value("method", std::string()) == "initialize")
            ++count;
    }
    return count;
}

PalvaneCloudFake::Account *PalvaneCloudFake::accountForBearer(const RecordedRequest &request)
{
    const QString bearer = QString::fromUtf8(request.bearer());
    // Without this, a request with no token would match an account whose token is empty.
    if (bearer.isEmpty())
        return nullptr;
    for (Account &account : m_accounts) {
        if (account.accessToken == bearer)
            return &account;
    }
    return nullptr;
}

FakeReply PalvaneCloudFake::signIn(const RecordedRequest &request)
{
    FakeReply reply;
    const Json body = JsonUtil::parse(request.body);
    if (!body.is_object() || !body.contains("email") || !body.contains("password")
        || !body["email"].is_string() || !body["password"].is_string()) {
        reply = jsonReply(errorBody("email and password are required"), 400);
    } else {
        const QString email = JsonUtil::toQt(body["email"].get<std::string>());
        const QString password = JsonUtil::toQt(body["password"].get<std::string>());
        // The refusal is the starting point and a match replaces it; an unknown e-mail and a wrong
        // password get the same answer.
        reply = jsonReply(errorBody("Invalid email or password"), 401);
        for (const Account &account : std::as_const(m_accounts)) {
            // The e-mail matches in any letter case, the password only exactly.
            if (account.email.compare(email, Qt::CaseInsensitive) == 0 && account.password == password) {
                Json ok = Json::object();
                ok["customer"] = account.customer;
                ok["accessToken"] = account.accessToken.toStdString();
                reply = jsonReply(ok, 201);
                break;
            }
        }
    }
    // Applies to refusals and malformed requests too, not just to a successful sign-in.
    reply.delayMs = signInDelayMs;
    return reply;
}

FakeReply PalvaneCloudFake::customerAI(const RecordedRequest &request)
{
    Account *account = accountForBearer(request);
    if (!account)
        return jsonReply(errorBody("Unauthorized"), 401);
    // The path constant ends in a slash, so what remains is the bare id, such as "17".
    const QByteArray id = request.path.mid(qsizetype(qstrlen(kCustomerAIPath)));
    // A valid token opens its own customer's record only; another id gives 403, not 401.
    if (id != QByteArray::number(account->customer.value("cus_id", 0)))
        return jsonReply(errorBody("Forbidden"), 403);
    // The cost goes into a copy, so the stored customer, which signIn() sends, stays as the test
    // set it.
    Json record = account->customer;
    record["cus_ai_cost_month"] = account->costMonth;
    return jsonReply(record);
}

FakeReply PalvaneCloudFake::updateToken(const RecordedRequest &request)
{
    Account *account = accountForBearer(request);
    if (!account)
        return jsonReply(errorBody("Unauthorized"), 401);
    const Json body = JsonUtil::parse(request.body);
    if (!body.is_object() || !body.contains("calc_price") || !body["calc_price"].is_number())
        return jsonReply(errorBody("calc_price is required"), 422);
    // Reports refused above are not kept. Accepted ones add up: 0.5 and then 0.25 make a month's
    // cost of 0.75.
    m_usageReports.append(body);
    account->costMonth += body["calc_price"].get<double>();
    Json reply = Json::object();
    reply["cus_id"] = account->customer.value("cus_id", 0);
    reply["cost_month"] = account->costMonth;
    return jsonReply(reply, 201);
}

FakeReply PalvaneCloudFake::mcp(const RecordedRequest &request)
{
    // Checked before the override, which therefore sees signed-in requests only.
    if (!accountForBearer(request))
        return jsonReply(errorBody("Unauthorized"), 401);
    if (mcpOverride) {
        if (std::optional<FakeReply> reply = mcpOverride(request))
            return *reply;
    }
    const Json message = JsonUtil::parse(request.body);
    // No id can be relied on here, so the error carries a null one.
    if (!message.is_object() || !message.contains("method"))
        return jsonReply(rpcError(nullptr, -32600, "Invalid Request"), 400);
    const std::string method = message.value("method", std::string());
    const Json id = message.contains("id") ? message["id"] : Json();

    FakeReply reply;
    // A notification expects no JSON-RPC reply: it gets a bare 202, returned before mcpDelayMs is
    // applied.
    if (method == "notifications/initialized") {
        reply.status = 202;
        return reply;
    }
    if (method == "initialize") {
        Json info = Json::object();
        info["name"] = "palvane-fake";
        info["version"] = "1.0.0";
        Json result = Json::object();
        result["protocolVersion"] = "2024-11-05";
        result["capabilities"] = Json::object();
        result["serverInfo"] = info;
        reply = jsonReply(rpcResult(id, result));
        // The counter goes up first, so the first connect gets "session-1" and a reconnect a new
        // id.
        reply.withHeader("Mcp-Session-Id", "session-" + QByteArray::number(++m_sessionCounter));
    } else if (method == "tools/list") {
        Json result = Json::object();
        result["tools"] = mcpTools;
        reply = jsonReply(rpcResult(id, result));
    } else if (method == "resources/list") {
        Json result = Json::object();
        result["resources"] = Json::array();
        reply = jsonReply(rpcResult(id, result));
    } else if (method == "tools/call") {
        const Json params = message.value("params", Json::object());
        Json result = Json::object();
        if (toolHandler) {
            result = toolHandler(QString::fromStdString(params.value("name", std::string())),
                params.value("arguments", Json::object()));
        } else {
            Json content = Json::object();
            content["type"] = "text";
            content["text"] = JsonUtil::dump(params).toStdString();
            result["content"] = Json::array({ content });
            result["isError"] = false;
        }
        reply = jsonReply(rpcResult(id, result));
        // Wraps the finished JSON reply as the last event of a stream. The 64 spare bytes cover
        // the field names and line ends around it: with "\r\n" they take 26.
        if (!callStreamLineEnd.isEmpty()) {
            const QByteArray &end = callStreamLineEnd;
            QByteArray body;
            const QByteArray notification
                = R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})" + end
                + end;
            body.reserve(notification.size() * callStreamNotifications + reply.body.size() + 64);
            for (int i = 0; i < callStreamNotifications; ++i)
                body += notification;
            body += "event: message" + end + "data: " + reply.body + end + end;
            reply = FakeReply::text(body, 200, "text/event-stream");
        }
        // Set after the wrapping, which replaces the reply object, and returned here so that
        // mcpDelayMs does not overwrite it.
        reply.delayMs = mcpCallDelayMs;
        return reply;
    } else {
        // An unknown method is an error inside JSON-RPC, so the HTTP status stays 200.
        return jsonReply(rpcError(id, -32601, "Method not found"));
    }
    reply.delayMs = mcpDelayMs;
    return reply;
}
