#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "account/session/AccountScope.h"
#include "data/RecordQueryItems.h"
#include "shared/session/SharedSession.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace norvash {

class CatalogConfig;
class SessionCoordinator;

namespace m4extras {

// One load: the record's counselling session, its originals and the
// session's latest recording outbox row.
struct _ExtrasData {
    std::optional<LocalMirrorRow> session;
    QList<LocalMirrorRow> attachments;
    std::optional<QString> lastError;
    std::optional<QString> outboxId;
    std::optional<QString> outboxState;
};

// By "ord" ascending (absent counts as 0); equal ones keep their order.
QList<LocalMirrorRow> _sortedAttachments(QList<LocalMirrorRow> attachments);

// The body without its trailing white space, two line ends and the trimmed
// transcript, the whole trimmed once more.
QString _appendedBody(const std::optional<QString> &body, const QString &transcript);

// Whether the system may open a downloaded original: only when the
// catalogue's import types list its extension (of the original name and of
// the cached copy) for its content type. Without a catalogue nothing is.
bool _mayOpenWithSystem(const std::optional<CatalogConfig> &catalog, const QString &contentType,
                        const std::optional<QString> &originalName, const QString &cachedPath);

// The text payload value, or none.
std::optional<QString> _text(const LocalMirrorRow &row, const QString &key);

} // namespace m4extras

// The lower part of a record's detail: the state of a recording still being
// transcribed, the separately kept transcript when it differs from the body,
// and the imported originals with thumbnails. Reads everything through the
// account scope that SharedSession gives and keeps no data of its own; calls
// `changed` after it changed the record, so that the embedding view reloads.
class M4RecordExtras final : public QWidget {
    Q_OBJECT
public:
    M4RecordExtras(RecordQueryItem item, std::function<void()> changed, QWidget *parent = nullptr);
    ~M4RecordExtras() override;

    // The embedding view built again: a new id, body or session status
    // reloads; anything else keeps the loaded data.
    void setItem(RecordQueryItem item);

    const std::optional<m4extras::_ExtrasData> &data() const { return m_data; }
    quint64 loadGeneration() const { return m_generation; }
    bool isLoading() const { return m_loading; }
    bool isOpeningAttachment() const { return m_opening; }
    bool showsRawText() const { return m_showRaw; }

    // Opens an original as a tap does (single flight per component).
    void _openAttachment(const LocalMirrorRow &attachment);

protected:
    bool event(QEvent *event) override;

private:
    void _findSession();
    void _onSessionChanged();
    void _refresh();
    static QCoro::Task<m4extras::_ExtrasData> _load(std::shared_ptr<AccountScopeResources> resources,
                                                    RecordQueryItem item);
    static QCoro::Task<> _refreshTask(QPointer<M4RecordExtras> self, quint64 generation,
                                      std::shared_ptr<AccountScopeResources> resources, RecordQueryItem item);
    void _rebuild();
    QWidget *_phoneRelayBox(const m4extras::_ExtrasData &data);
    QWidget *_voiceStatus(const m4extras::_ExtrasData &data);
    QWidget *_transcriptSection(const m4extras::_ExtrasData &data);
    QWidget *_originals(const m4extras::_ExtrasData &data);

    void _cancelPhoneRelay(const QString &outboxRowId);
    void _retryAudio();
    void _appendTranscript(const QString &transcript);
    static QCoro::Task<> _cancelTask(QPointer<M4RecordExtras> self, QString outboxRowId);
    static QCoro::Task<> _retryTask(QPointer<M4RecordExtras> self);
    static QCoro::Task<> _appendTask(QPointer<M4RecordExtras> self, QString transcript);
    static QCoro::Task<> _openTask(QPointer<M4RecordExtras> self, LocalMirrorRow attachment);
    static QCoro::Task<> _openAttachmentOnce(QPointer<M4RecordExtras> self, LocalMirrorRow attachment);
    void _showImagePage(const QImage &image);

    void _loadThumbnail(const LocalMirrorRow &attachment);
    static QCoro::Task<> _thumbnailTask(QPointer<M4RecordExtras> self, std::shared_ptr<AccountScopeResources> resources,
                                        LocalMirrorRow attachment);

    // The open scope's parts, or null.
    std::shared_ptr<AccountScopeResources> _resources() const;

    RecordQueryItem m_item;
    std::function<void()> m_changed;
    SharedSessionFollower m_session;
    // The scope the last load used; a new scope (not a new address) reloads.
    std::weak_ptr<const AccountScopeToken> m_scopeToken;
    bool m_hasScope = false;
    std::optional<m4extras::_ExtrasData> m_data;
    quint64 m_generation = 0;
    bool m_loading = false;
    bool m_opening = false;
    bool m_showRaw = false;
    bool m_transcriptExpanded = false;
    // Thumbnails by attachment id: the cropped image once loaded; ids being
    // loaded or failed have none.
    QHash<QString, QImage> m_thumbnails;
    QSet<QString> m_thumbnailsAsked;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace norvash
