#pragma once

#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "shared/models/Student.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace norvash {
class DsTextField;
class RecordingPipelineCoordinator;
} // namespace norvash

namespace norvash::mobile {

// The step after a phone recording that no counselling session holds yet:
// the teacher picks the student it is about (or adds one by name) and starts
// the AI processing, which attaches the recording to a new session and hands
// over to the processing screen; or keeps the recording on the device
// without a student and goes back home.
//
// One action runs at a time (`_busy`); every step that awaited something
// checks that the screen is still shown before it touches anything.
class StudentFormatScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentFormatScreen)

public:
    static inline const QString title = QStringLiteral("상담 정보를 입력해주세요");
    static inline const QString noStudentMessage =
        QStringLiteral("학생 정보를 확인하지 못했어요. 동기화 후 다시 시도해 주세요.");
    static inline const QString attachFailedMessage =
        QStringLiteral("녹음은 기기에 보관했어요. 연결을 확인한 뒤 다시 시도해 주세요.");
    static inline const QString addFailedMessage = QStringLiteral("학생을 추가하지 못했어요. 잠시 후 다시 시도해 주세요.");
    static inline const QString noStorageMessage = QStringLiteral("녹음 저장소를 확인하지 못했어요. 다시 시도해 주세요.");
    static inline const QString keepFailedMessage = QStringLiteral("녹음을 기기에 보관하지 못했어요. 다시 시도해 주세요.");
    static inline const QString keptMessage =
        QStringLiteral("녹음을 기기에 보관했어요. 홈에서 학생을 고르면 AI 정리를 시작해요.");
    static inline const QString laterNotice =
        QStringLiteral("학생을 나중에 고르면 기기에 보관돼요. 학생을 고른 뒤 AI 정리를 시작할 수 있어요.");
    static inline const QString serverSpeechNotice = QStringLiteral("녹음은 노르바시 서버로 보내 CLOVA Speech로 받아써요.");
    static inline const QString deviceSpeechNotice =
        QStringLiteral("글로 바꾸기는 이 휴대폰 안에서 해요. 서버에 올릴 때 녹음 길이만큼 음성 AI 정리 시간을 써요.");

    explicit StudentFormatScreen(RecordingStudentArgs args, QWidget *parent = nullptr);
    ~StudentFormatScreen() override;

    // --- pure rules -------------------------------------------------------------------------
    // "녹음 2분 5초 · 기기에 저장됨".
    static QString _recordedLabel(int durationSeconds);
    // The students with a counselling reservation on `day`.
    static QSet<QString> _reservedOn(const QList<SchedulePtr> &schedules, QDate day);
    // The chips for `query` (trimmed here): with a query, every student whose
    // name holds it and the selected one, in roster order; without, the
    // current year's students and the selected one (all of them when that is
    // nobody), those reserved today first, then by class label and number.
    static QList<Student> _studentList(const QList<Student> &students, const QSet<QString> &currentYearIds,
                                       const QSet<QString> &reservedToday, const QString &query,
                                       const std::optional<QString> &selectedId);
    // Whether the quick-add row is offered: a query that is not the name of
    // a current-year student (both trimmed).
    static bool _quickAddOffered(const QList<Student> &students, const QSet<QString> &currentYearIds,
                                 const QString &query);

    // --- state, for tests -------------------------------------------------------------------
    const RecordingStudentArgs &args() const { return m_args; }
    const std::optional<QString> &selectedStudentId() const { return _selectedStudentId; }
    const QString &query() const { return _query; }
    bool busy() const { return _busy; }
    QString mainButtonLabel() const;
    // The reservation memo the screen shows and passes on, if any.
    std::optional<QString> reservationMemo() const;
    DsTextField *searchField() const { return m_search; }

    // --- the teacher's actions; each returns when done and never throws ---------------------
    QCoro::Task<> _start();
    QCoro::Task<> _quickAdd(QString name);
    QCoro::Task<> _saveLocal();
    void _select(const QString &studentId);
    // Ends a running action with an error snack, "다시 시도" running `onRetry` when given.
    void _error(const QString &message, std::function<void()> onRetry = {});

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _open();
    void _refresh();
    void _rebuild();
    QWidget *_buildList();
    QWidget *_buildBanners();
    QWidget *_buildFoot();
    void _onMainButton();
    // A firm tap, then the screen is busy.
    void _beginWithTap();
    bool _isShown() const;
    RecordingPipelineCoordinator *_pipeline() const;

    RecordingStudentArgs m_args;
    bool m_opened = false;

    std::optional<QString> _selectedStudentId;
    QString _query;
    bool _busy = false;

    DsTextField *m_search = nullptr;
    QVBoxLayout *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_banners = nullptr;
    QWidget *m_foot = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
