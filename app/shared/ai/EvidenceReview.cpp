/*
 * Turns evidence items and record revisions into what a teacher reads and corrects: label lookups,
 * badges and captions describe an item, and two modal dialogs edit one item or list the past
 * bodies of a record. For an edit, the item's display values are copied into a form, the dialog's
 * fields write into that form, and saving lays it as JSON over the earlier override. The form
 * holds the state, so most fields can be thrown away and built again after a choice. Revisions
 * come from a detached coroutine that checks that its dialog still exists before touching it.
 */
#include "shared/ai/EvidenceReview.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Text.h"
#include "domain/RecordLabels.h"
#include "shared/widgets/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace norvash {

namespace m2sections {

namespace {

// The first matching key wins. A key the table does not know comes back unchanged, so a new wire
// value shows as its raw key instead of vanishing.
QString fromTable(const QString &value, std::initializer_list<std::pair<const char16_t *, const char *>> table)
{
    for (const auto &[key, label] : table)
        if (value == QStringView(key))
            return QString::fromUtf8(label);
    return value;
}

// Gives nullopt when there is no catalog, no policy, no such key or only a blank label, so that
// callers can fall back to the built-in wording. A blank label does not end the search: a later
// entry with the same key and real text would still be taken.
std::optional<QString> policyLabel(const std::optional<CatalogConfig> &catalog, bool setting, const QString &key)
{
    if (!catalog || !catalog->concernGuidancePolicy)
        return std::nullopt;
    const auto &labels = setting ? catalog->concernGuidancePolicy->settingLabels
                                 : catalog->concernGuidancePolicy->impactLabels;
    for (const auto &[entry, label] : labels)
        if (entry == key && !text::trim(label).isEmpty())
            return label;
    return std::nullopt;
}

// A missing value becomes an explicit JSON null, not an absent key: in _result it has to overwrite
// whatever an earlier override held. An empty string stays an empty string here, unlike in
// _emptyToNull.
Json textOrNull(const std::optional<QString> &value)
{
    return value ? json::from(*value) : Json(nullptr);
}

// Trimmed, and null when blank.
Json _emptyToNull(const QString &value)
{
    const QString trimmed = text::trim(value);
    return trimmed.isEmpty() ? Json(nullptr) : json::from(trimmed);
}

// Measuring, placing the toggle and painting all use these three values. A different number in
// just one of those places would cut the text or put the button on top of it.
constexpr int kQuoteLines = 3;
constexpr int kQuoteSideMargin = 12;
constexpr int kQuoteVerticalMargin = 10;

} // namespace

// Only the two named keys get their own word; an empty or unknown valence reads as neutral, the
// same way _valenceBadge picks its colour.
QString _valenceLabel(const QString &valence)
{
    if (valence == u"strength")
        return QStringLiteral("강점");
    if (valence == u"concern")
        return QStringLiteral("걱정");
    return QStringLiteral("중립");
}

// The edit dialog has its own list of these keys and asks here for their labels, so a new grade
// must be added in both places.
QString _sourceGradeLabel(const QString &grade)
{
    return fromTable(grade, {{u"observed", "직접 봄"},
                             {u"student_said", "학생이 말함"},
                             {u"hearsay", "전해 들음"},
                             {u"document", "서류"},
                             {u"student_written", "학생이 씀"}});
}

QString _evidentialityLabel(const QString &evidentiality)
{
    return fromTable(evidentiality, {{u"seen", "본 것"}, {u"heard", "들은 말"}, {u"inferred", "추측"}});
}

// Used when the catalog has no label with text for the key; a key missing here too is shown raw.
QString _settingFallback(const QString &setting)
{
    return fromTable(setting, {{u"class", "수업"},
                               {u"break", "쉬는 시간"},
                               {u"lunch", "점심시간"},
                               {u"transition", "이동 시간"},
                               {u"after_school", "방과 후"},
                               {u"online", "온라인"},
                               {u"other", "기타"}});
}

QString _impactFallback(const QString &impact)
{
    return fromTable(impact, {{u"own_learning", "본인 학습"}, {u"peers", "또래"}, {u"class_flow", "수업 흐름"}});
}

// Nullopt means that no category was given, which makes _concernRows leave the row out. A category
// outside the table still shows, as its raw key.
std::optional<QString> _behaviorCategoryLabel(const std::optional<QString> &category)
{
    if (!category)
        return std::nullopt;
    return fromTable(*category, {{u"conflict", "또래 갈등"},
                                 {u"defiance", "지시 따르기 어려움"},
                                 {u"off_task", "활동에서 벗어남"},
                                 {u"withdrawal", "참여가 줄어듦"},
                                 {u"aggression", "밀기·때리기 등"},
                                 {u"other", "그 밖의 행동"}});
}

// An empty optional equals neither literal, so a missing severity gives nullopt, and so does an
// unknown one: unlike a category, it is not shown as a raw key.
std::optional<QString> _severityLabel(const std::optional<QString> &severity)
{
    if (severity == u"severe")
        return QStringLiteral("다침·위협 등 심각함");
    if (severity == u"normal")
        return QStringLiteral("보통");
    return std::nullopt;
}

// Three steps: the catalog's wording, then the built-in one, then the key itself.
QString _settingLabel(const std::optional<CatalogConfig> &catalog, const QString &setting)
{
    return policyLabel(catalog, true, setting).value_or(_settingFallback(setting));
}

QString _impactLabel(const std::optional<CatalogConfig> &catalog, const QString &impact)
{
    return policyLabel(catalog, false, impact).value_or(_impactFallback(impact));
}

// The order here is the order of the choices in the edit dialog. The list is static, so the
// returned reference stays valid after the call.
const QStringList &_settingKeys()
{
    static const QStringList keys{"class", "break", "lunch", "transition", "after_school", "online", "other"};
    return keys;
}

// One chip is made for each of these keys. An item's impact key outside this list gets no chip,
// but it stays in the form and is written back on saving.
const QStringList &_impactKeys()
{
    static const QStringList keys{"own_learning", "peers", "class_flow"};
    return keys;
}

// The override counts only once the item is reviewed, and only if it is a JSON object: a reviewed
// item whose override is null is "reviewed", one with an object is "edited". Any state other than
// the two tested keys is pending.
_EvidenceState _displayState(const M2EvidenceView &item)
{
    if (item.reviewState == u"rejected")
        return _EvidenceState::rejected;
    if (item.reviewState == u"reviewed")
        return item.teacherOverride && item.teacherOverride->is_object() ? _EvidenceState::edited
                                                                           : _EvidenceState::reviewed;
    return _EvidenceState::pending;
}

_ItemBadge _valenceBadge(const M2EvidenceView &item)
{
    using desktop::DBadgeVariant;
    const QString valence = item.displayValence();
    DBadgeVariant variant = valence == u"strength" ? DBadgeVariant::green
        : valence == u"concern"                    ? DBadgeVariant::orange
                                                   : DBadgeVariant::neutral;
    // A rejected item keeps its word but loses its colour: a rejected concern still reads "걱정", in
    // neutral and not in orange.
    if (_displayState(item) == _EvidenceState::rejected)
        variant = DBadgeVariant::neutral;
    return {_valenceLabel(valence), variant, false};
}

_ItemBadge _statusBadge(const M2EvidenceView &item)
{
    using desktop::DBadgeVariant;
    const _EvidenceState state = _displayState(item);
    // Staleness outranks the review state, so an item that was confirmed or rejected before its
    // text changed shows the change and not the old verdict.
    if (item.stale)
        return {QStringLiteral("본문이 바뀌었어요"), DBadgeVariant::orange, false};
    switch (state) {
    case _EvidenceState::rejected:
        return {QStringLiteral("뺐어요"), DBadgeVariant::neutral, false};
    case _EvidenceState::edited:
        return {QStringLiteral("고쳐서 확인했어요"), DBadgeVariant::green, true};
    case _EvidenceState::reviewed:
        return {QStringLiteral("맞다고 확인했어요"), DBadgeVariant::green, true};
    // Pending leaves the switch for the return below it, which also gives the function a result
    // for a value outside the enumeration.
    case _EvidenceState::pending:
        break;
    }
    return {QStringLiteral("검토 전"), DBadgeVariant::violet, false};
}

QString _evidenceDate(const QDateTime &time, const Clock &clock)
{
    // A time of 00:00 is treated as a date without a time of day and is labelled the way a
    // document record is. Seconds are not looked at, so 00:00:30 counts as midnight, while 00:01
    // is passed on without a kind.
    const bool midnight = time.time().hour() == 0 && time.time().minute() == 0;
    return recordWhenLabel(time, midnight ? std::optional<RecordKind>(RecordKind::document) : std::nullopt,
                           std::nullopt, clock);
}

// The date comes first, then the domain and competency as far as the catalog can name them. What
// it cannot name is left out instead of shown as a key, and without a catalog the caption is the
// date alone.
QString _evidenceCaption(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item, const Clock &clock)
{
    QStringList labels;
    if (catalog) {
        if (const std::optional<QString> domain = catalog->domainLabel(item.displayDomain()))
            labels.append(*domain);
        if (const std::optional<QString> competency = item.displayCompetency())
            if (const std::optional<QString> label = catalog->competencyLabel(*competency))
                labels.append(*label);
    }
    QString caption = _evidenceDate(item.occurredAt, clock);
    const QString line = labels.join(QStringLiteral(" · "));
    // The separator is added only when something follows it, so a caption without labels does not
    // end in " · ".
    if (!line.isEmpty())
        caption += QStringLiteral(" · ") + line;
    return caption;
}

// Every possible row is first listed in its fixed order with an optional value, then the ones
// without content are filtered out. A new row therefore needs only one entry in the list, at the
// place where it should appear.
QList<std::pair<QString, QString>> _concernRows(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item)
{
    QStringList impacts;
    for (const QString &key : item.displayImpact())
        impacts.append(_impactLabel(catalog, key));
    const std::optional<QString> setting = item.displaySetting();
    const QList<std::pair<QString, std::optional<QString>>> rows{
        {QStringLiteral("행동 범주"), _behaviorCategoryLabel(item.displayBehaviorCategory())},
        {QStringLiteral("장면"), setting ? std::optional<QString>(_settingLabel(catalog, *setting)) : std::nullopt},
        {QStringLiteral("영향"), impacts.isEmpty() ? std::nullopt : std::optional<QString>(impacts.join(u", "))},
        {QStringLiteral("심각함"), _severityLabel(item.displaySeverity())},
        {QStringLiteral("직전 상황"), item.displayAntecedent()},
        {QStringLiteral("뒤 결과"), item.displayConsequence()},
        {QStringLiteral("교사 대응"), item.displayTeacherResponse()},
    };
    QList<std::pair<QString, QString>> shown;
    // Trimming only decides whether there is anything to show; the value itself is passed on with
    // its white space.
    for (const auto &[label, value] : rows)
        if (value && !text::trim(*value).isEmpty())
            shown.append({label, *value});
    return shown;
}

// Both lists are needed because the dialog takes its domain and competency choices from them; a
// missing one would leave a select field without the catalog's entries.
bool _canEdit(const std::optional<CatalogConfig> &catalog)
{
    return catalog && catalog->domainLabels && catalog->competencyLabels;
}

// Starts from the display values, so editing continues from what the teacher sees on the item. The
// three free texts turn from missing into empty strings because the text fields work on plain
// strings; _result turns blank ones into null again.
_EvidenceForm _EvidenceForm::of(const M2EvidenceView &item)
{
    _EvidenceForm form;
    form.content = item.displayContent();
    form.domain = item.displayDomain();
    form.valence = item.displayValence();
    form.competency = item.displayCompetency();
    form.sourceGrade = item.displaySourceGrade();
    form.evidentiality = item.displayEvidentiality();
    form.setting = item.displaySetting();
    // Duplicates are dropped because toggleImpact removes one occurrence at a time: with "peers"
    // held twice, the first press would leave one behind and the chip would stay selected.
    for (const QString &key : item.displayImpact())
        if (!form.impact.contains(key))
            form.impact.append(key);
    form.behaviorCategory = item.displayBehaviorCategory();
    form.severity = item.displaySeverity();
    form.antecedent = item.displayAntecedent().value_or(QString());
    form.consequence = item.displayConsequence().value_or(QString());
    form.teacherResponse = item.displayTeacherResponse().value_or(QString());
    return form;
}

// removeOne reports whether the key was there, so one call both tests and removes. A newly chosen
// key goes to the end: "peers" with "class_flow" toggled gives peers, class_flow, and toggling
// "peers" then leaves class_flow.
void _EvidenceForm::toggleImpact(const QString &key)
{
    if (!impact.removeOne(key))
        impact.append(key);
}

// Content of nothing but white space counts as empty. The save button's state and its press
// handler both rely on this one rule.
bool _EvidenceForm::canSave() const
{
    return !text::trim(content).isEmpty();
}

// Begins with a copy of the earlier override, so keys that the form does not know survive another
// edit. An override that is missing or not an object is replaced by an empty object, which then
// takes the form's keys.
Json _result(const std::optional<Json> &teacherOverride, const _EvidenceForm &form)
{
    Json result = teacherOverride && teacherOverride->is_object() ? *teacherOverride : Json::object();
    result["content"] = json::from(text::trim(form.content));
    result["domain"] = json::from(form.domain);
    result["valence"] = json::from(form.valence);
    result["competency"] = textOrNull(form.competency);
    result["source_grade"] = textOrNull(form.sourceGrade);
    result["evidentiality"] = textOrNull(form.evidentiality);
    // These keys are written only for a concern. For another valence they are not touched, so they
    // stay in the result just as the earlier override had them.
    if (form.valence == u"concern") {
        result["behavior_category"] = textOrNull(form.behaviorCategory);
        result["setting"] = textOrNull(form.setting);
        Json impact = Json::array();
        for (const QString &key : form.impact)
            impact.push_back(json::from(key));
        // Written even when no chip is selected: an empty array replaces the impacts of the
        // earlier override.
        result["impact"] = std::move(impact);
        result["severity"] = textOrNull(form.severity);
        result["antecedent"] = _emptyToNull(form.antecedent);
        result["consequence"] = _emptyToNull(form.consequence);
        result["teacher_response"] = _emptyToNull(form.teacherResponse);
    }
    return result;
}

// ---- quote box

_EvidenceQuote::_EvidenceQuote(QString text, bool expanded, std::function<void()> toggle, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_expanded(expanded)
{
    setObjectName(QStringLiteral("evidence-quote"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_toggle = new QPushButton(expanded ? QStringLiteral("접기") : QStringLiteral("더 보기"), this);
    m_toggle->setObjectName(QStringLiteral("evidence-quote-toggle"));
    m_toggle->setFlat(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    // Hidden until the first resize, when _placeToggle can tell from the real width whether the
    // text is long enough to need it.
    m_toggle->hide();
    // The press only reports to the owner and leaves m_expanded as it is, so opening or closing
    // the quote is up to the callback. An empty std::function would throw when called, hence the
    // test.
    connect(m_toggle, &QPushButton::clicked, this, [toggle = std::move(toggle)] {
        if (toggle)
            toggle();
    });
}

// Counting, measuring and painting all take their font from here; with different fonts the counted
// lines would not match the drawn ones.
QFont _EvidenceQuote::_font() const
{
    return appText(this).style(TextRole::body).toFont();
}

// Lays out the whole text just to count its lines, whether or not the quote is expanded. Wrap
// mode, font and line width must stay the same as in paintEvent, or the reserved height and the
// painted text drift apart.
int _EvidenceQuote::lineCount(int textWidth) const
{
    QTextLayout layout(m_text, _font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A box narrower than its two side margins gives a negative text width, so at least one
        // pixel is used.
        line.setLineWidth(std::max(1, textWidth));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// An expanded quote keeps its button even if the text would now fit, since it is the way to close
// it again. A collapsed one shows it only from the fourth line on.
bool _EvidenceQuote::showsToggle() const
{
    return m_expanded || lineCount(width() - 2 * kQuoteSideMargin) > kQuoteLines;
}

// Counts only the lines that will be painted: a text of seven lines is three lines high when
// collapsed and seven when expanded, while one of two lines has the same height either way.
int _EvidenceQuote::_textHeight(int textWidth) const
{
    const int lineHeight = QFontMetrics(_font()).lineSpacing();
    const int lines = lineCount(textWidth);
    return lineHeight * (m_expanded ? lines : std::min(lines, kQuoteLines));
}

// With five lines, collapsed, a line spacing of 20 and a button 24 high, this is 2 * 10 + 3 * 20 +
// 24 = 104. The toggle test is made for the width asked about, not through showsToggle, which
// looks at the current width.
int _EvidenceQuote::heightForWidth(int width) const
{
    const int textWidth = width - 2 * kQuoteSideMargin;
    int height = 2 * kQuoteVerticalMargin + _textHeight(textWidth);
    if (m_expanded || lineCount(textWidth) > kQuoteLines)
        height += m_toggle->sizeHint().height();
    return height;
}

QSize _EvidenceQuote::sizeHint() const
{
    // A very small current width would break the text into many short lines and ask for a
    // needlessly tall box, so the hint is worked out for at least 200 pixels.
    const int width = std::max(200, this->width());
    return {width, heightForWidth(width)};
}

QSize _EvidenceQuote::minimumSizeHint() const
{
    // The box may get as narrow as 80 pixels, but its minimum height is the one needed at its
    // present width, so a layout cannot squeeze the shown lines away.
    return {80, heightForWidth(std::max(80, width()))};
}

void _EvidenceQuote::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeToggle();
    // Both size hints depend on the current width. After a resize the layout has to ask for them
    // again, or the box would keep the height of its old width.
    updateGeometry();
}

void _EvidenceQuote::_placeToggle()
{
    const bool shown = showsToggle();
    m_toggle->setVisible(shown);
    if (!shown)
        return;
    const QSize hint = m_toggle->sizeHint();
    // The button ends at the text's right edge and sits directly below the shown lines, in the
    // strip that heightForWidth adds for it.
    m_toggle->setGeometry(width() - kQuoteSideMargin - hint.width(),
                          kQuoteVerticalMargin + _textHeight(width() - 2 * kQuoteSideMargin), hint.width(),
                          hint.height());
}

void _EvidenceQuote::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(tokens::disabledFill));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);

    const QFont font = _font();
    const int textWidth = width() - 2 * kQuoteSideMargin;
    QTextLayout layout(m_text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    const int lineHeight = QFontMetrics(font).lineSpacing();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, textWidth));
        // Lines are stepped by the font's line spacing, not by their own heights, to agree with
        // _textHeight: the third line starts at twice the spacing.
        line.setPosition(QPointF(0, lineHeight * lines.size()));
        lines.append(line);
    }
    layout.endLayout();
    painter.setPen(QColor::fromRgba(tokens::strongSecondary));
    painter.setFont(font);
    const QPointF origin(kQuoteSideMargin, kQuoteVerticalMargin);
    const bool cut = !m_expanded && lines.size() > kQuoteLines;
    for (int i = 0; i < lines.size(); ++i) {
        if (cut && i == kQuoteLines - 1) {
            // The last shown line holds the rest of the text, cut with an ellipsis.
            const QString rest = m_text.mid(lines[i].textStart()).simplified();
            // The ellipsis is appended before eliding, so the cut stays visible even when the
            // rest, with its runs of white space collapsed, happens to fit the width. If it does
            // not fit, elidedText shortens it and sets its own ellipsis.
            const QString elided = QFontMetrics(font).elidedText(rest + QStringLiteral("\u2026"), Qt::ElideRight,
                                                                 textWidth);
            // drawText takes the baseline, whereas QTextLine::draw takes the layout's origin;
            // adding the ascent puts this line level with where the layout would have drawn it.
            painter.drawText(QPointF(origin.x(), origin.y() + lineHeight * i + QFontMetrics(font).ascent()), elided);
            break;
        }
        lines[i].draw(&painter, origin);
    }
}

// ---- edit dialog

namespace {

using TextOption = DSSelectField<QString>::Option;

// A choice that stands for no value. Picking it clears the form's optional, which _result then
// saves as null.
TextOption none(const char *label)
{
    return {std::nullopt, QString::fromUtf8(label)};
}

// Keeps the catalog's order and gives an empty list when the catalog has none.
QList<TextOption> labelled(const std::optional<QList<ConfigLabel>> &labels)
{
    QList<TextOption> options;
    if (labels)
        for (const ConfigLabel &label : *labels)
            options.append({label.key, label.label});
    return options;
}

} // namespace

// m_form is built from m_item, so m_item has to be declared before it in the class: members are
// initialised in the order of their declaration. The four text fields are made once here and then
// only moved by _rebuild, so a choice made elsewhere does not replace a field the teacher has
// typed in.
_EvidenceEditDialog::_EvidenceEditDialog(CatalogConfig catalog, M2EvidenceView item, QWidget *parent)
    : QWidget(parent)
    , m_catalog(std::move(catalog))
    , m_item(std::move(item))
    , m_form(_EvidenceForm::of(m_item))
{
    setObjectName(QStringLiteral("evidence-edit-form"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(14);

    DsTextFieldOptions content;
    content.objectName = QStringLiteral("evidence-edit-content");
    content.minLines = 3;
    content.maxLines = 7;
    // Content alone decides whether the form can be saved, so this is the one text field that also
    // refreshes the save button.
    content.onChanged = [this](const QString &text) {
        m_form.content = text;
        _updateSave();
    };
    m_content = new DsTextField(QStringLiteral("내용"), m_form.content, content, this);
    // The pointer to member lets one lambda make all three concern fields, each writing what is
    // typed straight into its own member of the form.
    const auto line = [this](const char *label, const char *name, QString value, QString _EvidenceForm::*field) {
        DsTextFieldOptions options;
        options.objectName = QString::fromLatin1(name);
        options.onChanged = [this, field](const QString &text) { m_form.*field = text; };
        return new DsTextField(QString::fromUtf8(label), value, options, this);
    };
    m_antecedent = line("직전 상황", "evidence-edit-antecedent", m_form.antecedent, &_EvidenceForm::antecedent);
    m_consequence = line("뒤 결과", "evidence-edit-consequence", m_form.consequence, &_EvidenceForm::consequence);
    m_teacherResponse =
        line("교사 대응", "evidence-edit-teacher-response", m_form.teacherResponse, &_EvidenceForm::teacherResponse);
    _rebuild();
}

// The button is created after the form, because its handler needs the form, and so it is handed
// over later. Until then _updateSave does nothing; here the button gets the state that fits the
// current content.
void _EvidenceEditDialog::setSaveButton(QWidget *button)
{
    m_save = button;
    _updateSave();
}

void _EvidenceEditDialog::_updateSave()
{
    if (!m_save)
        return;
    const bool enabled = m_form.canSave();
    // The widget may be pressable itself or may wrap a push button, so both are looked for and
    // each one found is switched.
    if (auto *pressable = qobject_cast<DPressable *>(m_save.data()))
        pressable->setPressEnabled(enabled);
    if (auto *button = m_save->findChild<QPushButton *>())
        button->setEnabled(enabled);
}

// Empties the layout and fills it again from m_form: select fields and chips are replaced, the
// four text fields are put back. Since only the form is read, each change must be stored there
// before this runs.
void _EvidenceEditDialog::_rebuild()
{
    const QList<QWidget *> kept{m_content, m_antecedent, m_consequence, m_teacherResponse};
    while (QLayoutItem *entry = m_layout->takeAt(0)) {
        if (QWidget *widget = entry->widget(); widget && !kept.contains(widget)) {
            // Out of the form at once; deleted later, since a select field
            // may be the one whose choice led here.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, so it must be deleted. Deleting a layout item
        // leaves its widget alive, which is what keeps the four text fields.
        delete entry;
    }
    // Wraps a setter for use by a select field: the form changes at once, but the rebuild is
    // queued because it would otherwise take the calling field apart inside its own callback. A
    // queued call is dropped if the dialog is destroyed first.
    const auto changed = [this](auto apply) {
        return [this, apply](std::optional<QString> value) {
            apply(std::move(value));
            QMetaObject::invokeMethod(this, &_EvidenceEditDialog::_rebuild, Qt::QueuedConnection);
        };
    };
    const auto select = [this](const char *name, std::optional<QString> value, const char *label,
                               QList<TextOption> options, std::function<void(std::optional<QString>)> onChanged) {
        auto *field = new DSSelectField<QString>(std::move(value), QString::fromUtf8(label), std::move(options),
                                                 std::move(onChanged), true, this);
        field->setObjectName(QString::fromLatin1(name));
        m_layout->addWidget(field);
    };

    m_layout->addWidget(m_content);
    select("evidence-edit-domain", m_form.domain, "갈래", labelled(m_catalog.domainLabels),
           changed([this](std::optional<QString> value) {
               // Domain and valence are plain strings in the form and have no choice for "none",
               // so a missing value leaves the old one in place.
               if (value)
                   m_form.domain = *value;
           }));
    // This choice also decides which fields exist: the rebuild that follows it adds or leaves out
    // the whole concern section.
    select("evidence-edit-valence", m_form.valence, "강점·걱정",
           {{QStringLiteral("strength"), QStringLiteral("강점")},
            {QStringLiteral("concern"), QStringLiteral("걱정")},
            {QStringLiteral("neutral"), QStringLiteral("중립")}},
           changed([this](std::optional<QString> value) {
               if (value)
                   m_form.valence = *value;
           }));
    QList<TextOption> competencies{none("없음")};
    competencies.append(labelled(m_catalog.competencyLabels));
    select("evidence-edit-competency", m_form.competency, "핵심역량", competencies,
           changed([this](std::optional<QString> value) { m_form.competency = std::move(value); }));
    QList<TextOption> grades{none("확인 필요")};
    // These keys must match the table in _sourceGradeLabel; one that is missing there would be
    // offered under its raw key.
    for (const char *key : {"observed", "student_said", "hearsay", "document", "student_written"})
        grades.append({QString::fromLatin1(key), _sourceGradeLabel(QString::fromLatin1(key))});
    select("evidence-edit-source-grade", m_form.sourceGrade, "어디서 확인했나요?", grades,
           changed([this](std::optional<QString> value) { m_form.sourceGrade = std::move(value); }));
    QList<TextOption> evidentialities{none("확인 필요")};
    for (const char *key : {"seen", "heard", "inferred"})
        evidentialities.append({QString::fromLatin1(key), _evidentialityLabel(QString::fromLatin1(key))});
    select("evidence-edit-evidentiality", m_form.evidentiality, "확인 성격", evidentialities,
           changed([this](std::optional<QString> value) { m_form.evidentiality = std::move(value); }));

    const bool concern = m_form.valence == u"concern";
    // The three fields remain children of the dialog even when they are not in the layout, so they
    // must be hidden or they would stay visible at their old place. Their text is kept in the form
    // and is back when the valence returns to concern.
    for (DsTextField *field : {m_antecedent, m_consequence, m_teacherResponse})
        field->setVisible(concern);
    if (concern) {
        QList<TextOption> categories{none("확인 필요")};
        // The categories on offer come from the catalog, not from the built-in table; without such
        // a list only "확인 필요" can be chosen.
        for (const QString &key : m_catalog.behaviorCategories.value_or(QStringList()))
            categories.append({key, _behaviorCategoryLabel(key).value_or(key)});
        select("evidence-edit-behavior-category", m_form.behaviorCategory, "행동 범주", categories,
               changed([this](std::optional<QString> value) { m_form.behaviorCategory = std::move(value); }));
        QList<TextOption> settings{none("확인 필요")};
        for (const QString &key : _settingKeys())
            settings.append({key, _settingLabel(m_catalog, key)});
        select("evidence-edit-setting", m_form.setting, "장면", settings,
               changed([this](std::optional<QString> value) { m_form.setting = std::move(value); }));

        // Several impacts can apply at once, so they are chips that toggle separately, unlike the
        // single-choice select fields around them.
        auto *impact = new QWidget(this);
        impact->setObjectName(QStringLiteral("evidence-edit-impact"));
        auto *impactLayout = new QVBoxLayout(impact);
        impactLayout->setContentsMargins(0, 0, 0, 0);
        impactLayout->setSpacing(6);
        impactLayout->addWidget(new KoreanWordText(QStringLiteral("영향"), TextRole::controlLabel));
        QList<QWidget *> chips;
        for (const QString &key : _impactKeys()) {
            auto *chip = new DFilterChip(_impactLabel(m_catalog, key), m_form.impact.contains(key), [this, key] {
                m_form.toggleImpact(key);
                // Queued because the rebuild replaces the very chip whose callback is running; the
                // new chip then takes its selected state from the form.
                QMetaObject::invokeMethod(this, &_EvidenceEditDialog::_rebuild, Qt::QueuedConnection);
            });
            chip->setObjectName(QStringLiteral("evidence-edit-impact-") + key);
            chips.append(chip);
        }
        impactLayout->addWidget(new ActionWrap(chips, 8, Qt::AlignLeft));
        m_layout->addWidget(impact);

        select("evidence-edit-severity", m_form.severity, "심각함",
               {none("확인 필요"), {QStringLiteral("normal"), QStringLiteral("보통")},
                {QStringLiteral("severe"), QStringLiteral("다침·위협 등 심각함")}},
               changed([this](std::optional<QString> value) { m_form.severity = std::move(value); }));
        m_layout->addWidget(m_antecedent);
        m_layout->addWidget(m_consequence);
        m_layout->addWidget(m_teacherResponse);
    }
    m_layout->addStretch(1);
    // The form may have been rebuilt with different content rules in view, so the button is set
    // from canSave once more at the end.
    _updateSave();
}

QCoro::Task<std::optional<Json>> _EvidenceEditDialog::show(QWidget *context, CatalogConfig catalog,
                                                          M2EvidenceView item)
{
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    auto dialog = showDModal<Json>(
        context, QStringLiteral("근거 고치기"),
        [context, catalog = std::move(catalog), item = std::move(item)](ModalOverlay &overlay) {
            // The handlers below can outlive the overlay or the form, so they hold guarded
            // pointers that turn null and are tested before use.
            QPointer<ModalOverlay> modal(&overlay);
            // The dialog goes with the view it was opened from, without a result.
            QObject::connect(context, &QObject::destroyed, &overlay, [modal] {
                if (modal)
                    modal->pop();
            });
            auto *form = new _EvidenceEditDialog(catalog, item);
            QPointer<_EvidenceEditDialog> guard(form);
            auto *cancel = dAssistiveButton(context, QStringLiteral("취소"));
            cancel->setObjectName(QStringLiteral("evidence-edit-cancel"));
            // canSave is asked again at the press, so blank content is not saved even if the
            // button's enabled state were out of step with the form.
            auto *save = dFilledButton(QStringLiteral("저장"), [modal, guard] {
                if (modal && guard && guard->form().canSave())
                    modal->pop(std::any(guard->result()));
            });
            save->setObjectName(QStringLiteral("evidence-edit-save"));
            form->setSaveButton(save);
            DModalParts parts;
            parts.body = form;
            parts.actions = {cancel, save};
            return parts;
        },
        options);
    std::optional<Json> result = co_await std::move(dialog);
    co_return result;
}

// ---- revisions

QString _revisionActor(const RecordRevisionDto &revision)
{
    // Any actor other than "teacher" and "worker" is shown as the system. A teacher's change from
    // a device named " Room 3 " reads "교사 · Room 3"; a missing or blank device name adds nothing.
    QString actor = revision.actor == u"teacher" ? QStringLiteral("교사")
        : revision.actor == u"worker"            ? QStringLiteral("AI")
                                                 : QStringLiteral("시스템");
    const QString device = revision.deviceName ? text::trim(*revision.deviceName) : QString();
    if (!device.isEmpty())
        actor += QStringLiteral(" · ") + device;
    return actor;
}

namespace {

// The rows, as high as they are up to 420 pixels, then scrolling.
class RevisionList final : public QScrollArea {
public:
    static constexpr int maxHeight = 420;

    RevisionList()
    {
        setObjectName(QStringLiteral("record-revisions-list"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // The rows wrap to the list's width, so there is nothing to scroll sideways.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setMaximumHeight(maxHeight);
    }
    // Rows 300 pixels high ask for 304 and do not scroll; rows 600 high ask for 420 and do.
    QSize sizeHint() const override
    {
        // A little room so that rows that fit show no scroll bar.
        return {QScrollArea::sizeHint().width(), std::min(maxHeight, rowsHeight() + 4)};
    }
    // The rows' height at the list's width (their texts wrap).
    int rowsHeight() const
    {
        // Layouts may ask for a size before setWidget has been called; the list then counts as
        // empty.
        QWidget *rows = widget();
        if (!rows)
            return 0;
        // Wrapped rows need their height for the actual width, as the plain size hint may assume
        // another one. That hint is used only when the rows give no positive height for a width.
        const int hfw = rows->hasHeightForWidth() ? rows->heightForWidth(std::max(1, width())) : -1;
        return hfw > 0 ? hfw : rows->sizeHint().height();
    }
    // The minimum height equals the wanted one, so a surrounding layout does not shrink the list
    // and make short rows scroll; the width may go down to nothing.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // A row opened or closed: the list and the dialog take its new height.
    void rowsChanged()
    {
        // Runs the rows' layout now, so that the heights asked for next already include or leave
        // out the detail that was just toggled.
        if (widget() && widget()->layout())
            widget()->layout()->activate();
        // Every layout up to the dialog's card forgets the old height.
        for (QWidget *up = this; up && !qobject_cast<ModalOverlay *>(up); up = up->parentWidget()) {
            if (up->layout())
                up->layout()->invalidate();
            up->updateGeometry();
        }
        // Placed again once the layouts above have taken the new height.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The overlay is looked up only when the queued call runs, as the list may by then
                // no longer stand in one.
                if (ModalOverlay *overlay = ModalOverlay::of(this))
                    overlay->placeCard();
            },
            Qt::QueuedConnection);
    }
};

// The head of a change: a press opens or closes its detail.
class RevisionHead final : public QWidget {
public:
    explicit RevisionHead(std::function<void()> onPress)
        : m_onPress(std::move(onPress))
    {
        setObjectName(QStringLiteral("record-revision-head"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release and only inside the head, so a press can be taken back by moving off
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPress)
            m_onPress();
    }

private:
    std::function<void()> m_onPress;
};

// One change: the time and who made it; a press shows the body before it.
class RevisionRow final : public QWidget {
public:
    explicit RevisionRow(const RecordRevisionDto &revision, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("record-revision"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(4);
        auto *head = new RevisionHead([this] { _toggle(); });
        auto *headLayout = new QHBoxLayout(head);
        headLayout->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new KoreanWordText(recordWhenLabel(revision.changedAt.toLocalTime()), TextRole::itemTitle);
        title->setObjectName(QStringLiteral("record-revision-title"));
        auto *actor = new KoreanWordText(_revisionActor(revision), TextRole::bodyMuted);
        actor->setObjectName(QStringLiteral("record-revision-actor"));
        texts->addWidget(title);
        texts->addWidget(actor);
        headLayout->addLayout(texts, 1);
        m_closed = new KitIconView(KitIcon::chevronRight, 18, QColor::fromRgba(tokens::muted));
        m_open = new KitIconView(KitIcon::chevronDown, 18, QColor::fromRgba(tokens::muted));
        headLayout->addWidget(m_closed, 0, Qt::AlignVCenter);
        headLayout->addWidget(m_open, 0, Qt::AlignVCenter);
        m_open->hide();
        // Texts and icons let the mouse through, so the head itself receives a press anywhere on
        // it. This must come after the layouts have been filled, because only then are they
        // children of the head.
        for (QWidget *child : head->findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(head);

        m_detail = new QWidget(this);
        m_detail->setObjectName(QStringLiteral("record-revision-detail"));
        auto *detail = new QVBoxLayout(m_detail);
        detail->setContentsMargins(0, 4, 0, 0);
        detail->setSpacing(4);
        detail->addWidget(new KoreanWordText(QStringLiteral("바뀌기 전 내용"), TextRole::caption));
        // Only a missing old body gets the placeholder; one that exists but is empty is shown as
        // empty.
        auto *body = new KoreanWordText(revision.oldBody ? *revision.oldBody : QStringLiteral("(이전 본문 없음)"),
                                        TextRole::body);
        body->setObjectName(QStringLiteral("record-revision-old-body"));
        detail->addWidget(body);
        // The detail is built in full but starts closed, in step with the right-pointing icon; a
        // press only changes what is visible.
        m_detail->hide();
        layout->addWidget(m_detail);
    }

private:
    void _toggle()
    {
        // isHidden looks at the detail's own state. isVisible would also be false while a parent
        // is hidden, and the row would then open when it should close.
        const bool open = m_detail->isHidden();
        m_detail->setVisible(open);
        m_open->setVisible(open);
        m_closed->setVisible(!open);
        // The scroll area puts the rows into its viewport, so the list is found further up and not
        // as the direct parent. dynamic_cast is used because RevisionList has no Q_OBJECT, which
        // qobject_cast needs.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget())
            if (auto *list = dynamic_cast<RevisionList *>(up)) {
                list->rowsChanged();
                break;
            }
    }

    KitIconView *m_closed = nullptr;
    KitIconView *m_open = nullptr;
    QWidget *m_detail = nullptr;
};

// The area the spinner and the two lines stand in.
QWidget *stateArea(QWidget *inner)
{
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("record-revisions-state"));
    // The fixed height keeps the dialog from jumping when a line of text replaces the spinner.
    area->setFixedHeight(160);
    auto *layout = new QVBoxLayout(area);
    layout->addWidget(inner, 0, Qt::AlignCenter);
    return area;
}

} // namespace

_RevisionDialog::_RevisionDialog(ApiClient &client, QString recordId, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("record-revisions"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_content = stateArea(new CircularSpinner(28, 3, QColor::fromRgba(tokens::muted)));
    m_layout->addWidget(m_content);
    // The load runs on its own after the constructor returns, so it gets guarded pointers: dialog
    // and client may each be gone before the answer comes.
    launchDetached(_load(QPointer<_RevisionDialog>(this), QPointer<ApiClient>(&client), std::move(recordId)),
                   QStringLiteral("record revisions"));
}

// Works through self and not through this, since the dialog can be destroyed while the fetch is
// suspended. The parameters are taken by value and so live in the coroutine's frame for as long as
// it runs.
QCoro::Task<> _RevisionDialog::_load(QPointer<_RevisionDialog> self, QPointer<ApiClient> client, QString recordId)
{
    // Empty means that the fetch failed or the client was gone, which is a different message from
    // a list that arrived without entries.
    std::optional<QList<RecordRevisionDto>> revisions;
    if (client) {
        try {
            auto fetch = client->fetchRecordRevisions(recordId);
            revisions = co_await std::move(fetch);
        } catch (...) {
            revisions.reset();
        }
    }
    // Closed before the answer: it is ignored.
    if (!self)
        co_return;
    self->m_loading = false;
    if (!revisions)
        self->_showLine(QStringLiteral("수정 이력을 불러오지 못했어요."));
    else if (revisions->isEmpty())
        self->_showLine(QStringLiteral("수정 이력이 없어요."));
    else
        self->_showRows(*revisions);
}

void _RevisionDialog::_showLine(const QString &text)
{
    // The old content is deleted before the new one is added, which also takes it out of the
    // layout, so the two do not stand there together. The member must be given its new widget
    // right after.
    delete m_content;
    auto *line = new KoreanWordText(text, TextRole::bodyMuted);
    line->setObjectName(QStringLiteral("record-revisions-line"));
    m_content = stateArea(line);
    m_layout->addWidget(m_content);
}

void _RevisionDialog::_showRows(const QList<RecordRevisionDto> &revisions)
{
    delete m_content;
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    // Room on the right for the scroll bar of a long list.
    column->setContentsMargins(0, 0, 14, 0);
    column->setSpacing(0);
    for (int i = 0; i < revisions.size(); ++i) {
        // Dividers stand only between rows: three revisions get two.
        if (i > 0) {
            auto *divider = new QWidget;
            divider->setFixedHeight(1);
            // A plain QWidget paints no background by itself; with this set it fills itself with
            // the palette's Window colour given below.
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, QColor::fromRgba(tokens::divider));
            divider->setPalette(palette);
            column->addWidget(divider);
        }
        column->addWidget(new RevisionRow(revisions[i]));
    }
    // Takes up spare height at the bottom, so that few rows stay together at the top.
    column->addStretch(1);
    auto *scroll = new RevisionList;
    scroll->setWidget(list);
    m_content = scroll;
    m_layout->addWidget(m_content);
    // The dialog was sized around the spinner area, so it has to measure and place itself again
    // for the rows.
    scroll->rowsChanged();
}

} // namespace m2sections

// Without a connection nothing is fetched and no dialog opens; the user only gets a snack bar
// saying that the history needs the internet.
QCoro::Task<> showRecordRevisions(QWidget *context, ApiClient &client, bool online, QString recordId)
{
    if (!online) {
        showErrorSnack(context, QStringLiteral("수정 이력은 인터넷에 연결되어 있을 때 볼 수 있어요."));
        co_return;
    }
    DModalOptions options;
    options.size = DModalSize::xlarge;
    // Taken before the first suspension, because the reference itself could dangle once the
    // coroutine has been suspended.
    QPointer<ApiClient> guard(&client);
    auto dialog = showDModalAny(
        context, QStringLiteral("수정 이력"),
        [guard, recordId](ModalOverlay &) {
            DModalParts parts;
            // If the client is gone when the dialog is built, the body is an empty widget, so the
            // modal still has something to show.
            if (guard)
                parts.body = new m2sections::_RevisionDialog(*guard, recordId);
            else
                parts.body = new QWidget;
            return parts;
        },
        options);
    co_await std::move(dialog);
}

} // namespace norvash
