// Local audio retention: finished recordings whose session was confirmed long
// enough ago lose their audio files on this computer; rows, sessions and
// records stay.
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "account/repositories/MirrorSqlValues.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"
#include "stt/SttWav.h"

namespace norvash {

namespace {

const QString kAudioRetentionKey = QStringLiteral("local_audio_retention_days");

// One finished recording with what decides its audio's age.
struct RetentionCandidate {
    QString id;
    QString filePath;
    // Tells a row whose session is not stored from one whose session is stored but unconfirmed;
    // the left join gives a null confirmation time for both.
    bool sessionStored = false;
    QVariant confirmedAt;
};

} // namespace

// An unset, unreadable or out-of-range value gives no limit, and cleanupConfiguredRetention then
// deletes nothing. A missing key becomes an empty string, which fails to parse as a number. The
// range check also makes the result fit an int.
QCoro::Task<std::optional<int>> RecordingPipelineCoordinator::_retentionDays()
{
    auto read = m_deps.database->readState(kAudioRetentionKey);
    const std::optional<QString> stored = co_await read;
    bool ok = false;
    const qint64 days = stored.value_or(QString()).toLongLong(&ok);
    // A limit beyond any calendar is no limit worth deleting for.
    if (!ok || days < 1 || days > 1'000'000)
        co_return std::nullopt;
    co_return int(days);
}

QCoro::Task<int> RecordingPipelineCoordinator::cleanupConfiguredRetention()
{
    // The lease stays in a local for the whole coroutine, so it covers the awaited deletion too.
    // _cleanupExpiredAudio takes none itself and relies on its callers for that.
    RecordingWriteLease lease = _acquireWriteLease();
    auto read = _retentionDays();
    const std::optional<int> days = co_await read;
    if (!days)
        co_return 0;
    auto clean = _cleanupExpiredAudio(*days);
    co_return co_await clean;
}

QCoro::Task<int> RecordingPipelineCoordinator::cleanupExpiredAudio(int days)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto clean = _cleanupExpiredAudio(days);
    co_return co_await clean;
}

QCoro::Task<int> RecordingPipelineCoordinator::_cleanupExpiredAudio(int days)
{
    _ensureReadable();
    // The product is computed in 64 bits: 30 days are 2,592,000 seconds, but from 24,856 days on
    // the number would overflow a 32-bit int.
    const QDateTime cutoff = m_clock.now().toUTC().addSecs(-qint64(days) * 86'400);
    // A soft-deleted session is still stored and decides by its confirmation.
    auto select = m_deps.database->selectMapped<RetentionCandidate>(
        QStringLiteral("SELECT r.id, r.file_path, s.id AS stored_session, s.confirmed_at "
                       "FROM recording_outbox_rows r LEFT JOIN sessions s ON s.id = r.session_id "
                       "WHERE r.state = 'done'"),
        {}, [](const SqlRow &row) {
            RetentionCandidate candidate;
            candidate.id = row.text(QStringLiteral("id"));
            candidate.filePath = row.text(QStringLiteral("file_path"));
            candidate.sessionStored = !row.value(QStringLiteral("stored_session")).isNull();
            candidate.confirmedAt = row.value(QStringLiteral("confirmed_at"));
            return candidate;
        });
    const QList<RetentionCandidate> candidates = co_await select;

    QStringList audio;
    QStringList wavs;
    for (const RetentionCandidate &candidate : candidates) {
        // A stored session decides by its confirmation time, and an unconfirmed one keeps its
        // audio. A finished row without a stored session has no date to check and goes straight to
        // the file lists.
        if (candidate.sessionStored) {
            if (candidate.confirmedAt.isNull())
                continue;
            std::optional<QDateTime> confirmedAt;
            // A value that cannot be converted affects its own recording only; the loop goes on
            // with the others.
            try {
                confirmedAt = _asDateTime(_fromSql(candidate.confirmedAt, WireKind::dateTime));
            } catch (const std::exception &) {
                confirmedAt.reset();
            }
            if (!confirmedAt || !confirmedAt->isValid()) {
                // What cannot be dated is kept.
                qCInfo(lcRecording).noquote() << "Kept the audio of recording" << candidate.id
                                              << "whose confirmation time cannot be read";
                continue;
            }
            // Audio confirmed exactly at the cutoff is already past the limit and is deleted.
            if (*confirmedAt > cutoff)
                continue;
        }
        if (candidate.filePath.isEmpty())
            continue;
        audio.append(candidate.filePath);
        wavs.append(sttWavPathFor(candidate.filePath));
    }
    if (audio.isEmpty())
        co_return 0;
    // Checked after the query and before the first file is touched, since the coordinator may have
    // changed while the query ran. With nothing to delete the check is not reached.
    _ensureWritable();
    auto removeAudio = deleteManagedAssetPaths(audio, m_deps.managedFolders);
    const int deleted = co_await removeAudio;
    // The speech sidecars go as well, but they are not counted: the result is the number of
    // deleted audio files.
    auto removeWavs = deleteManagedAssetPaths(wavs, m_deps.managedFolders);
    co_await removeWavs;
    if (deleted > 0)
        qCInfo(lcRecording) << "Deleted the audio of" << deleted << "recordings past the local retention of" << days
                            << "days";
    co_return deleted;
}

} // namespace norvash
