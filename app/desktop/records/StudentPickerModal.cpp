/*
 * Offers a searchable list of students and reports the one that is clicked. `entriesOf` turns
 * mirrored rows into sorted entries, and `choose` puts the widget in a large dialog. Each edit of
 * the search text is trimmed into `m_filter`, after which `_rebuild` replaces the whole list and
 * records the listed ids in `m_shown`. A click passes the student's id to `m_onChosen`; under
 * `choose` that pops the dialog, and the id travels back to the awaiting caller.
 */
#include "desktop/records/StudentPickerModal.h"

#include "core/Text.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

StudentPickerModal::StudentPickerModal(QList<StudentPickerEntry> students, MatchRule match, int listHeight,
                                       std::function<void(QString)> onChosen, QWidget *parent)
    : QWidget(parent)
    , m_students(std::move(students))
    , m_match(std::move(match))
    , m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("student-picker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("student-picker-search"));
    m_search->setPlaceholderText(QStringLiteral("이름·번호 검색"));
    m_search->setMinimumHeight(tokens::buttonMinHeight - 4);
    m_search->addAction(dSearchFieldIcon(), QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &value) {
        m_filter = text::trim(value);
        _rebuild();
    });
    column->addWidget(m_search);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("student-picker-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(listHeight);
    column->addWidget(m_scroll);
    // The first build has to come after `m_scroll` is created, because `_rebuild` installs the new
    // list in it.
    _rebuild();
    // Focused at once, so the teacher can type straight away.
    QTimer::singleShot(0, m_search, [search = QPointer<QLineEdit>(m_search)] {
        if (search)
            search->setFocus(Qt::OtherFocusReason);
    });
}

QList<StudentPickerEntry> StudentPickerModal::entriesOf(const QList<LocalMirrorRow> &rows)
{
    QList<StudentPickerEntry> entries;
    for (const LocalMirrorRow &row : rows) {
        if (row.isDeleted())
            continue;
        StudentPickerEntry entry;
        entry.id = row.id;
        // The number is taken only when the field exists and holds a qint64; otherwise it stays
        // unset and the row shows "—".
        if (const MirrorValue *number = row.payload.find(QStringLiteral("number")); number && number->get<qint64>())
            entry.number = *number->get<qint64>();
        entry.name = row.payload.value(QStringLiteral("name")).text();
        entries.append(std::move(entry));
    }
    // The sort must be stable for ties to keep the row order: numbers 3, none, 1, 0 come out as
    // none, 0, 1, 3, the unnumbered entry staying ahead of the 0 that followed it.
    std::stable_sort(entries.begin(), entries.end(), [](const StudentPickerEntry &a, const StudentPickerEntry &b) {
        return a.number.value_or(0) < b.number.value_or(0);
    });
    return entries;
}

QString StudentPickerModal::rowLabel(const StudentPickerEntry &student)
{
    const QString number = student.number ? QString::number(*student.number) : QStringLiteral("—");
    return number + u"번 · " + student.name.value_or(QString());
}

bool StudentPickerModal::numberAndNameContain(const StudentPickerEntry &student, const QString &search)
{
    // The space lets one search span both parts: "3 김" finds number 3 named "김민준", while "3김" does
    // not.
    const QString haystack = (student.number ? QString::number(*student.number) : QString()) + u' '
                             + student.name.value_or(QString());
    return haystack.contains(search);
}

bool StudentPickerModal::nameOrNumberContains(const StudentPickerEntry &student, const QString &search)
{
    // The two parts are tested apart, so "3 김" matches no number here and matches a name only if
    // the name itself contains it.
    return student.name.value_or(QString()).contains(search)
           || (student.number && QString::number(*student.number).contains(search));
}

QStringList StudentPickerModal::shownIds() const
{
    return m_shown;
}

void StudentPickerModal::_rebuild()
{
    m_shown.clear();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("student-picker-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    QPointer<StudentPickerModal> self(this);
    for (const StudentPickerEntry &student : m_students) {
        // An empty search, or a missing match rule, lists every student.
        if (!m_filter.isEmpty() && m_match && !m_match(student, m_filter))
            continue;
        m_shown.append(student.id);
        auto *row = new QPushButton(rowLabel(student));
        row->setObjectName(u"student-picker-" + student.id);
        row->setProperty("dKind", QStringLiteral("text"));
        row->setCursor(Qt::PointingHandCursor);
        row->setAutoDefault(false);
        row->setMinimumHeight(44);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 12px; }"));
        // The id is captured by value, so the button does not depend on the loop's reference into
        // `m_students`.
        connect(row, &QPushButton::clicked, this, [self, id = student.id] {
            if (self && self->m_onChosen)
                self->m_onChosen(id);
        });
        rows->addWidget(row);
    }
    if (m_shown.isEmpty()) {
        auto *empty = new KoreanWordText(QStringLiteral("찾는 학생이 없어요"), TextRole::bodyMuted);
        empty->setObjectName(QStringLiteral("student-picker-empty"));
        rows->addWidget(empty);
    }
    // The stretch takes the spare height, so a short list stays at the top.
    rows->addStretch(1);
    // The old list goes with the scroll area's replacement.
    m_scroll->setWidget(list);
    m_list = list;
}

QCoro::Task<std::optional<QString>> StudentPickerModal::choose(QWidget *context, QString title,
                                                               QList<StudentPickerEntry> students, MatchRule match,
                                                               int listHeight)
{
    DModalOptions options;
    options.size = DModalSize::large;
    // This must equal the object name the constructor gives the search field.
    options.initialFocus = QStringLiteral("student-picker-search");
    auto shown = showDModal<QString>(
        context, std::move(title),
        [students = std::move(students), match = std::move(match), listHeight](ModalOverlay &dialog) {
            QPointer<ModalOverlay> overlay(&dialog);
            // A second click while the dialog is already closing is ignored. The popped value is a
            // QString, the type `showDModal<QString>` is asked for.
            auto *picker = new StudentPickerModal(students, match, listHeight, [overlay](QString id) {
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(std::move(id)));
            });
            return DModalParts{picker, {}, nullptr};
        },
        std::move(options));
    std::optional<QString> chosen = co_await std::move(shown);
    co_return chosen;
}

} // namespace norvash
