#pragma once

#include "api/RecordSettingsDto.h"
#include "api/RecordSlotDtos.h"
#include "desktop/recordslots/RecordSlotShared.h"
#include "shared/recordslots/RecordSlotDetailScreen.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class DismissalGuard;
struct StudentRecordSlotsArgs;

// The result of one load of the list.
struct DesktopSlotLoad {
    RecordSettingsDto settings;
    RecordSlotCatalogDto catalog;
    // The student's ready cards in the order received; empty while the
    // catalogue needs set-up.
    QList<RecordSlotCardDto> cards;
};

using RecordSlotDetailScreenFactory = std::function<QWidget *(RecordSlotDetailScreenArgs)>;

struct DesktopStudentRecordSlotsOptions {
    // The clock job polls wait on; null: the system clock.
    Clock *clock = nullptr;
    // The editor a card opens; null: the slot editor.
    RecordSlotDetailScreenFactory detailScreen;
};

// The 학생부 tab of one student: the slots of the national school record that
// the class's catalogue marks ready, grouped as "행특", "창체" and "교과", each
// a card with its draft's state. From here the teacher orders AI drafts
// (server jobs the list polls), confirms that a high-school subject without
// evidence has nothing to write, files untagged records under slots, edits
// the class's record settings and opens a slot in its editor.
//
// Nothing is kept locally: every value comes from the service and is fetched
// again after each change. Only the newest load is shown; while a reload runs
// the earlier result stays. The busy slots and each slot's last error live as
// long as the list; the students page makes a new list for another student or
// class. Every flow checks after each wait that the list still exists; late
// answers are dropped, and polls stop with it.
class DesktopStudentRecordSlots final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopStudentRecordSlots)
public:
    DesktopStudentRecordSlots(const StudentRecordSlotsArgs &args, DesktopStudentRecordSlotsOptions options = {},
                              QWidget *parent = nullptr);
    ~DesktopStudentRecordSlots() override;

    // The students page's hook: makes a list per student and class.
    static std::function<QWidget *(StudentRecordSlotsArgs)> panel(DesktopStudentRecordSlotsOptions options = {});

    // --- what it shows (for tests) ------------------------------------------------
    bool isBusy(const QString &slotKey) const { return m_busy.contains(slotKey); }
    std::optional<QString> message(const QString &slotKey) const;
    // The shown load; null before the first one finished or after a failure.
    std::shared_ptr<const DesktopSlotLoad> shownLoad() const { return m_loads.result(); }
    bool isLoading() const { return m_loads.isLoading(); }

    // --- the list's own steps -------------------------------------------------------
    QCoro::Task<DesktopSlotLoad> _load();
    void _reload();
    QCoro::Task<> _generate(RecordSlotCardDto card, RecordSlotCatalogDto catalog);
    QCoro::Task<> _open(RecordSlotCardDto card, std::shared_ptr<const DesktopSlotLoad> load);
    QCoro::Task<> _confirmEmpty(RecordSlotCardDto card);
    QCoro::Task<> _untagged(RecordSlotCatalogDto catalog);
    QCoro::Task<> _settings(std::shared_ptr<const DesktopSlotLoad> load);

private:
    enum class View { none, loading, failed, setup, list };

    void _rebuild();
    void _rebuildNow();
    void _setView(View view, QWidget *widget);
    QWidget *_setupView();
    QWidget *_listView();
    void _fillList();
    void _setBusy(const QString &slotKey, bool busy);
    Clock &_clock() const;

    QPointer<ApiClient> m_client;
    QString m_studentId;
    QString m_classId;
    std::function<void(QString)> m_openRecordId;
    std::chrono::milliseconds m_pollInterval;
    DesktopStudentRecordSlotsOptions m_options;

    RecordSlotLatestLoad<DesktopSlotLoad> m_loads;
    bool m_rebuildPending = false;
    QSet<QString> m_busy;
    QHash<QString, QString> m_messages;

    QVBoxLayout *m_layout = nullptr;
    View m_view = View::none;
    QWidget *m_viewWidget = nullptr;
    // The load the set-up form was made for: the form keeps its edits until
    // another load arrives.
    std::shared_ptr<const DesktopSlotLoad> m_setupLoad;
    // Parts of the list view, refilled in place so that the scroll position
    // survives reloads.
    QVBoxLayout *m_topLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
};

} // namespace norvash
