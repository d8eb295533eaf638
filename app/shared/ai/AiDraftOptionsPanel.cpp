/*
 * Lets a teacher check the counselling kind, the speakers, the topics and the format before a
 * draft is written, and returns the choices as AiDraftOptions. The panel's members hold the state;
 * a tap changes one of them and _rebuild then replaces all the content with widgets made from the
 * new state. submit() gathers the options and either reports them at once or first awaits the
 * storing operation, with input locked meanwhile. showAiDraftOptions puts the panel in a dialog or
 * a sheet, depending on the window's width, and waits for the result.
 */
#include "shared/ai/AiDraftOptionsPanel.h"

#include "shared/ai/TeacherVoicePreviewCard.h"
#include "ui/ContentSlot.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/KitAccessibility.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcAiDraftOptions, "norvash.shared.aidraft")

namespace {



const QString kTitle = QStringLiteral("초안 작성 옵션 확인");
constexpr int kDialogMinWidth = 700;
constexpr int kPanelSemibold = 600;

// The children come in without a parent and belong to the returned box once its layout has them.
// The box itself has no parent either, so the caller must place it.
QWidget *column(QList<QWidget *> children, int spacing, QMargins margins = {})
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return box;
}

// One of two equal choices (counselling kind, who spoke): outlined, or
// filled dark when chosen.
class SegmentFace final : public QWidget {
public:
    SegmentFace(QString label, bool selected)
        : m_label(std::move(label))
        , m_selected(selected)
    {
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the one-pixel outline within the widget, as a pen is centred
        // on its path.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, QColor::fromRgba(m_selected ? tokens::primary : tokens::white));
        if (!m_selected) {
            painter.setPen(QPen(QColor::fromRgba(tokens::strongBorder), 1));
            painter.drawPath(path);
        }
        // The style is looked up on every paint, so a repaint is enough to take up a changed font.
        const TextStyle style = appText(this).option().withWeight(m_selected ? kPanelSemibold : 400)
                                    .withColor(m_selected ? tokens::white : tokens::ink);
        painter.setFont(style.toFont());
        painter.setPen(QColor::fromRgba(style.color));
        painter.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    QString m_label;
    bool m_selected;
};

// The label is only painted by the face, so the name and the selected state for assistive
// technology are set on the pressable around it. The selected state is fixed; a changed choice
// appears through a rebuild.
Pressable *segment(const QString &key, const QString &label, bool selected, std::function<void()> onTap)
{
    auto *pressable = new Pressable(new SegmentFace(label, selected), std::move(onTap));
    pressable->setObjectName(key);
    pressable->setAccessibleName(label);
    setKitAccessible(pressable, {QAccessible::Button, true, true, selected, true});
    return pressable;
}

QWidget *twoSegments(QWidget *first, QWidget *second)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Equal stretch factors give both halves the same width, whatever the length of their labels.
    layout->addWidget(first, 1);
    layout->addWidget(second, 1);
    return row;
}

// The round mark of a format row.
class RadioMark final : public QWidget {
public:
    explicit RadioMark(bool checked)
        : m_checked(checked)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 1 leaves room for half of the widest pen: a 2 wide stroke on this 18 wide
        // ring reaches exactly to the 20 wide widget's edge.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(m_checked ? tokens::primary : tokens::strongBorder), m_checked ? 2 : 1.5));
        painter.drawEllipse(ring);
        if (m_checked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(tokens::primary));
            painter.drawEllipse(ring.center(), 5, 5);
        }
    }

private:
    bool m_checked;
};

// The sheet's scrolling column: as tall as the panel wants, scrolling once
// the sheet is held below the window's top.
class SheetScroll final : public QScrollArea {
public:
    explicit SheetScroll(QWidget *content)
    {
        setWidget(content);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        // Has to come after setWidget, which switches background filling on for the content.
        content->setAutoFillBackground(false);
    }
    bool hasHeightForWidth() const override { return true; }
    // Passes the question on to the content, so a sheet can ask for the height that wrapped text
    // needs at its real width. The 360 in sizeHint is just a starting width for that question.
    int heightForWidth(int width) const override { return widget()->heightForWidth(width); }
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }
};

} // namespace

AiDraftOptionsPanel::AiDraftOptionsPanel(QList<AiFormat> formats, QString preferredFormatKey,
                                         QStringList suggestedTopics, AiDraftOptionsSettings settings,
                                         std::function<void(AiDraftOptions)> onDone, QWidget *parent)
    : QWidget(parent)
    , m_formats(formats.isEmpty() ? aidraft::_fallbackFormats() : std::move(formats))
    , m_settings(std::move(settings))
    , m_onDone(std::move(onDone))
{
    // The state below has to be complete before _rebuild runs at the end, because the sections
    // read it while they are built.
    m_topics = aidraft::_initialTopics(suggestedTopics);
    const bool known = std::any_of(m_formats.cbegin(), m_formats.cend(),
                                   [&](const AiFormat &format) { return format.key == preferredFormatKey; });
    // An unknown preferred key falls back to the first format. The list cannot be empty here,
    // since an empty one was replaced by the fallback formats.
    m_formatKey = known ? preferredFormatKey : m_formats.first().key;
    // A suggestion is taken as the starting choice, so the teacher need not tap to confirm it. An
    // unknown kind is treated as no suggestion and cleared, which also keeps the inferred badge
    // away.
    if (m_settings.suggestedCounselKind && *m_settings.suggestedCounselKind != CounselKind::unknown)
        m_kind = m_settings.suggestedCounselKind;
    else
        m_settings.suggestedCounselKind.reset();
    m_voiceChoices = aidraft::_teacherVoiceChoices(m_settings.transcript);
    m_voiceLines = aidraft::_conversationPreview(m_settings.transcript);
    // With fewer than two voices there is nothing to tell apart, and m_teacherVoice stays empty so
    // that _options uses the manual choices. Otherwise the voice of the first preview line is
    // assumed to be the teacher's until swapped.
    if (m_voiceChoices.size() >= 2 && !m_voiceLines.isEmpty())
        m_teacherVoice = m_voiceLines.first().voice;

    setObjectName(QStringLiteral("ai-draft-options"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _rebuild();
}

AiDraftOptionsPanel::~AiDraftOptionsPanel() = default;

bool AiDraftOptionsPanel::canSubmit() const
{
    // The format needs no test because the constructor picks one. A missing counselling kind
    // blocks submitting only if the settings require it.
    return !m_submitting && !m_topics.isEmpty() && (!m_settings.requireCounselKind || m_kind.has_value());
}

QString AiDraftOptionsPanel::kindHeading() const
{
    // An empty m_kind equals neither value, so it reaches the request to choose at the end.
    if (m_kind == CounselKind::parent)
        return QStringLiteral("학부모 상담으로 보여요");
    if (m_kind == CounselKind::student)
        return QStringLiteral("학생 상담으로 보여요");
    return QStringLiteral("상담 종류를 골라 주세요");
}

QString AiDraftOptionsPanel::_otherPartyWord() const
{
    // Without a chosen kind the word for student is used, so the voice section has a label even
    // when the kind is not asked.
    return m_kind == CounselKind::parent ? QStringLiteral("학부모") : QStringLiteral("학생");
}

void AiDraftOptionsPanel::toggleTopic(const QString &key)
{
    // Changes are refused while submitting, as in the other choice methods, so the panel keeps
    // showing what was sent.
    if (m_submitting || !CounselTopicWire::tryParse(key))
        return;
    // An insertion-ordered set: a key added again goes to the end.
    if (!m_topics.removeOne(key))
        m_topics.append(key);
    _rebuild();
}

void AiDraftOptionsPanel::chooseFormat(const QString &key)
{
    if (m_submitting)
        return;
    // The key is taken as given; it must be one of m_formats, or no row appears checked.
    m_formatKey = key;
    _rebuild();
}

void AiDraftOptionsPanel::chooseKind(CounselKind kind)
{
    if (m_submitting || kind == CounselKind::unknown)
        return;
    m_kind = kind;
    _rebuild();
}

void AiDraftOptionsPanel::swapTeacherVoice()
{
    if (m_submitting)
        return;
    // With two voices this switches back and forth; with more, each call moves to the next one and
    // wraps around.
    m_teacherVoice = aidraft::_nextTeacherVoice(m_voiceChoices, m_teacherVoice);
    _rebuild();
}

void AiDraftOptionsPanel::toggleSpeaker(int index, const QString &code)
{
    if (m_submitting)
        return;
    // A segment without an entry yields an empty string, which differs from both codes. Tapping
    // "T" stores it, tapping "P" then replaces it, and tapping "P" again removes the entry.
    if (m_manualSpeakers.value(index) == code)
        m_manualSpeakers.remove(index);
    else
        m_manualSpeakers.insert(index, code);
    _rebuild();
}

// The two sources of speaker codes are not mixed: once a teacher voice is set, the codes come from
// the transcript and the manual choices are left out.
AiDraftOptions AiDraftOptionsPanel::_options() const
{
    AiDraftOptions options;
    options.topics = m_topics;
    options.formatKey = m_formatKey;
    options.counselKind = m_kind;
    // Copied: nothing the panel does later reaches the result.
    options.speakerOverrides = (m_settings.transcript && m_teacherVoice)
                                   ? speakerOverridesForTeacherVoice(*m_settings.transcript, *m_teacherVoice)
                                   : QMap<int, QString>(m_manualSpeakers);
    options.speakerOverrides.detach();
    return options;
}

void AiDraftOptionsPanel::submit()
{
    if (!canSubmit())
        return;
    // Gathered before the submitting state rebuilds the panel, and moved on from here, so the
    // operation and the final callback get the same choices.
    AiDraftOptions options = _options();
    if (!m_settings.onSubmit) {
        // The callback may close the overlay and destroy this panel, so a copy is run that does
        // not live in the panel.
        auto done = m_onDone;
        if (done)
            done(std::move(options));
        return;
    }
    // Must come before the launch. A QCoro task starts running at the call, so an operation that
    // fails at once would reset the flag first, and setting it afterwards would leave the panel
    // locked.
    _setSubmitting(true);
    launchDetached(_runSubmit(QPointer<AiDraftOptionsPanel>(this), std::move(options)),
                   QStringLiteral("AI draft options submit"));
}

// Works on a weak pointer because the panel can be destroyed while the operation is awaited. Both
// parameters are taken by value and so live in the coroutine's own frame for its whole run.
QCoro::Task<> AiDraftOptionsPanel::_runSubmit(QPointer<AiDraftOptionsPanel> self, AiDraftOptions options)
{
    // The pointer can be read unchecked here, as submit() passes a living panel and nothing has
    // been awaited yet. The copy keeps the function and what it captured alive during the wait,
    // even if the panel goes.
    auto operation = self->m_settings.onSubmit;
    bool succeeded = true;
    try {
        // The operation is given the frame's options, which are still needed afterwards for the
        // final callback and are therefore not moved.
        auto task = operation(options);
        co_await std::move(task);
    } catch (const std::exception &error) {
        // Reporting the failure is the operation's own task.
        qCDebug(lcAiDraftOptions) << "draft options were not stored:" << error.what();
        succeeded = false;
    } catch (...) {
        // Exceptions of other types are caught as well, so that every failure reaches the code
        // below that unlocks the panel.
        qCDebug(lcAiDraftOptions) << "draft options were not stored";
        succeeded = false;
    }
    // From here on the panel may be gone; then there is nothing to unlock and the result is not
    // reported.
    if (!self)
        co_return;
    if (!succeeded) {
        // After a failure the panel accepts input again with its choices kept, and the final
        // callback is not run.
        self->_setSubmitting(false);
        co_return;
    }
    // On success the panel stays in its submitting state, so a second submit cannot start before
    // it is closed. The callback is copied for the same reason as in submit().
    auto done = self->m_onDone;
    if (done)
        done(std::move(options));
}

void AiDraftOptionsPanel::_setSubmitting(bool submitting)
{
    // An unchanged value causes neither a rebuild nor a signal, so listeners hear of real changes
    // only.
    if (m_submitting == submitting)
        return;
    m_submitting = submitting;
    _rebuild();
    // Sent after the rebuild, so a listener finds the panel already showing the new state.
    Q_EMIT submittingChanged(submitting);
}

void AiDraftOptionsPanel::_rebuild()
{
    // All section widgets are replaced on each change, so no pointer to one of them may be kept
    // across this call.
    replaceContent(*m_layout, m_content, _build());
    // Applied after the replacement because new widgets start out enabled. Disabling the content
    // also disables everything in it.
    m_content->setEnabled(!m_submitting);
    updateGeometry();
}

QWidget *AiDraftOptionsPanel::_build()
{
    QList<QWidget *> sections;
    if (m_settings.requireCounselKind)
        sections.append(_kindSection());
    // This section and the one for single sentences exclude each other: two or more voices let one
    // choice settle all speakers, while fewer leave the uncertain sentences to be marked by hand.
    if (m_voiceChoices.size() >= 2)
        sections.append(_voiceSection());
    sections.append(_topicSection());
    sections.append(_formatSection());
    if (m_voiceChoices.size() < 2 && !m_settings.uncertainSegments.isEmpty())
        sections.append(_speakerSection());
    sections.append(_submitButton());
    return column(sections, 24, QMargins(0, 12, 0, 8));
}

QWidget *AiDraftOptionsPanel::_kindSection()
{
    QList<QWidget *> rows;
    // The badge depends on the suggestion and not on the current choice. If parent was suggested
    // and the teacher taps student, the heading changes but the badge stays.
    if (m_settings.suggestedCounselKind) {
        auto *chip = new ui::phone::DBadge(QStringLiteral("AI 추론"), ui::phone::BadgeTone::violet, KitIcon::sparkle);
        chip->setObjectName(QStringLiteral("ai-draft-kind-inferred"));
        auto *line = new QWidget;
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(chip);
        // The stretch takes up the remaining width, so the badge keeps its own size at the left
        // instead of filling the column.
        layout->addStretch(1);
        rows.append(line);
    }
    KoreanWordText *heading = koreanWordText(kindHeading(), TextRole::itemTitle, kPanelSemibold);
    heading->setObjectName(QStringLiteral("ai-draft-kind-heading"));
    rows.append(heading);
    rows.append(twoSegments(
        segment(QStringLiteral("ai-draft-kind-student"), QStringLiteral("학생 상담"), m_kind == CounselKind::student,
                [this] { chooseKind(CounselKind::student); }),
        segment(QStringLiteral("ai-draft-kind-parent"), QStringLiteral("학부모 상담"), m_kind == CounselKind::parent,
                [this] { chooseKind(CounselKind::parent); })));
    return new ui::phone::DCard(column(rows, 10), QMargins(16, 16, 16, 16));
}

QWidget *AiDraftOptionsPanel::_voiceSection()
{
    auto *headingRow = new QWidget;
    auto *headingLayout = new QHBoxLayout(headingRow);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(6);
    headingLayout->addWidget(new KitIconView(KitIcon::check, 18, QColor::fromRgba(tokens::primary)));
    headingLayout->addWidget(koreanWordText(QStringLiteral("선생님 말을 이렇게 골랐어요"), TextRole::itemTitle, kPanelSemibold), 1);

    const QString other = _otherPartyWord();
    auto *table = new QWidget;
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // The spare width goes to the utterances, which leaves the speaker column as narrow as its
    // words.
    grid->setColumnStretch(1, 1);
    for (int row = 0; row < m_voiceLines.size(); ++row) {
        const aidraft::_VoiceLine &line = m_voiceLines[row];
        // Every voice other than the teacher's gets the same word for the other party. With lines
        // from A, B, A and the teacher voice A, rows 0 and 2 are the teacher's; a swap to B leaves
        // only row 1.
        const bool teacher = m_teacherVoice == line.voice;
        const QRgb color = teacher ? tokens::ink : tokens::muted;
        KoreanWordText *speaker = koreanWordText(teacher ? QStringLiteral("나") : other, TextRole::body, kPanelSemibold, color);
        speaker->setObjectName(QStringLiteral("teacher-voice-speaker-%1").arg(row));
        KoreanWordText *utterance = koreanWordText(QChar(0x201C) + aidraft::_shortUtterance(line.text) + QChar(0x201D),
                                           TextRole::body, std::nullopt, color);
        grid->addWidget(speaker, row, 0, Qt::AlignTop);
        grid->addWidget(utterance, row, 1);
    }
    auto *preview = new TeacherVoicePreviewCard(table);
    preview->setObjectName(QStringLiteral("teacher-voice-preview"));

    auto *swapRow = new QWidget;
    auto *swapLayout = new QHBoxLayout(swapRow);
    swapLayout->setContentsMargins(0, 0, 0, 0);
    swapLayout->setSpacing(8);
    swapLayout->addWidget(koreanWordText(QStringLiteral("틀렸나요?"), TextRole::bodyMuted), 0, Qt::AlignVCenter);
    swapLayout->addStretch(1);
    // With two voices a tap exchanges the roles, so the label says so; with more it moves on to
    // another voice.
    auto *swap = new ui::phone::SecondaryButton(m_voiceChoices.size() == 2 ? QStringLiteral("서로 바꾸기")
                                                                           : QStringLiteral("다른 목소리로 바꾸기"),
                                                [this] { swapTeacherVoice(); }, KitIcon::swap, 40);
    swap->setObjectName(QStringLiteral("teacher-voice-swap"));
    swapLayout->addWidget(swap);

    return column({headingRow,
                   koreanWordText(QStringLiteral("AI가 내 말과 ") + other + QStringLiteral(" 말을 헷갈리지 않게 해요."),
                          TextRole::bodyMuted),
                   preview, swapRow},
                  10);
}

QWidget *AiDraftOptionsPanel::_topicSection()
{
    QList<QWidget *> chips;
    for (const aidraft::TopicChoice &topic : aidraft::_topicChoices()) {
        // Copied so that the tap handler holds its own key and does not refer to the loop
        // variable, which is gone by then.
        const QString key = topic.key;
        auto *chip = new ui::phone::PillChip(topic.label, m_topics.contains(key), [this, key] { toggleTopic(key); },
                                             ui::phone::PillChipOptions{.expand = true});
        chip->setObjectName(QStringLiteral("ai-draft-topic-") + key);
        chips.append(chip);
    }
    return column({koreanWordText(QStringLiteral("상담 주제 · 복수 선택"), TextRole::itemTitle, kPanelSemibold),
                   new ui::phone::EqualWidthChipGrid(4, chips)},
                  10);
}

QWidget *AiDraftOptionsPanel::_formatSection()
{
    QList<QWidget *> rows{koreanWordText(QStringLiteral("정리 형식"), TextRole::itemTitle, kPanelSemibold)};
    for (const AiFormat &format : std::as_const(m_formats)) {
        const bool checked = format.key == m_formatKey;
        auto *face = new QWidget;
        auto *layout = new QHBoxLayout(face);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(10);
        // The mark is centred beside a lone name, but aligned to the top when a description makes
        // the row taller.
        layout->addWidget(new RadioMark(checked), 0, format.description.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop);
        QList<QWidget *> texts{koreanWordText(format.name, TextRole::body, checked ? std::optional<int>(kPanelSemibold) : std::nullopt)};
        if (!format.description.isEmpty())
            texts.append(koreanWordText(format.description, TextRole::bodyMuted));
        layout->addWidget(column(texts, 2), 1);
        const QString key = format.key;
        auto *row = new Pressable(face, [this, key] { chooseFormat(key); }, 0.99);
        row->setObjectName(QStringLiteral("ai-draft-format-") + key);
        row->setAccessibleName(format.name);
        // Announced as a radio button, since exactly one format is submitted, unlike the topics,
        // where several can be on.
        setKitAccessible(row, {QAccessible::RadioButton, true, true, checked, true});
        rows.append(row);
    }
    return column(rows, 2);
}

QWidget *AiDraftOptionsPanel::_speakerSection()
{
    const QList<SttReviewSegment> &segments = m_settings.uncertainSegments;
    QList<QWidget *> rows{
        koreanWordText(QStringLiteral("누가 말했는지 모르는 문장 %1개").arg(segments.size()), TextRole::itemTitle, kPanelSemibold),
        koreanWordText(QStringLiteral("골라 주면 정리가 더 정확해져요. 안 골라도 괜찮아요."), TextRole::bodyMuted)};
    rows.first()->setObjectName(QStringLiteral("ai-draft-uncertain-heading"));
    for (const SttReviewSegment &segment : segments) {
        // The segment's own index is used and not its place in this list, because the manual
        // choices end up in speakerOverrides, whose keys are transcript positions.
        const int index = segment.index;
        KoreanWordText *text = koreanWordText(segment.text, TextRole::body);
        text->setMaxLines(4);
        text->setOverflow(KoreanWordText::Overflow::ellipsis);
        // Empty when nothing was chosen, so neither of the two segments is shown as selected.
        const QString chosen = m_manualSpeakers.value(index);
        const QString key = QStringLiteral("ai-draft-speaker-%1-").arg(index);
        // The loop variable hides the helper function named segment, hence the qualified calls.
        QWidget *options = twoSegments(
            norvash::segment(key + QStringLiteral("T"), QStringLiteral("선생님"), chosen == QLatin1String("T"),
                             [this, index] { toggleSpeaker(index, QStringLiteral("T")); }),
            norvash::segment(key + QStringLiteral("P"), QStringLiteral("상대"), chosen == QLatin1String("P"),
                             [this, index] { toggleSpeaker(index, QStringLiteral("P")); }));
        rows.append(new ui::phone::DCard(
            column({koreanWordText(aidraft::_clock(segment.startMs), TextRole::caption, std::nullopt, tokens::muted), text,
                    options},
                   8),
            QMargins(14, 14, 14, 14)));
    }
    return column(rows, 10);
}

QWidget *AiDraftOptionsPanel::_submitButton()
{
    // Every change of choice rebuilds the button, which keeps its enabled state in step with
    // canSubmit(). While submitting, canSubmit() is false and the other label is shown.
    auto *button = new ui::phone::PrimaryButton(m_submitting ? m_settings.submittingLabel : m_settings.submitLabel,
                                                [this] { submit(); }, std::nullopt, canSubmit(), m_submitting);
    button->setObjectName(QStringLiteral("ai-draft-options-submit"));
    return button;
}

QCoro::Task<std::optional<AiDraftOptions>> showAiDraftOptions(QWidget *context, QList<AiFormat> formats,
                                                              QString preferredFormatKey,
                                                              QStringList suggestedTopics,
                                                              AiDraftOptionsSettings settings)
{
    // Without a context there is no window to measure or open over, so the result is the same as
    // for no choice.
    if (!context)
        co_return std::nullopt;
    // Captures copies of the arguments, as the builder that uses it is handed on to the overlay
    // code. Both the dialog and the sheet use it, so the panel and its result are set up the same
    // way.
    auto makePanel = [=](ModalOverlay &overlay) {
        // The panel may report only after a wait for storing, when the overlay can already be
        // gone; the weak pointer then drops the result.
        QPointer<ModalOverlay> guarded(&overlay);
        return new AiDraftOptionsPanel(formats, preferredFormatKey, suggestedTopics, settings,
                                       [guarded](AiDraftOptions options) {
                                           // The value put into std::any has to be an
                                           // AiDraftOptions, matching the type both show functions
                                           // are called with.
                                           if (guarded)
                                               guarded->pop(std::any(std::move(options)));
                                       });
    };
    // The width of the whole window counts, not that of the context widget: 700 gives the dialog
    // and 699 the sheet.
    if (context->window()->width() >= kDialogMinWidth) {
        // While the options are being stored, Escape, the barrier and the
        // close button do nothing.
        auto guard = std::make_unique<DismissalGuard>();
        // The guard is owned by this coroutine and lives until it returns, past the wait for the
        // dialog. The others get a weak pointer, and the signal connection ends with the guard.
        QPointer<DismissalGuard> guardPointer(guard.get());
        DModalOptions options;
        options.size = DModalSize::xlarge;
        options.subtitle = QStringLiteral("AI가 제안한 주제를 수정하고 정리 형식을 선택해 주세요.");
        options.dismissalGuard = guardPointer;
        auto dialog = showDModal<AiDraftOptions>(
            context, kTitle,
            [makePanel, guardPointer](ModalOverlay &overlay) {
                AiDraftOptionsPanel *panel = makePanel(overlay);
                QObject::connect(panel, &AiDraftOptionsPanel::submittingChanged, guardPointer,
                                 &DismissalGuard::setValue);
                return DModalParts{panel, {}, nullptr};
            },
            options);
        std::optional<AiDraftOptions> result = co_await std::move(dialog);
        co_return result;
    }
    auto sheet = ui::phone::showDSheet<AiDraftOptions>(context, kTitle, [makePanel](ModalOverlay &overlay) {
        AiDraftOptionsPanel *panel = makePanel(overlay);
        QPointer<AiDraftOptionsPanel> guarded(panel);
        // Answers false just while the panel is submitting. Once the panel is gone it answers
        // true, so a vanished panel cannot keep the sheet open.
        overlay.popGuard = [guarded] { return !guarded || !guarded->isSubmitting(); };
        // The extra column adds the side margins inside the scrolling area, as the panel itself
        // has none.
        return new SheetScroll(column({panel}, 0, QMargins(20, 0, 20, 0)));
    });
    std::optional<AiDraftOptions> result = co_await std::move(sheet);
    co_return result;
}

} // namespace norvash
