#pragma once

#include "api/CatalogConfig.h"
#include "api/GuidanceDto.h"
#include "shared/guidance/HandoffEditor.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class M2Repository;

// What the guidance section is made from.
struct MethodologyGuidanceSectionArgs {
    ApiClient *api = nullptr;
    // Gives the catalogue with the close reasons.
    M2Repository *m2 = nullptr;
    // None shows the open items of every student, each card naming its student.
    std::optional<QString> studentId;
    QString studentName;
    // Names a card's student; absent, or none for an id: `studentName`.
    std::function<std::optional<QString>(const QString &studentId)> studentNameFor;
    // Opens the record that holds an evidence item.
    std::function<void(QString evidenceId)> onOpenEvidence;
    bool showTitle = false;
    // With no open item, "지금 확인할 안내가 없어요." instead of nothing.
    bool showEmpty = false;
    // Tells the current year of the period labels; null: the system clock.
    Clock *clock = nullptr;
    // Kept as long as the section lives (what owns `m2`).
    std::shared_ptr<void> keepAlive;
};

// What the close dialog answers.
struct _CloseGuidanceChoice {
    // Sent only for a reason that requires it, trimmed.
    std::optional<QString> detail;
    QString reason;
};

// "안내 닫기": one radio choice per close reason, "직접 입력" for a reason
// that requires a detail, "취소" and "닫기" (enabled once a reason is chosen
// and, where required, a non-blank detail typed).
class _CloseGuidanceDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_CloseGuidanceDialog)
public:
    _CloseGuidanceDialog(QList<GuidanceCloseReason> reasons, std::function<void()> onChanged,
                         QWidget *parent = nullptr);

    // The answer "닫기" gives; none until it may be pressed.
    std::optional<_CloseGuidanceChoice> choice() const;

    // The mobile-sized dialog; none for "취소" or a tap beside it.
    static QCoro::Task<std::optional<_CloseGuidanceChoice>> show(QWidget *context, QList<GuidanceCloseReason> reasons);

private:
    void _choose(int index);

    QList<GuidanceCloseReason> m_reasons;
    std::optional<int> m_chosen;
    QWidget *m_detail = nullptr;
    std::function<void()> m_onChanged;
};

// "확인 안내": the open abuse-risk and concern items the service raised for a
// student (or for everyone), each with the records behind it, its close
// button and, for a concern that allows one, its hand-off summary. Nothing is
// kept on this computer. Load replies count only while the section lives and
// its generation and student are those the load began with.
class MethodologyGuidanceSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MethodologyGuidanceSection)
public:
    explicit MethodologyGuidanceSection(MethodologyGuidanceSectionArgs args, QWidget *parent = nullptr);
    ~MethodologyGuidanceSection() override;

    // Another student starts over: items, catalogue, busy flag and the held
    // summaries are dropped, then loaded again. The same student changes nothing.
    void setStudent(std::optional<QString> studentId, QString studentName);

    // --- what it shows (for tests) -----------------------------------------------------
    const std::optional<QList<GuidanceDto>> &items() const { return m_items; }
    bool busy() const { return m_busy; }
    bool loadFailed() const { return m_loadFailed; }
    int generation() const { return m_generation; }
    const QHash<QString, GuidanceHandoffDto> &handoffs() const { return m_handoffs; }

    // --- its steps ------------------------------------------------------------------------
    QCoro::Task<> _load();
    QCoro::Task<> _close(GuidanceDto item);
    QCoro::Task<> _openHandoff(GuidanceDto item);
    QCoro::Task<> _export(GuidanceDto item);
    QString _studentName(const QString &studentId) const;

private:
    QCoro::Task<> _run(std::function<QCoro::Task<>()> action);
    void _snack(const QString &message);
    void _rebuild();
    QWidget *_heading() const;
    // The card of an item; its record chips go into `evidence`'s host once
    // the card is in place.
    QWidget *_guidanceCard(const GuidanceDto &item, QList<std::pair<QWidget *, QStringList>> &evidence);
    void _evidenceChips(QWidget *host, const QStringList &evidenceIds);
    void _abuseContent(QVBoxLayout *column, const GuidanceDto &item) const;
    void _concernContent(QVBoxLayout *column, const GuidanceDto &item) const;

    MethodologyGuidanceSectionArgs m_args;
    std::optional<QList<GuidanceDto>> m_items;
    std::optional<CatalogConfig> m_config;
    bool m_busy = false;
    bool m_loadFailed = false;
    int m_generation = 0;
    QHash<QString, GuidanceHandoffDto> m_handoffs;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
};

} // namespace norvash
