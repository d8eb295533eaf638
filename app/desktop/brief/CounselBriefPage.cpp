/*
 * Shows a teacher what to know before a counselling appointment and lets them write one memo for
 * it. The constructor puts up a spinner and starts _await on the load from its arguments; the
 * outcome replaces the spinner with a short message or with the scrolled column that _content
 * assembles from the section builders. Rows and buttons act through callbacks in m_args, which may
 * be missing. The load, the memo save and the opening of a record are detached coroutines that can
 * outlive their widget, so they hold a QPointer to it and test it after waiting, before touching
 * members again.
 */
#include "desktop/brief/CounselBriefPage.h"

#include "account/repositories/RepositorySet.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/LayoutContent.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include <exception>

namespace norvash {

namespace {

// The top byte is the alpha, so this is read with QColor::fromRgba.
constexpr QRgb kPromiseGreen = 0xFF00A86B;

// Qt numbers weekdays from 1 for Monday to 7 for Sunday, hence the minus one: Wednesday is 3 and
// picks index 2, "수". An invalid date has weekday 0 and would index before the string, so callers
// check validity first.
QString koreanWeekday(const QDate &date)
{
    return QString(QStringLiteral("월화수목금토일").at(date.dayOfWeek() - 1));
}

// No zero padding: the fifth of March gives "3/5".
QString monthDay(const QDate &date)
{
    return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
}

// A circle with a check mark, for promises.
class CheckCircle final : public QWidget {
public:
    CheckCircle(QColor color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(std::move(color))
    {
        // The circle drawn below spans 1.5 to 16.5 and its 1.6 pen adds 0.8 on either side, so it
        // reaches from 0.7 to 17.3 and is not clipped at 18. Changing the size means changing the
        // fixed coordinates too.
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
        painter.setPen(QPen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF check;
        check << QPointF(5.5, 9.2) << QPointF(8.0, 11.6) << QPointF(12.6, 6.6);
        painter.drawPolyline(check);
    }

private:
    QColor m_color;
};

// The icons of the two buttons at the foot, drawn in the button's text colour.
QIcon footIcon(bool person, const QColor &color)
{
    // 36 device pixels at a ratio of 2 make an 18 by 18 drawing area, which the coordinates below
    // are written for. The ratio has to be set before the painter opens, or the icon would fill
    // only a quarter of the pixmap.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (person) {
        painter.drawEllipse(QRectF(6, 2.5, 6, 6));
        // Angles count in sixteenths of a degree, from three o'clock and counterclockwise, so this
        // is the upper half of the ellipse: the shoulders, from y 10.5 down to 15.5.
        painter.drawArc(QRectF(3, 10.5, 12, 10), 0, 180 * 16);
    } else {
        // drawPolyline does not close a shape by itself, so the first point is repeated at the
        // end.
        QPolygonF pen;
        pen << QPointF(3.5, 14.5) << QPointF(4, 11.5) << QPointF(11.5, 4) << QPointF(14, 6.5) << QPointF(6.5, 14)
            << QPointF(3.5, 14.5);
        painter.drawPolyline(pen);
    }
    return QIcon(pixmap);
}

// The widget is returned without a parent; the layout it is added to takes it over. The key
// becomes the object name. Auto default is off so that Enter in a surrounding QDialog does not
// press the button.
QPushButton *button(const QString &label, const QString &key, const char *kind)
{
    auto *result = new QPushButton(label);
    result->setObjectName(key);
    result->setProperty("dKind", QString::fromLatin1(kind));
    result->setCursor(Qt::PointingHandCursor);
    result->setAutoDefault(false);
    return result;
}

QWidget *thinLine()
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    // A plain QWidget paints no background of its own; with this on, it fills itself with the
    // palette's Window colour, set just below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::divider));
    line->setPalette(palette);
    return line;
}

// A multi-line field two to five lines high, following its text.
class MemoField final : public QPlainTextEdit {
public:
    MemoField()
    {
        // With a fixed vertical policy the layout takes the height from sizeHint, which is how the
        // field grows and shrinks with its text. Each change of the document's size, by typing or
        // by wrapping at a new width, runs _fit again.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { _fit(); });
        _fit();
    }

    // Lines count as wrapped: an empty field has one and is shown two high, three give three, and
    // nine stay at five with the rest reached by scrolling.
    QSize sizeHint() const override
    {
        // The plain text layout measures its height in lines.
        const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 2, 5);
        // The theme's border and input padding around the text.
        const int around = 2 * tokens::inputPadding;
        return {QPlainTextEdit::sizeHint().width(),
                lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + around};
    }
    // No minimum width, so the field narrows with the page, but the full height of the hint.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void changeEvent(QEvent *event) override
    {
        // The base class goes first so that _fit measures with the new font.
        QPlainTextEdit::changeEvent(event);
        // The theme's font arrives with its style sheet.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            _fit();
    }

private:
    // A hard minimum: the height for a width of the wrapped texts around it
    // would otherwise squeeze the field.
    void _fit()
    {
        // sizeHint is worked out anew on each call, so the layout also has to be told through
        // updateGeometry that its cached value is stale.
        setMinimumHeight(sizeHint().height());
        updateGeometry();
    }
};

// The scrolled column: never squeezed below what its rows need, which the
// height for a width of wrapped texts alone can undercount.
class BriefColumn final : public QWidget {
public:
    int heightForWidth(int width) const override
    {
        // If the wrapped texts ask for 600 and the rows need at least 640, the answer is 640. The
        // base returns -1 when the layout does not trade height for width, and then the minimum
        // wins as well.
        return std::max(QWidget::heightForWidth(width), minimumSizeHint().height());
    }
};

// A pressable row of a section's card.
class BriefRow final : public QWidget {
public:
    // Without a callback the row keeps the normal cursor and ignores clicks.
    explicit BriefRow(std::function<void()> onTap = {}, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        if (m_onTap)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A tap counts on release, and only inside the row, so dragging off before letting go
        // cancels it. The callback runs before the base handler, so it must not delete the row
        // while it is being called.
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

QString counselBriefTimeLabel(const QDateTime &start, const QDateTime &now)
{
    // Both times are compared as milliseconds since the epoch, so their time zones need not match.
    // The division drops fractions: 999 ms away gives 0 and already reads as in progress, as does
    // any start in the past, however long ago.
    const qint64 seconds = (start.toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 1000;
    if (seconds < 1)
        return QStringLiteral("진행 중");
    // Each unit is cut down, not rounded: 59 seconds is under a minute and reads "곧 시작", 119
    // seconds is one minute, and 90 minutes is one hour.
    const qint64 minutes = seconds / 60;
    if (minutes < 1)
        return QStringLiteral("곧 시작");
    const qint64 hours = minutes / 60;
    if (hours < 1)
        return QString::number(minutes) + QStringLiteral("분 뒤");
    if (hours < 24)
        return QString::number(hours) + QStringLiteral("시간 뒤");
    // Days are stretches of 24 hours, not calendar days: 23 hours ahead still reads in hours even
    // when it falls on tomorrow, and 47 hours is one day.
    return QString::number(hours / 24) + QStringLiteral("일 뒤");
}

// One date of a row, as "yyyy.MM.dd", at least 96 wide so the rows line up.
class _BriefDateCell final : public QWidget {
public:
    explicit _BriefDateCell(const QDateTime &date, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("counsel-brief-date"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The day is taken after converting to local time: 16:00 UTC on the fourth is the fifth in
        // Seoul. An invalid date leaves the text empty, but the cell keeps its width so the next
        // column stays aligned.
        m_text = new ElidedText(date.isValid() ? date.toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd"))
                                               : QString(),
                                TextRole::caption, this);
        m_text->setColorOverride(tokens::muted);
        layout->addWidget(m_text);
        setMinimumWidth(96);
        // A fixed policy makes the width follow sizeHint, which is 96 or the text's own width if
        // that is larger.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QString text() const { return m_text->text(); }
    QSize sizeHint() const override { return {std::max(96, m_text->sizeHint().width()), m_text->sizeHint().height()}; }

private:
    ElidedText *m_text = nullptr;
};

// "확인할 것": the open promises and the teacher's pre-memo with its save.
class _DesktopCheckSection final : public QWidget {
public:
    _DesktopCheckSection(const QList<CounselBriefPromiseInput> &promises, const std::optional<QString> &preMemo,
                         std::function<QCoro::Task<>(std::optional<QString>)> save, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_saveAction(std::move(save))
    {
        setObjectName(QStringLiteral("counsel-brief-check"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(new SectionTitle(QStringLiteral("확인할 것")));

        auto *inner = new QWidget;
        auto *rows = new QVBoxLayout(inner);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        // Only the promise list is replaced by this sentence; the memo below is offered either
        // way.
        if (promises.isEmpty()) {
            auto *none = new KoreanWordText(QStringLiteral("진행 중인 약속이 없어요."), TextRole::bodyMuted);
            none->setObjectName(QStringLiteral("counsel-brief-no-open-promise"));
            rows->addWidget(none);
        }
        for (const CounselBriefPromiseInput &promise : promises) {
            auto *row = new QWidget;
            // The id keeps the names of the rows apart, while the due label inside has the same
            // name in every row.
            row->setObjectName(QStringLiteral("counsel-brief-open-promise-") + promise.id);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            line->addWidget(new CheckCircle(tokens::color(tokens::muted)), 0, Qt::AlignTop);
            line->addWidget(new KoreanWordText(promise.content, TextRole::body), 1);
            if (promise.dueOn) {
                auto *due = new ElidedText(monthDay(*promise.dueOn), TextRole::caption);
                due->setObjectName(QStringLiteral("counsel-brief-open-promise-due"));
                due->setColorOverride(tokens::muted);
                line->addWidget(due, 0, Qt::AlignTop);
            }
            rows->addWidget(row);
        }
        rows->addSpacing(6);
        rows->addWidget(new KoreanWordText(QStringLiteral("교사 사전 메모"), TextRole::controlLabel));

        m_controller = new MemoField;
        m_controller->setObjectName(QStringLiteral("desktop-counsel-prep-note"));
        m_controller->setPlaceholderText(QStringLiteral("상담 전에 확인할 내용을 적어 주세요."));
        // A missing memo and an empty one look the same here; _save likewise turns blank text back
        // into no memo.
        m_controller->setPlainText(preMemo.value_or(QString()));
        // Tab moves on to the next control instead of putting a tab character in the memo.
        m_controller->setTabChangesFocus(true);
        m_controller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        rows->addWidget(new MacSelectAllShortcut(m_controller));

        m_saveButton = button(QStringLiteral("메모 저장"), QStringLiteral("desktop-counsel-prep-note-save"), "filled");
        // A click handler cannot wait, so the save runs detached and reports its own outcome.
        connect(m_saveButton, &QPushButton::clicked, this, [this] { launchDetached(_save(), QStringLiteral("Save pre-memo")); });
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(m_saveButton);
        rows->addLayout(actions);

        auto *card = new desktop::DCard(inner, QMargins(20, 18, 20, 18));
        column->addWidget(card);
    }

private:
    // The flag and the button change together: the flag turns away a second save, the disabled
    // button shows why. The field stays editable meanwhile.
    void _setSaving(bool saving)
    {
        m_saving = saving;
        m_saveButton->setText(saving ? QStringLiteral("저장 중…") : QStringLiteral("메모 저장"));
        m_saveButton->setEnabled(!saving);
    }

    QCoro::Task<> _save()
    {
        if (m_saving)
            co_return;
        // The section may be destroyed while the save is waiting, for instance when the page
        // closes, so this pointer decides whether its members may still be used.
        QPointer<_DesktopCheckSection> self(this);
        _setSaving(true);
        // The text is read once, before waiting. What is typed while the save runs is not part of
        // it and needs another save.
        const QString trimmed = text::trim(m_controller->toPlainText());
        // Text that trims to nothing is passed on as nullopt, which clears the stored memo.
        const std::optional<QString> memo = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
        bool saved = false;
        try {
            // A missing save action is raised as an error so that it takes the same path as a
            // failed save: logged, then told to the teacher.
            if (!m_saveAction)
                throw std::runtime_error("no pre-memo save");
            auto saving = m_saveAction(memo);
            co_await std::move(saving);
            saved = true;
        } catch (...) {
            logHandledError(QStringLiteral("Save pre-memo"), std::current_exception(), QString());
        }
        // The store has finished or failed by now; with the section gone there is no one to tell
        // and no button to restore.
        if (!self)
            co_return;
        showErrorSnack(this, saved ? QStringLiteral("사전 메모를 저장했어요.") : QStringLiteral("사전 메모를 저장하지 못했어요."));
        _setSaving(false);
    }

    std::function<QCoro::Task<>(std::optional<QString>)> m_saveAction;
    QPlainTextEdit *m_controller = nullptr;
    QPushButton *m_saveButton = nullptr;
    bool m_saving = false;
};

CounselBriefPage::CounselBriefPage(CounselBriefPageArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("desktop-counsel-brief-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The frame and this holder stay for the page's whole life; only the one widget inside
    // m_bodyLayout is exchanged.
    auto *body = new QWidget;
    m_bodyLayout = new QVBoxLayout(body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    DesktopPageFrameOptions options;
    options.backLabel = m_args.backLabel;
    // The callback is looked up when the button is pressed; without one, going back does nothing.
    options.onBack = [this] {
        if (m_args.close)
            m_args.close();
    };
    m_frame = new DesktopPageFrame(QStringLiteral("상담 준비"), body, std::move(options));
    layout->addWidget(m_frame);

    auto *waiting = new QWidget;
    waiting->setObjectName(QStringLiteral("counsel-brief-loading"));
    auto *centre = new QVBoxLayout(waiting);
    centre->addStretch(1);
    centre->addWidget(new CircularSpinner(32, 3.0, tokens::color(tokens::primary)), 0, Qt::AlignHCenter);
    centre->addStretch(1);
    // The spinner goes in before the load is awaited. A QCoro task runs at once until it first
    // suspends, so with a load that is already finished _await can show its result before the
    // constructor returns, and a spinner added later would replace it.
    _showBody(waiting);
    launchDetached(_await(m_args.brief), QStringLiteral("Counsel brief load"));
}

CounselBriefPage::~CounselBriefPage() = default;

// The shared pointer is taken by value so the coroutine keeps the load alive while it waits, even
// if the page and its arguments go first.
QCoro::Task<> CounselBriefPage::_await(std::shared_ptr<QCoro::Task<std::optional<CounselBriefBundle>>> brief)
{
    QPointer<CounselBriefPage> self(this);
    std::optional<CounselBriefBundle> bundle;
    bool failed = false;
    try {
        // No load at all counts as a failed one, not as an appointment that was not found.
        if (!brief)
            throw std::runtime_error("no counsel brief load");
        // The task is moved out and used up, so it can be awaited this once only.
        bundle = co_await std::move(*brief);
    } catch (...) {
        failed = true;
        logHandledError(QStringLiteral("Counsel brief load"), std::current_exception(), QString());
    }
    if (!self)
        co_return;
    // Cleared before the body changes, so isLoading is already false when the result appears.
    m_loading = false;
    // Failure is tested first because the bundle is empty after a failure too, and the page would
    // otherwise claim that no appointment was found.
    if (failed)
        _showBody(_centredText(QStringLiteral("counsel-brief-failed"), QStringLiteral("상담 준비 내용을 불러오지 못했어요.")));
    else if (!bundle)
        _showBody(_centredText(QStringLiteral("counsel-brief-none"), QStringLiteral("학생이 연결된 일정을 찾지 못했어요.")));
    else
        _showBody(_content(*bundle));
}

void CounselBriefPage::_showBody(QWidget *body)
{
    replaceLayoutWidget(m_bodyLayout, m_body, body);
}

// The equal stretches above and below keep the message in the middle at any height.
QWidget *CounselBriefPage::_centredText(const QString &key, const QString &text)
{
    auto *holder = new QWidget;
    holder->setObjectName(key);
    auto *centre = new QVBoxLayout(holder);
    centre->addStretch(1);
    auto *message = new KoreanWordText(text, TextRole::bodyMuted);
    message->setAlignment(Qt::AlignHCenter);
    centre->addWidget(message);
    centre->addStretch(1);
    return holder;
}

// Class "3-2" and number 14 give "3-2 · 14번". A missing part is left out together with its
// separator, and with neither the line falls back to a general label.
QString CounselBriefPage::_studentMeta(const CounselBriefSchedule &schedule)
{
    QStringList parts;
    if (!schedule.classLabel.isEmpty())
        parts.append(schedule.classLabel);
    if (schedule.number)
        parts.append(QString::number(*schedule.number) + QStringLiteral("번"));
    return parts.isEmpty() ? QStringLiteral("학생 정보") : parts.join(QStringLiteral(" · "));
}

QWidget *CounselBriefPage::_appointmentCard(const CounselBriefSchedule &schedule)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *name = new KoreanWordText(schedule.studentName, TextRole::screenTitle);
    name->setObjectName(QStringLiteral("counsel-brief-student-name"));
    column->addWidget(name);
    auto *meta = new KoreanWordText(_studentMeta(schedule), TextRole::bodyMuted);
    meta->setObjectName(QStringLiteral("counsel-brief-student-meta"));
    column->addWidget(meta);
    column->addSpacing(6);

    // Without a valid start the line is the title alone, and the time label further down is left
    // out.
    QString when = schedule.title;
    if (schedule.startsAt.isValid()) {
        const QDateTime local = schedule.startsAt.toLocalTime();
        // A Tuesday, 5 March, at 14:30 gives "3월 5일 (화) 14:30 · " and then the title. The title is
        // added with a plus rather than arg, so a "%1" typed in it stays as it is.
        when = QStringLiteral("%1월 %2일 (%3) %4 · ")
                   .arg(local.date().month())
                   .arg(local.date().day())
                   .arg(koreanWeekday(local.date()), local.time().toString(QStringLiteral("HH:mm")))
               + schedule.title;
    }
    auto *whenText = new KoreanWordText(when, TextRole::body);
    whenText->setObjectName(QStringLiteral("counsel-brief-when"));
    column->addWidget(whenText);
    if (schedule.startsAt.isValid()) {
        // Measured once while the card is built; the label does not count down afterwards.
        const QDateTime now = m_args.now ? m_args.now() : QDateTime::currentDateTime();
        auto *label = new KoreanWordText(counselBriefTimeLabel(schedule.startsAt, now), TextRole::body);
        label->setObjectName(QStringLiteral("counsel-brief-time-label"));
        label->setWeightOverride(600);
        column->addWidget(label);
    }
    auto *card = new desktop::DCard(inner, QMargins(24, 20, 24, 20));
    card->setObjectName(QStringLiteral("counsel-brief-appointment"));
    return card;
}

// Takes over the rows, which arrive without a parent. Callers avoid an empty list, as it would
// leave a titled card with nothing in it.
QWidget *CounselBriefPage::_section(const QString &key, const QString &title, const QList<QWidget *> &rows)
{
    auto *section = new QWidget;
    section->setObjectName(key);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionTitle(title));
    auto *inner = new QWidget;
    auto *list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);
    // No spacing, because the rows bring their own vertical margins and the lines should sit right
    // between them.
    list->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: three rows get two lines.
        if (i > 0)
            list->addWidget(thinLine());
        list->addWidget(rows[i]);
    }
    column->addWidget(new desktop::DCard(inner, QMargins(20, 6, 20, 6)));
    return section;
}

QWidget *CounselBriefPage::_recordSection(const QString &key, const QString &title,
                                          const QList<CounselBriefRecordInput> &records, int previewLines)
{
    QList<QWidget *> rows;
    for (const CounselBriefRecordInput &record : records) {
        // The id is copied for the tap handler, since the bundle that holds the record is gone
        // once _await ends.
        const QString recordId = record.id;
        auto *row = new BriefRow([this, recordId] { _openRecord(recordId); });
        row->setObjectName(QStringLiteral("counsel-brief-record-") + record.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        line->setSpacing(12);
        // Top alignment keeps the date beside the kind label when a preview runs over several
        // lines.
        line->addWidget(new _BriefDateCell(record.occurredAt), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(new KoreanWordText(record.kindLabel, TextRole::itemTitle));
        // An absent or empty preview adds no label, so the row does not keep a gap for it.
        if (record.preview && !record.preview->isEmpty()) {
            auto *preview = new KoreanWordText(*record.preview, TextRole::bodyMuted);
            preview->setObjectName(QStringLiteral("counsel-brief-record-preview"));
            preview->setMaxLines(previewLines);
            preview->setOverflow(KoreanWordText::Overflow::ellipsis);
            texts->addWidget(preview);
        }
        line->addLayout(texts, 1);
        line->addWidget(new KitIconView(KitIcon::chevronRight, 16, tokens::color(tokens::hint)), 0, Qt::AlignVCenter);
        rows.append(row);
    }
    return _section(key, title, rows);
}

// Flattens the promises of the past counsels into one list, each with the date of its counsel: two
// counsels with two and one promises give three rows, two of them with the same date. These are
// not the open promises of the check section, which come separately.
QWidget *CounselBriefPage::_promiseSection(const QList<CounselBriefRecordInput> &counsels)
{
    QList<QWidget *> rows;
    for (const CounselBriefRecordInput &record : counsels) {
        for (const QString &text : record.promiseTexts) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("counsel-brief-promise"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 12, 0, 12);
            line->setSpacing(10);
            line->addWidget(new CheckCircle(QColor::fromRgba(kPromiseGreen)), 0, Qt::AlignTop);
            line->addWidget(new KoreanWordText(text, TextRole::body), 1);
            auto *date = new ElidedText(
                record.occurredAt.isValid() ? monthDay(record.occurredAt.toLocalTime().date()) : QString(),
                TextRole::caption);
            date->setObjectName(QStringLiteral("counsel-brief-promise-date"));
            date->setColorOverride(tokens::muted);
            line->addWidget(date, 0, Qt::AlignTop);
            rows.append(row);
        }
    }
    // Null tells _content to leave the section out; counsels may well exist without a promise.
    if (rows.isEmpty())
        return nullptr;
    return _section(QStringLiteral("counsel-brief-section-promises"), QStringLiteral("지난 약속"), rows);
}

QWidget *CounselBriefPage::_attendanceSection(const QList<CounselBriefAttendanceInput> &attendance)
{
    QList<QWidget *> rows;
    for (const CounselBriefAttendanceInput &entry : attendance) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("counsel-brief-attendance"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        line->setSpacing(12);
        line->addWidget(new _BriefDateCell(entry.date));
        auto *badge = new desktop::DBadge(entry.statusLabel, desktop::DBadgeVariant::orange);
        badge->setObjectName(QStringLiteral("counsel-brief-attendance-badge"));
        badge->setAccessibleName(entry.statusLabel);
        line->addWidget(badge);
        // A note of blanks only counts as none. The stretch then takes its place so that the date
        // and the badge stay at the left.
        if (entry.note && !text::trim(*entry.note).isEmpty()) {
            auto *note = new ElidedText(*entry.note, TextRole::bodyMuted);
            note->setObjectName(QStringLiteral("counsel-brief-attendance-note"));
            line->addWidget(note, 1);
        } else {
            line->addStretch(1);
        }
        rows.append(row);
    }
    return _section(QStringLiteral("counsel-brief-section-attendance"), QStringLiteral("출결"), rows);
}

QWidget *CounselBriefPage::_content(const CounselBriefBundle &bundle)
{
    const CounselBriefData &data = bundle.data;
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("counsel-brief-content"));
    // The column takes the width of the viewport, so texts wrap again when the window is resized
    // and no sideways scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new BriefColumn;
    list->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    // The padding of the other pages, inside the scroll view so its bar stays at the edge.
    column->setContentsMargins(28, 20, 28, 28);
    column->setSpacing(20);

    column->addWidget(_appointmentCard(bundle.schedule));
    // The empty card stands in for the record sections only; the check section and the two buttons
    // below are added in both cases.
    if (data.isEmpty()) {
        auto *inner = new QWidget;
        auto *texts = new QVBoxLayout(inner);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(6);
        texts->addWidget(new KoreanWordText(QStringLiteral("아직 이 학생 기록이 없어요"), TextRole::itemTitle));
        texts->addWidget(
            new KoreanWordText(QStringLiteral("상담 전에 참고할 기록이 생기면 여기에 모아 드려요."), TextRole::bodyMuted));
        auto *card = new desktop::DCard(inner, QMargins(24, 20, 24, 20));
        card->setObjectName(QStringLiteral("counsel-brief-empty"));
        column->addWidget(card);
    } else {
        if (!data.recentCounsels.isEmpty())
            column->addWidget(_recordSection(QStringLiteral("counsel-brief-section-counsels"), QStringLiteral("지난 상담"),
                                             data.recentCounsels, 3));
        // Built from the same counsels as the section above, so it comes right after them.
        if (QWidget *promises = _promiseSection(data.recentCounsels))
            column->addWidget(promises);
        if (!data.otherRecords.isEmpty())
            column->addWidget(_recordSection(QStringLiteral("counsel-brief-section-records"), QStringLiteral("최근 기록"),
                                             data.otherRecords, 1));
        if (!data.attendance.isEmpty())
            column->addWidget(_attendanceSection(data.attendance));
    }

    column->addWidget(new _DesktopCheckSection(data.openPromises, bundle.schedule.preMemo, m_args.onSavePreMemo));

    auto *openStudent = button(QStringLiteral("학생 기록 전체 보기"), QStringLiteral("counsel-brief-open-student"), "outlined");
    openStudent->setIcon(footIcon(true, tokens::color(tokens::strongSecondary)));
    auto *write = button(QStringLiteral("직접 적기"), QStringLiteral("counsel-brief-write"), "filled");
    write->setIcon(footIcon(false, tokens::color(tokens::white)));
    // The handlers get their own copy, since the bundle belongs to _await and does not outlast it.
    const CounselBriefSchedule schedule = bundle.schedule;
    // Closing discards the page after this event; what the actions need is copied first.
    connect(openStudent, &QPushButton::clicked, this, [this, schedule] {
        const auto onOpenStudent = m_args.onOpenStudent;
        // The callbacks are independent: without close the page stays and the student's records
        // are still opened.
        if (m_args.close)
            m_args.close();
        if (onOpenStudent)
            onOpenStudent(schedule.studentId);
    });
    connect(write, &QPushButton::clicked, this, [this, schedule] {
        const auto onWriteRecord = m_args.onWriteRecord;
        if (m_args.close)
            m_args.close();
        if (onWriteRecord)
            onWriteRecord(schedule);
    });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(openStudent, 1);
    buttons->addWidget(write, 1);
    column->addLayout(buttons);
    // Takes up spare height, so a short brief stays at the top instead of spreading out.
    column->addStretch(1);

    // The column's layout has to be in place before this call, or the scroll area would not show
    // the widget properly.
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

void CounselBriefPage::_openRecord(const QString &recordId)
{
    launchDetached(_openRecordTask(recordId), QStringLiteral("Open brief record"));
}

// The id is taken by value because the caller's string may be gone once the task suspends.
QCoro::Task<> CounselBriefPage::_openRecordTask(QString recordId)
{
    QPointer<CounselBriefPage> self(this);
    if (!m_args.repositories || !m_args.openRecordDetail)
        co_return;
    // This copy lives in the coroutine, so the function stays valid while the detail is open, even
    // if the page is destroyed.
    const auto opener = m_args.openRecordDetail;
    RecordQueries queries(m_args.repositories->databasePointer());
    auto reading = queries.recordById(recordId);
    const std::optional<RecordQueryItem> item = co_await reading;
    // A record that no longer exists opens nothing. The page is tested as well because it is
    // handed on as the context of the detail.
    if (!item || !self)
        co_return;
    auto shown = opener(this, *item);
    co_await std::move(shown);
}

} // namespace norvash
