#include "account/palvaneai_auth_provider.h"
#include "core/operations.h"

#include "core/task_start.h"

#include "account/palvaneai_urls.h"
#include "core/account_generation.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "core/json_number.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <stdexcept>

namespace {

const QString kInvalidCredentials = QStringLiteral("invalid_credentials");
const QString kServerError = QStringLiteral("server_error");
const QString kConnectionError = QStringLiteral("connection_error");
const QString kMissingFields = QStringLiteral("Email and password are required");
const QString kInvalidEmail = QStringLiteral("Please enter a valid email address");
// What a sign-in that a sign-out or a newer sign-in overtook gives back; the
// login card shows nothing for it.
const QString kOvertaken = QStringLiteral("Signed out before the sign-in finished");

struct SignInReply {
    Json customer;
    QString accessToken;
    std::optional<qint64> grpId;
};

QByteArray signInBody(const QString &email, const QString &password)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    return JsonUtil::dump(body);
}

// A group id key decides by its presence: null means the account has none.
std::optional<qint64> groupIdOf(const Json &value, const char *key)
{
    if (value.is_null())
        return std::nullopt;
    const std::optional<qint64> n
        = value.is_number_integer() ? JsonUtil::integer<qint64>(value) : std::nullopt;
    if (!n)
        throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
    return *n;
}

// nullopt: the reply does not carry a login (invalid credentials). Throws when
// a field has the wrong type, which the caller reports as a connection error.
std::optional<SignInReply> readSignInReply(const QByteArray &body)
{
    if (body.isEmpty())
        return std::nullopt;
    const Json data = JsonUtil::parse(body);
    if (data.is_discarded() || !data.is_object()) {
        // The body is not echoed: a half-sent reply may hold the token.
        consoleLine(QStringLiteral("❌ PalvaneAI JSON decode error: not a JSON object (")
            + QString::number(body.size()) + QStringLiteral(" bytes)"));
        return std::nullopt;
    }
    if (!data.contains("customer") || !data.contains("accessToken"))
        return std::nullopt;
    const Json &customer = data["customer"];
    const Json &token = data["accessToken"];
    if (!customer.is_object())
        throw std::invalid_argument("\"customer\" is not an object");
    if (!token.is_string())
        throw std::invalid_argument("\"accessToken\" is not a text");

    SignInReply reply;
    reply.customer = customer;
    reply.accessToken = JsonUtil::toQt(token.get<std::string>());
    if (customer.contains("vqb_group_grp_id")) {
        reply.grpId = groupIdOf(customer["vqb_group_grp_id"], "vqb_group_grp_id");
    } else if (customer.contains("grp_id")) {
        reply.grpId = groupIdOf(customer["grp_id"], "grp_id");
    } else {
        consoleLine(QStringLiteral("⚠️ PalvaneAI: No grp_id found in customer object"));
        QStringList keys;
        for (auto it = customer.begin(); it != customer.end(); ++it)
            keys << JsonUtil::toQt(it.key());
        consoleLine(QStringLiteral("   Customer keys: ") + keys.join(QStringLiteral(", ")));
    }
    return reply;
}

std::optional<qint64> storedGrpId()
{
    const QVariant value
        = Platform::preferences().value(QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey));
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

std::optional<QString> storedEmail()
{
    const QString key = QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey);
    if (!Platform::preferences().contains(key))
        return std::nullopt;
    return Platform::preferences().string(key);
}

} // namespace

PalvaneAIAuthProvider::PalvaneAIAuthProvider(QObject *parent)
    : AuthProvider(parent)
{
    startTask(_loadSavedCredentials(), "Load saved credentials");
}

PalvaneAIAuthProvider::~PalvaneAIAuthProvider() = default;

void PalvaneAIAuthProvider::notify() { Q_EMIT changed(); }

bool PalvaneAIAuthProvider::isValidEmail(const QString &email)
{
    // Word characters, dots and hyphens; "@"; labels each followed by a dot;
    // a top-level label of two or more characters (.online, .services).
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\w.-]+@([\\w-]+\\.)+[\\w-]{2,}")));
    return pattern.match(email).hasMatch();
}

std::optional<qint64> PalvaneAIAuthProvider::customerId() const
{
    if (!m_customer || !m_customer->contains("cus_id"))
        return std::nullopt;
    const Json &id = (*m_customer)["cus_id"];
    if (id.is_number_integer())
        return JsonUtil::integer<qint64>(id);
    if (id.is_string()) {
        bool ok = false;
        const qint64 value = JsonUtil::toQt(id.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

void PalvaneAIAuthProvider::updateUserDataField(const QString &value)
{
    if (!m_customer)
        m_customer = Json::object();
    (*m_customer)["cus_ai_token_price"] = value.toStdString();
}

void PalvaneAIAuthProvider::leaveSignedIn()
{
    if (m_isAuthenticated)
        AccountGeneration::end();
}

AuthResult PalvaneAIAuthProvider::finishWithError(const QString &code)
{
    leaveSignedIn();
    m_errorCode = code;
    m_isAuthenticated = false;
    m_isLoading = false;
    // No account is left in memory: not one an overtaken sign-in had taken in
    // before this one failed. The group id goes back to the stored one, as
    // at start.
    m_accessToken.reset();
    m_customer.reset();
    m_grpId = storedGrpId();
    notify();
    return AuthResult::failure(m_errorCode.value_or(QStringLiteral("Authentication failed")));
}

bool PalvaneAIAuthProvider::isCurrent(const SignIn &signIn) const
{
    return signIn.attempt == m_signInAttempt && AccountGeneration::isCurrent(signIn.generation);
}

QCoro::Task<AuthResult> PalvaneAIAuthProvider::authenticate(QMap<QString, QString> credentials)
{
    QPointer<PalvaneAIAuthProvider> self(this);
    SignIn signIn { ++m_signInAttempt, AccountGeneration::current() };
    m_isLoading = true;
    m_errorCode.reset();
    notify();

    const QString email = credentials.value(QStringLiteral("field1"));
    const QString password = credentials.value(QStringLiteral("field2"));
    const bool rememberMe = credentials.value(QStringLiteral("rememberMe")) == QLatin1String("true");
    if (email.isEmpty() || password.isEmpty())
        co_return finishWithError(kMissingFields);
    if (!isValidEmail(email))
        co_return finishWithError(kInvalidEmail);

    HttpRequest request;
    request.operation = Operation::AccountSignIn;
    request.method = "POST";
    request.url = QUrl(PalvaneAIUrls::accountApiBase() + QStringLiteral("/auth/customerLoginMCP"));
    request.header("Content-Type", "application/json");
    request.body = signInBody(email, password);
    // The password travels in the body: declared, the request stays on its
    // origin and the password is masked wherever the reply is quoted. The
    // e-mail goes with it but is no secret to mask: the account record
    // that comes back names it.
    request.bodySecrets = { password };
    request.timeout = m_signInTimeout;
    consoleLine(QStringLiteral("🔐 PalvaneAI: signing in at ") + Http::redactUrl(request.url));

    const HttpResponse response = co_await Http::send(std::move(request));
    if (!self)
        co_return AuthResult::failure(kConnectionError);
    // A sign-out or a newer sign-in came meanwhile: this one is over.
    if (!isCurrent(signIn))
        co_return AuthResult::failure(kOvertaken);
    if (!response.answered()) {
        consoleLine(QStringLiteral("❌ PalvaneAI sign-in failed: ") + response.transportError);
        co_return finishWithError(kConnectionError);
    }
    const int status = response.status;
    if (status == 400 || status == 401 || status == 403 || status == 422)
        co_return finishWithError(kInvalidCredentials);
    if (status != 200 && status != 201) {
        consoleLine(QStringLiteral("❌ PalvaneAI sign-in answered with status ") + QString::number(status));
        co_return finishWithError(kServerError);
    }

    std::optional<SignInReply> reply;
    try {
        reply = readSignInReply(response.body);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("❌ PalvaneAI sign-in reply unusable: ") + QString::fromUtf8(e.what()));
        co_return finishWithError(kConnectionError);
    }
    if (!reply)
        co_return finishWithError(kInvalidCredentials);

    m_customer = reply->customer;
    m_accessToken = reply->accessToken;
    m_grpId = reply->grpId;
    m_isAuthenticated = true;
    m_errorCode.reset();
    consoleLine(QStringLiteral("✅ PalvaneAI: signed in"));

    co_await saveEmail(email);
    // Gone with the program: the sign-in did not finish.
    if (!self)
        co_return AuthResult::failure(kConnectionError);
    if (!isCurrent(signIn))
        co_return AuthResult::failure(kOvertaken);
    if (rememberMe)
        co_await savePassword(password, signIn);
    else
        co_await forgetPassword();
    if (!self)
        co_return AuthResult::failure(kConnectionError);
    // What the sign-out cleared stays cleared.
    if (!isCurrent(signIn))
        co_return AuthResult::failure(kOvertaken);
    if (reply->grpId)
        saveGrpId(*reply->grpId);
    m_isLoading = false;
    notify();
    co_return AuthResult::success();
}

QCoro::Task<> PalvaneAIAuthProvider::saveEmail(QString email)
{
    Platform::preferences().setValue(QString::fromLatin1(kSavedEmailKey), email);
    Platform::preferences().sync();
    m_savedEmail = email;
    notify();
    co_return;
}

QCoro::Task<> PalvaneAIAuthProvider::savePassword(QString password, SignIn signIn)
{
    QPointer<PalvaneAIAuthProvider> self(this);
    const quint64 write = ++m_passwordWritesAsked;
    ++m_passwordWritesUnderWay;
    const SecureStoreResult result
        = co_await Platform::secureStore().write(QString::fromLatin1(kSavedPasswordKey), password);
    if (!self)
        co_return;
    --m_passwordWritesUnderWay;
    if (!isCurrent(signIn)) {
        // Signed out while the store took it: the sign-out's removal may have
        // landed first. Removed again, unless a later sign-in wrote its own.
        if (write == m_passwordWritesAsked)
            co_await forgetPassword();
        co_return;
    }
    if (!result.ok()) {
        consoleLine(QStringLiteral("Failed to save password: ") + result.error);
        co_return;
    }
    // The one in the store now is the one the user asked to keep.
    setPasswordLeftInStore(false);
    m_savedPassword = password;
    notify();
}

void PalvaneAIAuthProvider::setPasswordLeftInStore(bool left)
{
    const QString key = QString::fromLatin1(kForgetPasswordKey);
    if (left)
        Platform::preferences().setValue(key, true);
    else
        Platform::preferences().remove(key);
    Platform::preferences().sync();
    m_passwordLeftInStore = left;
}

QCoro::Task<> PalvaneAIAuthProvider::forgetPassword()
{
    QPointer<PalvaneAIAuthProvider> self(this);
    const bool hadPassword = m_savedPassword.has_value();
    const bool wasLeft = m_passwordLeftInStore;
    m_savedPassword.reset();
    const SecureStoreResult result
        = co_await Platform::secureStore().remove(QString::fromLatin1(kSavedPasswordKey));
    if (!self)
        co_return;
    const bool removed = result.ok() || result.status == SecureStoreResult::Status::NotFound;
    if (!removed)
        consoleLine(QStringLiteral("Failed to delete saved password: ") + result.error);
    // A write still under way may land after the removal: the mark stays
    // until that write's own sign-in has settled it.
    setPasswordLeftInStore(!removed || m_passwordWritesUnderWay > 0);
    if (hadPassword || wasLeft != m_passwordLeftInStore)
        notify();
}

QCoro::Task<bool> PalvaneAIAuthProvider::finishForgettingPassword()
{
    if (!Platform::preferences().contains(QString::fromLatin1(kForgetPasswordKey)))
        co_return false;
    QPointer<PalvaneAIAuthProvider> self(this);
    const SecureStoreResult result
        = co_await Platform::secureStore().remove(QString::fromLatin1(kSavedPasswordKey));
    if (!self)
        co_return true;
    const bool removed = result.ok() || result.status == SecureStoreResult::Status::NotFound;
    if (!removed)
        consoleLine(QStringLiteral("Failed to delete saved password: ") + result.error);
    setPasswordLeftInStore(!removed);
    co_return true;
}

void PalvaneAIAuthProvider::saveGrpId(qint64 id)
{
    Platform::preferences().setValue(QString::fromLatin1(kGrpIdKey), QVariant::fromValue<qlonglong>(id));
    Platform::preferences().sync();
    m_grpId = id;
    notify();
}

void PalvaneAIAuthProvider::clearGrpId()
{
    Platform::preferences().remove(QString::fromLatin1(kGrpIdKey));
    Platform::preferences().sync();
    m_grpId.reset();
}

QCoro::Task<> PalvaneAIAuthProvider::logout()
{
    // A sign-in still under way stops at its next step.
    ++m_signInAttempt;
    m_isLoading = false;
    leaveSignedIn();
    m_accessToken.reset();
    m_customer.reset();
    m_isAuthenticated = false;
    m_errorCode.reset();
    clearGrpId();
    // Whoever sits at the desk next must not sign in with one click: the
    // stored password goes with the login; the e-mail stays. Dropped before
    // the change signal, so forgetPassword() adds a second one only when the
    // store keeps the password, which the login card then says.
    m_savedPassword.reset();
    notify();
    co_await forgetPassword();
}

QCoro::Task<bool> PalvaneAIAuthProvider::beginLoadingSaved()
{
    QPointer<PalvaneAIAuthProvider> self(this);
    m_savedEmail = storedEmail();
    m_grpId = storedGrpId();
    // A password a logout could not remove is removed now, and never offered.
    const bool forgotten = co_await finishForgettingPassword();
    if (!self)
        co_return true;
    if (forgotten) {
        m_savedPassword.reset();
        notify();
    }
    co_return forgotten;
}

QCoro::Task<> PalvaneAIAuthProvider::loadSavedCredentials()
{
    QPointer<PalvaneAIAuthProvider> self(this);
    if (co_await beginLoadingSaved() || !self)
        co_return;
    const SecureStoreResult result
        = co_await Platform::secureStore().read(QString::fromLatin1(kSavedPasswordKey));
    if (!self)
        co_return;
    if (result.ok()) {
        m_savedPassword = result.value;
    } else {
        m_savedPassword.reset();
        if (result.status != SecureStoreResult::Status::NotFound)
            consoleLine(QStringLiteral("Failed to load saved credentials: ") + result.error);
    }
    notify();
}

QCoro::Task<> PalvaneAIAuthProvider::_loadSavedCredentials()
{
    QPointer<PalvaneAIAuthProvider> self(this);
    if (co_await beginLoadingSaved() || !self || !m_savedEmail)
        co_return;
    const SecureStoreResult result
        = co_await Platform::secureStore().read(QString::fromLatin1(kSavedPasswordKey));
    if (!self)
        co_return;
    if (result.ok())
        m_savedPassword = result.value;
    else if (result.status != SecureStoreResult::Status::NotFound)
        consoleLine(QStringLiteral("Failed to load saved credentials: ") + result.error);
    notify();
}
