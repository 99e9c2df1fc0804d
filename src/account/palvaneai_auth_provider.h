#pragma once

#include "plugins/auth_provider.h"
#include "core/json.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <optional>

// Signs the user in to the account API with e-mail and password and holds
// the login: the access token (memory only), the customer record as the
// server gave it and the customer's group id. Other parts of the program read
// these directly; the account tool-server client reads the group id.
//
// The e-mail is kept in the preferences; the password only when the user
// asked to be remembered, and only in the platform's credential store. A
// logout forgets the stored password. When the store does not let it go, a
// mark in the preferences has the next start remove it before anything is
// read, and until it is gone it is never offered.
//
// Leaving the signed-in state ends the account's generation first
// (AccountGeneration), so that nothing the account started outlives it.
class PalvaneAIAuthProvider final : public AuthProvider
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSignInTimeout { 30000 };
    static constexpr const char *kSavedEmailKey = "palvaneai_saved_email";
    static constexpr const char *kSavedPasswordKey = "palvaneai_saved_password";
    static constexpr const char *kGrpIdKey = "palvaneai_grp_id";
    // Set while a password that should be gone may still be in the store.
    static constexpr const char *kForgetPasswordKey = "palvaneai_forget_saved_password";

    // Starts reading the saved e-mail (and the password, when an e-mail was
    // saved) without waiting.
    explicit PalvaneAIAuthProvider(QObject *parent = nullptr);
    ~PalvaneAIAuthProvider() override;

    bool isAuthenticated() const override { return m_isAuthenticated; }
    bool isLoading() const override { return m_isLoading; }
    std::optional<QString> errorCode() const override { return m_errorCode; }

    // credentials: "field1" the e-mail, "field2" the password, "rememberMe"
    // "true" to keep the password for the next start. Never throws: failures
    // end up in errorCode().
    QCoro::Task<AuthResult> authenticate(QMap<QString, QString> credentials) override;
    QCoro::Task<> logout() override;
    QCoro::Task<> loadSavedCredentials() override;

    std::optional<QString> savedEmail() const { return m_savedEmail; }
    std::optional<QString> savedPassword() const { return m_savedPassword; }
    // The stored password could not be removed (at a logout, or again at the
    // start that was to remove it): the login card says so.
    bool passwordLeftInStore() const { return m_passwordLeftInStore; }
    std::optional<qint64> grpId() const { return m_grpId; }
    std::optional<QString> accessToken() const { return m_accessToken; }
    // The customer record exactly as the sign-in reply gave it.
    std::optional<Json> customer() const { return m_customer; }
    // "cus_id" of the customer record, an integer or a text holding one.
    std::optional<qint64> customerId() const;

    // Sets "cus_ai_token_price" of the customer record (creating an empty
    // record when there is none). Notifies nobody.
    void updateUserDataField(const QString &value);

    // The e-mail check shared with the login card.
    static bool isValidEmail(const QString &email);

    // The whole sign-in request and reply must finish within this time.
    void setSignInTimeout(std::chrono::milliseconds timeout) { m_signInTimeout = timeout; }

private:
    // One sign-in: its attempt, and once signed in, its account generation.
    // A sign-out or a newer sign-in makes it no longer current, and it stops
    // at its next step without writing anything more.
    struct SignIn {
        quint64 attempt = 0;
        quint64 generation = 0;
    };
    bool isCurrent(const SignIn &signIn) const;

    QCoro::Task<> _loadSavedCredentials();
    // Ends an attempt with a code or message; the three codes also drop the token.
    AuthResult finishWithError(const QString &code);
    QCoro::Task<> saveEmail(QString email);
    QCoro::Task<> savePassword(QString password, SignIn signIn);
    QCoro::Task<> forgetPassword();
    // The password's removal that an earlier logout could not finish; true
    // when the store holds nothing that may be offered.
    QCoro::Task<bool> finishForgettingPassword();
    // Reads the stored email and group, and removes a password a logout
    // could not remove: true when it did so (nothing more is to be read) or
    // when this provider went away meanwhile.
    QCoro::Task<bool> beginLoadingSaved();
    void setPasswordLeftInStore(bool left);
    // Signed in no more: the account's generation ends before its state goes.
    void leaveSignedIn();
    void saveGrpId(qint64 id);
    void clearGrpId();
    void notify();

    std::optional<QString> m_savedEmail;
    std::optional<QString> m_savedPassword;
    std::optional<qint64> m_grpId;
    bool m_isLoading = false;
    bool m_isAuthenticated = false;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_errorCode;
    std::optional<Json> m_customer;
    bool m_passwordLeftInStore = false;
    quint64 m_signInAttempt = 0;
    quint64 m_passwordWritesAsked = 0;
    int m_passwordWritesUnderWay = 0;
    std::chrono::milliseconds m_signInTimeout = kSignInTimeout;
};
