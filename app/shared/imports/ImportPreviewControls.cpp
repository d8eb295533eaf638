/*
 * Supplies what an import preview needs around its fields: the student roster and name match, the
 * date label, the confirmed deletion, the student dropdown and the save bar. The dropdown reads
 * the roster itself on its first show and replaces its inner select field whenever the options or
 * the choice change. It reports only the user's own picks through its callback, not values set
 * from code. Deletion asks first, then cancels the import and shows any error itself, so the
 * caller only learns whether to go on.
 */
#include "shared/imports/ImportPreviewControls.h"

#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "domain/students/StudentNameMatcher.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

// Having no session or no repositories throws instead of returning an empty list, so callers can
// tell a missing account from one without students. They must be ready to catch it.
QCoro::Task<QList<mobile::Student>> _repositoryStudents(QWidget *context)
{
    SessionCoordinator *coordinator = SharedSession::of(context);
    RepositorySet *repositories = coordinator ? coordinator->repositories() : nullptr;
    if (!repositories)
        throw StateException(QStringLiteral("No account to read the students of."));
    auto read = repositories->students().all();
    const QList<LocalMirrorRow> rows = co_await read;
    QList<mobile::Student> students;
    for (const LocalMirrorRow &row : rows) {
        mobile::Student student;
        student.id = row.id;
        // A number that is absent or not a 64-bit integer leaves the student's default number in
        // place, and the student is still listed.
        if (const MirrorValue *number = row.payload.find(QStringLiteral("number")))
            if (const qint64 *value = number->get<qint64>())
                student.number = int(*value);
        // A missing name becomes an empty string.
        student.name = row.payload.value(QStringLiteral("name")).text().value_or(QString());
        students.append(std::move(student));
    }
    co_return students;
}

// Proposes a student only if the clear matches all name the same one. Clear matches for two
// students give no id and set ambiguous. One clear match beside an unclear one gives both the id
// and the ambiguous flag, so callers have to look at the two separately.
StudentMatchResult _studentMatch(const QList<mobile::Student> &students, const QString &text)
{
    QList<StudentNameEntry> entries;
    for (const mobile::Student &student : students)
        entries.append({student.id, student.name, student.number});
    const StudentNameMatcher matcher(entries);
    const QList<StudentNameMatch> matches = matcher.match(text);
    // A set, so a student named several times in the text still counts once.
    QSet<QString> ids;
    bool ambiguous = false;
    for (const StudentNameMatch &match : matches) {
        // A match counts as clear only with exactly one id. None or several make the whole result
        // ambiguous.
        if (match.ambiguous || match.studentIds.size() != 1)
            ambiguous = true;
        else
            ids.insert(match.studentIds.first());
    }
    StudentMatchResult result;
    if (ids.size() == 1)
        result.studentId = *ids.begin();
    result.ambiguous = ambiguous || ids.size() > 1;
    return result;
}

QString _dateLabel(const std::optional<QDate> &date)
{
    // An invalid date is treated like a missing one. Otherwise month and day carry no leading
    // zero: 2026-03-05 gives "2026년 3월 5일".
    if (!date || !date->isValid())
        return QStringLiteral("날짜 모름");
    return QString::number(date->year()) + u"년 " + QString::number(date->month()) + u"월 "
        + QString::number(date->day()) + u'일';
}

QCoro::Task<bool> _confirmDeleteImport(QWidget *context)
{
    DModalOptions options;
    options.showClose = false;
    auto ask = showDModal<bool>(
        context, QStringLiteral("가져오기를 그만둘까요?"),
        [](ModalOverlay &dialog) {
            // The button callbacks hold a guarded pointer, so a click handled after the dialog is
            // gone has no effect.
            QPointer<ModalOverlay> overlay(&dialog);
            auto *body = new KoreanWordText(QStringLiteral("가져온 파일과 아직 확인 안 한 기록이 지워져요"));
            QWidget *keep = dAssistiveButton(&dialog, QStringLiteral("계속하기"), true, [overlay] {
                if (overlay)
                    overlay->pop(false);
            });
            keep->setObjectName(QStringLiteral("import-delete-keep"));
            QWidget *remove = dDestructiveButton(QStringLiteral("지우고 나가기"), [overlay] {
                if (overlay)
                    overlay->pop(true);
            });
            remove->setObjectName(QStringLiteral("import-delete-confirm"));
            return DModalParts{body, {keep, remove}, nullptr};
        },
        std::move(options));
    const std::optional<bool> answer = co_await std::move(ask);
    // A dialog closed without an answer counts as "계속하기", so nothing is deleted unless the user
    // confirms.
    co_return answer.value_or(false);
}

// The repository and the id are taken by value because the coroutine can outlive the page that
// passed them. True means the user confirmed, the cancellation succeeded and the context still
// exists.
QCoro::Task<bool> _askAndDeleteImport(QWidget *context, std::shared_ptr<M4Repository> repository, QString recordId)
{
    QPointer<QWidget> self(context);
    auto ask = _confirmDeleteImport(context);
    const bool confirmed = co_await std::move(ask);
    // If the context vanished while the question was open, the import is left alone even after a
    // confirmation.
    if (!confirmed || !self || !repository)
        co_return false;
    std::exception_ptr failure;
    try {
        auto cancel = repository->cancelImport(recordId);
        co_await std::move(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // False here doesn't mean that the import still exists: the cancellation may have succeeded,
    // but there is no page left to close or to show an error on.
    if (!self)
        co_return false;
    if (failure) {
        M4ImportLauncher::_handleImportError(self, failure, QString(), QStringLiteral("가져오기를 지우지"));
        co_return false;
    }
    co_return true;
}

// --- student field ---------------------------------------------------------------------

_StudentDropdown::_StudentDropdown(std::optional<QString> studentId,
                                   std::function<void(std::optional<QString>)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_studentId(std::move(studentId))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("import-student-dropdown"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // No students are read yet, so this first field offers just "학생 미지정".
    _rebuild();
}

void _StudentDropdown::setStudentId(std::optional<QString> studentId)
{
    // Setting the same value again skips the rebuild, which would replace the field for nothing.
    if (m_studentId == studentId)
        return;
    m_studentId = std::move(studentId);
    _rebuild();
}

void _StudentDropdown::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    // Set before the launch, so hiding and showing the field again doesn't start a second read,
    // even after a failed one.
    m_loadStarted = true;
    launchDetached(_load(), QStringLiteral("import student list"));
}

QCoro::Task<> _StudentDropdown::_load()
{
    QPointer<_StudentDropdown> self(this);
    QList<mobile::Student> students;
    try {
        auto read = _repositoryStudents(this);
        students = co_await read;
    } catch (...) {
        // The field keeps offering only "학생 미지정".
        co_return;
    }
    if (!self)
        co_return;
    // Orders by student number. The stable sort keeps students with equal numbers in the order
    // they were read.
    std::stable_sort(students.begin(), students.end(),
                     [](const mobile::Student &a, const mobile::Student &b) { return a.number < b.number; });
    m_students = std::move(students);
    m_loaded = true;
    _rebuild();
}

// Builds a new select field from m_students and m_studentId, so both must be up to date before the
// call.
void _StudentDropdown::_rebuild()
{
    if (m_field) {
        // This can run inside the old field's own callback, so deleting it at once would destroy
        // the code being executed. It is hidden right away so that the two fields don't show
        // together until the event loop removes it.
        m_field->hide();
        m_field->deleteLater();
    }
    QList<DSSelectField<QString>::Option> options{{std::nullopt, QStringLiteral("학생 미지정")}};
    for (const mobile::Student &student : std::as_const(m_students))
        options.append({student.id, student.label()});
    QPointer<_StudentDropdown> self(this);
    // The chosen id is passed even when no option carries it yet, as before the roster arrives.
    // The rebuild after loading then offers the matching student.
    m_field = new DSSelectField<QString>(m_studentId, QStringLiteral("학생"), std::move(options),
                                         [self](std::optional<QString> chosen) {
                                             if (!self)
                                                 return;
                                             // The choice is stored first because the rebuild
                                             // reads it, and the owner is told last, once the
                                             // dropdown already shows the new value.
                                             self->m_studentId = chosen;
                                             self->_rebuild();
                                             if (self->m_onChanged)
                                                 self->m_onChanged(chosen);
                                         });
    m_field->setObjectName(QStringLiteral("import-student-field"));
    m_layout->addWidget(m_field);
}

// --- save bar --------------------------------------------------------------------------

_PreviewSaveBar::_PreviewSaveBar(bool saving, std::function<void()> onSave, std::function<void()> onDelete,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("import-preview-save-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(8);
    row->addStretch(1);
    QWidget *remove = dAssistiveButton(this, QStringLiteral("가져오기 지우기"), true, std::move(onDelete));
    QWidget *save = dFilledButton(QStringLiteral("저장"), std::move(onSave));
    row->addWidget(remove);
    row->addWidget(save);
    // The helper may wrap its button in another widget or return the button itself, so both cases
    // are tried.
    m_delete = remove->findChild<QPushButton *>();
    if (!m_delete)
        m_delete = qobject_cast<QPushButton *>(remove);
    m_save = save->findChild<QPushButton *>();
    m_delete->setObjectName(QStringLiteral("import-preview-delete"));
    m_save->setObjectName(QStringLiteral("import-preview-save"));
    // Comes last because it uses both button pointers found above.
    setSaving(saving);
}

// Both buttons are locked during a save, so the import can't be deleted from this bar while it is
// being stored.
void _PreviewSaveBar::setSaving(bool saving)
{
    m_save->setText(saving ? QStringLiteral("저장 중…") : QStringLiteral("저장"));
    m_save->setEnabled(!saving);
    m_delete->setEnabled(!saving);
}

void _PreviewSaveBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(tokens::white));
    // Draws a one-pixel divider over the top edge of the white background, separating the bar from
    // the content above.
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(tokens::divider));
}

} // namespace norvash
