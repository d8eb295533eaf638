#pragma once

#include "account/repositories/M4Repository.h"
#include "api/JobDto.h"
#include "data/AssetOutboxRows.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace norvash {

class Clock;
class SyncEngine;

// A photo of an import decoded no wider than `width` pixels (the reader
// scales while decoding, so a huge picture never lands in memory at full
// size); a null image when the file is missing or cannot be read.
QImage m4DecodeImportPhoto(const QString &path, int width);

// One pending import of one record: its files, the state of the service's
// extraction and what the teacher can do next (review, retry, go on waiting,
// delete). The full form sits on the saved page and in the record detail;
// the compact one-row form (`pending-import-<record id>`) in the list of
// pending imports. It has no timer: its waiting is the import repository's
// shared poll, continued when the application becomes active again. Every
// asynchronous step checks that the card is still there.
class M4PendingImportCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(M4PendingImportCard)

public:
    enum class DisplayState { hidden, waiting, offline, ready, failed, timedOut };

    M4PendingImportCard(QString recordId, std::function<void()> onChanged, bool compact = false,
                        QWidget *parent = nullptr);
    ~M4PendingImportCard() override;

    const QString &recordId() const { return m_recordId; }
    bool isCompact() const { return m_compact; }
    bool isLoading() const { return m_loading; }
    bool isRestarting() const { return m_restarting; }
    const std::optional<M4ImportHandle> &handle() const { return m_handle; }
    const QList<AssetOutboxRow> &assets() const { return m_assets; }
    const std::optional<QDateTime> &occurredAt() const { return m_occurredAt; }
    DisplayState displayState() const;
    // What the card shows: the badge (full) or the title (compact), and the
    // message (full) or the status line (compact).
    QString headline() const;
    QString message() const;

    // The compact label: "사진 3장", "PDF 파일", "한글 파일", "파일", "파일 2개"
    // or "가져온 자료".
    static QString _label(const QList<AssetOutboxRow> &assets);
    // The compact title: the label, "M.d" for another day than `today`, and
    // "a h:mm", joined with " · ".
    static QString _title(const QList<AssetOutboxRow> &assets, const std::optional<QDateTime> &occurredAt,
                          const QDate &today);

    // The document review for an extraction read as a document, or for one
    // of no known purpose whose import asked for a document; else the chat
    // review.
    static bool _opensDocumentReview(const QString &extractionPurpose, const std::optional<QString> &handlePurpose);
    // The texts of the result's "warnings" (other entries skipped).
    static QStringList _warnings(const Json &result);

    // Reads the import and its files, then says so (also when the read
    // failed or found no account).
    QCoro::Task<> _load();
    QCoro::Task<> _recheck();
    void _continue();
    QCoro::Task<> _retry();
    QCoro::Task<> _cancel();
    QCoro::Task<> _open();

Q_SIGNALS:
    void loadEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Outcome {
        bool done = false;
        std::optional<ImportExtractionDto> extraction;
        std::exception_ptr error;
    };

    void _start();
    QCoro::Task<> _read();
    void _takeRepository();
    void _startWait();
    void _rebuild();
    void _buildFull();
    void _buildCompact();
    QWidget *_photoStrip(const QList<AssetOutboxRow> &photos);
    void _openViewer(const QString &path);
    QImage _decoded(const QString &path, int width);
    bool _isTimeout() const;
    Clock &_clock() const;

    QString m_recordId;
    std::function<void()> m_onChanged;
    bool m_compact = false;

    std::shared_ptr<M4Repository> m_repository;
    QPointer<SyncEngine> m_syncEngine;
    Clock *m_clockSource = nullptr;
    std::optional<M4ImportHandle> m_handle;
    // The latest extraction wait: its serial, and its outcome once it ended.
    quint64 m_waitSerial = 0;
    bool m_waiting = false;
    Outcome m_outcome;
    bool m_loading = true;
    bool m_restarting = false;
    bool m_loadStarted = false;
    QList<AssetOutboxRow> m_assets;
    std::optional<QDateTime> m_occurredAt;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    DisplayState m_shownState = DisplayState::hidden;
    // Pictures as decoded for the card, by path and width.
    QHash<QString, QImage> m_decoded;
};

} // namespace norvash
