#pragma once

#include "data/RecordQueryItems.h"
#include "desktop/assist/DesktopCounselAssistRepository.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace norvash {

class DesktopPageFrame;
class RepositorySet;

// How far away an appointment starts, as the brief shows it: "진행 중" once
// it is under a second away or past, then "곧 시작", "N분 뒤", "N시간 뒤" and
// "N일 뒤" by whole units, truncated.
QString counselBriefTimeLabel(const QDateTime &start, const QDateTime &now);

// What the shell hands the counselling brief page.
struct CounselBriefPageArgs {
    // The load the shell started; none once it gave none.
    std::shared_ptr<QCoro::Task<std::optional<CounselBriefBundle>>> brief;
    // The account's repositories, for the records the teacher opens.
    RepositorySet *repositories = nullptr;
    // The section the page goes back to.
    QString backLabel;
    std::function<void()> close;
    std::function<void(QString studentId)> onOpenStudent;
    // Hands the reservation to the text entry page and opens it.
    std::function<void(CounselBriefSchedule schedule)> onWriteRecord;
    // Stores the reservation's pre-memo; none clears it. Fails when nothing
    // was stored.
    std::function<QCoro::Task<>(std::optional<QString> text)> onSavePreMemo;
    // Shows a record's detail; completes when it closes.
    std::function<QCoro::Task<>(QWidget *context, RecordQueryItem item)> openRecordDetail;
    // The local time the start is measured from; the system clock without one.
    std::function<QDateTime()> now;
};

// "상담 준비": what to know before a counselling appointment. Waits for the
// one load it is given and never reloads; the pre-memo is the only thing it
// writes.
class CounselBriefPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounselBriefPage)

public:
    explicit CounselBriefPage(CounselBriefPageArgs args, QWidget *parent = nullptr);
    ~CounselBriefPage() override;

    DesktopPageFrame *frame() const { return m_frame; }
    bool isLoading() const { return m_loading; }

private:
    QCoro::Task<> _await(std::shared_ptr<QCoro::Task<std::optional<CounselBriefBundle>>> brief);
    void _showBody(QWidget *body);
    QWidget *_centredText(const QString &key, const QString &text);
    QWidget *_content(const CounselBriefBundle &bundle);
    QWidget *_appointmentCard(const CounselBriefSchedule &schedule);
    static QString _studentMeta(const CounselBriefSchedule &schedule);
    QWidget *_section(const QString &key, const QString &title, const QList<QWidget *> &rows);
    QWidget *_recordSection(const QString &key, const QString &title, const QList<CounselBriefRecordInput> &records,
                            int previewLines);
    QWidget *_promiseSection(const QList<CounselBriefRecordInput> &counsels);
    QWidget *_attendanceSection(const QList<CounselBriefAttendanceInput> &attendance);
    void _openRecord(const QString &recordId);
    QCoro::Task<> _openRecordTask(QString recordId);

    CounselBriefPageArgs m_args;
    DesktopPageFrame *m_frame = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_body;
    bool m_loading = true;
};

} // namespace norvash
