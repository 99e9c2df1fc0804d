/*
 * Keeps the signed-in account's AI cost for the month and reports token use with a price to the
 * account service. Both calls first take a snapshot of the account, then await the service, and
 * accept the returned cost if this object still exists and the same token is signed in. An
 * accepted cost goes through setMonthlyAiCost(), which tells listeners. Failures derived from
 * std::exception end in the log, so the chat goes on without the figure.
 */
#include "app/palvane_account_usage.h"

#include "account/palvaneai_api_service.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"

#include <QPointer>

#include <cmath>

namespace {

// A snapshot taken before a request: token, id and customer data are copies that stay valid across
// a suspension, while auth is a plain pointer that keeps nothing alive.
struct Account {
    PalvaneAIAuthProvider *auth = nullptr;
    QString token;
    qint64 customerId = 0;
    Json customer;
};

// Gives an account when the plug-in, its provider type, token, customer data and id are all there;
// a single gap counts as signed out.
std::optional<Account> signedInAccount(PluginManager &plugins)
{
    if (!plugins.activePlugin())
        return std::nullopt;
    auto *auth = qobject_cast<PalvaneAIAuthProvider *>(plugins.authProvider());
    if (!auth || !auth->accessToken() || !auth->customer())
        return std::nullopt;
    const std::optional<qint64> id = auth->customerId();
    if (!id)
        return std::nullopt;
    return Account { auth, *auth->accessToken(), *id, *auth->customer() };
}

// The account that asked is still the one signed in: an answer that comes
// after a sign-out (or another account's sign-in) is of nobody's concern.
bool stillSignedIn(PluginManager &plugins, const QString &token)
{
    // Tokens are compared, not customer ids, so an answer requested under an earlier token is
    // dropped even if the same customer has signed in again with a new one.
    const std::optional<Account> now = signedInAccount(plugins);
    return now && now->token == token;
}

} // namespace

std::optional<double> AccountUsageRules::parseDouble(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    bool ok = false;
    const double number = JsonUtil::text(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

QString AccountUsageRules::tokenPriceText(
    double inputPerMillionUsd, double outputPerMillionUsd, const QString &currency)
{
    // Prices of 2.5 and 10 give "2.3000/9.2000" for EUR. Any other currency text, an empty one
    // included, leaves the dollar figures unconverted.
    const double factor = currency == QLatin1String("EUR") ? 0.92 : 1.0;
    return QString::number(inputPerMillionUsd * factor, 'f', 4) + QLatin1Char('/')
        + QString::number(outputPerMillionUsd * factor, 'f', 4);
}

double AccountUsageRules::outputPricePerMillion(const QString &priceText)
{
    const QStringList parts = priceText.split(QLatin1Char('/'));
    // "2.3000/9.2000" yields 9.2 and a lone "9.2" yields the same; "2.3/" has an empty second part
    // and yields 0.
    const QString chosen = parts.size() >= 2 ? parts[1] : parts.value(0);
    bool ok = false;
    const double value = chosen.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

double AccountUsageRules::calculatedPrice(qint64 tokens, double pricePerMillion)
{
    // Rounds by printing eight decimals and reading them back: 1500 tokens at 9.2 per million give
    // 0.0138.
    return QString::number(double(tokens) * (pricePerMillion / 1000000.0), 'f', 8).toDouble();
}

PalvaneAccountUsage::PalvaneAccountUsage(
    PluginManager &plugins, LLMService &llm, ChatService &chat, QObject *parent)
    : QObject(parent)
    , m_plugins(plugins)
    , m_llm(llm)
    , m_chat(chat)
{
}

bool PalvaneAccountUsage::isPalvanePlugin() const
{
    return m_plugins.activePlugin() && m_plugins.activePlugin()->id() == QLatin1String(PalvaneAIPlugin::kId);
}

void PalvaneAccountUsage::setMonthlyAiCost(double cost)
{
    m_monthlyAiCost = cost;
    Q_EMIT changed();
}

// Stays silent when no cost was known, so listeners are not told of a change that did not happen.
void PalvaneAccountUsage::forget()
{
    if (!m_monthlyAiCost)
        return;
    m_monthlyAiCost.reset();
    Q_EMIT changed();
}

QCoro::Task<> PalvaneAccountUsage::loadMonthlyCost()
{
    const std::optional<Account> account = signedInAccount(m_plugins);
    if (!account)
        co_return;
    QPointer<PalvaneAccountUsage> self(this);
    try {
        const Json answer = co_await PalvaneAIApiService::getCustomerAI(account->customerId, account->token);
        const std::optional<double> cost = AccountUsageRules::parseDouble(
            answer.contains("cus_ai_cost_month") ? answer["cus_ai_cost_month"] : Json());
        // self must be tested before m_plugins is read, because m_plugins is a member of an object
        // that may have gone during the wait.
        if (cost && self && stillSignedIn(m_plugins, account->token)) {
            setMonthlyAiCost(*cost);
            appLogger().info(QStringLiteral("📊 Loaded PalvaneAI monthly cost: €") + QString::number(*cost));
        }
    } catch (const std::exception &failure) {
        appLogger().warning(
            QStringLiteral("⚠️ Failed to load PalvaneAI monthly cost: ") + failureText(failure));
    }
}

// Skips the report when nobody is signed in, when the customer has no AI provider set, or when LLM
// 2 is active.
QCoro::Task<> PalvaneAccountUsage::reportUsage()
{
    const std::optional<Account> account = signedInAccount(m_plugins);
    if (!account
        || JsonUtil::textOrJson(account->customer, "cus_ai_provider").value_or(QString()).trimmed().isEmpty()
        || m_llm.activeIsLlm2())
        co_return;
    const qint64 tokens = m_chat.cumulativeTokens();
    // The cost serves just to decide whether there is anything to report; the price sent is worked
    // out below from the tokens and the price text.
    const double cost = m_chat.lastRequestCostUsd().value_or(0.0);
    if (tokens == 0 && cost == 0.0)
        co_return;

    QString priceText = JsonUtil::textOrJson(account->customer, "cus_ai_token_price").value_or(QString());
    // A stored text without a slash does not name both prices, so it is replaced when pricing for
    // the model is found. Otherwise it stays, and an empty one leads to a price of 0.
    if (priceText.isEmpty() || !priceText.contains(QLatin1Char('/'))) {
        const QString currency
            = JsonUtil::textOrJson(account->customer, "cus_ai_currency").value_or(QString()).toUpper();
        const QString model = m_llm.currentModel();
        const std::optional<ModelPricing> pricing = ModelPricingService::getPricing(
            m_llm.llm1Provider(), model, m_llm.llm1Url(m_llm.llm1Provider()));
        if (pricing) {
            priceText = AccountUsageRules::tokenPriceText(
                pricing->inputPerMillion, pricing->outputPerMillion, currency);
            // Runs before the first co_await, while the plain auth pointer from the snapshot is
            // still fresh; moving it past the request would need a new check.
            account->auth->updateUserDataField(priceText);
            appLogger().info(
                QStringLiteral("💾 Saved cus_ai_token_price=\"%1\" (%2, %3)").arg(priceText, model, currency));
        }
    }
    const double perMillion = AccountUsageRules::outputPricePerMillion(priceText);
    const double price = AccountUsageRules::calculatedPrice(tokens, perMillion);
    appLogger().info(
        QStringLiteral("📤 updateAIToken payload: cus_id=%1 | token_price_raw=\"%2\" | output_per_1m=%3 | "
                       "token_price=%4 | calc_tokens=%5 | calc_price=%6")
            .arg(account->customerId)
            .arg(priceText)
            .arg(perMillion)
            .arg(QString::number(perMillion / 1000000.0, 'f', 10))
            .arg(tokens)
            .arg(QString::number(price, 'f', 8)));
    QPointer<PalvaneAccountUsage> self(this);
    try {
        const Json answer = co_await PalvaneAIApiService::updateAIToken(
            tokens, account->customerId, account->token, priceText, price);
        const std::optional<double> month
            = AccountUsageRules::parseDouble(answer.contains("cost_month") ? answer["cost_month"] : Json());
        // The same guards as in loadMonthlyCost(): the answer may arrive after this object has
        // gone or the account has changed.
        if (month && self && stillSignedIn(m_plugins, account->token))
            setMonthlyAiCost(*month);
    } catch (const std::exception &failure) {
        appLogger().warning(QStringLiteral("⚠️ PalvaneAI updateAIToken failed: ") + failureText(failure));
    }
}
