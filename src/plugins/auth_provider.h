#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

// Outcome of one sign-in attempt.
struct AuthResult {
    bool isSuccess = false;
    std::optional<QString> errorMessage; // absent on success

    static AuthResult success() { return { true, std::nullopt }; }
    static AuthResult failure(QString message) { return { false, std::move(message) }; }
};

// A plug-in's login. Observable: emits changed() after every change of its state.
class AuthProvider : public QObject
{
    Q_OBJECT
public:
    explicit AuthProvider(QObject *parent = nullptr);
    ~AuthProvider() override;

    virtual bool isAuthenticated() const = 0;
    virtual bool isLoading() const = 0;
    // The last failure: a code or a message; none after success.
    virtual std::optional<QString> errorCode() const = 0;
    // credentials: "field1" the e-mail, "field2" the password, "rememberMe".
    virtual QCoro::Task<AuthResult> authenticate(QMap<QString, QString> credentials) = 0;
    virtual QCoro::Task<> logout() = 0;
    // Reads what was saved for the login form.
    virtual QCoro::Task<> loadSavedCredentials() = 0;
    // Ends the provider's life: no changed() afterwards.
    virtual void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    bool m_disposed = false;
};
