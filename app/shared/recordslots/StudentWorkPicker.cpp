/*
 * Lets the user set or clear the work type of a document record, and stays hidden for any other
 * kind. _load fetches the record detail and _show rebuilds the field from it. _save writes the
 * choice and, on success, loads again, so the type shown comes from the service and not from the
 * click. m_detail and m_saving are the state behind the display, and _show must follow each change
 * to them.
 */
#include "shared/recordslots/StudentWorkPicker.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "ui/ContentSlot.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcStudentWork, "norvash.shared.studentwork")

const QList<std::pair<std::optional<QString>, QString>> &studentWorkTypes()
{
    // The entry without a value is the "not chosen" option: it is selected when the record has no
    // work type, and picking it deletes the stored one.
    static const QList<std::pair<std::optional<QString>, QString>> types{
        {std::nullopt, QStringLiteral("고르지 않음")},
        {QStringLiteral("peer_eval"), QStringLiteral("동료 평가")},
        {QStringLiteral("self_eval"), QStringLiteral("자기 평가")},
        {QStringLiteral("class_output"), QStringLiteral("수업 결과물")},
        {QStringLiteral("reflection"), QStringLiteral("소감문")},
        {QStringLiteral("book_report"), QStringLiteral("독서 감상문")},
        {QStringLiteral("other"), QStringLiteral("기타")},
    };
    return types;
}

StudentWorkPicker::StudentWorkPicker(ApiClient &api, QString recordId, QWidget *parent)
    : QWidget(parent)
    , m_api(&api)
    , m_recordId(std::move(recordId))
{
    setObjectName(QStringLiteral("student-work-picker"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _show();
    launchDetached(_load(), QStringLiteral("student work load"));
}

QCoro::Task<> StudentWorkPicker::_load()
{
    QPointer<StudentWorkPicker> self(this);
    QPointer<ApiClient> api = m_api;
    // Numbers the loads so that only the newest may write its answer. If load 1 is still pending
    // when a save starts load 2, load 1 finds m_loads at 2 and drops its result.
    const int load = ++m_loads;
    // Clearing the detail first hides the picker until the new answer is in.
    m_detail.reset();
    _show();
    std::optional<RemoteRecordDetailDto> detail;
    try {
        if (!api)
            throw Exception(QStringLiteral("the service client is gone"));
        auto fetch = api->fetchRemoteRecordDetail(m_recordId);
        detail = co_await std::move(fetch);
    } catch (const std::exception &error) {
        // A failed load is only logged; detail stays empty, so the picker remains hidden without a
        // message.
        qCDebug(lcStudentWork) << "record detail not loaded:" << error.what();
    }
    if (!self || load != m_loads)
        co_return;
    m_detail = std::move(detail);
    _show();
}

void StudentWorkPicker::_show()
{
    // Before the first answer, after a failed load and for other kinds the content is removed and
    // the widget hidden, so it takes no room in a parent layout.
    if (!m_detail || m_detail->kind != u"document") {
        replaceContent(*m_layout, m_content, nullptr);
        setVisible(false);
        return;
    }
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(koreanWordText(QStringLiteral("학생이 쓴 자료 종류"), TextRole::itemTitle, 600));
    column->addWidget(koreanWordText(QStringLiteral("종류를 고르면 학생부 초안에 쓸 수 있어요(기타는 안 씀)"),
                                     TextRole::caption, std::nullopt, tokens::muted));
    column->addSpacing(4);

    std::optional<QString> current;
    if (m_detail->studentWork)
        current = m_detail->studentWork->workType;
    QPointer<StudentWorkPicker> self(this);
    auto *field = new DSSelectField<QString>(
        current, QStringLiteral("자료 종류"), studentWorkTypes(),
        [self](std::optional<QString> picked) {
            if (self && !self->m_saving)
                launchDetached(self->_save(std::move(picked)), QStringLiteral("student work save"));
        },
        !m_saving);
    field->setObjectName(QStringLiteral("student-work-type"));
    column->addWidget(field);
    replaceContent(*m_layout, m_content, box);
    setVisible(true);
}

QCoro::Task<> StudentWorkPicker::_save(std::optional<QString> workType)
{
    QPointer<StudentWorkPicker> self(this);
    QPointer<ApiClient> api = m_api;
    // A copy in the coroutine frame, so the id does not depend on the picker outliving the
    // request.
    const QString recordId = m_recordId;
    m_saving = true;
    // Rebuilds the field as disabled. It shows the old type during the save, because m_detail has
    // not changed yet.
    _show();
    bool saved = false;
    try {
        if (!api)
            throw Exception(QStringLiteral("the service client is gone"));
        if (workType) {
            auto put = api->putStudentWork(recordId, *workType);
            co_await std::move(put);
        } else {
            auto remove = api->deleteStudentWork(recordId);
            co_await std::move(remove);
        }
        saved = true;
    } catch (const std::exception &error) {
        qCDebug(lcStudentWork) << "student work not saved:" << error.what();
    }
    if (!self)
        co_return;
    // Cleared before either branch below, since both lead to a _show that reads it to enable the
    // field.
    m_saving = false;
    if (saved) {
        launchDetached(_load(), QStringLiteral("student work reload"));
    } else {
        showErrorSnack(this, QStringLiteral("자료 종류를 저장하지 못했어요."));
        // The detail was never touched, so this puts the field back to the last loaded type and
        // enables it again.
        _show();
    }
}

} // namespace norvash
