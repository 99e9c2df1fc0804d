/*
 * Drives the sign-in provider against a fake cloud and in-memory stores, and checks three places
 * after each step: the provider's own state, the preferences and the credential store. The plain
 * tests run one sign-in or sign-out to its end; a new provider on the same stores plays the part
 * of a later program start. The overtaking tests instead hold a sign-in at a chosen point, let
 * something else happen, release it and check what is left. The stores must be installed and the
 * cloud address set before a provider is created, since its constructor already starts to read.
 */
#include "account/palvaneai_auth_provider.h"
#include "account_test_env.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The pair the fake's demo account accepts; tests that set no route of their own sign in with it.
const QString kEmail = QStringLiteral("demo@palvane.online");
const QString kPassword = QStringLiteral("secret");

// The provider takes its form as a map of texts, so the flag goes in as "true" or "false" and not
// as a bool.
QMap<QString, QString> credentials(const QString &email, const QString &password, bool remember = true)
{
    return { { QStringLiteral("field1"), email }, { QStringLiteral("field2"), password },
        { QStringLiteral("rememberMe"), remember ? QStringLiteral("true") : QStringLiteral("false") } };
}

// A well-formed sign-in reply around the given customer record. signInReply() expects the default
// token "tok-1" back from the provider.
QByteArray loginReply(const Json &customer, const QString &token = QStringLiteral("tok-1"))
{
    Json body = Json::object();
    body["customer"] = customer;
    body["accessToken"] = token.toStdString();
    return JsonUtil::dump(body);
}

// A credential store that is slow while the test holds it: what is asked
// meanwhile lands only when the test lets it, after what was asked later.
class HeldStore final : public QObject, public SecureStore
{
    Q_OBJECT
public:
    // Reads are not held, so a provider can load its saved values while writes and removals wait.
    QCoro::Task<SecureStoreResult> read(QString key) override { return landed.read(std::move(key)); }
    QCoro::Task<SecureStoreResult> write(QString key, QString value) override
    {
        // The wait comes before the real write, so landed changes only once the test lets it.
        co_await heldWhileHolding();
        co_return co_await landed.write(std::move(key), std::move(value));
    }
    QCoro::Task<SecureStoreResult> remove(QString key) override
    {
        co_await heldWhileHolding();
        co_return co_await landed.remove(std::move(key));
    }

    // The store behind the delay; tests fill and inspect its values directly, without waiting.
    MemorySecureStore landed;
    // Looked at only when a call begins. Clearing it lets later calls through at once but does not
    // wake those already waiting; that takes mayLand.
    bool holding = false;
    // How many calls are suspended right now. Tests wait for 1 to be sure that the sign-in has
    // reached the store.
    int waiting = 0;

Q_SIGNALS:
    void mayLand();

private:
    QCoro::Task<> heldWhileHolding()
    {
        if (!holding)
            co_return;
        ++waiting;
        // One signal wakes every call waiting at that moment. It is not remembered, so a call that
        // starts to wait afterwards needs another one.
        co_await qCoro(this, &HeldStore::mayLand);
        --waiting;
    }
};

} // namespace

class TestPalvaneAIAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Comes first, so that no provider of this test sees values that an earlier test stored.
        m_env.install();
        m_fake = std::make_unique<PalvaneCloudFake>();
        QVERIFY(m_fake->listen());
        m_token = m_fake->addDemoAccount();
        AccountTestEnv::pointCloudAt(m_fake->baseUrl());
    }
    void cleanup() { m_fake.reset(); }

    void emailPattern_data();
    void emailPattern();
    void signInReply_data();
    void signInReply();
    void formFailuresSendNothing_data();
    void formFailuresSendNothing();
    void transportFailures();
    void rememberMeAndLogout();
    void logoutWithAStoreThatKeepsThePassword();
    void passwordNeverStoredInTheClear();
    void startRestoresSavedValues();
    void updateUserDataField();
    void noSecretsInConsole();
    void aSignOutOvertakesASignIn_data();
    void aSignOutOvertakesASignIn();
    void unfinishedSignInsLeaveNoAccount_data();
    void unfinishedSignInsLeaveNoAccount();

private:
    AccountTestEnv m_env;
    std::unique_ptr<PalvaneCloudFake> m_fake;
    QString m_token;
};

void TestPalvaneAIAuth::emailPattern_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    QTest::addRow("plain") << "a@b.de" << true;
    QTest::addRow("dots and hyphens") << "first.last-x@mail.sub-domain.de" << true;
    // Endings longer than four letters must pass, which the {2,4} in the pattern quoted in
    // emailPattern() would not allow.
    QTest::addRow("long tld .online") << "demo@palvane.online" << true;
    QTest::addRow("long tld .services") << "ops@weather.services" << true;
    QTest::addRow("underscore") << "first_last@example.com" << true;
    QTest::addRow("space before") << " a@b.de" << false;
    QTest::addRow("space after") << "a@b.de " << false;
    // In PCRE a "$" also matches just before a final newline, so an expression that relies on it
    // would let this address through.
    QTest::addRow("trailing newline") << "a@b.de\n" << false;
    QTest::addRow("no domain dot") << "a@localhost" << false;
    QTest::addRow("one-letter tld") << "a@b.c" << false;
    QTest::addRow("empty label") << "a@.de" << false;
    QTest::addRow("no at") << "a.b.de" << false;
    QTest::addRow("space inside") << "a b@c.de" << false;
    QTest::addRow("empty") << "" << false;
}

void TestPalvaneAIAuth::emailPattern()
{
    QFETCH(QString, email);
    QFETCH(bool, valid);
    QCOMPARE(PalvaneAIAuthProvider::isValidEmail(email), valid);
    // The pattern as first written cannot even be compiled by PCRE2.
    QVERIFY(!QRegularExpression(QStringLiteral("^[\\w-\\.]+@([\\w-]+\\.)+[\\w-]{2,4}$")).isValid());
}

// One reply of the server and what the provider must make of it. errorCode is compared with both
// the returned message and the provider's own code; grpId matters only when the sign-in succeeds.
struct ReplyCase {
    int status;
    QByteArray body;
    QString errorCode; // empty: signed in
    std::optional<qint64> grpId;
};
// Makes the struct known to Qt's meta-type system, by which addColumn and QFETCH carry it. It has
// to stand at namespace scope, after the complete struct.
Q_DECLARE_METATYPE(ReplyCase)

void TestPalvaneAIAuth::signInReply_data()
{
    QTest::addColumn<ReplyCase>("c");
    // Parses the customer part from text, so that each row shows the JSON as a server would send
    // it.
    const auto customer = [](const char *json) { return JsonUtil::parse(QByteArray(json)); };
    // Both keys are there with different numbers, so the 12 shows which one was read.
    QTest::addRow("201, vqb_group_grp_id wins over grp_id")
        << ReplyCase { 201, loginReply(customer(R"({"vqb_group_grp_id":12,"grp_id":7})")), {}, 12 };
    QTest::addRow("200, grp_id only") << ReplyCase { 200, loginReply(customer(R"({"grp_id":7})")), {}, 7 };
    QTest::addRow("no group id") << ReplyCase { 200, loginReply(customer(R"({"cus_id":3})")), {},
        std::nullopt };
    // The key is present, so its null counts and the 7 beside it is not used: the sign-in succeeds
    // without a group id.
    QTest::addRow("vqb_group_grp_id null decides by presence") << ReplyCase { 200,
        loginReply(customer(R"({"vqb_group_grp_id":null,"grp_id":7})")), {}, std::nullopt };
    // A field of the wrong type ends the sign-in as a connection error in spite of the status 200.
    // The same holds for a real number, for a customer that is not an object and for a token that
    // is not a text.
    QTest::addRow("grp_id as text") << ReplyCase { 200, loginReply(customer(R"({"grp_id":"7"})")),
        "connection_error", {} };
    QTest::addRow("grp_id real") << ReplyCase { 200, loginReply(customer(R"({"grp_id":7.5})")),
        "connection_error", {} };
    QTest::addRow("customer not an object")
        << ReplyCase { 200, R"({"customer":[1],"accessToken":"t"})", "connection_error", {} };
    QTest::addRow("token not a text")
        << ReplyCase { 200, R"({"customer":{},"accessToken":5})", "connection_error", {} };
    // From here on the reply has no usable token: an empty body, text that is not JSON, an array,
    // or an object without accessToken. These count as refused credentials, not as a connection
    // error.
    QTest::addRow("empty body") << ReplyCase { 200, "", "invalid_credentials", {} };
    QTest::addRow("not json") << ReplyCase { 200, "welcome", "invalid_credentials", {} };
    QTest::addRow("json array") << ReplyCase { 201, "[]", "invalid_credentials", {} };
    QTest::addRow("no token") << ReplyCase { 200, R"({"customer":{}})", "invalid_credentials", {} };
    // Only these four statuses are expected to blame the credentials; those in the next loop are
    // reported as a fault of the server.
    for (int status : { 400, 401, 403, 422 })
        QTest::addRow("status %d", status) << ReplyCase { status, "{}", "invalid_credentials", {} };
    for (int status : { 404, 429, 500, 503 })
        QTest::addRow("status %d", status) << ReplyCase { status, "{}", "server_error", {} };
}

void TestPalvaneAIAuth::signInReply()
{
    QFETCH(ReplyCase, c);
    // A group id stored by an earlier sign-in.
    m_env.prefs->setValue(QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey), 5);
    // The route answers whatever is posted, so the result depends on the row alone and not on the
    // demo account.
    m_fake->route("POST", PalvaneCloudFake::kSignInPath, FakeReply::json(c.body, c.status));

    PalvaneAIAuthProvider provider;
    const auto result = runTask(provider.authenticate(credentials(kEmail, kPassword)));
    QVERIFY(result);

    const auto requests = m_fake->requestsTo(PalvaneCloudFake::kSignInPath);
    // Holds for the failing rows too: a refused or broken reply is not followed by a second
    // attempt.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
    // The exact body. The "remember me" choice is not part of it, as it concerns only the local
    // store.
    QCOMPARE(requests[0].body, QByteArray(R"({"email":"demo@palvane.online","password":"secret"})"));

    QVERIFY(!provider.isLoading());
    // Read after the attempt. The 5 stored above makes an overwritten value, a removed one and an
    // untouched one tell apart.
    const QVariant storedGrp = m_env.prefs->value(QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey), {});
    if (c.errorCode.isEmpty()) {
        QVERIFY(result->isSuccess);
        QVERIFY(provider.isAuthenticated());
        QCOMPARE(provider.accessToken(), QStringLiteral("tok-1"));
        // The code is absent after a success, not an empty text.
        QVERIFY(!provider.errorCode());
        QCOMPARE(provider.grpId(), c.grpId);
        // A sign-in without a group id leaves the earlier one in the preferences.
        QCOMPARE(storedGrp.toLongLong(), c.grpId.value_or(5));
        QCOMPARE(provider.savedEmail(), kEmail);
    } else {
        QVERIFY(!result->isSuccess);
        QCOMPARE(result->errorMessage, c.errorCode);
        QCOMPARE(provider.errorCode(), c.errorCode);
        QVERIFY(!provider.isAuthenticated());
        QVERIFY(!provider.accessToken());
        // A failed attempt leaves the stored group id as it was.
        QCOMPARE(storedGrp.toLongLong(), 5);
        // The e-mail is saved only by a sign-in that succeeds.
        QVERIFY(!m_env.prefs->contains(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey)));
    }
}

// The first two rows leave one field empty; the third fills both with an address whose domain has
// no dot. All three have to be caught before a request is made.
void TestPalvaneAIAuth::formFailuresSendNothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addRow("no e-mail") << ""
                               << "pw"
                               << "Email and password are required";
    QTest::addRow("no password") << kEmail << ""
                                 << "Email and password are required";
    QTest::addRow("malformed") << "demo@palvane"
                               << "pw"
                               << "Please enter a valid email address";
}

void TestPalvaneAIAuth::formFailuresSendNothing()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, message);

    PalvaneAIAuthProvider provider;
    // Signs in first, so that the checks below show an account being cleared and not one that was
    // never there.
    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword)))->isSuccess);
    // Forgets the request of that first sign-in; otherwise the check for no requests at the end
    // would fail.
    m_fake->clearRequests();

    const auto result = runTask(provider.authenticate(credentials(email, password)));
    QVERIFY(result && !result->isSuccess);
    QCOMPARE(result->errorMessage, message);
    // For errors in the form the code holds the message text itself, unlike the short codes for
    // failed requests.
    QCOMPARE(provider.errorCode(), message);
    QVERIFY(!provider.isAuthenticated());
    QVERIFY(!provider.isLoading());
    // Signed out with nothing of the account kept in memory, as every failed
    // attempt leaves it.
    QVERIFY(!provider.accessToken());
    QVERIFY(!provider.customer());
    QVERIFY(m_fake->requests().isEmpty());
}

void TestPalvaneAIAuth::transportFailures()
{
    // The whole request has a deadline; a server that never answers ends the
    // attempt as a connection error once it has passed.
    m_fake->route("POST", PalvaneCloudFake::kSignInPath, FakeReply::never());
    PalvaneAIAuthProvider provider;
    // Replaces the provider's own limit, so that the test ends soon after 300 ms.
    provider.setSignInTimeout(300ms);
    auto result = runTask(provider.authenticate(credentials(kEmail, kPassword)));
    QVERIFY(result && !result->isSuccess);
    QCOMPARE(provider.errorCode(), QStringLiteral("connection_error"));

    // Nobody listening at all.
    const QString origin = m_fake->baseUrl();
    // Closes the server, so the next attempt goes to an address where nothing listens. cleanup()
    // resets the pointer again, which does nothing when it is already empty.
    m_fake.reset();
    AccountTestEnv::pointCloudAt(origin);
    result = runTask(provider.authenticate(credentials(kEmail, kPassword)));
    QVERIFY(result && !result->isSuccess);
    QCOMPARE(provider.errorCode(), QStringLiteral("connection_error"));
    // The flag must fall after a failure as well, or the provider would still count as busy.
    QVERIFY(!provider.isLoading());
}

// Follows one provider through sign-in, sign-out, and two more sign-ins with and without "remember
// me". The e-mail, the password and the group id each live by a different rule, so they are
// checked one by one after each step.
void TestPalvaneAIAuth::rememberMeAndLogout()
{
    const QString passwordKey = QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey);
    const QString grpKey = QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey);
    PalvaneAIAuthProvider provider;

    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword, true)))->isSuccess);
    // Looks into the store itself; savedPassword() on the next line is only the provider's copy in
    // memory.
    QCOMPARE(m_env.secrets->values.value(passwordKey), kPassword);
    QCOMPARE(provider.savedPassword(), kPassword);
    QCOMPARE(provider.grpId(), 12);
    QCOMPARE(m_env.prefs->value(grpKey, {}).toLongLong(), 12);

    // Created after the sign-in, so it counts only the signals sent from the sign-out on.
    QSignalSpy notified(&provider, &AuthProvider::changed);
    QVERIFY(runTask(provider.logout()));
    // How often the signal comes is left open; one is enough for a listener to update.
    QVERIFY(notified.count() >= 1);
    QVERIFY(!provider.isAuthenticated());
    QVERIFY(!provider.accessToken());
    QVERIFY(!provider.customer());
    QVERIFY(!provider.grpId());
    QVERIFY(!provider.errorCode());
    QVERIFY(!m_env.prefs->contains(grpKey));
    // The e-mail stays for the next sign-in; the password does not.
    QCOMPARE(provider.savedEmail(), kEmail);
    QVERIFY(!provider.savedPassword());
    QVERIFY(!m_env.secrets->values.contains(passwordKey));

    // A later start finds the e-mail only.
    PalvaneAIAuthProvider restarted;
    // Waits for the load to end, so the absent password below is a result and not merely a value
    // that has yet to arrive.
    QVERIFY(runTask(restarted.loadSavedCredentials()));
    QCOMPARE(restarted.savedEmail(), kEmail);
    QVERIFY(!restarted.savedPassword());

    // Signing in without "remember me" keeps no password, and forgets one
    // that an earlier sign-in kept.
    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword, true)))->isSuccess);
    // Confirms that there is a password to forget, so that its absence after the next sign-in
    // means it was removed.
    QVERIFY(m_env.secrets->values.contains(passwordKey));
    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword, false)))->isSuccess);
    QVERIFY(!m_env.secrets->values.contains(passwordKey));
    QVERIFY(!provider.savedPassword());
}

// The store does not answer at the logout: the user is told, and no start
// offers the password; the first start whose store answers removes it before
// anything is read.
void TestPalvaneAIAuth::logoutWithAStoreThatKeepsThePassword()
{
    const QString passwordKey = QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey);
    PalvaneAIAuthProvider provider;
    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword, true)))->isSuccess);
    // The counterpart to the check after the sign-out: while the store works, nothing is reported
    // as left behind.
    QVERIFY(!provider.passwordLeftInStore());

    // The sign-out's removal fails from here on, yet logout() still has to end and clear the
    // memory.
    m_env.secrets->unavailable = true;
    QVERIFY(runTask(provider.logout()));
    QVERIFY(!provider.savedPassword());
    QVERIFY(provider.passwordLeftInStore());
    // Reading values directly goes past the unavailable flag and shows that the password really is
    // still there.
    QCOMPARE(m_env.secrets->values.value(passwordKey), kPassword);

    // A second provider on the same stores, as after a restart. It must still know that the
    // password is to be forgotten, although the first provider's memory is not shared with it.
    PalvaneAIAuthProvider stillLocked;
    QVERIFY(runTask(stillLocked.loadSavedCredentials()));
    QCOMPARE(stillLocked.savedEmail(), kEmail);
    QVERIFY(!stillLocked.savedPassword());
    QVERIFY(stillLocked.passwordLeftInStore());

    m_env.secrets->unavailable = false;
    PalvaneAIAuthProvider answering;
    // The store answers now, so this load removes the password itself; no further sign-out is
    // needed.
    QVERIFY(runTask(answering.loadSavedCredentials()));
    QVERIFY(!answering.savedPassword());
    QVERIFY(!m_env.secrets->values.contains(passwordKey));
    QVERIFY(!answering.passwordLeftInStore());
    // The note to forget the password goes from the preferences once the removal has been carried
    // out.
    QVERIFY(!m_env.prefs->contains(QString::fromLatin1(PalvaneAIAuthProvider::kForgetPasswordKey)));
}

// With the credential store out of reach, a password that was to be remembered must be dropped and
// not kept in the preferences instead.
void TestPalvaneAIAuth::passwordNeverStoredInTheClear()
{
    m_env.secrets->unavailable = true;
    PalvaneAIAuthProvider provider;
    const auto result = runTask(provider.authenticate(credentials(kEmail, kPassword, true)));
    QVERIFY(result && result->isSuccess); // a failed save does not fail the sign-in
    QVERIFY(!provider.savedPassword());
    // Goes through every stored preference and looks for the password as a part of the text, so
    // that a value with something around it is found too. A failure names the key concerned.
    for (auto it = m_env.prefs->values.cbegin(); it != m_env.prefs->values.cend(); ++it)
        QVERIFY2(!it.value().toString().contains(kPassword), qPrintable(it.key()));
}

void TestPalvaneAIAuth::startRestoresSavedValues()
{
    // The values have to be in place before the provider is created, because its constructor
    // starts the read.
    m_env.prefs->setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), kEmail);
    m_env.prefs->setValue(QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey), 12);
    m_env.secrets->values.insert(QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey), kPassword);

    // The constructor's own read fills the form values without being awaited.
    PalvaneAIAuthProvider provider;
    // Runs the event loop until the read has delivered the password or the macro's time is up. The
    // checks that follow rely on this wait.
    QTRY_COMPARE(provider.savedPassword(), kPassword);
    QCOMPARE(provider.savedEmail(), kEmail);
    QCOMPARE(provider.grpId(), 12);
    // Saved values only fill the form; they do not sign anyone in.
    QVERIFY(!provider.isAuthenticated());
    QVERIFY(!provider.accessToken());
}

// The method changes one field of the customer record in memory. It is called once without a
// record and once after a sign-in.
void TestPalvaneAIAuth::updateUserDataField()
{
    PalvaneAIAuthProvider provider;
    QSignalSpy notified(&provider, &AuthProvider::changed);
    provider.updateUserDataField(QStringLiteral("2.5000/10.0000"));
    // With no account there is no record yet, so one is made that holds only this field.
    QCOMPARE(JsonUtil::dump(*provider.customer()), QByteArray(R"({"cus_ai_token_price":"2.5000/10.0000"})"));
    // No changed signal comes with the update, so a listener does not learn of the new price
    // through it.
    QCOMPARE(notified.count(), 0);

    QVERIFY(runTask(provider.authenticate(credentials(kEmail, kPassword)))->isSuccess);
    QCOMPARE(provider.customerId(), 17);
    provider.updateUserDataField(QStringLiteral("1.0000/4.0000"));
    QCOMPARE(provider.customer()->value("cus_ai_token_price", std::string()), "1.0000/4.0000");
    // The rest of the record that came with the sign-in stays in place.
    QCOMPARE(provider.customer()->value("cus_id", 0), 17);
}

void TestPalvaneAIAuth::noSecretsInConsole()
{
    // Starts before the provider is created, so that its start-up output is captured as well.
    StderrCapture capture;
    PalvaneAIAuthProvider provider;
    runTask(provider.authenticate(credentials(kEmail, kPassword)));
    // A reply whose body is cut off mid-way still holds the token.
    m_fake->route("POST", PalvaneCloudFake::kSignInPath,
        FakeReply::json(R"({"customer":{},"accessToken":"tok-secret-9)"));
    runTask(provider.authenticate(credentials(kEmail, kPassword)));
    const QString output = capture.stop();
    // Something must have been captured, or the three searches below would pass without having
    // looked at anything.
    QVERIFY(!output.isEmpty());
    QVERIFY(!output.contains(kPassword));
    QVERIFY(!output.contains(m_token));
    QVERIFY(!output.contains(QStringLiteral("tok-secret-9")));
}

// The user signs out while the sign-in still waits: for its reply, for the
// store to take the password, or for the store to drop an earlier one. The
// sign-in's remaining steps write nothing, and neither the preferences, the
// store nor the next start keep anything of the account but its e-mail.
void TestPalvaneAIAuth::aSignOutOvertakesASignIn_data()
{
    // The first column names what the sign-in is waiting for, the second whether the password is
    // to be kept. In the store rows true holds a write and false holds a removal.
    QTest::addColumn<QString>("during");
    QTest::addColumn<bool>("remember");
    QTest::addRow("the sign-in request") << QStringLiteral("request") << true;
    QTest::addRow("saving the password") << QStringLiteral("store") << true;
    QTest::addRow("forgetting an earlier password") << QStringLiteral("store") << false;
}

// Holds the sign-in at the chosen point, signs out completely, then releases it. The order matters
// in the "saving the password" row: the sign-out removes the password first, and the held write
// then lands and puts it back. The test passes only if it has been taken out again by the time the
// sign-in has ended.
void TestPalvaneAIAuth::aSignOutOvertakesASignIn()
{
    QFETCH(QString, during);
    QFETCH(bool, remember);
    const QString passwordKey = QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey);
    const QString grpKey = QString::fromLatin1(PalvaneAIAuthProvider::kGrpIdKey);
    const QString forgetKey = QString::fromLatin1(PalvaneAIAuthProvider::kForgetPasswordKey);
    auto owned = std::make_unique<HeldStore>();
    // Platform owns the store after the move, so the test keeps a plain pointer to steer it.
    HeldStore *store = owned.get();
    // Takes the place of the store from m_env.install(), so this test looks at store->landed and
    // no longer at m_env.secrets.
    Platform::setSecureStore(std::move(owned));
    // A password kept by an earlier sign-in, for the sign-in that forgets it.
    store->landed.values.insert(passwordKey, kPassword);

    // The reply's body waits until the test lets it go.
    bool replyMayGo = during != QLatin1String("request");
    FakeReply reply = FakeReply::json(loginReply(JsonUtil::parse(QByteArray(R"({"grp_id":12})"))));
    // Copies the body into a chunk, whose sending mayWrite can hold back; the body is cleared next
    // so that it is not there twice.
    reply.chunks = { { 0, reply.body } };
    reply.body.clear();
    // Holds the flag by reference, so setting it later in the test releases the reply.
    reply.mayWrite = [&replyMayGo](qsizetype) { return replyMayGo; };
    m_fake->route("POST", PalvaneCloudFake::kSignInPath, reply);

    PalvaneAIAuthProvider provider;
    // Set before the sign-in starts, as the store looks at it when a call begins.
    store->holding = during == QLatin1String("store");
    // Starts the sign-in without waiting for its end, which leaves the test free to act while it
    // is suspended.
    StartedTask<AuthResult> signIn(provider.authenticate(credentials(kEmail, kPassword, remember)));
    // Declared after the sign-in: let go first, so that it can end however
    // the test ends.
    const auto letGo = qScopeGuard([&] {
        replyMayGo = true;
        store->holding = false;
        Q_EMIT store->mayLand();
    });
    // Waits until the sign-in has really reached the held point. Signing out earlier would test an
    // order in which nothing is overtaken.
    if (store->holding)
        QTRY_COMPARE(store->waiting, 1);
    else
        QTRY_COMPARE(m_fake->requestsTo(PalvaneCloudFake::kSignInPath).size(), 1);

    // Lets the sign-out's own removal through at once while the older call stays suspended, since
    // that one waits for the signal and not for the flag.
    store->holding = false;
    QVERIFY(runTask(provider.logout()));
    replyMayGo = true;
    // Releases the held call, if there is one; in the request row nobody waits for the signal and
    // replyMayGo does the work.
    Q_EMIT store->mayLand();
    // Runs the sign-in to its end, so the checks below see the stores after its last step.
    QVERIFY(signIn.finish());

    QVERIFY2(!store->landed.values.contains(passwordKey), "the password is in the store");
    QVERIFY2(!m_env.prefs->contains(grpKey), "the group id is back in the preferences");
    // No note to forget the password may remain either, as the password is gone and nothing is
    // left to do.
    QVERIFY(!m_env.prefs->contains(forgetKey));
    QVERIFY(!provider.isAuthenticated());
    QVERIFY(!provider.isLoading());
    QVERIFY(!provider.accessToken());
    QVERIFY(!provider.grpId());
    QVERIFY(!provider.savedPassword());

    // Reads the same stores afresh, so a value the old provider had merely cleared from its memory
    // would show here.
    PalvaneAIAuthProvider restarted;
    QVERIFY(runTask(restarted.loadSavedCredentials()));
    QVERIFY(!restarted.savedPassword());
    QVERIFY(!restarted.grpId());
}

void TestPalvaneAIAuth::unfinishedSignInsLeaveNoAccount_data()
{
    // Tells what happens while the first sign-in is held at saving its password.
    QTest::addColumn<QString>("then");
    QTest::addRow("the provider goes while the password is saved") << QStringLiteral("provider gone");
    QTest::addRow("a newer sign-in fails while the first saves") << QStringLiteral("newer fails");
}

// A sign-in that did not finish is a failure, and leaves no account in
// memory: not the one it had taken in, however it ended.
void TestPalvaneAIAuth::unfinishedSignInsLeaveNoAccount()
{
    QFETCH(QString, then);
    auto owned = std::make_unique<HeldStore>();
    HeldStore *store = owned.get();
    Platform::setSecureStore(std::move(owned));
    // A route of its own, with a known customer and group id that must later be gone from memory.
    m_fake->route("POST", PalvaneCloudFake::kSignInPath,
        FakeReply::json(loginReply(JsonUtil::parse(QByteArray(R"({"cus_id":3,"grp_id":12})")))));

    auto provider = std::make_unique<PalvaneAIAuthProvider>();
    // Makes the password write wait, which comes after the provider has taken in the account.
    store->holding = true;
    StartedTask<AuthResult> first(provider->authenticate(credentials(kEmail, kPassword, true)));
    // However the test ends, the held write lands before the task is waited for.
    const auto letGo = qScopeGuard([store] {
        store->holding = false;
        Q_EMIT store->mayLand();
    });
    QTRY_COMPARE(store->waiting, 1);
    // The account is already in memory while the password is still being saved. Without this, the
    // later checks for an absent record would prove little.
    QVERIFY(provider->customer());

    if (then == QLatin1String("provider gone")) {
        // The task outlives its provider here: it is still suspended in the store and has to end
        // with a result all the same.
        provider.reset();
    } else {
        // The address has no "@", so the attempt fails at the form check. The store is still held,
        // and a write or removal by this attempt would be left waiting too.
        const std::optional<AuthResult> newer
            = runTask(provider->authenticate(credentials(QStringLiteral("not-an-address"), kPassword)));
        QVERIFY(newer);
        QVERIFY(!newer->isSuccess);
        QVERIFY(!provider->isAuthenticated());
        // Checked before the first sign-in is released: the newer failure itself must clear the
        // older account.
        QVERIFY2(!provider->customer(), "the overtaken account's record is still in memory");
        QVERIFY2(!provider->grpId(), "the overtaken account's group id is still in memory");
        QVERIFY(!provider->accessToken());
    }
    // The flag falls before the signal, so a store call made as the sign-in resumes goes straight
    // through and is not held in turn.
    store->holding = false;
    Q_EMIT store->mayLand();
    const std::optional<AuthResult> result = first.finish();
    QVERIFY(result);
    // Holds for both rows, although the server had accepted the credentials.
    QVERIFY2(!result->isSuccess, "a sign-in that did not finish is told as a success");
    // Empty in the first row, where the provider was destroyed. In the other row the resumed
    // sign-in must not bring its account back.
    if (provider) {
        QVERIFY(!provider->isAuthenticated());
        QVERIFY(!provider->customer());
        QVERIFY(!provider->grpId());
    }
}

// Runs the slots on a QCoreApplication. The moc file included next is needed because classes with
// Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestPalvaneAIAuth)
#include "tst_palvaneai_auth.moc"
