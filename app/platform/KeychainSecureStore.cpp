/*
 * Runs each secret store operation as one QtKeychain job: build it with the shared settings, start
 * it, suspend until it has finished, then turn its error into a result or a SecureStoreException.
 * The coroutine that made the job owns it throughout, and no state is kept between calls but the
 * service name.
 */
#include "platform/KeychainSecureStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace norvash {

namespace {

template<typename JobType>
std::unique_ptr<JobType> makeJob(const QString &service, const QString &key)
{
    auto job = std::make_unique<JobType>(service);
    // QtKeychain jobs delete themselves after finishing by default; here the unique_ptr owns the
    // job, and its error and text are still read after the wait.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Only borrows the job: the caller must keep it alive until the await returns, and must check its
// error, since a failed job finishes normally here.
QCoro::Task<> runJob(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await runJob(job.get());
    // A missing entry is an ordinary answer, kept apart from a store that cannot be read.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(QStringLiteral("Secure storage read failed: %1").arg(job->errorString()));
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(QStringLiteral("Secure storage write failed: %1").arg(job->errorString()));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await runJob(job.get());
    // Removing a key that is not there counts as success, so a removal can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreException(QStringLiteral("Secure storage delete failed: %1").arg(job->errorString()));
}

} // namespace norvash
