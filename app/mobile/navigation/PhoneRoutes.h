#pragma once

#include "domain/EntityEnums.h"
#include "mobile/state/MobileStore.h"
#include "shared/models/Student.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace norvash::mobile {

// What each phone screen is opened with.
struct CounselRecordDetailArgs {
    CounselRecordPtr record;
    // The record's row in the records table, when it has one.
    std::optional<QString> coreRecordId;
};

struct DraftReviewArgs {
    CounselRecordPtr record;
    // Opened on a draft just made, not from a record's detail.
    bool isNewDraft = false;
};

struct RecordingStudentArgs {
    QString recordingId;
    // Whole seconds; 0 when the recording carries no length.
    int durationSeconds = 0;
    // The reservation the recording was made for, if any.
    SchedulePtr schedule;
    // The reservation id the recording carries.
    std::optional<QString> scheduleId;
    // The student already written on the recording.
    std::optional<QString> studentId;
    // The reservation's pre-counselling memo.
    std::optional<QString> memo;
};

struct TextEntryArgs {
    std::optional<QString> studentId;
    QDateTime occurredAt;
    std::optional<QString> scheduleId;
    std::optional<QString> sessionId;
    bool studentFixed = false;
    std::function<QCoro::Task<>(CounselRecordPtr)> onSaved;
};

struct MemoEditorArgs {
    std::optional<Student> initialStudent;
    // None: a new memo.
    std::optional<QString> recordId;
    std::optional<QString> initialText;
    QStringList linkedStudentIds;
    RecordCaptureSource captureSource = RecordCaptureSource::typed;
    bool writeAsNew = false;
};

// One factory per phone screen, so that screens open each other without
// knowing each other's classes. Each factory returns a new screen for
// PhoneNavigator::push.
class PhoneRoutes {
public:
    template<typename Args>
    using Factory = std::function<QWidget *(const Args &)>;

    Factory<CounselRecordDetailArgs> counselRecordDetail;
    // By record id.
    Factory<QString> coreRecordDetail;
    Factory<DraftReviewArgs> draftReview;
    // By recording outbox row id.
    Factory<QString> processing;
    Factory<RecordingStudentArgs> recordingStudent;
    Factory<TextEntryArgs> textEntry;
    Factory<MemoEditorArgs> memoEditor;

    // Every factory set to its screen; the screens that are not built yet
    // stand in with one that shows only their header.
    static PhoneRoutes standIns();
};

// A screen with only its header, whose back button asks the navigator.
QWidget *phoneStandInScreen(const QString &title);

} // namespace norvash::mobile
