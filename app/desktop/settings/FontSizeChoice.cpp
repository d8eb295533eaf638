/*
 * Shows the text-size steps as a wrapping row of buttons and keeps the marked one in line with the
 * stored preference. The constructor builds the buttons and starts _load, which replaces the
 * default step with the saved one. A click runs _setFontSize, which changes m_current first,
 * writes afterwards and goes back if the write fails. These changes end in _restyle, which derives
 * fonts, colours and input state from m_current and the busy flag.
 */
#include "desktop/settings/FontSizeChoice.h"

#include "core/Async.h"
#include "data/AppDatabase.h"
#include "ui/AppTheme.h"
#include "ui/KitText.h"
#include "ui/MutationController.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>

namespace norvash {

namespace {

constexpr int kGap = 4;
constexpr int kMinWidth = 64;
constexpr int kHeight = 48;
constexpr int kPaddingH = 10;

// The order must match the enum's numeric values, because buttons are appended in this order and
// looked up by that value.
const DesktopFontSize kSteps[] = {DesktopFontSize::step1, DesktopFontSize::step2, DesktopFontSize::step3,
                                  DesktopFontSize::step4, DesktopFontSize::step5};

QString stepLabel(DesktopFontSize step)
{
    return QString::number(static_cast<int>(step) + 1) + QStringLiteral("단계");
}

// A step as wide as its label with the padding, and at least the minimum.
class StepButton final : public QPushButton {
public:
    StepButton(const QString &label, QWidget *parent)
        : QPushButton(label, parent)
    {
    }
    // A 30-pixel label needs 30 + 20 + 2 = 52 and gets the minimum of 64; a 50-pixel one gets 72.
    // The width comes from font(), so _restyle has to set the font on the button as well as the
    // style sheet.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {qMax(kMinWidth, metrics.horizontalAdvance(text()) + 2 * kPaddingH + 2), kHeight};
    }
};

// Alpha becomes a fraction with three decimals, so 128 gives 0.502; QString::number ignores the
// locale and keeps the decimal point.
QString colorText(QRgb argb)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(argb))
        .arg(qGreen(argb))
        .arg(qBlue(argb))
        .arg(QString::number(qAlpha(argb) / 255.0, 'f', 3));
}

} // namespace

_FontSizeChoice::_FontSizeChoice(Database database, QWidget *parent)
    : QWidget(parent)
    , m_database(std::move(database))
{
    setObjectName(QStringLiteral("desktop-font-size-choice"));
    QPointer<_FontSizeChoice> self(this);
    m_action = std::make_unique<MutationController>([self](bool) {
        if (self)
            self->_restyle();
    });
    for (DesktopFontSize step : kSteps) {
        auto *button = new StepButton(stepLabel(step), this);
        button->setObjectName(QStringLiteral("desktop-font-size-") + desktopFontSizeName(step));
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        connect(button, &QPushButton::clicked, this, [this, step] {
            launchDetached(_setFontSize(step), QStringLiteral("font size choice"));
        });
        m_buttons.append(button);
    }
    m_wrap = new ActionWrap(QList<QWidget *>(m_buttons.begin(), m_buttons.end()), kGap, Qt::AlignRight, this);
    _restyle();
    launchDetached(_load(), QStringLiteral("font size load"));
}

// Defined here because unique_ptr needs the complete MutationController to delete it, and the
// header only forward-declares that class.
_FontSizeChoice::~_FontSizeChoice() = default;

bool _FontSizeChoice::isBusy() const
{
    return m_action->isBusy();
}

QPushButton *_FontSizeChoice::button(DesktopFontSize step) const
{
    return m_buttons.value(static_cast<int>(step));
}

// Without a database the default step stays. The widget may be destroyed during the read, so its
// members are touched only after the QPointer check.
QCoro::Task<> _FontSizeChoice::_load()
{
    std::shared_ptr<AppDatabase> database = m_database ? m_database() : nullptr;
    if (!database)
        co_return;
    QPointer<_FontSizeChoice> self(this);
    DesktopPreferences preferences(database);
    auto read = preferences.fontSize();
    const DesktopFontSize step = co_await std::move(read);
    if (!self)
        co_return;
    self->m_current = step;
    self->_restyle();
}

// Going from step3 to step5 marks step5 at once; if the write fails, the notifier and m_current
// both return to step3. Choosing the current step does nothing, nor does a choice while a write
// runs, so a second choice cannot overlap the pending one and its `previous`.
QCoro::Task<> _FontSizeChoice::_setFontSize(DesktopFontSize step)
{
    std::shared_ptr<AppDatabase> database = m_database ? m_database() : nullptr;
    if (!database || step == m_current || m_action->isBusy())
        co_return;
    QPointer<_FontSizeChoice> self(this);
    const DesktopFontSize previous = m_current;
    m_current = step;
    _restyle();
    auto run = m_action->run(
        this,
        [database, step]() -> QCoro::Task<> {
            DesktopPreferences preferences(database);
            auto write = preferences.setFontSize(step);
            co_await std::move(write);
        },
        [](std::exception_ptr) -> std::optional<QString> {
            return QStringLiteral("글자 크기를 저장하지 못했어요. 이전 설정으로 되돌렸어요.");
        });
    const bool stored = co_await std::move(run);
    if (stored || !self)
        co_return;
    DesktopPreferences::fontSizeNotifier().setValue(previous);
    self->m_current = previous;
    self->_restyle();
}

void _FontSizeChoice::_restyle()
{
    const TextStyle base = appText(this).bodyMuted();
    const bool busy = m_action && m_action->isBusy();
    for (DesktopFontSize step : kSteps) {
        QPushButton *button = m_buttons.value(static_cast<int>(step));
        if (!button)
            continue;
        const bool selected = step == m_current;
        TextStyle style = base.withWeight(selected ? 700 : 400).withColor(selected ? tokens::ink : tokens::muted);
        button->setFont(style.toFont());
        button->setProperty("selected", selected);
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                             " padding: 0 %3px; min-height: %4px; font-weight: %5; }")
                                  .arg(selected ? colorText(tokens::lightApricot) : QStringLiteral("transparent"),
                                       colorText(style.color))
                                  .arg(kPaddingH)
                                  .arg(kHeight)
                                  .arg(style.weight));
        // Presses are refused while a write runs, without greying the steps.
        button->setAttribute(Qt::WA_TransparentForMouseEvents, busy);
        // Mouse transparency does not stop the keyboard, so focus is refused too. A button that
        // already has focus can still be pressed; the busy check in _setFontSize turns that press
        // away.
        button->setFocusPolicy(busy ? Qt::NoFocus : Qt::StrongFocus);
    }
    updateGeometry();
    // Placed again at once for the new label widths.
    QEvent relayout(QEvent::LayoutRequest);
    // sendEvent delivers before it returns, so an event on the stack is enough; postEvent would
    // need one on the heap.
    QCoreApplication::sendEvent(m_wrap, &relayout);
    update();
}

int _FontSizeChoice::heightForWidth(int width) const
{
    return m_wrap->heightForWidth(width);
}

QSize _FontSizeChoice::sizeHint() const
{
    return m_wrap->sizeHint();
}

// Room for one step of minimum width, 64 + 8 = 72, so a layout may narrow the row and let it wrap.
QSize _FontSizeChoice::minimumSizeHint() const
{
    return QSize(kMinWidth + 8, kHeight);
}

void _FontSizeChoice::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_wrap->setGeometry(rect());
}

bool _FontSizeChoice::event(QEvent *event)
{
    // Fonts and colours are fixed into each button when styled, so a theme change has to compute
    // them again.
    if (event->type() == themeChangeEventType())
        _restyle();
    return QWidget::event(event);
}

} // namespace norvash
