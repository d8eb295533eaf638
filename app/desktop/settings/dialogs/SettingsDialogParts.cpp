/*
 * Holds the pieces the settings dialogs are built from: the cancel and save actions, the check
 * before saving, and small widgets for switches, choice chips, wrapping rows and tappable list
 * rows. The actions close a dialog with a bool, and preferencesToSave() later turns that bool into
 * a preferences object or nothing. The widgets keep no settings of their own: they report input
 * through a callback, and their owner pushes the new state back through setters.
 */
#include "desktop/settings/dialogs/SettingsDialogParts.h"

#include "account/session/SessionCoordinator.h"
#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/FocusHighlight.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash::settings_dialogs {

bool pageShown(const QPointer<QWidget> &page)
{
    // isVisible() is also false when a parent is hidden, so a page that still exists but has been
    // switched away does not count as shown.
    return page && page->isVisible();
}

QList<QWidget *> cancelSaveActions(QWidget *page, const QPointer<ModalOverlay> &dialog, const QString &key,
                                   std::function<void()> onCancel)
{
    // Without a handler of its own, cancel closes the dialog at once with false. The lambda holds
    // a guarded copy of the dialog pointer, as the overlay may be gone when it is called.
    if (!onCancel) {
        onCancel = [dialog] {
            if (dialog)
                dialog->pop(std::any(false));
        };
    }
    QWidget *cancel = dAssistiveButton(page, QStringLiteral("취소"), true, std::move(onCancel));
    nameAction(cancel, key + QStringLiteral("-cancel"));
    QWidget *save = dFilledButton(QStringLiteral("저장"), [dialog] {
        // The any must hold a bool, the result type the settings dialogs ask of showDModal.
        if (dialog)
            dialog->pop(std::any(true));
    });
    nameAction(save, key + QStringLiteral("-save"));
    return {cancel, save};
}

// Gives nullopt at the first missing link: no session, no open scope, or a scope without a
// database.
std::optional<DesktopPreferences> openPreferences(SessionCoordinator *session)
{
    if (!session || !session->scope())
        return std::nullopt;
    const std::shared_ptr<AppDatabase> &database = session->scope()->sharedDatabase();
    if (!database)
        return std::nullopt;
    return DesktopPreferences(database);
}

std::optional<DesktopPreferences> preferencesToSave(const std::optional<bool> &saved, const QPointer<QWidget> &page,
                                                    SessionCoordinator *session)
{
    // A dialog closed without a result counts as cancelled: nullopt and false both stop here, and
    // only true goes on.
    if (!saved.value_or(false) || !pageShown(page))
        return std::nullopt;
    return openPreferences(session);
}

void setActionEnabled(QWidget *action, bool enabled)
{
    if (!action)
        return;
    // The action may be the button itself or a widget around one, so both shapes are tried.
    if (auto *button = qobject_cast<QPushButton *>(action))
        button->setEnabled(enabled);
    else if (auto *inner = action->findChild<QPushButton *>())
        inner->setEnabled(enabled);
    // Separate from the button above: an action can be a pressable that wraps a button, and then
    // both must be switched or one would still react.
    if (auto *pressable = qobject_cast<DPressable *>(action))
        pressable->setPressEnabled(enabled);
}

// Searches the children only and does nothing for a null action or one without a button inside.
void nameAction(QWidget *action, const QString &objectName)
{
    if (auto *button = action ? action->findChild<QPushButton *>() : nullptr)
        button->setObjectName(objectName);
}

SettingSwitchRow::SettingSwitchRow(const QString &objectName, const QString &title, bool value,
                                   std::function<void(bool)> onChanged, const QString &note, QWidget *parent)
    : QWidget(parent)
{
    // The plain name is kept for the switch, the part a lookup wants: "notification-ai" names the
    // switch and "notification-ai-row" the row around it.
    setObjectName(objectName + QStringLiteral("-row"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new KoreanWordText(title, TextRole::body, this);
    texts->addWidget(m_title);
    if (!note.isEmpty()) {
        auto *noteText = new KoreanWordText(note, TextRole::bodyMuted, this);
        noteText->setColorOverride(tokens::muted);
        noteText->setObjectName(objectName + QStringLiteral("-note"));
        texts->addWidget(noteText);
    }
    row->addLayout(texts, 1);
    m_switch = new DSSwitch(value, std::move(onChanged), this);
    m_switch->setObjectName(objectName);
    m_switch->setAccessibleName(title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void SettingSwitchRow::setValue(bool value)
{
    m_switch->setValue(value);
}

void SettingSwitchRow::setRowEnabled(bool enabled)
{
    m_switch->setEnabled(enabled);
    // Clearing the override with nullopt gives the title back its normal colour.
    m_title->setColorOverride(enabled ? std::nullopt : std::optional<QRgb>(tokens::hint));
}

namespace {
constexpr int chipHeight = 34;
constexpr int chipPaddingH = 14;
} // namespace

LeadChip::LeadChip(const QString &objectName, const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_onTap(std::move(onTap))
{
    setObjectName(objectName);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LeadChip::setSelected(bool selected)
{
    // Owners set the selection on the whole group after each change, so chips that stay the same
    // skip the repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize LeadChip::sizeHint() const
{
    // Measured at the selected weight of 600 even while the chip is drawn at 500, so selecting it
    // neither changes its width nor shifts its neighbours. A label 40 wide gives 40 + 28 + 2 = 70
    // by 34.
    const QFont font = appText(this).controlLabel().withWeight(600).toFont();
    return {QFontMetrics(font).horizontalAdvance(m_label) + 2 * chipPaddingH + 2, chipHeight};
}

void LeadChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps it inside the
    // widget. At height 34 the box is 33 high, so a radius of 16.5 makes the ends fully round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, tokens::color(m_selected ? tokens::lightApricot : tokens::white));
    painter.setPen(QPen(tokens::color(m_selected ? tokens::apricot : tokens::outline), 1));
    painter.drawPath(path);
    TextStyle style = appText(this).controlLabel().withWeight(m_selected ? 600 : 500);
    painter.setFont(style.toFont());
    painter.setPen(tokens::color(m_selected ? tokens::ink : tokens::strongSecondary));
    painter.drawText(rect(), Qt::AlignCenter, m_label);
    if (showsFocusRing(this)) {
        painter.setPen(QPen(tokens::color(tokens::primary), 1.5));
        painter.drawPath(path);
    }
}

void LeadChip::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void LeadChip::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs a left press on the chip and a release within it; dragging off before letting go
    // cancels. The flag is cleared before the callback so that no press is pending while it runs.
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onTap)
        m_onTap();
}

void LeadChip::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_onTap) {
        m_onTap();
        return;
    }
    // Other keys go to the base class, which lets them travel on to the parent.
    QWidget::keyPressEvent(event);
}

WrapRow::WrapRow(int spacing, int lineSpacing, QWidget *parent)
    : QWidget(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, since a narrower row needs more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapRow::add(QWidget *child)
{
    // Reparenting also hands over ownership: the child is deleted with the row.
    child->setParent(this);
    m_children.append(child);
    updateGeometry();
}

int WrapRow::heightForWidth(int width) const
{
    // A measuring pass that moves nothing, so layouts can try several widths.
    return _place(width, false);
}

// Prefers everything on one line. Children 70, 80 and 60 wide with spacing 8 add up to 234, less
// the trailing 8 gives 226. With no children the sum would be -8, hence the clamp to 0.
QSize WrapRow::sizeHint() const
{
    int width = 0;
    for (QWidget *child : m_children)
        width += child->sizeHint().width() + m_spacing;
    width = qMax(0, width - m_spacing);
    return {width, heightForWidth(qMax(1, width))};
}

void WrapRow::resizeEvent(QResizeEvent *)
{
    _place(width(), true);
}

// Measures and places with the same loop, so the reported height matches the real layout. Widths
// 70, 80 and 60 at height 34 with gaps of 8, in a width of 160: the second ends at 158 and fits,
// the third would start at 166 and wraps to y 42, and the result is 76.
int WrapRow::_place(int width, bool apply) const
{
    int x = 0, y = 0, lineHeight = 0;
    for (QWidget *child : m_children) {
        const QSize size = child->sizeHint();
        // A child at the start of a line does not wrap, so one wider than the row takes that line
        // and overhangs instead of leaving an empty line above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += lineHeight + m_lineSpacing;
            lineHeight = 0;
        }
        if (apply)
            child->setGeometry(x, y, size.width(), size.height());
        x += size.width() + m_spacing;
        lineHeight = qMax(lineHeight, size.height());
    }
    return y + lineHeight;
}

TappableRow::TappableRow(bool last, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_last(last)
    , m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
}

void TappableRow::paintEvent(QPaintEvent *)
{
    if (m_last)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens::color(tokens::subtleFill));
}

void TappableRow::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void TappableRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The same rule as for a chip: pressed with the left button and released inside the row.
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onTap)
        m_onTap();
}

QWidget *rule(QRgb color, int thickness)
{
    // Created without a parent; the layout it is added to gives it one.
    auto *line = new QWidget;
    line->setFixedHeight(thickness);
    // Without this a plain widget would not paint its palette's window colour and the rule would
    // not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(color));
    line->setPalette(palette);
    return line;
}

} // namespace norvash::settings_dialogs
