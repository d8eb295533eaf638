/*
 * Builds the agreement checklist from tappable lines that report a wish but do not change
 * themselves. A tap on a row or on the line for all becomes a complete new set of types, which
 * goes to the owner's callback; the ticks move only when the owner answers with setChecked. That
 * call stores the set and derives every line's state from it, so the line for all cannot disagree
 * with the rows. The rows are kept in the same order as the types, and lookups depend on that.
 */
#include "desktop/consent/LegalConsentChecklist.h"

#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

namespace {
constexpr QRgb emphasisFill = 0xFFF7F7F8;
constexpr QRgb listBorder = 0x3870737C;
constexpr QRgb dividerColor = 0x1470737C;
constexpr QRgb rowLabelColor = 0xE12E2F33;
} // namespace

ConsentCheckLine::ConsentCheckLine(bool checked, const QString &label, std::function<void(bool)> onChanged,
                                   bool emphasised, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_checked(checked)
    , m_labelText(label)
    , m_onChanged(std::move(onChanged))
    , m_emphasised(emphasised)
{
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(44);
    auto *row = new QHBoxLayout(this);
    // The trailing button brings its own padding, so the right margin shrinks from 12 to 4 when
    // there is one.
    row->setContentsMargins(8, 0, trailing ? 4 : 12, 0);
    row->setSpacing(4);
    // The box reports the opposite of m_checked, the state last set by the owner, just as a tap on
    // the line does.
    m_checkbox = new DCheckbox(checked, label, [this] {
        if (m_onChanged)
            m_onChanged(!m_checked);
    });
    // A little room around the box, as a compact check box has.
    auto *boxHolder = new QWidget(this);
    auto *holderLayout = new QHBoxLayout(boxHolder);
    holderLayout->setContentsMargins(7, 7, 7, 7);
    holderLayout->addWidget(m_checkbox);
    row->addWidget(boxHolder, 0, Qt::AlignVCenter);
    auto *text = new KoreanWordText(label, emphasised ? TextRole::body : TextRole::bodyMuted, this);
    if (emphasised)
        text->setWeightOverride(600);
    else
        text->setColorOverride(rowLabelColor);
    // Lets clicks on the label fall through to the line, which handles them as its own.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1, Qt::AlignVCenter);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
}

// The only place where m_checked changes after construction. It does not call m_onChanged, so the
// owner can use it to answer a report.
void ConsentCheckLine::setChecked(bool checked)
{
    m_checked = checked;
    m_checkbox->setChecked(checked);
}

void ConsentCheckLine::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Accepting the press keeps it from travelling on to the parent widget; the action itself
        // waits for the release.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ConsentCheckLine::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the line cancels the tap. m_checked is left alone here, so if the owner
    // ignores the report, the line keeps its state.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onChanged) {
        m_onChanged(!m_checked);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ConsentCheckLine::paintEvent(QPaintEvent *)
{
    if (!m_emphasised)
        return;
    // The first line of the list: its top corners follow the list's border.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box(rect());
    // The list's border has a radius of 12 and its rows are inset by 1, which leaves 11 for the
    // fill. Each curve uses the corner as its control point, for example from (0, 11) by way of
    // (0, 0) to (11, 0). The bottom corners stay square to meet the divider.
    const double r = 11;
    path.moveTo(box.left(), box.bottom());
    path.lineTo(box.left(), box.top() + r);
    path.quadTo(box.topLeft(), QPointF(box.left() + r, box.top()));
    path.lineTo(box.right() - r, box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
    path.lineTo(box.bottomRight());
    path.closeSubpath();
    painter.fillPath(path, tokens::color(emphasisFill));
}

QString consentRowLabel(LegalDocumentType type)
{
    // Without a default case, compilers can warn when a new document type has no label here. A
    // value outside the enumerators gets an empty label.
    switch (type) {
    case LegalDocumentType::terms:
        return QStringLiteral("[필수] 이용약관에 동의해요");
    case LegalDocumentType::privacy:
        return QStringLiteral("[필수] 개인정보 처리방침을 확인했어요");
    case LegalDocumentType::aiNotice:
        return QStringLiteral("[필수] AI 이용 안내를 확인했어요");
    }
    return {};
}

LegalConsentChecklist::LegalConsentChecklist(const LegalDocuments &documents, QList<LegalDocumentType> types,
                                             QList<LegalDocumentType> checked, ChangeAction onChanged,
                                             OpenDocument openDocument, QWidget *parent)
    : QWidget(parent)
    , m_types(std::move(types))
    , m_checked(std::move(checked))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("legal-consent-checklist"));
    auto *column = new QVBoxLayout(this);
    // The border stays outside the rows.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    m_all = new ConsentCheckLine(_allChecked(), QStringLiteral("모두 동의"), [this](bool value) {
        // Ticking asks for every listed type, unticking for none, whatever the rows showed before.
        _report(value ? m_types : QList<LegalDocumentType>());
    }, true, nullptr, this);
    m_all->setObjectName(QStringLiteral("consent-all"));
    column->addWidget(m_all);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens::color(dividerColor));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    column->addSpacing(2);

    // Each pass appends exactly one row, so m_rows[i] belongs to m_types[i]; row() and
    // setChecked() index by this.
    for (LegalDocumentType type : std::as_const(m_types)) {
        const std::optional<LegalDocument> document = documents.forType(type);
        const QString wire = LegalDocumentTypeWire::wire(type);
        auto *view = new QPushButton(QStringLiteral("보기"));
        view->setObjectName(QStringLiteral("consent-view-") + wire);
        view->setCursor(Qt::PointingHandCursor);
        view->setAutoDefault(false);
        view->setMinimumSize(44, 36);
        view->setFont(appText(this).bodyMuted().toFont());
        // The style sheet repeats colours as decimal numbers: the hover fill rgba(112, 115, 124,
        // 20) is dividerColor, 0x1470737C, so a change to one does not reach the other.
        view->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 8px;"
                                           " padding: 0 10px; color: rgba(55, 56, 60, 156); }"
                                           "QPushButton:hover { background: rgba(112, 115, 124, 20); }"));
        QPointer<QPushButton> guard(view);
        // The handler keeps its own copies of the document and the callback, since the
        // constructor's references may not outlive it. A missing document, a missing callback and
        // a failed opening all lead to the same message, shown only if the button still exists.
        connect(view, &QPushButton::clicked, this, [guard, document, openDocument] {
            const bool opened = document && openDocument && openDocument(*document);
            if (!opened && guard)
                showErrorSnack(guard, QStringLiteral("문서를 열지 못했어요. 다시 시도해 주세요."));
        });
        auto *line = new ConsentCheckLine(m_checked.contains(type), consentRowLabel(type), [this, type](bool value) {
            QList<LegalDocumentType> next = m_checked;
            // Removing before appending keeps the type from appearing twice. A type ticked again
            // moves to the end: from [terms, privacy], unticking terms gives [privacy] and ticking
            // it gives [privacy, terms]. The order is harmless here, as the set is only searched
            // with contains.
            next.removeAll(type);
            if (value)
                next.append(type);
            _report(next);
        }, false, view, this);
        line->setObjectName(QStringLiteral("consent-row-") + wire);
        m_rows.append(line);
        column->addWidget(line);
    }
    column->addSpacing(2);
}

ConsentCheckLine *LegalConsentChecklist::row(LegalDocumentType type) const
{
    // indexOf gives -1 for a type that is not listed, which becomes null.
    const qsizetype index = m_types.indexOf(type);
    return index >= 0 ? m_rows[index] : nullptr;
}

bool LegalConsentChecklist::_allChecked() const
{
    // With no rows there is nothing to agree to, so the line for all stays unticked.
    if (m_types.isEmpty())
        return false;
    for (LegalDocumentType type : m_types)
        if (!m_checked.contains(type))
            return false;
    return true;
}

// Leaves m_checked as it is; without a callback a tap therefore has no effect.
void LegalConsentChecklist::_report(QList<LegalDocumentType> checked)
{
    if (m_onChanged)
        m_onChanged(std::move(checked));
}

void LegalConsentChecklist::setChecked(QList<LegalDocumentType> checked)
{
    // The set must be stored first, because _allChecked reads it. A type that is not listed ticks
    // no row and does not affect the line for all.
    m_checked = std::move(checked);
    m_all->setChecked(_allChecked());
    for (qsizetype i = 0; i < m_types.size(); ++i)
        m_rows[i]->setChecked(m_checked.contains(m_types[i]));
}

void LegalConsentChecklist::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(listBorder), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel of inset puts the 1 pixel stroke exactly into the margin the constructor leaves
    // around the rows, so they do not cover it.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace norvash
