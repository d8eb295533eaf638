/*
 * Draws the linked students of a record as a wrapping row of rounded chips, with a button for
 * adding another at the end. The row passes its own width down to the chips before it measures or
 * places them, so a long name is limited to the space the row has. Each chip derives its size from
 * that width and its label, and lays out label and remove button by hand. Removing and adding are
 * left to the callbacks given at construction; the row does not change its own list of chips.
 */
#include "mobile/records/RecordStudentChips.h"

#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QTextDocument>
#include <QToolButton>

namespace norvash::mobile {

namespace {

constexpr int kChipLeftPadding = 14;
constexpr int kChipRadius = 12;
constexpr int kRemoveTarget = 48;
constexpr int kRemoveIcon = 18;
constexpr int kChipLabelLines = 2;
constexpr int kChipLabelInset = 6;

} // namespace

_RecordStudentChip::_RecordStudentChip(const QString &studentId, const QString &label, std::function<void()> onRemove,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("record-student-chip-") + studentId);
    m_label = new KoreanWordText(label, TextRole::body, this);
    m_label->setMaxLines(kChipLabelLines);
    m_label->setOverflow(KoreanWordText::Overflow::ellipsis);
    m_label->setColorOverride(tokens::ink);

    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("record-student-chip-remove-") + studentId);
    m_remove->setAutoRaise(true);
    m_remove->setFixedSize(kRemoveTarget, kRemoveTarget);
    m_remove->setIconSize(QSize(kRemoveIcon, kRemoveIcon));
    QIcon icon;
    // The disabled pixmap is supplied explicitly, because Qt would otherwise have the style
    // generate one from the normal pixmap.
    icon.addPixmap(kitIcon(KitIcon::close, kRemoveIcon, QColor::fromRgba(tokens::muted)).pixmap(kRemoveIcon),
                   QIcon::Normal);
    icon.addPixmap(kitIcon(KitIcon::close, kRemoveIcon, QColor::fromRgba(tokens::disabled)).pixmap(kRemoveIcon),
                   QIcon::Disabled);
    m_remove->setIcon(icon);
    const QString removeLabel = label + QStringLiteral(" 빼기");
    // A tooltip is read as rich text when it looks like markup; a name is text.
    m_remove->setToolTip(Qt::convertFromPlainText(removeLabel, Qt::WhiteSpaceNoWrap));
    m_remove->setAccessibleName(removeLabel);
    m_remove->setCursor(Qt::PointingHandCursor);
    // Without a callback the button stays visible but disabled, so the chip keeps the same width
    // either way.
    m_remove->setEnabled(bool(onRemove));
    if (onRemove)
        connect(m_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
}

void _RecordStudentChip::setRowWidth(int width)
{
    // heightForWidth() reaches this during layout, so an unchanged width must not call
    // updateGeometry(), which would request yet another layout pass.
    if (width == m_rowWidth)
        return;
    m_rowWidth = width;
    updateGeometry();
}

int _RecordStudentChip::_labelWidth() const
{
    const int natural = m_label->naturalWidth();
    // Until a row width is set, the label asks for its full natural width.
    if (m_rowWidth <= 0)
        return natural;
    // In a row 320 wide the label gets at most 320 - 14 - 48 = 258. In one narrower than 63 the
    // result is held at 1, so heightForWidth() never receives zero or a negative width.
    return qMax(1, qMin(natural, m_rowWidth - kChipLeftPadding - kRemoveTarget));
}

QSize _RecordStudentChip::sizeHint() const
{
    const int labelWidth = _labelWidth();
    return {kChipLeftPadding + labelWidth + kRemoveTarget,
            qMax(minHeight, m_label->heightForWidth(labelWidth) + 2 * kChipLabelInset)};
}

// Leaves the label out, giving a width of 14 + 48 = 62, so a long name cannot force the row wider.
QSize _RecordStudentChip::minimumSizeHint() const
{
    return {kChipLeftPadding + kRemoveTarget, minHeight};
}

void _RecordStudentChip::resizeEvent(QResizeEvent *)
{
    const int labelWidth = qMax(1, width() - kChipLeftPadding - kRemoveTarget);
    // Capping at the chip's height keeps the centring offset below from going negative. A label 24
    // high in a chip 48 high starts at y = 12.
    const int labelHeight = qMin(height(), m_label->heightForWidth(labelWidth));
    m_label->setGeometry(kChipLeftPadding, (height() - labelHeight) / 2, labelWidth, labelHeight);
    m_remove->move(width() - kRemoveTarget, (height() - kRemoveTarget) / 2);
}

void _RecordStudentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(tokens::outline), 1));
    painter.setBrush(QColor::fromRgba(tokens::white));
    // The half-pixel inset keeps the whole one-pixel outline inside the widget; on the bare rect
    // its outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius, kChipRadius);
}

RecordStudentChips::RecordStudentChips(QStringList studentIds, QStringList studentNames,
                                       std::function<void(const QString &)> onRemove, std::function<void()> onAdd,
                                       std::function<bool(const QString &)> canRemove, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("record-student-chips"));
    QList<QWidget *> items;
    for (qsizetype i = 0; i < studentIds.size(); ++i) {
        const QString id = studentIds.at(i);
        std::function<void()> remove;
        // canRemove is asked once per student, here. Leaving it empty makes all students
        // removable, provided onRemove is set.
        if (onRemove && (!canRemove || canRemove(id)))
            remove = [onRemove, id] { onRemove(id); };
        auto *chip = new _RecordStudentChip(id, nameAt(studentNames, i), std::move(remove));
        m_chips.append(chip);
        items.append(chip);
    }
    m_add = new ui::phone::GhostButton(QStringLiteral("＋ 학생"), std::move(onAdd), tokens::strongSecondary,
                                       _RecordStudentChip::minHeight, 12);
    m_add->setObjectName(QStringLiteral("record-add-student-chip"));
    items.append(m_add);
    m_wrap = new ActionWrap(items, gap, Qt::AlignLeft, this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Qt layouts consult heightForWidth() only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Finds a chip by the object name its constructor builds, so the prefix must match there. An
// unknown id gives null, a duplicated id the first chip.
_RecordStudentChip *RecordStudentChips::chip(const QString &studentId) const
{
    for (_RecordStudentChip *chip : m_chips) {
        if (chip->objectName() == QStringLiteral("record-student-chip-") + studentId)
            return chip;
    }
    return nullptr;
}

QList<QWidget *> RecordStudentChips::items() const
{
    return m_wrap->actions();
}

// Ids and names are paired by index; when the name list is shorter, the remaining students get a
// generic label.
QString RecordStudentChips::nameAt(const QStringList &studentNames, qsizetype index)
{
    return index >= 0 && index < studentNames.size() ? studentNames.at(index) : QStringLiteral("학생");
}

void RecordStudentChips::_fitChips(int width) const
{
    for (_RecordStudentChip *chip : m_chips)
        chip->setRowWidth(width);
}

int RecordStudentChips::heightForWidth(int width) const
{
    // The chips need the candidate width first, since their size hints depend on it.
    _fitChips(width);
    return m_wrap->heightForWidth(width);
}

QSize RecordStudentChips::sizeHint() const
{
    return m_wrap->sizeHint();
}

QSize RecordStudentChips::minimumSizeHint() const
{
    return m_wrap->minimumSizeHint();
}

void RecordStudentChips::resizeEvent(QResizeEvent *)
{
    // Chips are fitted before the wrap gets its geometry, so their hints already match the new
    // width.
    _fitChips(width());
    m_wrap->setGeometry(rect());
}

} // namespace norvash::mobile
