/*
 * Builds the white card that heads a student's page: the name over a subtitle, a row of action
 * buttons and four counts. The constructor makes the widgets once and fills in zeros; setCounts
 * later rewrites the numbers and the subtitle together. There is a single actions row, which
 * resizeEvent has _placeActions move between the grid cell beside the name and a scroll area below
 * it. A click runs the matching callback of StudentDetailHeaderActions, any of which may be empty.
 */
#include "desktop/students/StudentDetailHeader.h"

#include "desktop/students/StudentsRules.h"
#include "ui/DModal.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int headerPadding = 20;

// Names the wrapper and the push button inside it, so "student-add-record" also gives
// "student-add-record-button". findChild looks at descendants, not at the widget itself; without
// an inner push button just the first name is set.
QWidget *studentHeaderAction(QWidget *context, const QString &name, QWidget *button)
{
    Q_UNUSED(context);
    button->setObjectName(name);
    if (auto *inner = button->findChild<QPushButton *>())
        inner->setObjectName(name + QStringLiteral("-button"));
    return button;
}

} // namespace

StudentKpi::StudentKpi(const QString &label, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const AppSemanticTypography text = appText(this);
    m_value = new QLabel(QStringLiteral("0"));
    m_value->setObjectName(QStringLiteral("student-kpi-value"));
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(text.screenTitle().withWeight(700).toFont());
    auto *caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("student-kpi-label"));
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(text.caption().toFont());
    QPalette muted = caption->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgba(tokens::muted));
    caption->setPalette(muted);
    column->addWidget(m_value);
    column->addWidget(caption);
    // Sets the starting colour as well, so the number's colour is decided in setValue alone.
    setValue(0);
}

// The alert belongs to this one call: leaving it out puts a red number back to the normal ink.
void StudentKpi::setValue(qint64 value, bool alert)
{
    m_alert = alert;
    m_value->setText(QString::number(value));
    QPalette palette = m_value->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(alert ? tokens::error : tokens::ink));
    m_value->setPalette(palette);
}

QString StudentKpi::valueText() const
{
    return m_value->text();
}

StudentDetailHeader::StudentDetailHeader(const Student &student, const QString &classLabel, bool recordSlotsEnabled,
                                         StudentDetailHeaderActions actions, QWidget *parent)
    : QWidget(parent)
    , m_student(student)
    , m_classLabel(classLabel)
{
    setObjectName(QStringLiteral("student-detail-header"));
    const AppSemanticTypography text = appText(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(headerPadding, headerPadding, headerPadding, headerPadding);
    // Narrower than its actions, the header puts them in a row that scrolls.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setSpacing(16);

    auto *nameBlock = new QWidget;
    nameBlock->setObjectName(QStringLiteral("student-detail-name-block"));
    auto *nameColumn = new QVBoxLayout(nameBlock);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(4);
    m_name = new ElidedText(student.name, TextRole::screenTitle);
    m_name->setObjectName(QStringLiteral("student-detail-name"));
    m_name->setWeightOverride(700);
    nameColumn->addWidget(m_name);
    m_subtitle = new QLabel;
    m_subtitle->setObjectName(QStringLiteral("student-detail-subtitle"));
    // The class label is data; plain text keeps characters such as "<" from being read as markup.
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(text.bodyMuted().toFont());
    QPalette muted = m_subtitle->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgba(tokens::muted));
    m_subtitle->setPalette(muted);
    // Room for two wrapped lines, rounded up, plus 2 spare pixels: a line height of 20.3 gives
    // ceil(40.6) + 2 = 43. Longer text is cut off there instead of making the card taller.
    const int twoLines = int(std::ceil(text.bodyMuted().lineHeight() * 2)) + 2;
    m_subtitle->setMaximumHeight(twoLines);
    nameColumn->addWidget(m_subtitle);

    QList<QWidget *> buttons;
    // Each click handler holds its own copy of the callbacks, as the constructor's argument is
    // gone by then. The test before the call matters because calling an empty std::function
    // throws.
    buttons.append(studentHeaderAction(this, QStringLiteral("student-preparation"),
                                dAssistiveButton(this, QStringLiteral("상담 준비"), true, [actions] {
                                    if (actions.preparation)
                                        actions.preparation();
                                })));
    // The label is also the title handed to the materials callback, so rewording the button
    // changes what the callback receives.
    const QString complaint = QStringLiteral("민원 경위 자료");
    buttons.append(studentHeaderAction(this, QStringLiteral("student-complaint-materials"),
                                dAssistiveButton(this, complaint, true, [actions, complaint] {
                                    if (actions.materials)
                                        actions.materials(complaint);
                                })));
    if (!recordSlotsEnabled) {
        const QString behaviour = QStringLiteral("행동특성 초안");
        buttons.append(studentHeaderAction(this, QStringLiteral("student-behavior-materials"),
                                    dAssistiveButton(this, behaviour, true, [actions, behaviour] {
                                        if (actions.materials)
                                            actions.materials(behaviour);
                                    })));
    }
    QWidget *add = studentHeaderAction(this, QStringLiteral("student-add-record"), dFilledButton(QStringLiteral("기록"), [actions] {
        if (actions.addRecord)
            actions.addRecord();
    }));
    if (auto *inner = add->findChild<QPushButton *>())
        inner->setIcon(kitIcon(KitIcon::plus, 16, QColor::fromRgba(tokens::white)));
    buttons.append(add);
    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("student-detail-actions"));
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Always one row at its natural width; below the name it scrolls sideways.
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget *button : buttons)
        row->addWidget(button);
    m_actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_actions->installEventFilter(this);

    m_belowScroll = new QScrollArea;
    m_belowScroll->setObjectName(QStringLiteral("student-detail-actions-scroll"));
    m_belowScroll->setFrameShape(QFrame::NoFrame);
    // Keeps the row at its own size; a resizable area could squeeze it to the viewport instead of
    // scrolling it.
    m_belowScroll->setWidgetResizable(false);
    m_belowScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_belowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette white = m_belowScroll->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    m_belowScroll->setPalette(white);
    m_belowScroll->viewport()->setPalette(white);
    m_belowScroll->hide();

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(12);
    m_grid->addWidget(nameBlock, 0, 0);
    m_grid->setColumnStretch(0, 1);
    m_grid->addWidget(m_actions, 0, 1, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(m_grid);

    auto *kpis = new QHBoxLayout;
    kpis->setContentsMargins(0, 0, 0, 0);
    kpis->setSpacing(32);
    const QString labels[] = {QStringLiteral("기록"), QStringLiteral("강점"), QStringLiteral("약속 · 기한 지남"),
                              QStringLiteral("검토 대기")};
    const QString names[] = {QStringLiteral("student-kpi-records"), QStringLiteral("student-kpi-strengths"),
                             QStringLiteral("student-kpi-overdue"), QStringLiteral("student-kpi-pending")};
    // The order here is the one setCounts writes by index and kpi(index) exposes: records,
    // strengths, overdue, pending.
    for (int i = 0; i < 4; ++i) {
        m_kpis[i] = new StudentKpi(labels[i]);
        m_kpis[i]->setObjectName(names[i]);
        kpis->addWidget(m_kpis[i]);
    }
    kpis->addStretch(1);
    column->addLayout(kpis);
    setCounts({});
}

// The subtitle is rebuilt with the numbers because the day of the first record comes with them. Of
// the four counts just the overdue one can turn red: 0 stays in ink, 1 is an alert.
void StudentDetailHeader::setCounts(const StudentHeaderCounts &counts)
{
    m_subtitle->setText(studentHeaderSubtitle(m_classLabel, m_student.number, counts.earliestRecord));
    m_kpis[0]->setValue(counts.records);
    m_kpis[1]->setValue(counts.strengths);
    m_kpis[2]->setValue(counts.overduePromises, counts.overduePromises > 0);
    m_kpis[3]->setValue(counts.pending);
}

QString StudentDetailHeader::subtitle() const
{
    return m_subtitle->text();
}

// Moves the row beside or below the name and does nothing when it is already there. m_placed lets
// the first call through, since m_actionsBelow starts as false without any placing having been
// done.
void StudentDetailHeader::_placeActions(bool below)
{
    if (m_placed && below == m_actionsBelow)
        return;
    m_placed = true;
    m_actionsBelow = below;
    if (below) {
        m_grid->removeWidget(m_actions);
        m_belowScroll->setWidget(m_actions);
        // The scroll area does not size its content, so the row takes its natural size here,
        // before _fitBelowScroll reads its height.
        m_actions->adjustSize();
        _fitBelowScroll();
        m_grid->addWidget(m_belowScroll, 1, 0, 1, 2);
        m_belowScroll->show();
        m_actions->show();
    } else {
        m_grid->removeWidget(m_belowScroll);
        m_belowScroll->hide();
        // The scroll area owns the row while it is inside. takeWidget hands it back without a
        // parent, so it is given to the header again and shown, as changing the parent hides a
        // widget. On a first wide placing there is nothing to take.
        if (m_belowScroll->widget() == m_actions)
            m_belowScroll->takeWidget();
        m_actions->setParent(this);
        m_grid->addWidget(m_actions, 0, 1, Qt::AlignRight | Qt::AlignTop);
        m_actions->show();
    }
}

// Keeps room for the scroll bar even while it is not needed, so it does not cover the buttons: a
// row of 40 and a bar of 14 make 54.
void StudentDetailHeader::_fitBelowScroll()
{
    m_belowScroll->setFixedHeight(m_actions->height() + m_belowScroll->horizontalScrollBar()->sizeHint().height());
}

// Follows the row's height while it sits below. This resizes the scroll area and not the row, so
// it does not trigger itself.
bool StudentDetailHeader::eventFilter(QObject *watched, QEvent *event)
{
    // The buttons reach their height once polished.
    if (watched == m_actions && event->type() == QEvent::Resize && m_actionsBelow)
        _fitBelowScroll();
    return QWidget::eventFilter(watched, event);
}

// A minimum width of 0 lets the parent make the header narrower than its buttons, which is what
// brings it under wideFrom.
QSize StudentDetailHeader::minimumSizeHint() const
{
    return {0, QWidget::minimumSizeHint().height()};
}

// A width of 499 puts the actions below, 500 beside the name.
void StudentDetailHeader::resizeEvent(QResizeEvent *event)
{
    _placeActions(event->size().width() < wideFrom);
    QWidget::resizeEvent(event);
}

void StudentDetailHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel border on whole pixels: at a width of 300 the path
    // runs from 0.5 to 299.5, so the line is sharp and stays inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(path, Qt::white);
    painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
    painter.drawPath(path);
}

} // namespace norvash
