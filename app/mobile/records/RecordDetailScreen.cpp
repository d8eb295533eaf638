/*
 * Shows one counselling record as a phone screen and runs the actions on it: edit, PDF export,
 * delete with undo, recovery of a failed recording and changes to its linked students. The first
 * show event calls _open, which connects to the store and builds the screen; later changes go
 * through _refresh, which requests another _rebuild. A rebuild takes the newest copy of the record
 * from shownRecord and replaces the header, content, history and bottom bar, while the
 * original-text card and the slot for the AI sections stay in place and are updated. Two
 * background queries, held in m_outbox and m_core, are started during a rebuild, carry a
 * generation number and ask for another rebuild when they answer. Actions run through _action or
 * _pdfAction, whose callbacks also refresh the screen, and code that resumes after a wait checks
 * that the screen still exists before touching it.
 */
#include "mobile/records/RecordDetailScreen.h"

#include "account/outbox/RecordingFailure.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M2Repository.h"
#include "account/session/SessionCoordinator.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "domain/RecordLabels.h"
#include "domain/SchoolYear.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/record/RecordingRecovery.h"
#include "mobile/records/RecordStudentChips.h"
#include "mobile/records/RecordStudentLinks.h"
#include "mobile/services/PdfExport.h"
#include "mobile/state/MobileNavigationController.h"
#include "platform/PlatformUi.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/ai/M2RecordSections.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace norvash::mobile {

namespace {

using ui::phone::BadgeTone;

// _canEdit compares this with sourceLabel(), so it has to match the label the record reports for a
// voice recording character for character. Changing only the wording here would make such records
// editable in every status.
const QString kRecordDetailVoice = QStringLiteral("녹음");
// This message and the next are handed to _recover, which shows the same sentence whatever
// exception the operation threw.
const QString kRecordDetailManualFailed = QStringLiteral("직접 입력 화면을 열지 못했어요. 다시 시도해 주세요.");
const QString kRecordDetailRetryFailed = QStringLiteral("다시 시도하지 못했어요. 연결을 확인해 주세요.");

// The time is converted to local time first, so the day and weekday are those of the phone's time
// zone. A record of 5 March 2025 with the source "녹음" reads "3월 5일 (수) · 녹음". The weekday and the
// source go into one arg call, which fills both places in a single pass, so a percent sign inside
// the label is not taken for a placeholder.
QString recordDetailDateLine(const CounselRecord &record)
{
    const QDateTime local = record.occurredAt().toLocalTime();
    return QStringLiteral("%1월 %2일 (%3) · %4")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(_koreanWeekday(local), record.sourceLabel());
}

QWidget *recordDetailText(const QString &text, TextRole role, const QString &name)
{
    auto *label = new KoreanWordText(text, role);
    label->setObjectName(name);
    return label;
}

bool recordDetailHasText(const std::optional<QString> &text)
{
    // A missing text and one made only of white space count the same, so the card and its switch
    // are not offered for a blank text.
    return text && !text::trim(*text).isEmpty();
}

// The chevron of the original card, turned by an angle.
class RecordDetailArrow final : public QWidget {
public:
    explicit RecordDetailArrow(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(20, 20);
    }
    void setAngle(qreal angle)
    {
        m_angle = angle;
        // Only schedules a repaint; the angle is applied in paintEvent. The animation can
        // therefore call this for every step without painting directly.
        update();
    }
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Rotation turns around the painter's origin, so the origin is moved to the centre (10, 10
        // for the fixed 20 by 20 size) and moved back before drawing. Without the pair of shifts
        // the chevron would swing around the top left corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        painter.translate(-width() / 2.0, -height() / 2.0);
        paintKitIcon(painter, KitIcon::chevronDown, QRectF(rect()), QColor::fromRgba(tokens::muted));
    }

private:
    qreal m_angle = 0;
};

} // namespace

// The "원문 보기" card: the header row that opens and closes it, and the text
// under it, which grows and shrinks instead of appearing at once.
class _RecordOriginalCard final : public QWidget {
public:
    // onToggle is moved into the header row, which is built once. onBeforeCorrection is kept as a
    // member because setContent creates its button anew each time the content changes and needs
    // the callback again.
    _RecordOriginalCard(std::function<void()> onToggle, std::function<void()> onBeforeCorrection)
        : m_onBeforeCorrection(std::move(onBeforeCorrection))
    {
        setObjectName(QStringLiteral("record-detail-original"));
        auto *inside = new QWidget;
        auto *column = new QVBoxLayout(inside);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto *headerRow = new QWidget;
        auto *row = new QHBoxLayout(headerRow);
        row->setContentsMargins(16, 12, 14, 12);
        row->addWidget(new ElidedText(QStringLiteral("원문 보기"), TextRole::itemTitle), 1);
        m_arrow = new RecordDetailArrow;
        row->addWidget(m_arrow);
        auto *toggle = new Pressable(headerRow, std::move(onToggle), 0.99, true);
        toggle->setObjectName(QStringLiteral("record-detail-original-toggle"));
        toggle->setAccessibleName(QStringLiteral("원문 보기"));
        column->addWidget(toggle);

        m_clip = new QWidget;
        m_clip->setObjectName(QStringLiteral("record-detail-original-body"));
        m_clipColumn = new QVBoxLayout(m_clip);
        m_clipColumn->setContentsMargins(16, 0, 16, 12);
        m_clipColumn->setSpacing(4);
        // The card starts closed: the height cap is zero and the body is hidden, which matches
        // m_expanded being false. setExpanded relies on this pair when it measures where an
        // animation starts.
        m_clip->setMaximumHeight(0);
        m_clip->hide();
        column->addWidget(m_clip);

        auto *card = new ui::phone::DCard(inside, QMargins(0, 0, 0, 0), tokens::white, tokens::border);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(card);

        // The arrow and the height have separate animations because they have their own durations
        // and only the height uses the OutCubic curve. setExpanded starts and stops them together.
        m_turn = new QVariantAnimation(this);
        m_turn->setDuration(RecordDetailScreen::originalArrowMs);
        QObject::connect(m_turn, &QVariantAnimation::valueChanged, m_arrow,
                         [this](const QVariant &value) { m_arrow->setAngle(value.toReal()); });
        m_resize = new QVariantAnimation(this);
        m_resize->setDuration(RecordDetailScreen::originalResizeMs);
        m_resize->setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(m_resize, &QVariantAnimation::valueChanged, m_clip,
                         [this](const QVariant &value) { m_clip->setMaximumHeight(value.toInt()); });
        // Qt emits finished only when an animation reaches its end, not when stop() cuts it short.
        // A toggle in the middle of a run thus does not settle the state it is leaving.
        QObject::connect(m_resize, &QVariantAnimation::finished, this, [this] { _settle(); });
    }

    QVariantAnimation *resizeAnimation() const { return m_resize; }

    // The text shown open, and whether the record has a recognition text.
    void setContent(const QString &text, bool hasRecognitionText, bool showingRecognitionText)
    {
        // A rebuild calls this even when the text is unchanged, and returning early keeps the
        // existing text widget and a running animation untouched. m_built covers the first call,
        // where empty text and two false flags would otherwise equal the initial members and
        // nothing would be built.
        if (m_text == text && m_hasRecognition == hasRecognitionText && m_showingRecognition == showingRecognitionText
            && m_built)
            return;
        m_built = true;
        m_text = text;
        m_hasRecognition = hasRecognitionText;
        m_showingRecognition = showingRecognitionText;
        while (QLayoutItem *item = m_clipColumn->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                // Out of the card at once; deleted once control is back in the event loop.
                widget->hide();
                // Taking the item out of the layout does not change the widget's parent, so
                // without this the old text would remain a child of the clip until it is deleted.
                // The layout item itself now belongs to this loop and is deleted separately.
                widget->setParent(nullptr);
                widget->deleteLater();
            }
            delete item;
        }
        auto *transcript = new TranscriptText(text, TextRole::body);
        transcript->setObjectName(QStringLiteral("record-detail-original-text"));
        m_clipColumn->addWidget(transcript);
        if (hasRecognitionText) {
            // The label names what a tap will bring, not what is on screen: while the recognition
            // text is shown the button offers the corrected one, and the other way round.
            auto *flip = new ui::phone::GhostButton(showingRecognitionText ? QStringLiteral("AI가 고친 글 보기")
                                                                           : QStringLiteral("AI가 고치기 전 보기"),
                                                    m_onBeforeCorrection, tokens::muted, 40);
            flip->setObjectName(QStringLiteral("record-detail-before-correction"));
            m_clipColumn->addWidget(flip, 0, Qt::AlignLeft);
        }
        // New text may be taller than the old one, so an open card at rest must have no cap.
        // During a run the cap belongs to the animation, and _settle lifts it at the end if the
        // card is open.
        if (m_expanded && m_resize->state() != QAbstractAnimation::Running)
            m_clip->setMaximumHeight(QWIDGETSIZE_MAX);
    }

    void setExpanded(bool expanded)
    {
        // Asking for the state the card is already in, or is already moving towards, leaves a
        // running animation alone instead of starting it again.
        if (expanded == m_expanded)
            return;
        m_expanded = expanded;
        const bool still = PlatformUi::current().reduceMotion();
        const qreal angle = expanded ? 180 : 0;
        m_turn->stop();
        m_resize->stop();
        // Read after the animations are stopped and before show(). A toggle halfway continues from
        // the height on screen: closing a card that has opened to 120 pixels runs from 120 to 0. A
        // hidden body counts as 0, since its stored height may be left from an earlier layout.
        const int from = m_clip->isVisible() ? m_clip->height() : 0;
        m_clip->show();
        const int to = expanded ? _openHeight() : 0;
        // With reduced motion the end state is set at once. No animation runs here, so finished
        // will not fire and _settle has to be called directly.
        if (still) {
            m_arrow->setAngle(angle);
            m_clip->setMaximumHeight(to);
            _settle();
            return;
        }
        m_turn->setStartValue(m_arrow->angle());
        m_turn->setEndValue(angle);
        m_turn->start();
        m_resize->setStartValue(from);
        m_resize->setEndValue(to);
        m_resize->start();
    }

private:
    // Gives the full height of the body at its present width, independent of the cap. Wrapped text
    // gets taller as it gets narrower, so a layout that supports it is asked for the height at
    // that width. A body that has no width yet borrows the card's, and the width is kept at 1 or
    // more.
    int _openHeight() const
    {
        QLayout *layout = m_clip->layout();
        const int width = qMax(1, m_clip->width() > 0 ? m_clip->width() : this->width());
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    }
    // Brings the body to rest after a run or a jump. Open, the cap is removed so that the card can
    // grow with a new text or a narrower screen; closed, the body is hidden as well, so that it
    // takes no part in the layout.
    void _settle()
    {
        if (m_expanded) {
            m_clip->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            m_clip->setMaximumHeight(0);
            m_clip->hide();
        }
    }

    std::function<void()> m_onBeforeCorrection;
    RecordDetailArrow *m_arrow = nullptr;
    QWidget *m_clip = nullptr;
    QVBoxLayout *m_clipColumn = nullptr;
    QVariantAnimation *m_turn = nullptr;
    QVariantAnimation *m_resize = nullptr;
    QString m_text;
    bool m_hasRecognition = false;
    bool m_showingRecognition = false;
    // Becomes true with the first setContent and is not cleared, so the comparison with the
    // previous content counts only once there is some.
    bool m_built = false;
    bool m_expanded = false;
};

// Maps the status string to the badge's words and colour. "recording" and "processing" share one
// badge, and a status not listed here falls through to a neutral "상태 확인 필요" instead of an empty
// badge.
RecordDetailScreen::StatusBadge RecordDetailScreen::_statusBadge(const QString &status)
{
    if (status == QLatin1String("draft_ready"))
        return {QStringLiteral("검토 대기"), BadgeTone::apricot};
    if (status == QLatin1String("confirmed"))
        return {QStringLiteral("저장됨 ✓"), BadgeTone::green};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("재시도 필요"), BadgeTone::red};
    if (status == QLatin1String("options_pending"))
        return {QStringLiteral("옵션 확인"), BadgeTone::apricot};
    if (status == QLatin1String("recording") || status == QLatin1String("processing"))
        return {QStringLiteral("처리 중"), BadgeTone::violet};
    return {QStringLiteral("상태 확인 필요"), BadgeTone::neutral};
}

// The state of syncing goes before the record's own status, and a conflict goes before waiting.
// Waiting is shown only for a confirmed record: a "draft_ready" record that also awaits sync still
// reads "검토 대기", because the review is what the teacher has to do next.
RecordDetailScreen::StatusBadge RecordDetailScreen::_statusBadge(const CounselRecord &record)
{
    if (record.hasConflict())
        return {QStringLiteral("동기화 확인"), BadgeTone::red};
    if (record.awaitingSync() && record.status() == QLatin1String("confirmed"))
        return {QStringLiteral("동기화 대기"), BadgeTone::apricot};
    return _statusBadge(record.status());
}

const QString RecordDetailScreen::keptApartNotice =
    QStringLiteral("다른 기기에서 고친 내용과 겹쳐 그 내용을 남겼어요. 이 기기에서 고친 글은 따로 보관했어요. "
                   "컴퓨터의 설정 › 동기화 확인에서 어느 쪽을 남길지 고를 수 있어요.");

// A record from another source can be edited in any status. A voice record needs a draft first, so
// it is editable as "draft_ready" or "confirmed" and not while it is recording, processing,
// waiting for options or failed. The bottom bar uses this to offer the button and _edit asks again
// before opening the editor.
bool RecordDetailScreen::_canEdit(const CounselRecord &record)
{
    if (record.sourceLabel() != kRecordDetailVoice)
        return true;
    return record.status() == QLatin1String("draft_ready") || record.status() == QLatin1String("confirmed");
}

// The record must not be null, since building the screen reads it even without a store. The
// constructor lays out only the fixed frame and empty placeholders, which the first _rebuild
// fills. _action is shared because the student links get a runner made from it, while the PDF
// export has its own controller.
RecordDetailScreen::RecordDetailScreen(CounselRecordPtr record, std::optional<QString> coreRecordId, QWidget *parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_coreRecordId(std::move(coreRecordId))
    , _action(std::make_shared<MutationController>([this](bool) { _refresh(); }))
    , _pdfAction([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("record-detail-screen"));
    paintPhoneScreen(this);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);
    m_header = new QWidget;
    m_column->addWidget(m_header);

    QScrollArea *scroll = phoneScrollArea(QStringLiteral("record-detail-scroll"), m_body, QMargins(20, 8, 20, 20), 12);
    m_content = new QWidget;
    m_body->addWidget(m_content);
    QPointer<RecordDetailScreen> self(this);
    // Created once and kept across rebuilds, unlike the sections around it. Replacing it would
    // lose the open state and cut off a running animation each time the store changes.
    m_original = new _RecordOriginalCard(
        [self] {
            if (self)
                self->_toggleOriginal();
        },
        [self] {
            if (self)
                self->_toggleBeforeCorrection();
        });
    m_original->hide();
    m_body->addWidget(m_original);
    m_history = new QWidget;
    m_body->addWidget(m_history);
    m_m2Slot = new QWidget;
    // The slot also stays for the life of the screen; _syncM2Sections puts the sections into it
    // and hides it when there is nothing to show.
    m_m2Slot->setObjectName(QStringLiteral("record-detail-m2-future"));
    auto *m2Column = new QVBoxLayout(m_m2Slot);
    m2Column->setContentsMargins(0, 0, 0, 0);
    m_m2Slot->hide();
    m_body->addWidget(m_m2Slot);
    m_body->addStretch(1);
    m_column->addWidget(scroll, 1);

    m_bottom = new QWidget;
    m_column->addWidget(m_bottom);
}

// Child widgets would otherwise be deleted by the QWidget destructor, which runs after this
// class's members are gone. Deleting the sections here keeps the objects they refer to alive until
// the sections are destroyed. Deleting through an empty pointer does nothing.
RecordDetailScreen::~RecordDetailScreen()
{
    // The sections refer to the repository and queries held here.
    delete m_m2Sections.data();
}

const PhoneContext *RecordDetailScreen::_context() const
{
    return PhoneContext::of(this);
}

MobileStore *RecordDetailScreen::_store() const
{
    const PhoneContext *context = _context();
    return context ? context->store : nullptr;
}

RecordingPipelineCoordinator *RecordDetailScreen::_pipeline() const
{
    return PhoneContext::pipelineOf(this);
}

// A screen can be closed by the navigator while its object still exists, so code that resumes
// after a wait tests this as well as the QPointer.
bool RecordDetailScreen::_isShown() const
{
    return !PhoneNavigator::isClosed(this);
}

// The store may hold a newer object for the same record, so the record is looked up by id on each
// call instead of keeping the one given at the start. Without a store, or when the store no longer
// lists the id, the original object is returned, so the result is not null as long as the
// constructor's record was not.
CounselRecordPtr RecordDetailScreen::shownRecord() const
{
    if (MobileStore *store = _store()) {
        for (const CounselRecordPtr &candidate : store->records())
            if (candidate->id() == m_record->id())
                return candidate;
    }
    return m_record;
}

QVariantAnimation *RecordDetailScreen::originalAnimation() const
{
    QVariantAnimation *animation = m_original->resizeAnimation();
    return animation->state() == QAbstractAnimation::Running ? animation : nullptr;
}

// --- opening and rebuilding -------------------------------------------------------------------

void RecordDetailScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, for example after being hidden. Opening it only once keeps
    // the store's signal from being connected twice and the links from being made again. The flag
    // also lets _refresh through from here on.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void RecordDetailScreen::_open()
{
    if (MobileStore *store = _store()) {
        connect(store, &MobileStore::changed, this, &RecordDetailScreen::_refresh);
        if (m_coreRecordId) {
            QPointer<RecordDetailScreen> self(this);
            // Must exist before the _rebuild below, because the student line shows chips only when
            // m_links is set. Its runner is made from _action, the controller that delete,
            // recovery and the kept-apart notice also use. The last argument queries the record's
            // links again.
            m_links = std::make_unique<RecordStudentLinks>(
                this, *store,
                RecordStudentLinks::Options{RecordStudentLinks::Candidates::wholeRoster,
                                            RecordStudentLinks::mutationRunner(this, _action)},
                [self] {
                    if (self)
                        self->_reloadStudentDetails();
                });
        }
    }
    _rebuild();
}

// The one way to ask for a redraw from signals, controller callbacks and finished queries. It does
// nothing before the first show, when _open will build the screen anyway, and nothing once the
// screen is closed.
void RecordDetailScreen::_refresh()
{
    if (m_opened && _isShown())
        m_rebuild.request();
}

void RecordDetailScreen::_rebuild()
{
    const CounselRecordPtr record = shownRecord();
    // Comes before the content is built, since the student line reads m_core. When the account and
    // the record are unchanged this returns at once, so a rebuild does not query again by itself.
    _studentDetails();
    replacePhoneSection(m_header, _buildHeader(*record), m_column);
    replacePhoneSection(m_content, _buildContent(*record), m_body);

    const std::optional<QString> &asr = record->asrText();
    const bool hasOriginal = recordDetailHasText(record->originalText());
    m_original->setVisible(hasOriginal);
    if (hasOriginal) {
        const bool hasAsr = recordDetailHasText(asr);
        // The wish to see the recognition text is kept in m_showBeforeCorrection, but it takes
        // effect only while such a text exists. If the record has none, the card falls back to the
        // original text and offers no switch.
        const bool showingAsr = m_showBeforeCorrection && hasAsr;
        m_original->setContent(showingAsr ? *asr : *record->originalText(), hasAsr, showingAsr);
    }
    replacePhoneSection(m_history, _buildHistory(*record), m_body);
    _syncM2Sections();
    replacePhoneSection(m_bottom, _buildBottomBar(*record), m_column);
}

QWidget *RecordDetailScreen::_buildHeader(const CounselRecord &record)
{
    // The title sits by the back button, so that the badge and the menu keep
    // their room at the right.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("record-detail-header"));
    header->setFixedHeight(12 + 48);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 8, 0);
    row->setSpacing(4);
    QPointer<RecordDetailScreen> self(this);

    row->addWidget(phoneBackChevron(this));
    auto *title = new ElidedText(QStringLiteral("상담 기록"), TextRole::screenTitle);
    title->setObjectName(QStringLiteral("record-detail-title"));
    // An elided label can shrink, so its minimum is set to its full width. When the row is tight
    // the title is then not the part that gets cut.
    title->setMinimumWidth(title->sizeHint().width());
    row->addWidget(title);
    row->addStretch(1);

    const StatusBadge status = _statusBadge(record);
    auto *badge = new ui::phone::DBadge(status.text, status.tone);
    badge->setObjectName(QStringLiteral("record-detail-status"));
    badge->setAccessibleName(status.text);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    auto *dots = new QWidget;
    dots->setFixedSize(44, 48);
    auto *dotsBox = new QHBoxLayout(dots);
    dotsBox->setContentsMargins(0, 0, 0, 0);
    dotsBox->addWidget(new KitIconView(KitIcon::moreVertical, 22, QColor::fromRgba(tokens::ink)), 0, Qt::AlignCenter);
    auto *menu = new Pressable(dots, [self] {
        if (self)
            launchDetached(self->_onMenu(), QStringLiteral("Record detail menu"));
    }, 0.9, true);
    menu->setObjectName(QStringLiteral("record-detail-menu"));
    menu->setAccessibleName(QStringLiteral("더 보기"));
    // Taps are off during an action or an export. _onMenu tests the same two conditions itself,
    // because either can begin after this header was built.
    menu->setTapEnabled(!isActionBusy() && !isExportingPdf());
    row->addWidget(menu);
    return header;
}

QWidget *RecordDetailScreen::_buildStudentLine(const CounselRecord &record)
{
    // With a class the plain form is "이름 (반)", without one just the name. Without a core record id
    // that is the whole line. With an id the plain form also stands in until the query has
    // answered and the links exist; then chips for the linked students replace it.
    const QString className = expandedClassName(record.classLabel());
    const QString plain = className.isEmpty() ? record.studentName()
                                              : QStringLiteral("%1 (%2)").arg(record.studentName(), className);
    if (!m_coreRecordId)
        return recordDetailText(plain, TextRole::screenTitle, QStringLiteral("record-detail-student"));

    QWidget *future = nullptr;
    QVBoxLayout *column = phoneScreenSection(future, QStringLiteral("record-detail-student-future"), 4);
    if (!m_core.item || !m_links) {
        column->addWidget(recordDetailText(plain, TextRole::screenTitle, QStringLiteral("record-detail-student")));
    } else {
        // A copy, because the predicate passed to the chips keeps it for as long as they exist,
        // while m_core.item may be replaced by a new query in the meantime.
        const RecordQueryItem item = *m_core.item;
        const bool busy = isActionBusy();
        QPointer<RecordDetailScreen> self(this);
        std::function<void(const QString &)> onRemove;
        std::function<void()> onAdd;
        // While an action runs both callbacks stay empty, so the chips have nothing to call. The
        // controller's callback refreshes the screen, and a rebuild after the action passes them
        // again.
        if (!busy) {
            onRemove = [self](const QString &studentId) {
                if (self)
                    launchDetached(self->_removeCoreStudent(studentId), QStringLiteral("Remove record student"));
            };
            onAdd = [self] {
                if (self)
                    launchDetached(self->_addCoreStudent(), QStringLiteral("Add record student"));
            };
        }
        auto *chips = new RecordStudentChips(item.studentIds, item.studentNames, onRemove, onAdd,
                                             [item](const QString &studentId) {
                                                 return RecordStudentLinks::canRemove(item, studentId);
                                             });
        chips->setObjectName(QStringLiteral("record-detail-students"));
        column->addWidget(chips);
    }
    if (!className.isEmpty())
        column->addWidget(recordDetailText(className, TextRole::bodyMuted, QStringLiteral("record-detail-class")));
    return future;
}

QWidget *RecordDetailScreen::_buildContent(const CounselRecord &record)
{
    QWidget *content = nullptr;
    QVBoxLayout *column = phoneScreenSection(content, QStringLiteral("record-detail-content"), 12);
    column->addWidget(_buildStudentLine(record));
    column->addWidget(recordDetailText(recordDetailDateLine(record), TextRole::bodyMuted,
                                       QStringLiteral("record-detail-date")));

    // Building this block also starts the query for the recording's row, so a record that has not
    // failed causes no query.
    if (record.status() == QLatin1String("failed"))
        column->addWidget(_failedRecordingRecovery(record));
    if (record.hasConflict())
        column->addWidget(_keptApartNotice());

    if (!record.topics().isEmpty()) {
        QList<QWidget *> badges;
        for (const QString &topic : record.topics()) {
            auto *badge = new ui::phone::DBadge(topic, BadgeTone::neutral);
            badge->setAccessibleName(topic);
            badges.append(badge);
        }
        auto *wrap = new ActionWrap(badges, 6, Qt::AlignLeft);
        wrap->setObjectName(QStringLiteral("record-detail-topics"));
        column->addWidget(wrap);
    }

    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    auto *heading = new ElidedText(record.needsReview() ? QStringLiteral("초안") : QStringLiteral("상담 일지"),
                                   TextRole::sectionTitle);
    heading->setObjectName(QStringLiteral("record-detail-heading"));
    headingRow->addWidget(heading);
    MobileStore *store = _store();
    // Without a store the raw format key is shown in place of its name, which keeps the badge from
    // being blank.
    auto *format = new ui::phone::DBadge(store ? store->formatName(record.formatKey()) : record.formatKey(),
                                         BadgeTone::neutral);
    format->setObjectName(QStringLiteral("record-detail-format"));
    format->setAccessibleName(store ? store->formatName(record.formatKey()) : record.formatKey());
    headingRow->addWidget(format);
    headingRow->addStretch(1);
    column->addLayout(headingRow);

    // The text is trimmed only for this test. A draft of nothing but spaces or line breaks shows
    // "(내용 없음)" in the muted style, while a real draft is displayed as it stands, with its own
    // spacing.
    const bool empty = text::trim(record.draftText()).isEmpty();
    auto *draft = new KoreanWordText(empty ? QStringLiteral("(내용 없음)") : record.draftText(),
                                     empty ? TextRole::bodyMuted : TextRole::reading);
    draft->setObjectName(QStringLiteral("record-detail-draft"));
    auto *box = new ui::phone::DCard(draft, QMargins(16, 14, 16, 14), tokens::white, tokens::border);
    box->setObjectName(QStringLiteral("record-detail-draft-box"));
    column->addWidget(box);
    return content;
}

QWidget *RecordDetailScreen::_buildHistory(const CounselRecord &record)
{
    QWidget *history = nullptr;
    QVBoxLayout *column = phoneScreenSection(history, QStringLiteral("record-detail-history"), 4);
    // An empty history still returns a section, only hidden. The caller needs a widget to put in
    // the old one's place so that a later rebuild has something to replace.
    history->setVisible(!record.history().isEmpty());
    if (record.history().isEmpty())
        return history;
    // What this device did with the record (drafted, confirmed, put in
    // another format): the menu's "수정 이력" is the service's history of the
    // record's text, and one name for two lists that differ misleads.
    column->addWidget(recordDetailText(QStringLiteral("처리 기록"), TextRole::sectionTitle,
                                       QStringLiteral("record-detail-history-title")));
    for (qsizetype i = 0; i < record.history().size(); ++i)
        column->addWidget(recordDetailText(QStringLiteral("· ") + record.history().at(i), TextRole::bodyMuted,
                                           QStringLiteral("record-detail-history-%1").arg(i)));
    return history;
}

QWidget *RecordDetailScreen::_buildBottomBar(const CounselRecord &record)
{
    QWidget *bar = nullptr;
    phoneScreenSection(bar, QStringLiteral("record-detail-bottom"), 0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 10, 8, 0);
    row->setSpacing(4);
    static_cast<QVBoxLayout *>(bar->layout())->addLayout(row);
    QPointer<RecordDetailScreen> self(this);

    auto *home = new ui::phone::SecondaryButton(QStringLiteral("홈으로"), [self] {
        if (self)
            self->_goHome();
    }, KitIcon::home, 48);
    home->setObjectName(QStringLiteral("record-detail-home"));
    // The 9 to 7 to 14 split, unless a label would be cut at the larger text sizes.
    home->setMinimumWidth(home->sizeHint().width());
    row->addWidget(home, 9);

    if (_canEdit(record)) {
        auto *edit = new ui::phone::SecondaryButton(QStringLiteral("수정"), [self] {
            if (self)
                launchDetached(self->_edit(), QStringLiteral("Record detail edit"));
        }, std::nullopt, 48);
        edit->setObjectName(QStringLiteral("record-detail-edit"));
        edit->setMinimumWidth(edit->sizeHint().width());
        // The stretch factors are shares of the free width. With all three buttons there are 30
        // shares, so 330 pixels divide into about 99, 77 and 154; without this button the other
        // two split it 9 to 14. The minimum widths take precedence when a label needs more than
        // its share.
        row->addWidget(edit, 7);
    }

    const bool exporting = isExportingPdf();
    auto *pdf = new ui::phone::PrimaryButton(
        exporting ? QStringLiteral("PDF 만드는 중") : QStringLiteral("PDF로 내보내기"),
        [self] {
            if (self)
                launchDetached(self->_exportPdf(), QStringLiteral("Record detail PDF"));
        },
        KitIcon::download, !exporting, exporting);
    pdf->setObjectName(QStringLiteral("record-detail-pdf"));
    pdf->setMinimumWidth(pdf->sizeHint().width());
    row->addWidget(pdf, 14);
    return bar;
}

// --- an edit kept apart ---------------------------------------------------------------------

QWidget *RecordDetailScreen::_keptApartNotice()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *text = new KoreanWordText(keptApartNotice, TextRole::body);
    text->setObjectName(QStringLiteral("record-detail-kept-apart-text"));
    column->addWidget(text);
    QPointer<RecordDetailScreen> self(this);
    auto *seen = new ui::phone::GhostButton(QStringLiteral("확인했어요"), [self] {
        if (self)
            launchDetached(self->_acknowledgeKeptApart(), QStringLiteral("Record kept apart"));
    }, tokens::primary, 40);
    seen->setObjectName(QStringLiteral("record-detail-kept-apart-seen"));
    // Off while any run of _action is going on, in line with the test at the start of
    // _acknowledgeKeptApart.
    seen->pressable()->setTapEnabled(!isActionBusy());
    column->addWidget(seen, 0, Qt::AlignLeft);
    auto *banner = new ui::phone::InfoBanner(content, KitIcon::info, BadgeTone::blue);
    banner->setObjectName(QStringLiteral("record-detail-kept-apart"));
    return banner;
}

QCoro::Task<> RecordDetailScreen::_acknowledgeKeptApart()
{
    MobileStore *store = _store();
    if (!store || isActionBusy())
        co_return;
    // The run waits on the store and may outlast both the screen and the store, so the operation
    // holds a guarded pointer and its own reference to the record instead of reaching for them
    // through the screen.
    QPointer<MobileStore> guardedStore(store);
    const CounselRecordPtr record = shownRecord();
    auto running = _action->run(this, [guardedStore, record]() -> QCoro::Task<> {
        // Throwing hands the controller an error. A plain return would look like an
        // acknowledgement that went through.
        if (!guardedStore)
            throw StateException(QStringLiteral("The phone store is gone."));
        auto acknowledging = guardedStore->acknowledgeKeptApart(record);
        co_await std::move(acknowledging);
    });
    co_await std::move(running);
}

// --- the failed recording --------------------------------------------------------------------

void RecordDetailScreen::_failedOutbox(const QString &sessionId)
{
    RecordingPipelineCoordinator *pipeline = _pipeline();
    // Building the content calls this on every rebuild, and the answer itself asks for a rebuild.
    // The test stops that circle: the same pipeline and session are not queried twice. A change of
    // pipeline, as when it appears or goes away, makes a new query.
    if (m_outbox.started && m_outbox.pipeline == pipeline && m_outbox.sessionId == sessionId)
        return;
    // Raises the generation so that an answer to an older query is dropped. Without a pipeline the
    // query counts as done at once with no row, which makes the screen show the hint about the
    // recording device instead of waiting.
    m_outbox = OutboxQuery{pipeline, true, sessionId, m_outbox.generation + 1, !pipeline, std::nullopt};
    if (pipeline)
        launchDetached(_queryOutbox(this, m_outbox.generation, pipeline, sessionId),
                       QStringLiteral("Record detail outbox"));
}

// Static, with the screen passed as a guarded pointer, because the task is detached and may finish
// after the screen is gone. The session id is taken by value so that it lives in the coroutine.
QCoro::Task<> RecordDetailScreen::_queryOutbox(QPointer<RecordDetailScreen> self, quint64 generation,
                                               QPointer<RecordingPipelineCoordinator> pipeline, QString sessionId)
{
    std::optional<RecordingOutboxRow> row;
    if (pipeline) {
        auto querying = pipeline->forSession(sessionId);
        row = co_await std::move(querying);
    }
    // Three reasons to drop the answer: the screen is destroyed, it is closed, or a newer query
    // has started. If generation 1 answers while m_outbox is at 2, its row belongs to another
    // session or pipeline and must not overwrite the current state.
    if (!self || !self->_isShown() || self->m_outbox.generation != generation)
        co_return;
    self->m_outbox.done = true;
    self->m_outbox.row = std::move(row);
    self->_refresh();
}

// Offers what can still be done, in this order: nothing until the query is done, a hint when this
// device has no row for the session, manual entry when recognition gave "stt_empty", a retry when
// the error allows one, and otherwise a sentence that it cannot be retried.
QWidget *RecordDetailScreen::_failedRecordingRecovery(const CounselRecord &record)
{
    _failedOutbox(record.id());
    QWidget *block = nullptr;
    QVBoxLayout *column = phoneScreenSection(block, QStringLiteral("record-detail-failed-outbox"), 8);
    if (!m_outbox.done)
        return block;
    if (!m_outbox.row) {
        column->addWidget(recordDetailText(QStringLiteral("녹음한 기기에서 다시 시도할 수 있어요."), TextRole::bodyMuted,
                                           QStringLiteral("record-detail-retry-device-guide")));
        return block;
    }
    // Copied for the button callbacks, since m_outbox.row can be replaced before the button is
    // tapped. The reference to the error code below is fine without a copy because it is used only
    // while this function runs.
    const QString recordingId = m_outbox.row->id;
    const std::optional<QString> &code = m_outbox.row->lastError;
    const bool busy = isActionBusy();
    QPointer<RecordDetailScreen> self(this);
    // Tested before recordingFailureCanRetry, so this code leads to manual entry whatever that
    // function would say about it.
    if (code == QStringLiteral("stt_empty")) {
        auto *manual = new ui::phone::SecondaryButton(busy ? QStringLiteral("여는 중") : QStringLiteral("직접 적기"),
                                                      [self, recordingId] {
                                                          if (self)
                                                              launchDetached(self->_recover(recordingId, openRecordingManualEntry, kRecordDetailManualFailed),
                                                                             QStringLiteral("Record detail manual entry"));
                                                      });
        manual->setObjectName(QStringLiteral("record-detail-manual-entry"));
        manual->pressable()->setTapEnabled(!busy);
        column->addWidget(manual);
    } else if (recordingFailureCanRetry(code)) {
        auto *retry = new ui::phone::SecondaryButton(busy ? QStringLiteral("다시 시도 중") : QStringLiteral("다시 시도"),
                                                     [self, recordingId] {
                                                         if (self)
                                                             launchDetached(self->_recover(recordingId, retryRecordingProcessing, kRecordDetailRetryFailed),
                                                                            QStringLiteral("Record detail retry"));
                                                     });
        retry->setObjectName(QStringLiteral("record-detail-retry"));
        retry->pressable()->setTapEnabled(!busy);
        column->addWidget(retry);
    } else {
        column->addWidget(recordDetailText(QStringLiteral("이 녹음은 다시 시도할 수 없어요."), TextRole::bodyMuted,
                                           QStringLiteral("record-detail-retry-unavailable")));
    }
    return block;
}

// Runs either recovery operation, manual entry or retry, under _action, so both share its busy
// state. The arguments are taken by value because the coroutine is detached and outlives the
// callback that started it.
QCoro::Task<> RecordDetailScreen::_recover(QString recordingId, RecoveryOperation operation, QString failureMessage)
{
    QPointer<RecordDetailScreen> self(this);
    auto running = _action->run(
        this,
        [self, recordingId, operation]() -> QCoro::Task<> {
            if (!self)
                co_return;
            auto recovering = operation(self, recordingId);
            co_await std::move(recovering);
        },
        [failureMessage](std::exception_ptr) { return std::optional<QString>(failureMessage); });
    co_await std::move(running);
}

// --- linked students and extraction sections -------------------------------------------------

void RecordDetailScreen::_studentDetails()
{
    if (!m_coreRecordId)
        return;
    MobileStore *store = _store();
    const PhoneContext *context = _context();
    const RepositorySet *repositories = context && context->coordinator && context->coordinator->scope()
        ? &context->coordinator->scope()->repositories()
        : nullptr;
    // Generation 0 means that nothing has been asked yet. Without that part, a first call with no
    // account open could match the initial null repositories. Comparing the address of the
    // repositories notices that another account has been opened, although the record id is the
    // same.
    if (m_core.generation != 0 && m_core.repositories == repositories && m_core.id == *m_coreRecordId)
        return;
    std::unique_ptr<RecordQueries> queries = store ? store->recordQueries() : nullptr;
    // Clears the previous item, so links read from one account are not shown under another. When
    // no query object is available the state is done immediately and the plain student line
    // remains.
    m_core = CoreQuery{repositories, *m_coreRecordId, m_core.generation + 1, !queries, std::nullopt};
    if (queries)
        launchDetached(_queryCore(this, m_core.generation, std::move(queries), *m_coreRecordId),
                       QStringLiteral("Record detail students"));
}

void RecordDetailScreen::_reloadStudentDetails()
{
    // Forgets the query so that the next build makes it anew.
    m_core.repositories = nullptr;
    // Drops an answer still under way, and _studentDetails adds one more: from generation 1 the
    // new query runs as 3, and a late answer to 1 is ignored. Clearing the id makes the check
    // there fail even when no account is open and the repositories are null on both sides.
    m_core.generation += 1;
    m_core.id.clear();
    // Has to be copied before _studentDetails, which replaces m_core and empties the item.
    const std::optional<RecordQueryItem> kept = m_core.item;
    _studentDetails();
    // The chips keep the old links until the new query answers.
    if (!m_core.item)
        m_core.item = kept;
    _refresh();
}

// Owns the query object, so it stays alive in the coroutine until recordById has finished, even if
// the screen goes away first.
QCoro::Task<> RecordDetailScreen::_queryCore(QPointer<RecordDetailScreen> self, quint64 generation,
                                             std::unique_ptr<RecordQueries> queries, QString id)
{
    std::optional<RecordQueryItem> item;
    try {
        auto querying = queries->recordById(id);
        item = co_await std::move(querying);
    } catch (...) {
        // A failed query is logged and then handled like a record that was not found: the state
        // becomes done with no item, and the rebuild shows the plain student line.
        logHandledError(QStringLiteral("Record detail students"), std::current_exception(), QString());
    }
    if (!self || !self->_isShown() || self->m_core.generation != generation)
        co_return;
    self->m_core.done = true;
    self->m_core.item = std::move(item);
    self->_refresh();
}

// Keeps at most one set of sections, tied to the repositories it was made for. It runs on every
// rebuild: it removes the sections when the record or account is missing or the account has
// changed, updates them when they still fit, and otherwise creates them.
void RecordDetailScreen::_syncM2Sections()
{
    MobileStore *store = _store();
    const PhoneContext *context = _context();
    RepositorySet *repositories = context && context->coordinator && context->coordinator->scope()
        ? &context->coordinator->scope()->repositories()
        : nullptr;
    const bool wanted = m_coreRecordId && m_core.item && store && repositories;
    if (m_m2Sections && (!wanted || repositories != m_m2Repositories)) {
        // The sections go first, because they hold references to the repository and queries
        // released on the next lines. Turning the order around would leave them pointing at
        // destroyed objects.
        delete m_m2Sections.data();
        m_m2Repository.reset();
        m_m2Queries.reset();
        m_m2Repositories = nullptr;
    }
    if (!wanted) {
        m_m2Slot->hide();
        return;
    }
    if (m_m2Sections) {
        // Reuses the widget with the newest item, so a rebuild does not throw away the state the
        // sections hold.
        m_m2Sections->setRecord(*m_core.item);
        return;
    }
    m_m2Repository = store->m2Repository();
    m_m2Queries = store->recordQueries();
    // Both objects are needed, as they are passed by reference below. If one is missing
    // m_m2Sections stays empty, so the next rebuild tries again.
    if (!m_m2Repository || !m_m2Queries) {
        m_m2Slot->hide();
        return;
    }
    m_m2Repositories = repositories;
    QPointer<RecordDetailScreen> self(this);
    m_m2Sections = new M2RecordSections(*m_core.item, *m_m2Repository, *m_m2Queries, *repositories,
                                        [self] {
                                            if (self)
                                                self->_refresh();
                                        },
                                        false, store->clock());
    m_m2Sections->setObjectName(QStringLiteral("record-detail-m2"));
    m_m2Slot->layout()->addWidget(m_m2Sections);
    m_m2Slot->show();
}

QCoro::Task<> RecordDetailScreen::_addCoreStudent()
{
    // Tested again at the tap, since the links, the item or the busy state may have changed after
    // the chips were built. _removeCoreStudent does the same.
    if (!m_links || !m_core.item || isActionBusy())
        co_return;
    auto adding = m_links->add(*m_core.item);
    co_await std::move(adding);
}

QCoro::Task<> RecordDetailScreen::_removeCoreStudent(QString studentId)
{
    if (!m_links || !m_core.item || isActionBusy())
        co_return;
    auto removing = m_links->remove(*m_core.item, studentId);
    co_await std::move(removing);
}

// --- toggles ---------------------------------------------------------------------------------

void RecordDetailScreen::_toggleOriginal()
{
    // Opening and closing goes straight to the card, which animates itself, so no rebuild is
    // needed. The switch to the recognition text below changes the content and therefore goes
    // through _refresh.
    m_originalExpanded = !m_originalExpanded;
    m_original->setExpanded(m_originalExpanded);
}

void RecordDetailScreen::_toggleBeforeCorrection()
{
    m_showBeforeCorrection = !m_showBeforeCorrection;
    _refresh();
}

// --- actions ---------------------------------------------------------------------------------

void RecordDetailScreen::_goHome()
{
    const PhoneContext *context = _context();
    // The tab is chosen before the screens are popped. Popping may close this screen, so nothing
    // after it uses the context or a member.
    if (context && context->tabs)
        context->tabs->goToTab(MobileNavigationController::homeTab);
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->popUntilFirst();
}

QCoro::Task<> RecordDetailScreen::_edit()
{
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    const CounselRecordPtr record = shownRecord();
    // The record is judged again here because its status may have changed since the button was
    // built, for instance back to processing.
    if (!context || !navigator || !context->routes || !context->routes->draftReview || !_canEdit(*record))
        co_return;
    QPointer<RecordDetailScreen> self(this);
    auto pushed = navigator->push(context->routes->draftReview({record, false}));
    co_await std::move(pushed);
    // The wait lasts as long as the pushed screen's task, and this screen may be gone by then. The
    // refresh picks up what was edited there.
    if (self)
        self->_refresh();
}

QCoro::Task<> RecordDetailScreen::_exportPdf()
{
    QPointer<RecordDetailScreen> self(this);
    // A copy of the record's value, not of the pointer, so the document shows the record as it was
    // at the tap even if the store changes while the preview is open.
    const CounselRecord copy = *shownRecord();
    auto running = _pdfAction.run(
        this,
        [self, copy]() -> QCoro::Task<> {
            if (!self)
                co_return;
            auto previewing = PdfExport::preview(self, copy);
            co_await std::move(previewing);
        },
        [](std::exception_ptr) { return std::optional<QString>(); });
    co_await std::move(running);
}

QCoro::Task<> RecordDetailScreen::_onMenu()
{
    if (isActionBusy() || isExportingPdf())
        co_return;
    QPointer<RecordDetailScreen> self(this);
    const QList<ui::phone::PickerOption<QString>> options{
        {QStringLiteral("history"), QStringLiteral("수정 이력"), std::nullopt},
        {QStringLiteral("delete"), QStringLiteral("삭제"), std::nullopt},
    };
    auto picking = ui::phone::showPickerSheet<QString>(this, options, QStringLiteral("더 보기"), std::nullopt,
                                                       {QStringLiteral("delete")});
    const std::optional<QString> picked = co_await std::move(picking);
    // The sheet gives no value when it is dismissed. From here on the members are reached through
    // self, because the screen may have been closed while the sheet was open.
    if (!picked || !self || !self->_isShown())
        co_return;
    if (*picked == QLatin1String("delete")) {
        // Looks the record up after the choice, so the deletion works on the store's present
        // object and not on one from before the sheet opened.
        auto deleting = self->_delete(self->shownRecord());
        co_await std::move(deleting);
        co_return;
    }
    MobileStore *store = self->_store();
    const PhoneContext *context = self->_context();
    // The revision history is kept under the core record id, so it needs that id as well as the
    // coordinator's client.
    if (!self->m_coreRecordId || !store || !context || !context->coordinator)
        co_return;
    const std::unique_ptr<M2Repository> repository = store->m2Repository();
    if (!repository)
        co_return;
    auto showing = showRecordRevisions(self, context->coordinator->client(), repository->isOnline(),
                                       *self->m_coreRecordId);
    co_await std::move(showing);
}

QCoro::Task<> RecordDetailScreen::_delete(CounselRecordPtr record)
{
    if (isExportingPdf())
        co_return;
    MobileStore *store = _store();
    if (!store)
        co_return;
    if (const PhoneContext *context = _context(); context && context->haptics)
        context->haptics->heavyImpact();
    QPointer<RecordDetailScreen> self(this);
    // Held apart from the screen because the undo needs the store after the screen has been
    // popped.
    QPointer<MobileStore> guardedStore(store);
    auto asking = ui::phone::showDestructiveConfirmation(this, QStringLiteral("휴지통으로 이동해요."),
                                                         QStringLiteral("이 기록을 삭제할까요?"));
    const bool confirmed = co_await std::move(asking);
    // An export could have started, or the screen closed, while the question was open, so the
    // conditions from the start are checked again before anything is deleted.
    if (!confirmed || !self || !self->_isShown() || self->isExportingPdf())
        co_return;
    auto running = _action->run(this, [guardedStore, record]() -> QCoro::Task<> {
        if (!guardedStore)
            throw StateException(QStringLiteral("The phone store is gone."));
        auto deleting = guardedStore->deleteRecord(record);
        co_await std::move(deleting);
    });
    const bool deleted = co_await std::move(running);
    // False means the run did not succeed; the screen then stays open with the record and no undo
    // is offered.
    if (!deleted || !self || !self->_isShown())
        co_return;
    // Fetched before the pop, since the lookup starts from this screen and the message has to
    // appear after it has left. The navigator stays and shows the message over the screen below.
    PhoneNavigator *navigator = PhoneNavigator::of(self);
    if (!navigator)
        co_return;
    navigator->pop();
    SnackRequest request;
    request.message = QStringLiteral("기록을 휴지통으로 옮겼어요.");
    request.actionLabel = QStringLiteral("되돌리기");
    // The undo uses the message's retry action: this flag goes with onRetry, and actionLabel gives
    // the button its own word, "되돌리기".
    request.showRetry = true;
    // Captures the store and the record but not the screen, which is already popped when the
    // button is tapped.
    request.onRetry = [guardedStore, record] {
        if (!guardedStore)
            return;
        // The inner lambda has no captures and takes both values as parameters on purpose: a
        // coroutine copies its parameters into its own frame, while captures would live in the
        // temporary lambda object, which is destroyed at the end of this statement, before the
        // restore has finished.
        launchDetached(
            [](QPointer<MobileStore> store, CounselRecordPtr restored) -> QCoro::Task<> {
                // A failed undo says nothing; the record stays in the trash.
                try {
                    if (store) {
                        auto restoring = store->restoreCounselRecord(restored);
                        co_await std::move(restoring);
                    }
                } catch (...) {
                    logHandledError(QStringLiteral("Restore counsel record"), std::current_exception(), QString());
                }
            }(guardedStore, record),
            QStringLiteral("Restore counsel record"));
    };
    navigator->showSnack(std::move(request));
}

} // namespace norvash::mobile
