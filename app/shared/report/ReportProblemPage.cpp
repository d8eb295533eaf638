/*
 * Takes a problem report from the form to the confirmation view. The constructor copies the recent
 * error records and builds the form; send() checks the message, awaits the service and, on
 * success, stores the report id and swaps the form's frame for the confirmation. That id marks the
 * switch: once it is set, send() does nothing and the page no longer counts as dirty. Leaving goes
 * through _pop(), which emits popped at most once. close() and send() hold a QPointer to the page
 * and test it after waiting, since the page may be destroyed meanwhile.
 */
#include "shared/report/ReportProblemPage.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/ErrorReporter.h"
#include "core/Async.h"
#include "core/Text.h"
#include "shared/support/SupportFieldDecoration.h"
#include "shared/support/SupportPageFrame.h"
#include "shared/support/SupportPlatform.h"
#include "shared/support/SupportPrimaryButton.h"
#include "shared/report/ReportMessageField.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/RoundedFill.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

const QString pageTitle = QStringLiteral("문제 알리기");
const QString emptyMessage = QStringLiteral("어떤 문제가 있었는지 적어 주세요.");

QScrollArea *scrolling(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The page's white shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns this on for its content, so it has to be cleared after that
    // call.
    content->setAutoFillBackground(false);
    return scroll;
}

// Plain text format keeps characters such as "<" in a record summary or a report id from being
// read as markup.
QLabel *plainLabel(const QString &text, const TextStyle &style, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.toFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tokens::color(style.color));
    label->setPalette(palette);
    return label;
}

// The light circle with the check mark of the confirmation view.
class SentMark final : public QWidget {
public:
    SentMark()
    {
        setFixedSize(72, 72);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::color(tokens::lightApricot));
        painter.drawEllipse(rect());
        // A check mark of size 36 in the middle.
        QPen pen(tokens::color(tokens::primary), 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // (72 - 36) / 2 = 18 centres the mark in the circle, so the stroke runs from (24, 37)
        // through (32, 45) to (48, 28).
        const QPointF origin(18, 18);
        QPainterPath path;
        path.moveTo(origin + QPointF(6, 19));
        path.lineTo(origin + QPointF(14, 27));
        path.lineTo(origin + QPointF(30, 10));
        painter.drawPath(path);
    }
};

} // namespace

ReportProblemPage::ReportProblemPage(ApiClient &client, ErrorReporter *reporter, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_reporter(reporter ? *reporter : ErrorReporter::instance())
{
    setObjectName(QStringLiteral("report-problem-page"));
    // The records are taken once; later ones are neither counted nor sent.
    m_recent = m_reporter.recent();
    // Sending the records is preselected when there are some. Without any, no check box is built
    // and the flag stays false, so send() passes an empty list.
    m_attach = !m_recent.isEmpty();

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _buildForm();

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape acts only while the focus is on the page or one of its children, not in the whole
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // With a report id held there is nothing left to lose, so the page leaves without going
        // through close().
        if (m_reportId)
            _pop();
        else
            launchDetached(close(), QStringLiteral("Problem report close"));
    });
}

// Builds the form and its frame. Whether this is a phone is decided once, here: it sets the side
// margins and whether the send button goes to the frame or to a right-aligned row at the end of
// the form.
void ReportProblemPage::_buildForm()
{
    const bool phone = supportIsPhone(parentWidget());
    const AppSemanticTypography text = appText(this);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    const int side = phone ? 20 : 28;
    column->setContentsMargins(side, 8, side, 20);
    column->setSpacing(12);

    // Two lines at a line height of 1.5, one word-wrapped text each.
    auto *note = new QWidget;
    note->setObjectName(QStringLiteral("report-note"));
    auto *noteLines = new QVBoxLayout(note);
    noteLines->setContentsMargins(0, 0, 0, 0);
    noteLines->setSpacing(0);
    TextStyle noteStyle = text.body();
    noteStyle.height = 1.5;
    for (const QString &line : {QStringLiteral("어느 화면에서 무엇을 하다가 어떻게 됐는지 적어 주세요."),
                                QStringLiteral("학생 이름 같은 개인정보는 빼고 적어 주세요.")}) {
        auto *lineText = new KoreanWordText(line, TextRole::body);
        lineText->setTextStyle(noteStyle);
        noteLines->addWidget(lineText);
    }
    column->addWidget(note);

    m_message = new ReportMessageField(
        supportFieldDecoration(QStringLiteral("내용"), QStringLiteral("예) 녹음을 끝내고 정리하기를 눌렀는데 계속 돌기만 해요.")),
        maxMessageLength);
    m_message->setObjectName(QStringLiteral("report-message-field"));
    m_message->textEdit()->setObjectName(QStringLiteral("report-message"));
    connect(m_message, &ReportMessageField::textEdited, this, [this] {
        // Editing the text withdraws an earlier error. The test spares a restyle on each keystroke
        // when none is shown.
        if (m_message->errorText())
            m_message->setErrorText(std::nullopt);
    });
    column->addWidget(m_message);

    if (m_recent.isEmpty()) {
        auto *none = plainLabel(QStringLiteral("이 기기에 남은 오류 기록이 없어요."), text.bodyMuted());
        none->setObjectName(QStringLiteral("report-no-records"));
        column->addWidget(none);
    } else {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("report-attach-row"));
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        // The box in front of the title; the title toggles it too.
        auto *box = new QCheckBox(QStringLiteral("최근 오류 기록 ") + QString::number(m_recent.size())
                                      + QStringLiteral("건 같이 보내기"),
                                  row);
        box->setObjectName(QStringLiteral("report-attach"));
        box->setFont(text.body().toFont());
        box->setChecked(m_attach);
        // send() reads m_attach and not the box, so the box itself need not be kept in a member.
        connect(box, &QCheckBox::toggled, this, [this](bool checked) { m_attach = checked; });
        rowLayout->addWidget(box);
        auto *subtitle = plainLabel(QStringLiteral("원인을 찾는 데 필요한 화면·요청 번호만 담겨요."), text.caption());
        subtitle->setObjectName(QStringLiteral("report-attach-subtitle"));
        subtitle->setWordWrap(true);
        // Indents the subtitle past the check box's indicator to line up with the title: an
        // indicator 16 wide gives 22.
        subtitle->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
        rowLayout->addWidget(subtitle);
        column->addWidget(row);

        // "보낼 기록 보기": collapsed at first, newest first when opened.
        auto *toggle = new QToolButton;
        toggle->setObjectName(QStringLiteral("report-records-toggle"));
        toggle->setText(QStringLiteral("보낼 기록 보기"));
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setCheckable(true);
        toggle->setAutoRaise(true);
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->setFont(text.body().toFont());
        toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px 0; }"));
        column->addWidget(toggle, 0, Qt::AlignLeft);
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("report-records"));
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(24, 0, 0, 0);
        listLayout->setSpacing(4);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const TextStyle muted = text.bodyMuted();
        mono.setPointSizeF(muted.toFont().pointSizeF());
        // The records are held oldest first, so the list is walked backwards. The order in which
        // send() passes them on is not affected.
        for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it) {
            auto *line = plainLabel(it->summary(), muted);
            line->setObjectName(QStringLiteral("report-record-line"));
            line->setFont(mono);
            listLayout->addWidget(line);
        }
        list->hide();
        column->addWidget(list);
        // The list is the connection's context object, so the handler is dropped together with it.
        connect(toggle, &QToolButton::toggled, list, [toggle, list](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            list->setVisible(open);
        });
    }

    m_send = new SupportPrimaryButton(QStringLiteral("보내기"), [this] {
        launchDetached(send(), QStringLiteral("Problem report"));
    });
    m_send->setObjectName(QStringLiteral("report-send"));
    if (!phone) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(m_send);
        column->addSpacing(0);
        column->addLayout(row);
    }
    column->addStretch(1);

    // Going back from the form runs close(), so typed text is not dropped without a question.
    m_frame = new SupportPageFrame(pageTitle, scrolling(content), phone ? m_send : nullptr,
                                   [this] { launchDetached(close(), QStringLiteral("Problem report close")); }, this);
    m_layout->addWidget(m_frame);
    // Giving the page the focus puts the caret into the message. _buildSent() has to undo this
    // when the form goes.
    setFocusProxy(m_message->textEdit());
}

// Replaces the form by the confirmation. m_reportId must be set before the call, because the
// number is read here once into the label.
void ReportProblemPage::_buildSent()
{
    const AppSemanticTypography text = appText(this);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 32, 20, 12);
    column->setSpacing(12);
    column->addWidget(new SentMark, 0, Qt::AlignHCenter);
    auto *heading = plainLabel(QStringLiteral("접수됐어요"), text.screenTitle());
    heading->setObjectName(QStringLiteral("report-sent-heading"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto *note = plainLabel(QStringLiteral("관리자에게 아래 접수 번호를 알려 주시면\n더 빨리 확인할 수 있어요."),
                            text.bodyMuted());
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note, 0, Qt::AlignHCenter);

    auto *box = new RoundedFill(tokens::color(tokens::faintFill), 12);
    box->setObjectName(QStringLiteral("report-id-box"));
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(16, 10, 8, 10);
    boxLayout->setSpacing(8);
    auto *id = plainLabel(QStringLiteral("접수 번호  ") + m_reportId.value_or(QString()), text.itemTitle());
    id->setObjectName(QStringLiteral("report-id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxLayout->addWidget(id);
    auto *copy = new QToolButton;
    copy->setObjectName(QStringLiteral("report-copy"));
    copy->setToolTip(QStringLiteral("복사"));
    copy->setAccessibleName(QStringLiteral("복사"));
    copy->setText(QStringLiteral("복사"));
    copy->setAutoRaise(true);
    copy->setFont(text.controlLabel().toFont());
    copy->setCursor(Qt::PointingHandCursor);
    connect(copy, &QToolButton::clicked, this, [this] { _copyId(); });
    boxLayout->addWidget(copy);
    column->addWidget(box, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto *closeButton = new SupportPrimaryButton(QStringLiteral("닫기"), [this] { _pop(); });
    closeButton->setObjectName(QStringLiteral("report-close"));
    // No back action: the back link pops at once, without a guard.
    auto *frame = new SupportPageFrame(pageTitle, scrolling(content), closeButton, {}, this);
    connect(frame, &SupportPageFrame::popRequested, this, [this] { _pop(); });

    m_layout->removeWidget(m_frame);
    m_frame->hide();
    // Deleted later and not at once: the call can still be running inside the click handler of the
    // send button, which lives in this frame.
    m_frame->deleteLater();
    m_frame = frame;
    // Both widgets go away with the old frame. isDirty(), _setBusy() and send() test these
    // pointers, so they must be null from here on.
    m_message = nullptr;
    m_send = nullptr;
    m_layout->addWidget(m_frame);
    // Shown now rather than on the layout's next turn.
    if (isVisible())
        m_frame->show();
    setFocusProxy(nullptr);
}

// A message of blanks only does not count as dirty, and neither does a changed attach choice: only
// typed text is worth a question on closing.
bool ReportProblemPage::isDirty() const
{
    return !m_reportId && m_message && !text::trim(m_message->text()).isEmpty();
}

// Locks the form while a report is on its way. The text becomes read-only and is not cleared, so
// it is still there after a failure.
void ReportProblemPage::_setBusy(bool busy)
{
    m_busy = busy;
    if (m_send)
        m_send->setBusy(busy);
    if (m_message)
        m_message->textEdit()->setReadOnly(busy);
}

void ReportProblemPage::_pop()
{
    // Escape, the back link and the close button can each arrive here; only the first one is
    // announced.
    if (m_popped)
        return;
    m_popped = true;
    Q_EMIT popped();
}

QCoro::Task<> ReportProblemPage::close()
{
    if (m_busy || m_popped)
        co_return;
    QPointer<ReportProblemPage> self(this);
    if (isDirty()) {
        auto confirm = confirmDiscardChanges(this);
        const bool discard = co_await confirm;
        // While the question was open the page may have been destroyed or a report may have been
        // started; in both cases it must not leave now.
        if (!self || !discard || self->m_busy)
            co_return;
    }
    _pop();
}

// Does nothing while busy, after leaving or once a report has been accepted, so a repeated click
// cannot send the same report twice. The trimmed text is what gets checked and sent; an empty one
// only sets the field's error.
QCoro::Task<> ReportProblemPage::send()
{
    if (m_busy || m_popped || m_reportId || !m_message)
        co_return;
    const QString message = text::trim(m_message->text());
    if (message.isEmpty()) {
        m_message->setErrorText(emptyMessage);
        co_return;
    }
    // Only a focus inside this page is dropped; one held elsewhere in the application stays where
    // it is.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    _setBusy(true);

    // Collected before the wait, so ticking or clearing the box while the request runs counts only
    // for a later try.
    QList<Json> recent;
    if (m_attach) {
        for (const ErrorRecord &record : std::as_const(m_recent))
            recent.append(record.toJson());
    }
    QPointer<ReportProblemPage> self(this);
    std::exception_ptr failure;
    QString reportId;
    try {
        auto report = m_client.reportProblem(message, m_reporter.platform(), recent, m_reporter.appVersion());
        reportId = co_await report;
    } catch (...) {
        // Kept instead of handled on the spot, so that success and failure share the check for a
        // destroyed page and the release of the form below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Released before either outcome is handled: a retry calls send() again, which returns at once
    // while the page is busy.
    _setBusy(false);
    if (!failure) {
        // Set before _buildSent(), which puts the id into its label.
        m_reportId = reportId;
        _buildSent();
        co_return;
    }
    // Every failure may pass on a second try; the message and the choice stay.
    showErrorSnack(this, friendlyErrorMessage(failure, QStringLiteral("보내지 못했어요.")), [self] {
        // The action may be picked after the page is gone, hence the guarded pointer. A retry runs
        // send() from the start and reads the field again, so changes made since the failure are
        // included.
        if (self)
            launchDetached(self->send(), QStringLiteral("Problem report"));
    });
}

void ReportProblemPage::_copyId()
{
    if (!m_reportId)
        return;
    // Copies the bare id, without the caption that the label shows in front of it.
    QGuiApplication::clipboard()->setText(*m_reportId);
    SnackRequest request;
    request.message = QStringLiteral("접수 번호를 복사했어요.");
    request.origin = this;
    SnackBarHost::of(this)->enqueue(std::move(request));
}

} // namespace norvash
