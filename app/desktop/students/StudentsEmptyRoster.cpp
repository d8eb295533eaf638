/*
 * Paints the students page's small line icons and builds its empty-roster panel and muted centred
 * labels. The panel is assembled entirely in its constructor and keeps no state of its own: the
 * import callback moves into the button, whose icon comes from the same glyph painter that other
 * parts of the page call.
 */
#include "desktop/students/StudentsEmptyRoster.h"

#include "ui/KitText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"
#include "ui/DModal.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

QIcon studentsGlyph(StudentsGlyph glyph, QRgb color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below are written on a 32-unit grid and scaled to the requested size. The pen
    // scales with them: at size 16 the factor is 0.5 and the 2.6 stroke becomes 1.3 pixels wide.
    painter.scale(size / 32.0, size / 32.0);
    QPen pen(QColor::fromRgba(color), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // There is no default branch, so an enumerator added without a case gives a fully transparent
    // icon.
    switch (glyph) {
    case StudentsGlyph::list:
        for (int y : {9, 16, 23}) {
            // With the round cap, a single point comes out as a dot as wide as the pen, which
            // makes the bullet of each row.
            painter.drawPoint(QPointF(7, y));
            painter.drawLine(QPointF(12, y), QPointF(26, y));
        }
        break;
    case StudentsGlyph::upload:
        // The stem ends at (16, 6), where the arrow head has its tip; move both together. The last
        // polyline is a tray left open at the top.
        painter.drawLine(QPointF(16, 21), QPointF(16, 6));
        painter.drawPolyline(QPolygonF({QPointF(10, 12), QPointF(16, 6), QPointF(22, 12)}));
        painter.drawPolyline(QPolygonF({QPointF(6, 20), QPointF(6, 26), QPointF(26, 26), QPointF(26, 20)}));
        break;
    case StudentsGlyph::paste:
        painter.drawRoundedRect(QRectF(8, 7, 16, 20), 3, 3);
        painter.drawRoundedRect(QRectF(12, 4, 8, 6), 2, 2);
        painter.drawLine(QPointF(12, 16), QPointF(20, 16));
        painter.drawLine(QPointF(12, 21), QPointF(18, 21));
        break;
    case StudentsGlyph::note:
        painter.drawRoundedRect(QRectF(7, 5, 18, 22), 3, 3);
        painter.drawLine(QPointF(11, 12), QPointF(21, 12));
        painter.drawLine(QPointF(11, 17), QPointF(21, 17));
        painter.drawLine(QPointF(11, 22), QPointF(17, 22));
        break;
    }
    return QIcon(pixmap);
}

StudentsEmptyRoster::StudentsEmptyRoster(std::function<void()> onImport, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("students-empty-roster"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the equal one at the end share the spare height, which keeps the group
    // vertically centred.
    column->addStretch(1);
    auto *title = new QLabel(QStringLiteral("학생 명부가 비어 있어요."));
    title->setObjectName(QStringLiteral("students-empty-roster-title"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    const AppSemanticTypography text = appText(this);
    title->setFont(text.itemTitle().withWeight(600).toFont());
    auto *message = new QLabel(QStringLiteral("엑셀에서 번호와 이름을 복사해 붙여넣으세요."));
    message->setObjectName(QStringLiteral("students-empty-roster-message"));
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFont(text.bodyMuted().toFont());
    // A QFont carries no colour, so the muted tone is set through WindowText, the role a QLabel
    // draws its text with.
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(tokens::muted));
    message->setPalette(palette);
    column->addWidget(title);
    column->addWidget(message);
    QWidget *button = dFilledButton(QStringLiteral("명부 가져오기"), std::move(onImport));
    button->setObjectName(QStringLiteral("students-empty-roster-import"));
    // The helper returns a plain QWidget, so the push button is searched for among its
    // descendants; if none is found, the inner name and icon are skipped and the panel still
    // works.
    if (auto *inner = button->findChild<QPushButton *>()) {
        inner->setObjectName(QStringLiteral("students-empty-roster-import-button"));
        inner->setIcon(studentsGlyph(StudentsGlyph::paste, tokens::white));
    }
    // Comes on top of the column's own spacing of 8, so the gap above the button is 16.
    column->addSpacing(8);
    // The alignment keeps the button at its preferred width instead of stretching it across the
    // column.
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// The label is created without a parent, so the caller has to put it in a layout or otherwise take
// ownership.
QLabel *studentsCentredText(const QString &text, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    // Keeps a caller's text literal; QLabel's default format would render a string that looks like
    // HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(tokens::muted));
    label->setPalette(palette);
    return label;
}

} // namespace norvash
