/*
 * Shows the class roster in a modal dialog where students can be added, renamed and removed, with
 * each change going to the store at once instead of waiting for a save. The body owns one
 * MutationController, and the three operations share a pattern: refuse while it is busy, ask in a
 * second dialog, check that body and store still exist, then run the store call through the
 * controller. Rows are not updated in place; rebuild() discards them and reads the store again.
 * The add button lives among the dialog's actions, so it has to be handed to the body before its
 * enabled state can follow the controller.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Text.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/StudentDeletionDialog.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace norvash {

using namespace settings_dialogs;

namespace {

// A circled minus: red under the pointer, muted grey otherwise.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(32, 32);
        setToolTip(QStringLiteral("명부에서 빼기"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A disabled button stays muted even under the pointer, so it does not look pressable
        // while the list is locked during a change.
        const QColor color = tokens::color(underMouse() && isEnabled() ? tokens::destructiveText : tokens::muted);
        // Centred in the fixed 32 by 32 button: the circle spans 7 to 25 on both axes, and the bar
        // runs from x 11.5 to 20.5 at y 16.
        const QRectF circle(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
        painter.setPen(QPen(color, 1.6));
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(circle.center().x() - 4.5, circle.center().y()),
                         QPointF(circle.center().x() + 4.5, circle.center().y()));
    }
    void enterEvent(QEnterEvent *event) override
    {
        // The colour is chosen while painting, so a change of hover needs a repaint to become
        // visible.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

// One student: number, name and the remove button; a press on the row renames.
class RosterRow final : public TappableRow {
public:
    // The rename callback becomes the row's tap. A left click on the remove button is consumed by
    // that button and does not reach the row, so removing does not also open the rename dialog.
    RosterRow(const Student &student, bool last, std::function<void()> onRename, std::function<void()> onRemove)
        : TappableRow(last, std::move(onRename))
    {
        setObjectName(QStringLiteral("roster-row:") + student.id);
        setMinimumHeight(52);
        auto *row = new QHBoxLayout(this);
        // The one pixel at the bottom keeps the children off the rule that TappableRow paints
        // there; the last row has no rule and needs no gap.
        row->setContentsMargins(0, 0, 0, last ? 0 : 1);
        row->setSpacing(8);
        // A number of 0 or less is shown as blank, but the label is still added at its fixed width
        // so that the names stay aligned.
        auto *number = new KoreanWordText(student.number > 0 ? QString::number(student.number) : QString(),
                                          TextRole::body, this);
        number->setObjectName(QStringLiteral("roster-number"));
        number->setFixedWidth(28);
        row->addWidget(number, 0, Qt::AlignVCenter);
        auto *name = new KoreanWordText(student.name, TextRole::body, this);
        name->setObjectName(QStringLiteral("roster-name"));
        // However long the name, the row keeps its height: one line, cut short.
        name->setMaxLines(1);
        name->setOverflow(KoreanWordText::Overflow::ellipsis);
        row->addWidget(name, 1, Qt::AlignVCenter);
        auto *remove = new RemoveButton(this);
        remove->setObjectName(QStringLiteral("roster-remove:") + student.id);
        remove->setAccessibleName(student.name + QStringLiteral(" 학생 명부에서 빼기"));
        QObject::connect(remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
        row->addWidget(remove, 0, Qt::AlignVCenter);
    }
};

// Draws at twice the logical size to stay sharp on dense screens. For size 18 the pixmap is 36 by
// 36 pixels, but the painter works in logical units: both strokes run from 3 to 15 and cross at 9.
QIcon plusIcon(int size, QRgb color)
{
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(color), 2, Qt::SolidLine, Qt::RoundCap));
    const qreal c = size / 2.0;
    painter.drawLine(QPointF(c, 3), QPointF(c, size - 3));
    painter.drawLine(QPointF(3, c), QPointF(size - 3, c));
    return QIcon(pixmap);
}

// The list and its one roster controller.
class RosterBody final : public QWidget {
public:
    RosterBody(DemoStore &store, SessionCoordinator *session)
        : m_store(&store)
        , m_session(session)
    {
        setObjectName(QStringLiteral("roster-body"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_list = new QWidget(this);
        m_list->setObjectName(QStringLiteral("roster-list"));
        m_rows = new QVBoxLayout(m_list);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        column->addWidget(m_list);
        QPointer<RosterBody> self(this);
        // The callback may be called when the body is already gone, hence the guard. Its argument
        // is ignored because rebuild() asks the controller for the busy state itself.
        m_controller = std::make_unique<MutationController>([self](bool) {
            if (self)
                self->rebuild();
        });
        // Needs m_list, m_rows and m_controller to be set. The add action is still null here,
        // which setActionEnabled() accepts.
        rebuild();
    }

    // Only stores the pointer; call rebuild() afterwards to bring the button's enabled state in
    // line with the controller.
    void setAddAction(QWidget *action) { m_add = action; }

    // Recreates the rows from the store and locks the list and the add button while a change is
    // running. A store that is gone gives an empty list and so the empty message.
    void rebuild()
    {
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                // deleteLater() keeps the old row alive until the event loop gets to it, so it is
                // hidden now to avoid showing beside its replacement. The layout item was handed
                // over by takeAt() and is freed separately.
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        const bool busy = m_controller->isBusy();
        setActionEnabled(m_add, !busy);
        m_list->setEnabled(!busy);
        QList<Student> students;
        if (m_store)
            for (const StudentPtr &student : m_store->classStudents())
                students.append(*student);
        // Stable, so students sharing a number keep the store's order. Numbers 3, 0, 1 come out as
        // 0, 1, 3, which puts students without a shown number first.
        std::stable_sort(students.begin(), students.end(),
                         [](const Student &a, const Student &b) { return a.number < b.number; });
        if (students.isEmpty()) {
            auto *box = new QWidget(m_list);
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(0, 24, 0, 24);
            auto *empty = new KoreanWordText(QStringLiteral("아직 등록된 학생이 없어요."), TextRole::bodyMuted, box);
            empty->setObjectName(QStringLiteral("roster-empty"));
            empty->setAlignment(Qt::AlignHCenter);
            boxLayout->addWidget(empty);
            m_rows->addWidget(box);
        }
        QPointer<RosterBody> self(this);
        for (int i = 0; i < students.size(); ++i) {
            // Copied because the callbacks outlive this list; they capture the student by value
            // and stay usable after the function returns.
            const Student student = students.at(i);
            m_rows->addWidget(new RosterRow(
                student, i == students.size() - 1,
                [self, student] {
                    if (self)
                        launchDetached(rename(self, student), QStringLiteral("roster rename"));
                },
                [self, student] {
                    if (self)
                        launchDetached(remove(self, student), QStringLiteral("roster remove"));
                }));
        }
        updateGeometry();
        // The number of rows may have changed, so the enclosing card must measure its content
        // again as well.
        if (QWidget *card = parentWidget())
            card->updateGeometry();
    }

    // Static with a guarded pointer, because the body can be destroyed at either wait and a member
    // coroutine would then go on with a dangling this.
    static QCoro::Task<> add(QPointer<RosterBody> self)
    {
        if (!self || self->m_controller->isBusy())
            co_return;
        auto ask = showStudentNameDialog(self, QStringLiteral("학생 추가"));
        const std::optional<QString> name = co_await std::move(ask);
        // Checked again after the wait: the name dialog may have been cancelled, or the body or
        // the store may have gone in the meantime.
        if (!name || !self || !self->m_store)
            co_return;
        QPointer<DemoStore> store = self->m_store;
        const QString added = *name;
        auto run = self->m_controller->run(QPointer<QWidget>(self.data()), [store, added]() -> QCoro::Task<> {
            // Throwing makes the operation end as a failure; a plain return would let it pass for
            // a finished write.
            if (!store)
                throw StateException(QStringLiteral("Desktop store is gone."));
            auto write = store->addStudent(added);
            co_await std::move(write);
        });
        co_await std::move(run);
    }

    // The student is taken by value so that the frame has its own copy; the row it came from may
    // be deleted by a rebuild while the dialog is open.
    static QCoro::Task<> rename(QPointer<RosterBody> self, Student student)
    {
        if (!self || self->m_controller->isBusy())
            co_return;
        auto ask = showStudentNameDialog(self, QStringLiteral("학생 이름 변경"), student.name);
        const std::optional<QString> name = co_await std::move(ask);
        // An answer that equals the present name after trimming is no change, so the store is not
        // called: "A " for a student named "A" ends here.
        if (!name || text::trim(*name) == student.name || !self || !self->m_store)
            co_return;
        QPointer<DemoStore> store = self->m_store;
        const QString renamed = *name;
        auto run = self->m_controller->run(QPointer<QWidget>(self.data()), [store, student, renamed]() -> QCoro::Task<> {
            if (!store)
                throw StateException(QStringLiteral("Desktop store is gone."));
            auto write = store->renameStudent(student, renamed);
            co_await std::move(write);
        });
        co_await std::move(run);
        // Runs whatever the outcome was, so the rows show what the store holds now.
        if (self)
            self->rebuild();
    }

    static QCoro::Task<> remove(QPointer<RosterBody> self, Student student)
    {
        if (!self || self->m_controller->isBusy())
            co_return;
        // Read before asking, since the deletion dialog is given the number of days. Without an
        // open session the lookup gets an empty configuration.
        const std::optional<int> retention = trashRetentionDays(
            self->m_session && self->m_session->scope() ? self->m_session->scope()->appConfig()
                                                        : std::optional<AppConfig>());
        auto ask = showStudentDeletionDialog(self, retention, student.name);
        const std::optional<StudentDeletionChoice> choice = co_await std::move(ask);
        if (!choice || !self || !self->m_store)
            co_return;
        QPointer<DemoStore> store = self->m_store;
        // Whether the linked data goes too is the user's choice in the dialog; it is passed on to
        // the store unchanged.
        const bool withData = choice->deleteLinkedData;
        auto run = self->m_controller->run(QPointer<QWidget>(self.data()), [store, student, withData]() -> QCoro::Task<> {
            if (!store)
                throw StateException(QStringLiteral("Desktop store is gone."));
            auto write = store->removeStudent(student, withData);
            co_await std::move(write);
        });
        co_await std::move(run);
        if (self)
            self->rebuild();
    }

private:
    QPointer<DemoStore> m_store;
    QPointer<SessionCoordinator> m_session;
    std::unique_ptr<MutationController> m_controller;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    // Owned by the dialog's actions and not by the body, so it is guarded in case the button goes
    // first.
    QPointer<QWidget> m_add;
};

} // namespace

QCoro::Task<> showRosterDialog(QWidget *page, DemoStore &store, SessionCoordinator *session)
{
    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = true;
    options.barrierDismissible = true;
    // Worked out once at opening; a change of the class name while the dialog is open does not
    // alter it.
    options.subtitle = (store.className().isEmpty() ? QStringLiteral("학급 미지정") : store.className())
        + QStringLiteral(" · 이름을 눌러 수정할 수 있어요.");
    QPointer<DemoStore> storeGuard(&store);
    QPointer<SessionCoordinator> sessionGuard(session);
    auto dialog = showDModal<bool>(page, QStringLiteral("학생 명부"), [storeGuard, sessionGuard](ModalOverlay &) {
        auto *body = new RosterBody(*storeGuard, sessionGuard);
        QPointer<RosterBody> self(body);
        QWidget *add = dFilledButton(QStringLiteral("학생 추가"), [self] {
            launchDetached(RosterBody::add(self), QStringLiteral("roster add"));
        });
        nameAction(add, QStringLiteral("roster-add"));
        // The button sits inside the widget that dFilledButton() returns, so it has to be searched
        // for; if none is found, the action simply has no icon.
        if (auto *button = add->findChild<QPushButton *>()) {
            button->setIcon(plusIcon(18, tokens::white));
            button->setIconSize(QSize(18, 18));
        }
        body->setAddAction(add);
        // The constructor's rebuild ran before the add action was known; this one applies the busy
        // state to it.
        body->rebuild();
        DModalParts parts;
        parts.body = body;
        parts.actions = {add};
        return parts;
    }, options);
    // The result is dropped because there is nothing left to save: changes were written as they
    // were made.
    co_await std::move(dialog);
}

} // namespace norvash
