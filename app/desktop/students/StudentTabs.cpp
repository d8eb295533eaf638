/*
 * Shows two checkable buttons as tabs and keeps exactly one of them checked. A click first goes
 * through setShowStudentRecord, then tells onSelect; a change made from outside uses the same
 * method but does not reach onSelect.
 */
#include "desktop/students/StudentTabs.h"

#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace norvash {

namespace {

class StudentTabButton final : public QAbstractButton {
public:
    StudentTabButton(const QString &label, QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setText(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // Measured at the selected weight of 600, so a tab keeps its width when the selection changes.
    // A line height of 20 gives 38 and is raised to 40; 24.2 gives 25 + 18 = 43.
    QSize sizeHint() const override
    {
        const TextStyle style = appText(this).tab().withWeight(600);
        const QFontMetrics metrics(style.toFont());
        return {metrics.horizontalAdvance(text()) + 24, std::max(40, int(std::ceil(style.lineHeight())) + 18)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool selected = isChecked();
        const TextStyle style = appText(this).tab().withWeight(selected ? 600 : 500)
                                    .withColor(selected ? tokens::ink : tokens::muted);
        painter.setFont(style.toFont());
        painter.setPen(QColor::fromRgba(style.color));
        // Both states leave the underline's 2 pixels free, so the label does not jump when
        // selected.
        painter.drawText(rect().adjusted(0, 0, 0, -2), Qt::AlignCenter, text());
        if (selected)
            painter.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(tokens::ink));
    }
};

} // namespace

StudentTabs::StudentTabs(bool showStudentRecord, std::function<void(bool)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_showStudentRecord(showStudentRecord)
{
    setObjectName(QStringLiteral("student-tabs"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString labels[] = {QStringLiteral("기록"), QStringLiteral("학생부")};
    const QString names[] = {QStringLiteral("student-tab-records"), QStringLiteral("student-tab-student-record")};
    for (int i = 0; i < 2; ++i) {
        auto *button = new StudentTabButton(labels[i]);
        button->setObjectName(names[i]);
        const bool record = i == 1;
        connect(button, &QAbstractButton::clicked, this, [this, record, onSelect] {
            // Clicking the selected tab has just unchecked it, as the buttons form no exclusive
            // group; this checks it again.
            setShowStudentRecord(record);
            if (onSelect)
                onSelect(record);
        });
        m_tabs[i] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    setShowStudentRecord(showStudentRecord);
}

// setChecked does not emit clicked, so calling this from code cannot loop back through onSelect.
void StudentTabs::setShowStudentRecord(bool showStudentRecord)
{
    m_showStudentRecord = showStudentRecord;
    static_cast<QAbstractButton *>(m_tabs[0])->setChecked(!showStudentRecord);
    static_cast<QAbstractButton *>(m_tabs[1])->setChecked(showStudentRecord);
}

} // namespace norvash
