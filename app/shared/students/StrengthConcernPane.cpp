/*
 * Shows one student's strengths and concerns this term against the last one, and opens the records
 * behind them. Each load takes a new generation number and starts a coroutine that reads the
 * catalogue's labels and the feedback summary; only the newest load may store its result in
 * m_loaded and set m_view. _buildPane then turns those two into a single body widget under the
 * fixed title. A reload leaves the earlier body up until it answers, except after a change of
 * student, which goes back to the spinner. The rules for labels, dates and empty buckets are kept
 * apart from the widgets and work only on what they are passed.
 */
#include "shared/students/StrengthConcernPane.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "domain/followup/AcademicTerm.h"
#include "ui/AppTheme.h"
#include "ui/CircularSpinner.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/TapArea.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// Marks the one bucket that is not a competency. The bars, the badge colour and the lines for
// empty buckets all tell it apart by this key.
const QString kConcernKey = QStringLiteral("concern");
const QString kStrengthConcernFailed = QStringLiteral("역량 설정을 불러오지 못했어요. 다시 시도해 주세요.");

// One date of a bucket: a small outlined pill that opens its record.
class StrengthDateChip final : public QWidget {
public:
    StrengthDateChip(QString text, std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Keeps the pill at its size hint, so spare room in a row never stretches it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(m_text);
    }

    const QString &text() const { return m_text; }
    // The text's width is rounded up, so its last glyph is not cut, and 10 is added on either
    // side: a text 33.2 wide gives 34 + 20 = 54. The height gets 5 above and below.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(_style().toFont());
        return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 20, int(std::ceil(metrics.height())) + 10};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel, so the 1 wide outline falls on whole pixels and stays inside
        // the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(tokens::color(tokens::outline), 1));
        painter.setBrush(tokens::color(tokens::white));
        // A radius of half the height turns both ends into half circles at any font size.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const TextStyle style = _style();
        painter.setFont(style.toFont());
        painter.setPen(tokens::color(style.color));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }
    // Accepted, so the press stays with the chip; QWidget's own handler would pass it on to the
    // parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // Releasing outside the chip, or with another button, cancels the click, though the event
        // has been accepted either way.
        if (!m_onTap || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // Copied and queued, so the action runs after this handler has returned and may then
        // replace the chip. If the chip is destroyed first, the queued call is dropped with it.
        auto onTap = m_onTap;
        QMetaObject::invokeMethod(this, [onTap] { onTap(); }, Qt::QueuedConnection);
    }
    bool event(QEvent *event) override
    {
        // A new theme can change the font as well as the colours, so the size is asked for again
        // besides the repaint.
        if (event->type() == themeChangeEventType()) {
            updateGeometry();
            update();
        }
        return QWidget::event(event);
    }

private:
    // Looked up at each use and not kept, so sizing and painting always agree with the current
    // theme.
    TextStyle _style() const { return appText(this).caption().withColor(tokens::strongSecondary); }

    QString m_text;
    std::function<void()> m_onTap;
};

KoreanWordText *strengthDimmedLine(const QString &text, const QString &key)
{
    auto *line = new KoreanWordText(text, TextRole::caption);
    line->setObjectName(key);
    line->setColorOverride(tokens::muted);
    return line;
}

} // namespace

// --- competency bar ---------------------------------------------------------------------

StrengthCompetencyBar::StrengthCompetencyBar(QString label, qsizetype count, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_count(count)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Label and count are painted, not child widgets, so this name is the only text a screen
    // reader can find here.
    setAccessibleName(m_label + QLatin1Char(' ') + QString::number(m_count));
}

// Each record of the term fills 0.4 of the track: one gives 0.4, two give 0.8, and three would
// give 1.2 and are held at 1. From three on the bar looks the same and only the number beside it
// grows.
double StrengthCompetencyBar::fill() const
{
    return std::clamp(double(m_count) * 0.4, 0.0, 1.0);
}

// The label and count columns have fixed widths and the track asks for 120 between them. The
// height is that of the bar or of a line of text, whichever is larger.
QSize StrengthCompetencyBar::sizeHint() const
{
    const QFontMetricsF metrics(appText(this).caption().toFont());
    return {labelWidth + 120 + countWidth, std::max(barHeight, int(std::ceil(metrics.height())))};
}

// Only the track gives way, down to 40; the label column stays as it is and elides a long label.
QSize StrengthCompetencyBar::minimumSizeHint() const
{
    return {labelWidth + 40 + countWidth, sizeHint().height()};
}

void StrengthCompetencyBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TextStyle base = appText(this).caption();
    const TextStyle labelStyle = base.withColor(isDimmed() ? tokens::muted : tokens::ink);
    const TextStyle countStyle = base.withWeight(isDimmed() ? 400 : 700).withColor(isDimmed() ? tokens::muted : tokens::ink);

    const QFont labelFont = labelStyle.toFont();
    painter.setFont(labelFont);
    painter.setPen(tokens::color(labelStyle.color));
    // Cut 8 short of the label column, which leaves a gap before the track.
    const QString shown = QFontMetricsF(labelFont).elidedText(m_label, Qt::ElideRight, labelWidth - 8);
    painter.drawText(QRectF(0, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);

    const qreal trackLeft = labelWidth;
    // The 8 keeps the track clear of the count. In a widget narrower than the two columns the
    // difference is negative, so it stops at zero.
    const qreal trackWidth = std::max<qreal>(0, width() - labelWidth - countWidth - 8);
    const QRectF track(trackLeft, (height() - barHeight) / 2.0, trackWidth, barHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::color(tokens::disabledFill));
    painter.drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
    // Needed because of the minimum width below, which would otherwise paint a green dot for a
    // count of zero.
    if (fill() > 0) {
        QRectF filled = track;
        // Never shorter than the bar is high, so the rounded ends still make a full circle on a
        // narrow track.
        filled.setWidth(std::max<qreal>(barHeight, track.width() * fill()));
        painter.setBrush(QColor::fromRgba(ui::phone::badgeToneColors(ui::phone::BadgeTone::green).text));
        painter.drawRoundedRect(filled, barHeight / 2.0, barHeight / 2.0);
    }

    painter.setFont(countStyle.toFont());
    painter.setPen(tokens::color(countStyle.color));
    painter.drawText(QRectF(width() - countWidth, 0, countWidth, height()),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(m_count));
}

bool StrengthCompetencyBar::event(QEvent *event)
{
    if (event->type() == themeChangeEventType()) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

// --- the pane's rules -------------------------------------------------------------------

QHash<QString, QString> StrengthConcernPane::_labels(const std::optional<QList<ConfigLabel>> &competencies)
{
    // Without competency labels the map still holds the concern entry, and _label falls back to
    // the key for the rest.
    QHash<QString, QString> labels;
    if (competencies)
        for (const ConfigLabel &entry : *competencies)
            labels.insert(entry.key, entry.label);
    // Inserted last, so it replaces a catalogue entry that has the same key.
    labels.insert(kConcernKey, QStringLiteral("걱정"));
    return labels;
}

QString StrengthConcernPane::_label(const QHash<QString, QString> &labels, const QString &key)
{
    // A key the catalogue does not name is shown as it is, so its bucket keeps a heading.
    return labels.value(key, key);
}

bool StrengthConcernPane::_hasEvidence(const FeedbackBucket &bucket)
{
    // Records from last term alone are enough: such a bucket gets a card with a count of 0 for
    // this term and is not listed as empty.
    return !bucket.current.isEmpty() || bucket.previousCount() > 0;
}

// Gives the day alone, such as "3/5", unless another record of the list falls on the same local
// day; then the time is added, as in "3/5 오후 2:07", to tell the chips apart.
QString StrengthConcernPane::_evidenceChipDate(const QDateTime &date, const QList<M3EvidenceDate> &dates)
{
    const QDateTime local = date.toLocalTime();
    const QString day = QStringLiteral("%1/%2").arg(local.date().month()).arg(local.date().day());
    // The list includes the date being labelled, so a lone record counts 1, and 2 is the first
    // count that means a shared day. Days are compared in local time, like the label itself.
    const qsizetype sameDay = std::count_if(dates.begin(), dates.end(), [&local](const M3EvidenceDate &other) {
        return other.occurredAt.toLocalTime().date() == local.date();
    });
    if (sameDay < 2)
        return day;
    const int hour = local.time().hour();
    // Midnight and noon both have a remainder of 0 and read as 12: 00:05 becomes "오전 12:05", 12:05
    // becomes "오후 12:05" and 13:05 becomes "오후 1:05".
    const int clockHour = hour % 12 == 0 ? 12 : hour % 12;
    // The minute is padded to two digits, so 7 reads "07"; the hour is not.
    return day + (hour >= 12 ? QStringLiteral(" 오후 ") : QStringLiteral(" 오전 ")) + QString::number(clockHour)
         + QLatin1Char(':') + QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

// Gives at most two lines, the competencies first whatever the order of the buckets. Empty buckets
// A, concern and B give one line naming "A · B" and a second about concerns; no buckets at all
// give no lines.
QStringList StrengthConcernPane::_emptyBuckets(const QList<FeedbackBucket> &buckets,
                                               const QHash<QString, QString> &labels)
{
    QStringList competencies;
    bool concernEmpty = false;
    for (const FeedbackBucket &bucket : buckets) {
        if (_hasEvidence(bucket))
            continue;
        if (bucket.key == kConcernKey)
            concernEmpty = true;
        else
            competencies.append(_label(labels, bucket.key));
    }
    QStringList lines;
    if (!competencies.isEmpty())
        lines.append(QStringLiteral("아직 기록 없는 역량: ") + competencies.join(QStringLiteral(" · ")));
    if (concernEmpty)
        lines.append(QStringLiteral("걱정 기록은 아직 없어요."));
    return lines;
}

// --- the pane ---------------------------------------------------------------------------

StrengthConcernPane::StrengthConcernPane(M3Repository &repository, QString studentId,
                                         std::function<void(QString)> openRecord, std::function<void()> showPending,
                                         Clock &clock, std::shared_ptr<void> owner, QWidget *parent)
    : QWidget(parent)
    , m_repository(&repository)
    , m_studentId(std::move(studentId))
    , m_openRecord(std::move(openRecord))
    , m_showPending(std::move(showPending))
    , m_clock(clock)
    , m_owner(std::move(owner))
{
    setObjectName(QStringLiteral("strength-concern-pane"));
    // The title goes in here once and stays; _buildPane only ever swaps the widget beneath it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    auto *title = new KoreanWordText(QStringLiteral("강점과 걱정"), TextRole::sectionTitle);
    title->setObjectName(QStringLiteral("strength-concern-title"));
    m_layout->addWidget(title);
    // Comes last because it builds the loading body into m_layout straight away.
    _load();
}

StrengthConcernPane::~StrengthConcernPane() = default;

void StrengthConcernPane::redraw(M3Repository &repository, QString studentId, std::shared_ptr<void> owner)
{
    // Compared before the new id is moved in. Going back to the loading view is what makes
    // _buildPane drop the old body; for the same student both the data and the body stay until the
    // reload answers.
    if (studentId != m_studentId) {
        // Another student's evidence never shows under this one.
        m_loaded.reset();
        m_view = View::loading;
    }
    m_repository = &repository;
    m_studentId = std::move(studentId);
    m_owner = std::move(owner);
    _load();
}

void StrengthConcernPane::_load()
{
    m_loading = true;
    ++m_loadCount;
    // Taken by value into the coroutine. Any later load raises m_generation, so an earlier one
    // finds out on its return that it has been overtaken.
    const int generation = ++m_generation;
    // Before the coroutine starts, because that runs at once up to its first suspension, and a
    // quick answer must not be followed by the loading state.
    _buildPane();
    launchDetached(_run(generation), QStringLiteral("strength concern pane load"));
}

QCoro::Task<> StrengthConcernPane::_run(int generation)
{
    QPointer<StrengthConcernPane> self(this);
    // The inputs are read once, before the first wait, as redraw may put another repository,
    // student and owner into the members meanwhile.
    M3Repository *repository = m_repository;
    // Held until the load ends, so the repositories it reads stay alive.
    const std::shared_ptr<void> owner = m_owner;
    const QString studentId = m_studentId;
    const AcademicTerm term = AcademicTerm::forDate(m_clock.now());
    std::optional<Loaded> loaded;
    try {
        // Both start before either is awaited.
        auto catalog = repository->evidenceRepository().loadCatalogConfig();
        auto summary = repository->feedbackForStudent(studentId, term);
        // The second answer is awaited even when the first has failed, so the load, and the owner
        // it holds, lasts until both are done. If both fail, the later exception is the one kept.
        std::exception_ptr failure;
        Loaded result;
        try {
            result.catalog = co_await std::move(catalog);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            result.summary = co_await std::move(summary);
        } catch (...) {
            failure = std::current_exception();
        }
        // Thrown on to the outer handler, so a load is logged once however many of its two
        // requests failed.
        if (failure)
            std::rethrow_exception(failure);
        loaded = std::move(result);
    } catch (...) {
        logHandledError(QStringLiteral("Strength and concern pane load"), std::current_exception(), QString());
    }
    // An overtaken load leaves everything alone, m_loading included, since that now belongs to the
    // newer one.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_loading = false;
    // _body reads the catalogue and its labels without a test, so an answer that lacks either
    // counts as failed even though nothing was thrown. Worked out before loaded is moved from.
    const bool usable = loaded && loaded->catalog && loaded->catalog->competencyLabels;
    self->m_loaded = std::move(loaded);
    // A failed reload ends up here too and puts the error line in place of what was shown before.
    self->m_view = usable ? View::shown : View::failed;
    self->_buildPane();
}

void StrengthConcernPane::_buildPane()
{
    // A later load keeps what the earlier one showed until it answers.
    if (m_loading && m_view != View::loading && m_body)
        return;
    // A further load during the first keeps the running spinner instead of starting a new one. The
    // name is checked because, after a change of student, the view is already loading while the
    // body still shows the previous student.
    if (m_view == View::loading && m_body && m_body->objectName() == u"strength-concern-loading")
        return;
    QWidget *body = _body();
    if (m_body) {
        m_layout->removeWidget(m_body);
        // Out of the tree at once, so nobody finds what is no longer shown.
        m_body->hide();
        m_body->setParent(nullptr);
        // Without a parent the old body is no longer freed along with the pane, so it has to be
        // deleted here, once control is back in the event loop.
        m_body->deleteLater();
    }
    m_body = body;
    m_layout->addWidget(body);
}

QWidget *StrengthConcernPane::_body()
{
    if (m_view == View::loading) {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("strength-concern-loading"));
        auto *centre = new QVBoxLayout(body);
        centre->setContentsMargins(0, 24, 0, 24);
        centre->addWidget(new CircularSpinner(28, 3.0, tokens::color(tokens::primary)), 0, Qt::AlignHCenter);
        return body;
    }
    if (m_view == View::failed) {
        auto *text = new KoreanWordText(kStrengthConcernFailed, TextRole::bodyMuted);
        text->setObjectName(QStringLiteral("strength-concern-error"));
        text->setAlignment(Qt::AlignCenter);
        return text;
    }
    // Reached only in the shown view, which _run sets only when the catalogue and its labels are
    // there; the dereferences here depend on that.
    const QHash<QString, QString> labels = _labels(m_loaded->catalog->competencyLabels);
    const QList<FeedbackBucket> &buckets = m_loaded->summary.buckets;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("strength-concern-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (m_loaded->summary.pendingCount > 0)
        column->addWidget(_pendingCard(m_loaded->summary.pendingCount));
    column->addWidget(_barsCard(buckets, labels));
    // Buckets without evidence get no card and are named in the lines below instead, so each
    // bucket appears in one place or the other.
    for (const FeedbackBucket &bucket : buckets)
        if (_hasEvidence(bucket))
            column->addWidget(_bucketCard(bucket, labels));
    const QStringList lines = _emptyBuckets(buckets, labels);
    // The object name is chosen by the line's first word: the concern line begins with "걱정", the
    // competency line with "아직". Rewording either in _emptyBuckets can change the name given here.
    for (const QString &line : lines)
        column->addWidget(strengthDimmedLine(line, line.startsWith(QStringLiteral("걱정"))
                                                       ? QStringLiteral("strength-concern-no-concern")
                                                       : QStringLiteral("strength-concern-empty")));
    return body;
}

QWidget *StrengthConcernPane::_pendingCard(int count)
{
    QPointer<StrengthConcernPane> self(this);
    // Checked at the time of the tap, so the row does nothing once the pane is gone or when no
    // showPending was given.
    auto *row = new TapArea([self] {
        if (self && self->m_showPending)
            self->m_showPending();
    });
    row->setObjectName(QStringLiteral("strength-concern-pending"));
    const QString text = QStringLiteral("검토 대기 %1개").arg(count);
    row->setAccessibleName(text);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *label = new ElidedText(text, TextRole::body);
    label->setObjectName(QStringLiteral("strength-concern-pending-text"));
    label->setWeightOverride(600);
    line->addWidget(label, 1, Qt::AlignVCenter);
    line->addWidget(new KitIconView(KitIcon::chevronRight, 16, tokens::color(tokens::hint)), 0, Qt::AlignVCenter);
    return new ui::phone::DCard(row, QMargins(16, 14, 16, 14));
}

QWidget *StrengthConcernPane::_barsCard(const QList<FeedbackBucket> &buckets, const QHash<QString, QString> &labels)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Every competency gets a bar, those without any record included, so the card shows the full
    // set; the concern bucket is left out.
    for (const FeedbackBucket &bucket : buckets) {
        if (bucket.key == kConcernKey)
            continue;
        // Only this term's records count towards the bar; last term's figure appears on the
        // bucket's own card.
        auto *bar = new StrengthCompetencyBar(_label(labels, bucket.key), bucket.current.size());
        bar->setObjectName(QStringLiteral("strength-concern-bar-") + bucket.key);
        bar->setContentsMargins(0, 0, 0, 0);
        // With 5 on either side, neighbouring bars are 10 apart, and the first and last sit 11 + 5
        // = 16 from the card's edge, like the content of the bucket cards.
        column->addSpacing(5);
        column->addWidget(bar);
        column->addSpacing(5);
    }
    auto *card = new ui::phone::DCard(inner, QMargins(16, 11, 16, 11));
    card->setObjectName(QStringLiteral("strength-concern-bars"));
    return card;
}

QWidget *StrengthConcernPane::_bucketCard(const FeedbackBucket &bucket, const QHash<QString, QString> &labels)
{
    using ui::phone::BadgeTone;
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto *title = new ElidedText(_label(labels, bucket.key), TextRole::itemTitle);
    title->setObjectName(QStringLiteral("strength-concern-bucket-label"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    const qsizetype now = bucket.current.size();
    // Zero is tested first, so a concern bucket with records from last term only is neutral and
    // not orange.
    const BadgeTone tone = now == 0 ? BadgeTone::neutral : bucket.key == kConcernKey ? BadgeTone::orange : BadgeTone::green;
    auto *badge = new ui::phone::DBadge(QString::number(now), tone);
    badge->setObjectName(QStringLiteral("strength-concern-bucket-badge"));
    badge->setAccessibleName(QString::number(now));
    header->addWidget(badge, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *trend = new ElidedText(QStringLiteral("지난 학기 %1 → 이번 학기 %2").arg(bucket.previousCount()).arg(now),
                                 TextRole::bodyMuted);
    trend->setObjectName(QStringLiteral("strength-concern-bucket-trend"));
    column->addWidget(trend);

    // Only this term's records have chips; those of last term are present as a number in the trend
    // line above.
    if (now > 0) {
        column->addWidget(strengthDimmedLine(QStringLiteral("기록 날짜"), QStringLiteral("strength-concern-dates-caption")));
        QList<QWidget *> chips;
        QPointer<StrengthConcernPane> self(this);
        for (const M3EvidenceDate &item : bucket.current) {
            // The whole list goes along, so that two records of one day both get their time.
            QString text = _evidenceChipDate(item.occurredAt, bucket.current);
            // Added after the date, so a changed record reads like "3/5 · 본문 변경됨".
            if (item.stale)
                text += QStringLiteral(" · 본문 변경됨");
            // The record's id is copied into the callback, because the summary it comes from is
            // replaced by the next load.
            auto *chip = new StrengthDateChip(text, [self, recordId = item.recordId] {
                if (self && self->m_openRecord)
                    self->m_openRecord(recordId);
            });
            chip->setObjectName(QStringLiteral("strength-concern-chip"));
            chips.append(chip);
        }
        auto *wrap = new ActionWrap(chips, 6, Qt::AlignLeft);
        wrap->setObjectName(QStringLiteral("strength-concern-chips"));
        column->addWidget(wrap);
    }
    auto *card = new ui::phone::DCard(inner, QMargins(16, 16, 16, 16));
    card->setObjectName(QStringLiteral("strength-concern-bucket-") + bucket.key);
    return card;
}

} // namespace norvash
