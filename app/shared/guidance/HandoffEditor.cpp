/*
 * Builds a form over a private JSON copy of a hand-off summary, plus the buttons and icons the
 * guidance screens share. The constructor first fills in absent top-level keys, then creates
 * fields whose callbacks write into the copy through pointers held for the form's lifetime. Lists
 * in that copy must therefore not be resized while the form exists. Cancel passes nothing to the
 * close callback, while the two saving buttons pass the content, the check box flag and a status
 * through _finish. show puts the form in a dialog and turns that callback into the overlay's pop,
 * which ends the caller's wait.
 */
#include "shared/guidance/HandoffEditor.h"

#include "shared/guidance/GuidanceContent.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <tuple>

namespace norvash {

using namespace guidance;

namespace {

// A value as the editor shows it: a text as it is, none as nothing.
QString handoffText(const Json *value)
{
    // handoffMember gives a null pointer for an absent key, so an absent key and a JSON null both
    // show as an empty field.
    if (!value || value->is_null())
        return QString();
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // A number, boolean, map or list is shown as its JSON text. It keeps its type until the field
    // is edited, because the callbacks store strings.
    return json::dumpString(*value);
}

// The texts of a list joined; anything else shows as nothing.
QString handoffJoined(const Json *value, const QString &separator)
{
    QStringList texts;
    if (value && value->is_array())
        for (const Json &element : *value)
            if (element.is_string())
                texts.append(QString::fromStdString(element.get<std::string>()));
    return texts.join(separator);
}

// The pointer aims into `map` and is null when the key is absent. Callers here read it at once and
// do not keep it.
const Json *handoffMember(const Json &map, const char *key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

Json handoffList(const QStringList &texts)
{
    // Starting from an array makes a cleared field store an empty list rather than null.
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

// The fields of one incident, in the editor's order.
struct HandoffEventField {
    // Used twice: as the member name inside the event and as the tail of the field's object name,
    // as in "handoff-event-1-date".
    const char *key;
    const char *label;
    // The smallest height in lines. _field derives the largest from it, so 2 here allows up to 4.
    int lines;
};
constexpr HandoffEventField handoffEventFields[] = {
    {"date", "날짜", 1},           {"setting", "장면", 1},          {"behavior", "행동", 2},
    {"antecedent", "직전 상황", 1}, {"consequence", "뒤 결과", 1}, {"teacher_response", "교사 대응", 1},
};

} // namespace

// The deep copy keeps edits away from the caller's summary until an answer is given, and a
// screening flag that was not sent starts unchecked. Child widgets are created without a parent
// and get one when their layout is attached to this widget.
_HandoffEditor::_HandoffEditor(const GuidanceHandoffDto &handoff,
                               std::function<void(std::optional<_HandoffEditResult>)> onClose, QWidget *parent)
    : QWidget(parent)
    , m_content(_deepCopy(handoff.content))
    , m_screening(handoff.emotionalBehaviorScreening.value_or(false))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("handoff-editor"));
    // Keys that are there stay as they are, whatever they hold.
    for (const char *key : {"period", "events", "supports_tried", "strengths", "guardian_contact_dates"})
        if (!m_content.contains(key))
            m_content[key] = std::string_view(key) == "period" ? Json::object() : Json::array();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The top-level map gets no new key from here on, so these stay valid.
    Json *content = &m_content;
    // Used only to read the starting dates. When the period is not a map, this is the empty spare
    // and both fields start blank. The callbacks look the period up again, because what is written
    // into the spare would never reach the answer.
    const Json *period = &_map(m_content["period"], m_periodSpare);
    auto *dates = new QHBoxLayout;
    dates->setSpacing(12);
    for (const auto &[key, label, name] : {std::tuple{"from_date", "시작 날짜", "handoff-from-date"},
                                          std::tuple{"to_date", "끝 날짜", "handoff-to-date"}}) {
        // The callback runs long after this loop's bindings are gone, so it captures its own copy
        // of the key.
        const std::string member = key;
        dates->addWidget(_field(QString::fromUtf8(label), handoffText(handoffMember(*period, key)),
                                QString::fromLatin1(name), [content, member](const QString &text) {
                                    // A typed date needs a map to live in; a period the
                                    // service sent in another shape gives way to one.
                                    Json &stored = (*content)["period"];
                                    if (!stored.is_object())
                                        stored = Json::object();
                                    // The text is stored as typed, with no date check, and
                                    // clearing the field stores an empty string instead of
                                    // removing the key.
                                    stored[member] = text.toStdString();
                                }));
    }
    layout->addLayout(dates);

    int number = 0;
    // Only elements that are maps are counted, so a list of map, string, map gives headings 1 and
    // 2 and the string stays where it is. Each pointer aims at the element inside m_content, which
    // is how the field callbacks below edit the right incident.
    for (Json *event : _maps(m_content["events"])) {
        ++number;
        auto *heading = new KoreanWordText(QStringLiteral("확인한 일 %1").arg(number), TextRole::itemTitle);
        heading->setObjectName(QStringLiteral("handoff-event-%1").arg(number));
        layout->addSpacing(4);
        layout->addWidget(heading);
        for (const HandoffEventField &field : handoffEventFields) {
            const std::string member = field.key;
            layout->addWidget(_field(QString::fromUtf8(field.label), handoffText(handoffMember(*event, field.key)),
                                     QStringLiteral("handoff-event-%1-%2").arg(number).arg(QLatin1String(field.key)),
                                     [event, member](const QString &text) { (*event)[member] = text.toStdString(); },
                                     field.lines));
        }
        // Each edit rebuilds the whole list: "a, , b" is stored as the two entries "a" and "b", so
        // a trailing comma while typing adds no empty entry.
        layout->addWidget(_field(QStringLiteral("영향(쉼표로 구분)"),
                                 handoffJoined(handoffMember(*event, "impacts"), QStringLiteral(", ")),
                                 QStringLiteral("handoff-event-%1-impacts").arg(number), [event](const QString &text) {
                                     (*event)["impacts"] = handoffList(_split(text, QStringLiteral(",")));
                                 }));
    }

    // Lines are trimmed and blank ones dropped before storing, so pressing Enter at the end of the
    // text does not add an entry.
    layout->addWidget(_field(QStringLiteral("해 본 지원(한 줄에 하나)"),
                             handoffJoined(handoffMember(m_content, "supports_tried"), QStringLiteral("\n")),
                             QStringLiteral("handoff-supports-tried"),
                             [content](const QString &text) {
                                 (*content)["supports_tried"] = handoffList(_split(text, QStringLiteral("\n")));
                             },
                             3));

    // Strengths have their own numbering, which starts again at 1.
    number = 0;
    for (Json *strength : _maps(m_content["strengths"])) {
        ++number;
        // Only "content" is written; the other members of the strength stay as they came.
        layout->addWidget(_field(QStringLiteral("강점 %1").arg(number), handoffText(handoffMember(*strength, "content")),
                                 QStringLiteral("handoff-strength-%1").arg(number),
                                 [strength](const QString &text) { (*strength)["content"] = text.toStdString(); }, 2));
    }

    // The dates are kept as free lines of text; nothing here parses or sorts them.
    layout->addWidget(_field(QStringLiteral("보호자 연락 날짜(한 줄에 하나)"),
                             handoffJoined(handoffMember(m_content, "guardian_contact_dates"), QStringLiteral("\n")),
                             QStringLiteral("handoff-guardian-contact-dates"),
                             [content](const QString &text) {
                                 (*content)["guardian_contact_dates"] = handoffList(_split(text, QStringLiteral("\n")));
                             },
                             3));

    // The box is the only part that redraws.
    auto shownRow = std::make_shared<QPointer<DsCheckRow>>();
    // The callback has to reach the row it is being passed to, which does not exist yet. It
    // captures a shared holder that is filled right after construction, and the QPointer inside
    // turns null if the row is deleted.
    auto *screening = new DsCheckRow(m_screening, QStringLiteral("정서행동특성검사를 확인했어요"),
                                     QStringLiteral("교사가 직접 확인한 경우에만 체크해 주세요."),
                                     [this, shownRow](bool value) {
                                         m_screening = value;
                                         if (*shownRow)
                                             (*shownRow)->setValue(value);
                                     });
    *shownRow = screening;
    screening->setObjectName(QStringLiteral("handoff-screening-checkbox"));
    layout->addWidget(screening);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *cancel = guidanceKitButton(QStringLiteral("취소"), QStringLiteral("handoff-cancel"), "outlined");
    QPushButton *draft = guidanceKitButton(QStringLiteral("초안 저장"), QStringLiteral("handoff-save-draft"), "outlined");
    QPushButton *approve = guidanceKitButton(QStringLiteral("승인"), QStringLiteral("handoff-approve"), "filled");
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a form built without a close callback simply
        // does nothing here.
        if (m_onClose)
            m_onClose(std::nullopt);
    });
    connect(draft, &QPushButton::clicked, this, [this] { _finish(QStringLiteral("draft")); });
    connect(approve, &QPushButton::clicked, this, [this] { _finish(QStringLiteral("approved")); });
    for (QPushButton *button : {cancel, draft, approve})
        buttons->addWidget(button);
    layout->addSpacing(4);
    layout->addLayout(buttons);
}

QSize _HandoffEditor::sizeHint() const
{
    // The width is fixed at 760 whatever the fields would ask for; only the height follows the
    // layout.
    return QSize(760, QWidget::sizeHint().height());
}

// The returned field has no parent, so the caller must put it in a layout that takes it over.
// `onChanged` receives the text of each edit and is the only way a typed value reaches m_content.
QWidget *_HandoffEditor::_field(const QString &label, const QString &value, const QString &name,
                                std::function<void(const QString &)> onChanged, int lines)
{
    DsTextFieldOptions options;
    options.objectName = name;
    options.minLines = lines;
    // One line stays one line; longer fields grow by two at most.
    options.maxLines = lines == 1 ? 1 : lines + 2;
    options.onChanged = std::move(onChanged);
    return new DsTextField(label, value, std::move(options));
}

// Hands out a copy of the content and leaves the form open; closing the dialog is the callback's
// job.
void _HandoffEditor::_finish(const QString &status)
{
    if (m_onClose)
        m_onClose(_HandoffEditResult{m_content, m_screening, status});
}

// The summary is taken by value and moved into the builder, so it does not depend on the caller's
// object while the coroutine waits.
QCoro::Task<std::optional<_HandoffEditResult>> _HandoffEditor::show(QWidget *context, GuidanceHandoffDto handoff)
{
    auto task = showDsDialog<_HandoffEditResult>(
        context,
        [handoff = std::move(handoff)](ModalOverlay &overlay) -> QWidget * {
            // The buttons may fire after the overlay is gone, so it is held through a QPointer and
            // checked before each pop.
            QPointer<ModalOverlay> guarded(&overlay);
            auto *editor = new _HandoffEditor(handoff, [guarded](std::optional<_HandoffEditResult> result) {
                if (!guarded)
                    return;
                // The std::any carries the very type showDsDialog was asked for. A pop without a
                // value is how cancelling becomes an empty result.
                if (result)
                    guarded->pop(std::any(std::move(*result)));
                else
                    guarded->pop();
            });
            auto *dialog = new DsDialog(QStringLiteral("인계 요약"), editor, {}, DsDialogSize::xlarge);
            dialog->setObjectName(QStringLiteral("handoff-dialog"));
            return dialog;
        },
        false);
    std::optional<_HandoffEditResult> result = co_await std::move(task);
    co_return result;
}

// Whether the button works is settled once, here. When a summary is saved or approved, the owner
// has to create a new button rather than update this one.
HandoffExportButton::HandoffExportButton(std::optional<GuidanceHandoffDto> handoff, std::function<void()> onExport,
                                         QWidget *parent)
    : QPushButton(QStringLiteral("PDF 내보내기"), parent)
{
    setObjectName(QStringLiteral("handoff-export"));
    setProperty("dKind", QStringLiteral("filled"));
    setAutoDefault(false);
    setIconSize(QSize(18, 18));
    // The optional is tested before it is read, and an empty `onExport` alone is enough to disable
    // the button. This must be worked out before `onExport` is moved into the click handler.
    const bool enabled = handoff && handoff->isExportable() && onExport;
    setIcon(guidanceDocumentIcon(QColor::fromRgba(enabled ? tokens::white : tokens::disabledThumb), true));
    setEnabled(enabled);
    if (enabled) {
        setCursor(Qt::PointingHandCursor);
        connect(this, &QPushButton::clicked, this, [onExport = std::move(onExport)] { onExport(); });
    }
}

// The button comes without a parent and belongs to whichever layout receives it. Auto-default is
// off because inside a QDialog, Enter would otherwise press such a button.
QPushButton *guidanceKitButton(const QString &label, const QString &name, const char *kind)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

QIcon guidanceDocumentIcon(const QColor &color, bool pdf)
{
    // At a pixel ratio of 2 the 36 by 36 pixels give an 18 by 18 drawing area, which is the icon
    // size the buttons set. All coordinates below are in those 18 units, so the page runs from 4.5
    // to 14 across and from 2 to 16 down.
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A page with a folded corner.
    QPainterPath page;
    page.moveTo(4.5, 2);
    page.lineTo(10.5, 2);
    page.lineTo(14, 5.5);
    page.lineTo(14, 16);
    page.lineTo(4.5, 16);
    page.closeSubpath();
    painter.drawPath(page);
    // The two strokes that close the folded corner; the slanted edge between them is already part
    // of the page outline.
    painter.drawLine(QPointF(10.5, 2), QPointF(10.5, 5.5));
    painter.drawLine(QPointF(10.5, 5.5), QPointF(14, 5.5));
    if (pdf) {
        // A down arrow: the page leaves as a file.
        painter.drawLine(QPointF(9.25, 8), QPointF(9.25, 13));
        painter.drawLine(QPointF(7, 11), QPointF(9.25, 13.25));
        painter.drawLine(QPointF(11.5, 11), QPointF(9.25, 13.25));
    } else {
        // Without the arrow, two strokes stand for lines of text, which keeps the two icons apart.
        painter.drawLine(QPointF(7, 9), QPointF(11.5, 9));
        painter.drawLine(QPointF(7, 12), QPointF(11.5, 12));
    }
    return QIcon(pixmap);
}

} // namespace norvash
