/*
 * Asks whether to take a student off the list and whether to erase the linked records too, and
 * returns the answer. Nothing is deleted here; that is up to the caller. The dialog's body holds a
 * note and a selectable row, and one toggle function keeps the stored choice, the note's text and
 * the box in step. The confirming button closes the dialog with the choice as it stands at that
 * moment.
 */
#include "ui/StudentDeletionDialog.h"

#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

namespace {

// The selectable row: a press anywhere on it flips the box.
class LinkedDataRow final : public QWidget {
public:
    explicit LinkedDataRow(std::function<void()> onToggle)
        : m_onToggle(std::move(onToggle))
    {
        setObjectName(QStringLiteral("student-deletion-linked-data"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(12);
        // The box gets the same callback as the row, so a toggle from either takes the same path.
        box = new DCheckbox(false, QStringLiteral("선택"), m_onToggle, this);
        row->addWidget(box, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new KoreanWordText(QStringLiteral("이 학생의 기록도 모두 지우기"), TextRole::body, this);
        title->setWeightOverride(600);
        texts->addWidget(title);
        auto *note = new KoreanWordText(
            QStringLiteral("상담 녹음 기록은 다른 학생이 함께 연결돼 있어도 모두 지워요. 그 밖의 공유 기록에서는 이 학생 연결만 해제해요."),
            TextRole::bodyMuted, this);
        texts->addWidget(note);
        row->addLayout(texts, 1);
    }
    DCheckbox *box = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override { m_down = event->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Counts only when the left button went down on the row and is let go inside it; sliding
        // off before the release cancels.
        const bool tap = m_down && rect().contains(event->position().toPoint());
        m_down = false;
        if (tap)
            m_onToggle();
    }

private:
    std::function<void()> m_onToggle;
    bool m_down = false;
};

} // namespace

// The retention days matter only when the records go too: false gives the same text with or
// without them. With true and 30, the note names 30 days; with true and no number, it speaks of
// the retention period in general.
QString studentDeletionNote(bool deleteLinkedData, std::optional<int> retentionDays)
{
    if (!deleteLinkedData)
        return QStringLiteral("기존 학생 기록은 그대로 남아요.");
    if (retentionDays)
        return QStringLiteral("휴지통으로 옮기고 ") + QString::number(*retentionDays) + QStringLiteral("일이 지나면 영구 삭제돼요.");
    return QStringLiteral("휴지통 보관 기간이 지나면 영구 삭제돼요.");
}

QCoro::Task<std::optional<StudentDeletionChoice>> showStudentDeletionDialog(QWidget *context,
                                                                             std::optional<int> retentionDays,
                                                                             QString studentName)
{
    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    auto task = showDModal<StudentDeletionChoice>(
        context, studentName + QStringLiteral(" 학생을 명부에서 뺄까요?"),
        [context, retentionDays](ModalOverlay &dialog) {
            // The button's callback may outlive the dialog; the guarded pointer then reads null
            // and the press does nothing.
            QPointer<ModalOverlay> d(&dialog);
            // Shared, because the toggle and the button's callback both use it after this builder
            // has returned.
            auto checked = std::make_shared<bool>(false);
            auto *body = new QWidget;
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            auto *note = new KoreanWordText(studentDeletionNote(false, retentionDays), TextRole::body, body);
            note->setObjectName(QStringLiteral("student-deletion-note"));
            column->addWidget(note);
            // The row needs the toggle in its constructor and the toggle needs the row, so the
            // toggle gets a shared slot that is filled once the row exists. Until then it holds
            // null, which the toggle checks for.
            auto row = std::make_shared<LinkedDataRow *>(nullptr);
            auto toggle = [checked, note, row, retentionDays] {
                *checked = !*checked;
                note->setText(studentDeletionNote(*checked, retentionDays));
                if (*row)
                    (*row)->box->setChecked(*checked);
            };
            *row = new LinkedDataRow(toggle);
            column->addWidget(*row);
            DModalParts parts;
            parts.body = body;
            parts.actions = {dAssistiveButton(context, QStringLiteral("취소")),
                             dDestructiveButton(QStringLiteral("빼기"), [d, checked] {
                                 if (d)
                                     d->pop(std::any(StudentDeletionChoice{*checked}));
                             })};
            return parts;
        },
        options);
    co_return co_await std::move(task);
}

} // namespace norvash
