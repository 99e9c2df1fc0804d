/*
 * Reads, writes and removes secrets in the platform's credential store as coroutines, with a
 * stand-alone variant in memory. Each keychain operation sets up a job, lets awaitJob() run it
 * within the time-out, and has fromJob() turn the outcome into a SecureStoreResult. The job
 * belongs to the operation that made it and is released only after its result has been read.
 */
#include "core/platform/secure_store.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace {

SecureStoreResult fromJob(QKeychain::Job *job, bool timedOut)
{
    SecureStoreResult r;
    // Checked first, since error() says something about the outcome only once the job has
    // finished.
    if (timedOut) {
        r.status = SecureStoreResult::Status::Unavailable;
        r.error = QStringLiteral("Secure credential store did not answer");
        return r;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        r.status = SecureStoreResult::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        r.status = SecureStoreResult::Status::NotFound;
        break;
    // Without a usable Secret Service qtkeychain reports OtherError.
    case QKeychain::NoBackendAvailable:
    case QKeychain::OtherError:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        r.status = SecureStoreResult::Status::Unavailable;
        break;
    default:
        r.status = SecureStoreResult::Status::Failed;
        break;
    }
    if (!r.ok())
        r.error = job->errorString();
    return r;
}

// Runs a started job to its end, bounded by the time-out.
QCoro::Task<bool> awaitJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    // Connect before starting: a job may finish synchronously inside start().
    bool finished = false;
    const QMetaObject::Connection watch
        = QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    // If start() has already emitted the signal, waiting for another would just run into the
    // time-out.
    if (!finished) {
        // The optional is empty when the time ran out first. The watcher may have seen the same
        // signal, so either of them counts as finished.
        const auto result = co_await qCoro(job, &QKeychain::Job::finished, timeout);
        finished = finished || result.has_value();
    }
    // A job that answers after the time-out must not write into this ended frame.
    QObject::disconnect(watch);
    // The answer is inverted: true means the job timed out.
    co_return !finished;
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
{
}

QCoro::Task<SecureStoreResult> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    // The job must outlive its finished signal, because fromJob() and textData() read from it
    // afterwards.
    job->setAutoDelete(false);
    // With the fallback on, qtkeychain could keep the secret in plain settings when it finds no
    // credential store.
    job->setInsecureFallback(false);
    job->setKey(key);
    const bool timedOut = co_await awaitJob(job, m_timeout);
    SecureStoreResult r = fromJob(job, timedOut);
    if (r.ok())
        r.value = job->textData();
    // The coroutine may have been resumed from inside the job's own signal, so the job is deleted
    // later from the event loop.
    job->deleteLater();
    co_return r;
}

QCoro::Task<SecureStoreResult> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    const bool timedOut = co_await awaitJob(job, m_timeout);
    SecureStoreResult r = fromJob(job, timedOut);
    job->deleteLater();
    co_return r;
}

QCoro::Task<SecureStoreResult> KeychainSecureStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    const bool timedOut = co_await awaitJob(job, m_timeout);
    // Only NotFound becomes Ok below; a time-out or refused access stays Unavailable. The error
    // text of NotFound is kept, so callers must go by ok().
    SecureStoreResult r = fromJob(job, timedOut);
    // Deleting what is not there is no failure.
    if (r.status == SecureStoreResult::Status::NotFound)
        r.status = SecureStoreResult::Status::Ok;
    job->deleteLater();
    co_return r;
}

QCoro::Task<SecureStoreResult> MemorySecureStore::read(QString key)
{
    // The status starts as Ok, so finding the key only has to fill in value. Nothing is awaited,
    // so the task is complete when the caller receives it.
    SecureStoreResult r;
    if (unavailable) {
        r.status = SecureStoreResult::Status::Unavailable;
        r.error = QStringLiteral("The credential store is not available");
    } else if (!values.contains(key))
        r.status = SecureStoreResult::Status::NotFound;
    else
        r.value = values.value(key);
    co_return r;
}

QCoro::Task<SecureStoreResult> MemorySecureStore::write(QString key, QString value)
{
    SecureStoreResult r;
    if (unavailable) {
        r.status = SecureStoreResult::Status::Unavailable;
        r.error = QStringLiteral("The credential store is not available");
    } else
        values.insert(key, value);
    co_return r;
}

QCoro::Task<SecureStoreResult> MemorySecureStore::remove(QString key)
{
    // Removing an absent key leaves Ok, the same answer KeychainSecureStore::remove() gives.
    SecureStoreResult r;
    if (unavailable) {
        r.status = SecureStoreResult::Status::Unavailable;
        r.error = QStringLiteral("The credential store is not available");
    } else
        values.remove(key);
    co_return r;
}
