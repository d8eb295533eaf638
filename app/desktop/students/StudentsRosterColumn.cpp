/*
 * Builds the roster column's widgets once, in the constructor, then shows whatever setState last
 * received. What the user does goes out through the optional callbacks in m_actions; nothing here
 * filters or selects students, so the list changes when the owner answers with a new state. Two
 * nested stacks decide what is visible: m_faces swaps the normal content for the error panel, and
 * inside the normal content m_body swaps the list, the no-match text and the empty-roster panel.
 */
#include "desktop/students/StudentsRosterColumn.h"

#include "desktop/students/StudentsEmptyRoster.h"
#include "desktop/students/StudentsRosterModel.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace norvash {

namespace {

QLabel *rosterLabel(const QString &text, const TextStyle &style, const QString &name)
{
    QLabel *label = kitPlainLabel(text, style);
    label->setObjectName(name);
    return label;
}

// The tappable all-records row.
class StudentsAllRecordsRow final : public QWidget {
public:
    // onTap may be empty; the release handler tests it before calling.
    StudentsAllRecordsRow(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Hover makes Qt repaint the row when the pointer enters or leaves; without it the fill
        // chosen by underMouse() in paintEvent would go stale.
        setAttribute(Qt::WA_Hover);
        setMinimumHeight(44);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_down = true;
        // Accepting keeps the press from travelling on to the parent, and the matching release
        // comes back to this row.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A tap is a left press and a left release that both happen on the row. Dragging off
        // before letting go cancels it, because the release still arrives here but with a position
        // outside rect().
        const bool tapped = m_down && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        // Any release ends the press, whichever button it was. With left held, releasing the right
        // button clears m_down, so the later left release is no tap. Clearing it before the
        // callback also means no member is touched once m_onTap returns.
        m_down = false;
        if (tapped && m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
        painter.setBrush(underMouse() ? QColor::fromRgba(tokens::faintFill) : QColor(Qt::white));
        // The half-pixel inset centres the 1-pixel pen inside the widget. At a height of 44 the
        // outline runs from 0.5 to 43.5 and its stroke covers 0 to 44, so no edge is clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    std::function<void()> m_onTap;
    bool m_down = false;
};

} // namespace

StudentsRosterColumn::StudentsRosterColumn(StudentsRosterColumnActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("students-roster-column"));
    setFixedWidth(columnWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_faces = new QStackedWidget;
    // This call also sets the members that setState and the public accessors dereference, such as
    // m_model, m_list and m_body, so it has to run before either is used. Being added first, the
    // normal face is the one shown until a state reports a failure.
    m_normal = _buildNormal();
    m_faces->addWidget(m_normal);
    m_error = new DesktopStateMessage(QStringLiteral("학생 기록을 불러오지 못했어요."), QString(), [this] {
        if (m_actions.retry)
            m_actions.retry();
    });
    m_error->setObjectName(QStringLiteral("students-roster-error"));
    m_faces->addWidget(m_error);
    layout->addWidget(m_faces);
}

// Returns a widget without a parent; adding it to m_faces gives it its owner. The callbacks
// connected here look up m_actions when they fire, and an unset one is skipped.
QWidget *StudentsRosterColumn::_buildNormal()
{
    auto *normal = new QWidget;
    auto *column = new QVBoxLayout(normal);
    column->setContentsMargins(16, 20, 16, 0);
    column->setSpacing(12);
    const AppSemanticTypography text = appText(this);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(rosterLabel(QStringLiteral("학생"), text.sectionTitle().withColor(tokens::ink),
                                  QStringLiteral("students-roster-title")));
    header->addStretch(1);
    // Blank until the first setState fills in the class label and the roster size.
    m_classCount = rosterLabel(QString(), text.caption().withColor(tokens::muted),
                               QStringLiteral("students-roster-class-count"));
    m_classCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_classCount);
    column->addLayout(header);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("students-search"));
    m_search->setPlaceholderText(QStringLiteral("학생 이름으로 찾기"));
    m_search->setMinimumHeight(40);
    m_search->addAction(kitSearchFieldIcon(), QLineEdit::LeadingPosition);
    m_clearSearch = m_search->addAction(kitClearFieldIcon(), QLineEdit::TrailingPosition);
    m_clearSearch->setObjectName(QStringLiteral("students-search-clear"));
    m_clearSearch->setToolTip(QStringLiteral("검색어 지우기"));
    // The field starts empty, so there is nothing to clear yet; the textChanged handler below
    // takes over from here.
    m_clearSearch->setVisible(false);
    // Clearing goes through textChanged as well, so the owner gets an empty query and the button
    // hides itself with no extra code.
    connect(m_clearSearch, &QAction::triggered, m_search, &QLineEdit::clear);
    // Runs on every change of the text, typed or set by code, and passes the query on untrimmed. A
    // query of spaces alone therefore still shows the clear button.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &query) {
        m_clearSearch->setVisible(!query.isEmpty());
        if (m_actions.queryChanged)
            m_actions.queryChanged(query);
    });
    column->addWidget(new MacSelectAllShortcut(m_search));

    column->addWidget(_buildAllRecordsRow());

    QWidget *import = dAssistiveButton(this, QStringLiteral("명부 가져오기"), true, [this] {
        if (m_actions.rosterImport)
            m_actions.rosterImport();
    });
    import->setObjectName(QStringLiteral("students-roster-import"));
    // The helper returns a plain QWidget, so the real button is looked up among its children; if
    // there is none, the icon and the inner object name are left out.
    if (auto *inner = import->findChild<QPushButton *>()) {
        inner->setObjectName(QStringLiteral("students-roster-import-button"));
        inner->setIcon(studentsGlyph(StudentsGlyph::upload, tokens::ink));
    }
    column->addWidget(import);

    auto *labels = new QHBoxLayout;
    labels->setContentsMargins(8, 4, 8, 0);
    const TextStyle labelStyle = text.caption().withColor(tokens::muted);
    labels->addWidget(rosterLabel(QStringLiteral("번호순"), labelStyle, QStringLiteral("students-roster-order-label")));
    labels->addStretch(1);
    labels->addWidget(rosterLabel(QStringLiteral("기록 수"), labelStyle, QStringLiteral("students-roster-count-label")));
    column->addLayout(labels);

    m_body = new QStackedWidget;
    m_body->setObjectName(QStringLiteral("students-roster-body"));
    m_model = new StudentsRosterModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("students-roster-list"));
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is passed as its parent to have
    // it deleted along with the list. The delegate also reads its typography from that widget.
    m_list->setItemDelegate(new StudentsRosterDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and reuse the size for the rest. This holds because the
    // delegate's sizeHint ignores the index; a height that varied by row would break the layout.
    m_list->setUniformItemSizes(true);
    // The highlight comes from the model's SelectedRole, not from the view's own selection. A
    // click only reports the student, and the row lights up once a state arrives with that
    // selectedId.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setMouseTracking(true);
    // studentAt gives null for a row outside the list, so such a click is dropped.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (StudentPtr student = m_model->studentAt(index.row()); student && m_actions.studentTapped)
            m_actions.studentTapped(student);
    });
    m_body->addWidget(m_list);
    auto *noMatch = rosterLabel(QStringLiteral("이름이 일치하는 학생이 없어요."), text.bodyMuted().withColor(tokens::muted),
                                QStringLiteral("students-roster-no-match"));
    noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noMatch->setContentsMargins(0, 24, 0, 0);
    noMatch->setWordWrap(true);
    m_noMatch = noMatch;
    m_body->addWidget(m_noMatch);
    m_emptyRoster = new StudentsEmptyRoster([this] {
        if (m_actions.rosterImport)
            m_actions.rosterImport();
    });
    m_body->addWidget(m_emptyRoster);
    column->addWidget(m_body, 1);
    return normal;
}

// The icon, label and badge slot let mouse events pass through, so a press anywhere on the row
// reaches the row's own handlers.
QWidget *StudentsRosterColumn::_buildAllRecordsRow()
{
    auto *row = new StudentsAllRecordsRow([this] {
        if (m_actions.allRecords)
            m_actions.allRecords();
    });
    row->setObjectName(QStringLiteral("students-all-records"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 10, 6);
    layout->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(studentsGlyph(StudentsGlyph::list, tokens::strongSecondary).pixmap(18, 18));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    auto *label = rosterLabel(QStringLiteral("전체 기록"), appText(this).body().withWeight(500).withColor(tokens::ink),
                              QStringLiteral("students-all-records-label"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    layout->addStretch(1);
    // An empty holder that keeps the badge's place at the right end; setState adds the badge to it
    // and removes it again.
    m_unassignedSlot = new QWidget;
    m_unassignedSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *slotLayout = new QHBoxLayout(m_unassignedSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_unassignedSlot);
    return row;
}

// Can be called repeatedly, with each state replacing the last. The search text is not part of the
// state and stays as typed.
void StudentsRosterColumn::setState(const StudentsRosterColumnState &state)
{
    // A failed state returns before anything else is applied, so the normal face keeps its
    // previous rows and badge behind the error panel until a good state arrives.
    if (state.failed) {
        m_faces->setCurrentWidget(m_error);
        return;
    }
    m_faces->setCurrentWidget(m_normal);
    m_classCount->setText(QStringLiteral("%1 · %2명").arg(state.classLabel).arg(state.rosterSize));
    // The badge is rebuilt only when the count changes: 0 to 3 creates it, 3 to 3 leaves it alone,
    // 3 to 0 deletes it. The starting value of -1 differs from every real count, so the first
    // state passes this test.
    if (state.unassignedCount != m_shownUnassigned) {
        m_shownUnassigned = state.unassignedCount;
        // Deleting the widget takes it out of the slot's layout and resets the QPointer to null;
        // when there was no badge, deleting null does nothing.
        delete m_unassignedBadge.data();
        if (state.unassignedCount > 0) {
            auto *badge = new desktop::DBadge(QStringLiteral("학생 미지정 %1").arg(state.unassignedCount),
                                              desktop::DBadgeVariant::apricot);
            badge->setObjectName(QStringLiteral("students-unassigned-badge"));
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_unassignedSlot->layout()->addWidget(badge);
            m_unassignedBadge = badge;
        }
    }
    m_model->setRows(state.listed, state.stats, state.selectedId);
    // The roster size is tested first because an empty roster also has an empty listing. With 25
    // students and none listed the no-match text shows; with 0 students the import panel does.
    if (state.rosterSize == 0)
        m_body->setCurrentWidget(m_emptyRoster);
    else if (state.listed.isEmpty())
        m_body->setCurrentWidget(m_noMatch);
    else
        m_body->setCurrentWidget(m_list);
}

// Fills the column white, then draws a 1-pixel divider on its last pixel column, x = 299 at the
// fixed width of 300.
void StudentsRosterColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), QColor::fromRgba(tokens::divider));
}

} // namespace norvash
