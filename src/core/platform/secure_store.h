#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

// Result of a secure-store operation. "Unavailable" means no credential store
// could be reached; callers must not fall back to storing secrets in the clear.
struct SecureStoreResult {
    enum class Status { Ok, NotFound, Unavailable, Failed };
    Status status = Status::Ok;
    QString value;
    QString error;
    bool ok() const { return status == Status::Ok; }
};

class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<SecureStoreResult> read(QString key) = 0;
    virtual QCoro::Task<SecureStoreResult> write(QString key, QString value) = 0;
    virtual QCoro::Task<SecureStoreResult> remove(QString key) = 0;
};

// The platform's credential store through qtkeychain (Secret Service, Windows
// Credential Manager). Never the plaintext fallback.
class KeychainSecureStore final : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("DovrelAI"),
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    QCoro::Task<SecureStoreResult> read(QString key) override;
    QCoro::Task<SecureStoreResult> write(QString key, QString value) override;
    QCoro::Task<SecureStoreResult> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

class MemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<SecureStoreResult> read(QString key) override;
    QCoro::Task<SecureStoreResult> write(QString key, QString value) override;
    QCoro::Task<SecureStoreResult> remove(QString key) override;

    QHash<QString, QString> values;
    bool unavailable = false;
};
