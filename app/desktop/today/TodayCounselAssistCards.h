#pragma once

#include "desktop/assist/DesktopCounselAssistRepository.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace norvash {

// What the cards do; they never touch storage themselves.
struct TodayCounselAssistActions {
    std::function<void(QString recordId)> onOpenRecord;
    std::function<void(UnrecordedScheduleInput schedule)> onWriteRecord;
    // Take a reservation off the list and bring it back; each completes once
    // stored and fails when it could not be.
    std::function<QCoro::Task<>(QString scheduleId)> onSkip;
    std::function<QCoro::Task<>(QString scheduleId)> onUndoSkip;
};

// The today page's "확인할 AI 정리" (AI results waiting for review) and
// "기록이 없는 상담" (past counselling reservations without a record, with
// their writing, skipping and restoring). Keeps working copies of the two
// reservation lists, so a skip or its undo shows at once; new data replaces
// them, the expansions and the busy reservations stay.
class TodayCounselAssistCards final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayCounselAssistCards)

public:
    static constexpr int collapsedCount = 5;
    // Narrower rows put their buttons on a second line.
    static constexpr int oneLineRowWidth = 440;

    TodayCounselAssistCards(std::shared_ptr<const TodayCounselAssistData> data, TodayCounselAssistActions actions,
                            QWidget *parent = nullptr);
    ~TodayCounselAssistCards() override;

    // Another data object replaces the working lists; the same one changes nothing.
    void setData(std::shared_ptr<const TodayCounselAssistData> data);

    const QList<UnrecordedScheduleInput> &unrecorded() const { return m_unrecorded; }
    const QList<UnrecordedScheduleInput> &skipped() const { return m_skipped; }
    bool isBusy(const QString &scheduleId) const { return m_busy.contains(scheduleId); }

private:
    void _rebuild();
    QWidget *_sectionTitle(const QString &text);
    QWidget *_reviewCard();
    QWidget *_unrecordedCard();
    QWidget *_moreButton(const QString &key, qsizetype total, bool expanded, std::function<void()> toggle);
    QWidget *_reservationRow(const UnrecordedScheduleInput &schedule, bool skippedRow, bool divider);
    QCoro::Task<> _skip(UnrecordedScheduleInput schedule);
    QCoro::Task<> _undo(UnrecordedScheduleInput schedule);
    QCoro::Task<> _restoreSkipped(UnrecordedScheduleInput schedule);
    void _message(const QString &text, std::function<void()> undo = {});

    std::shared_ptr<const TodayCounselAssistData> m_data;
    TodayCounselAssistActions m_actions;
    QList<UnrecordedScheduleInput> m_unrecorded;
    QList<UnrecordedScheduleInput> m_skipped;
    bool m_reviewsExpanded = false;
    bool m_unrecordedExpanded = false;
    bool m_skippedShown = false;
    QSet<QString> m_busy;
    QWidget *m_content = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvash
