/*
 * Turns the memos into a list of distinct lines once, in the constructor, and stacks one caption
 * text per line; the paint handler only draws the rounded box behind them. The lines are not
 * worked out again later, so other memos need a new widget.
 */
#include "shared/recordslots/TeacherMemoNotice.h"

#include "core/Text.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

TeacherMemoNotice::TeacherMemoNotice(const QList<OutputTeacherMemoDto> &memos, QWidget *parent)
    : QWidget(parent)
    , m_lines(lines(memos))
{
    setObjectName(QStringLiteral("teacher-memo-notice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    for (const QString &line : m_lines)
        column->addWidget(new KoreanWordText(line, TextRole::caption));
    if (m_lines.isEmpty())
        setVisible(false);
}

QStringList TeacherMemoNotice::lines(const QList<OutputTeacherMemoDto> &memos)
{
    QStringList result;
    for (const OutputTeacherMemoDto &memo : memos) {
        QString line = text::trim(memo.text);
        // Replaced before the duplicate check, so several blank memos share one standing line:
        // "A", "  ", "", "A" gives two lines.
        if (line.isEmpty())
            line = QStringLiteral("초안을 만들기 전에 교사가 내용을 확인해 주세요.");
        if (!result.contains(line))
            result.append(line);
    }
    return result;
}

void TeacherMemoNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the whole outline
    // inside the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(box, tokens::color(tokens::pageBackground));
    painter.setPen(QPen(tokens::color(tokens::border), 1));
    painter.drawPath(box);
}

} // namespace norvash
