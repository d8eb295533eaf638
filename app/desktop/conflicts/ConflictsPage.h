#pragma once

#include "account/repositories/MirrorValue.h"
#include "api/ConflictDtos.h"
#include "desktop/settings/SettingsSubPageFrame.h"
#include "ui/MutationController.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class ApiClient;
class ConflictStore;
class DesktopPageFrame;
class SessionCoordinator;

// "동기화 확인": the rows that were changed on two devices, page by page from
// the service. For each the teacher keeps the current content or writes the
// content that lost back as a new local change; either answer acknowledges
// the conflict, clears the row's local mark and refreshes the conflict count.
// Pushed over the settings section; "설정" leaves it (`popRequested`).
class ConflictsPage final : public QWidget {
    Q_OBJECT
public:
    // `conflicts` and `coordinator` may be null: without a coordinator no
    // content can be written back.
    ConflictsPage(ApiClient &client, ConflictStore *conflicts, SessionCoordinator *coordinator,
                  QWidget *parent = nullptr);

    const QList<ConflictSummary> &items() const { return m_items; }
    qint64 lastPage() const { return m_page; }
    bool isLoading() const { return m_loading; }
    bool hasMore() const { return m_hasMore; }
    bool hasFailed() const { return m_failed; }
    bool isActionBusy() const { return m_action.isBusy(); }
    DesktopPageFrame *frame() const { return m_frame.frame(); }

    // Loads the next page (`_next`); nothing while one loads or after the
    // service returned an empty page.
    QCoro::Task<> next();
    // Shows one conflict and acts on the teacher's answer (`_detail`).
    QCoro::Task<> detail(ConflictSummary item);

Q_SIGNALS:
    void popRequested();

private:
    void _rebuild();
    QWidget *_body();
    QWidget *_list();

    ApiClient &m_client;
    QPointer<ConflictStore> m_conflicts;
    QPointer<SessionCoordinator> m_coordinator;
    QList<ConflictSummary> m_items;
    qint64 m_page = 0;
    bool m_loading = false;
    bool m_hasMore = true;
    bool m_failed = false;
    MutationController m_action;
    SettingsSubPageFrame m_frame;
};

// The content of a conflict's losing version: the known fields in the
// payload's own order, each as its label and its value.
class _ConflictPreviousContent final : public QWidget {
    Q_OBJECT
public:
    explicit _ConflictPreviousContent(const ConflictDetail &detail, QWidget *parent = nullptr);

    // The shown (label, value) pairs, in order.
    static QList<std::pair<QString, QString>> _entries(const Json &losingPayload);
    // How one value is shown: a list's items joined by ", ", a date or
    // date-time text as local "yyyy.M.d HH:mm", else the value's text.
    static QString _displayValue(const Json &value);
    // A whole ISO 8601 date or date-time text as a time; none otherwise. A
    // date alone is local midnight, a time without a zone local time.
    static std::optional<QDateTime> _readIsoDateTime(const QString &text);
};

// The losing payload as the columns of the detail's table: keys that name no
// column are left out and the row is the detail's entity. ArgumentException
// for a table the program does not mirror.
MirrorPayload _conflictRestorePayload(const ConflictDetail &detail);

} // namespace norvash
