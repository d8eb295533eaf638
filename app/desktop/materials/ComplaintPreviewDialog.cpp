/*
 * Presents one complaint output in a modal where the teacher reads it, corrects sentences, answers
 * checks, confirms it or saves a PDF. The widgets are drawn from the held output: a change goes to
 * the service, a complete output comes back, and _apply swaps it in and rebuilds. A busy flag,
 * shared with the modal as its dismissal guard, is up during a request and disables the tracked
 * controls. The coroutines can outlive the dialog, so they copy what they need before waiting,
 * test guarded pointers afterwards and lower the flag through _endBusy.
 */
#include "desktop/materials/ComplaintPreviewDialog.h"

#include "account/repositories/ExportFiles.h"
#include "account/repositories/RepositorySet.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "desktop/materials/ComplaintPreviewText.h"
#include "domain/EntityEnums.h"
#include "domain/RecordLabels.h"
#include "services/RecordPdfMetadata.h"
#include "services/complaint/ComplaintReportAppendixLoader.h"
#include "services/complaint/ComplaintReportModel.h"
#include "services/complaint/ComplaintReportPdf.h"
#include "services/pdf/PdfFontCache.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "shared/review/OutputReviewRules.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThreadPool>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

namespace {

using desktop::DBadge;
using desktop::DBadgeVariant;

// A sentence's card: a rounded white box with a 1-pixel border, or a red
// 2-pixel frame while its sentence is focused (the property "complaintFocused").
class ComplaintSentenceFrame final : public QWidget {
public:
    explicit ComplaintSentenceFrame(QWidget *child)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The state is read while painting, so whoever changes the property must also call
        // update(), as _syncFocus does.
        const bool focused = property("complaintFocused").toBool();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal pen = focused ? 2.0 : 1.0;
        // A pen is centred on its path, so the box is inset by half its width: 1 pixel for the
        // focused pen of 2, half a pixel for the normal one. Otherwise the outer half of the
        // stroke would be cut off.
        const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        painter.setPen(QPen(QColor::fromRgba(focused ? tokens::error : tokens::border), pen));
        painter.setBrush(QColor::fromRgba(tokens::white));
        painter.drawRoundedRect(box, 12, 12);
    }
};

// One row of the evidence table: the grey header or a row with a line above.
class ComplaintTableRow final : public QWidget {
public:
    ComplaintTableRow(const QStringList &cells, bool header)
        : m_header(header)
    {
        // Widths of the first three columns. Each row has a layout of its own, so these fixed
        // numbers are what lines the columns up. They add up to 268; in a row 700 wide the fourth
        // cell gets the other 432.
        static constexpr int widths[] = {56, 112, 100};
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            auto *cell = new QWidget;
            cell->setObjectName(QStringLiteral("complaint-table-cell-") + QString::number(i));
            auto *padding = new QVBoxLayout(cell);
            padding->setContentsMargins(6, 6, 6, 6);
            padding->addWidget(new KoreanWordText(cells[i], header ? TextRole::controlLabel : TextRole::caption));
            // The bound of 3 is the length of widths and has to follow it. Cells from the fourth
            // on have no fixed width and share the rest through the stretch of 1.
            if (i < 3)
                cell->setFixedWidth(widths[i]);
            row->addWidget(cell, i < 3 ? 0 : 1);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The separator belongs to the top of a row, so the last row ends without a line against
        // the table's own border.
        if (m_header)
            painter.fillRect(rect(), QColor::fromRgba(tokens::disabledFill));
        else
            painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(tokens::border));
    }

private:
    bool m_header;
};

// The evidence table's border around its rows.
class ComplaintTableFrame final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels. Children are
        // painted over their parent, so the rows must leave that pixel free.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QWidget *complaintHeading(const QString &text)
{
    auto *heading = new KoreanWordText(text, TextRole::itemTitle);
    return heading;
}

// Switches an action on or off whichever kind of widget it is. Null is accepted because _syncBusy
// passes guarded pointers whose control may have been deleted.
void enableComplaintAction(QWidget *action, bool enabled)
{
    if (!action)
        return;
    // A DPressable takes both steps: its own press handling, and the push button found inside it.
    if (auto *pressable = qobject_cast<DPressable *>(action)) {
        pressable->setPressEnabled(enabled);
        if (auto *button = action->findChild<QPushButton *>())
            button->setEnabled(enabled);
        return;
    }
    action->setEnabled(enabled);
}

// The small question before a confirmation and before taking one back.
QCoro::Task<bool> askComplaintStep(QWidget *context, QString title, QString text, QString confirmLabel,
                                   QString objectPrefix)
{
    // The answer is true only for the confirming button. Cancelling, or a close without an answer,
    // gives false, so callers can treat everything else as a no.
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    auto asking = showDModal<bool>(
        context, std::move(title),
        [context, text, confirmLabel, objectPrefix](ModalOverlay &dialog) {
            // A press may arrive while the modal is already closing or gone; both buttons check
            // this, so the modal is not popped a second time.
            QPointer<ModalOverlay> overlay(&dialog);
            DModalParts parts;
            parts.body = new KoreanWordText(text, TextRole::body);
            QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"), true, [overlay] {
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(false));
            });
            // The helper returns a wrapper, and the name goes to the push button inside. The
            // prefix "complaint-confirm" yields "complaint-confirm-cancel" and
            // "complaint-confirm-ok".
            cancel->findChild<QPushButton *>()->setObjectName(objectPrefix + QStringLiteral("-cancel"));
            QWidget *ok = dFilledButton(confirmLabel, [overlay] {
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(true));
            });
            ok->findChild<QPushButton *>()->setObjectName(objectPrefix + QStringLiteral("-ok"));
            parts.actions = {cancel, ok};
            return parts;
        },
        options);
    // The optional is empty when the modal closed without either button.
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer.value_or(false);
}

} // namespace

// --- opening ---------------------------------------------------------------------------

QCoro::Task<> showComplaintPreview(QWidget *context, ApiClient &client, OutputDto output)
{
    // The guard lives in this coroutine's frame, which lasts until the modal has closed, so the
    // raw pointer in the options stays valid while it is shown. The dialog gets a guarded pointer,
    // which turns null for a request still running after that.
    auto busy = std::make_unique<DismissalGuard>();
    const QWidget *window = context ? context->window() : nullptr;
    // Without a window the column height is worked out from an assumed window height of 800.
    const int height = complaintColumnHeight(window ? window->height() : 800);
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.dismissalGuard = busy.get();
    QPointer<ApiClient> api(&client);
    QPointer<DismissalGuard> flag(busy.get());
    auto shown = showDModalAny(
        context, QStringLiteral("민원 경위 자료 미리보기"),
        [api, flag, height, output = std::move(output)](ModalOverlay &) {
            DModalParts parts;
            parts.body = new _ComplaintPreviewDialog(*api, output, flag, height);
            return parts;
        },
        std::move(options));
    co_await std::move(shown);
}

// --- state -------------------------------------------------------------------------------

_ComplaintPreviewDialog::_ComplaintPreviewDialog(ApiClient &client, OutputDto output, DismissalGuard *busy,
                                                 int columnHeight, QWidget *parent)
    : QWidget(parent)
    , m_client(&client)
    , m_columnHeight(columnHeight)
    , m_busyFlag(busy)
    , _output(std::move(output))
{
    // The scroll area and the footer slot are made once and stay; _rebuild exchanges what is in
    // them. It therefore comes last, when both exist.
    setObjectName(QStringLiteral("complaint-preview"));
    setFixedHeight(columnHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("complaint-preview-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);
    // The footer sits outside the scroll area, so its actions stay in view however long the
    // content is.
    m_footerSlot = new QVBoxLayout;
    m_footerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_footerSlot);
    _rebuild();
}

// Null for an ID without a card, and also for one whose card has been deleted since, as the map
// holds guarded pointers.
QWidget *_ComplaintPreviewDialog::sentenceCard(const QString &sentenceId) const
{
    return _sentenceKeys.value(sentenceId).data();
}

// Sets the modal's flag and the dialog's own together, then the controls. Handlers test _busy
// while the modal looks at its guard, so setting one alone would let the two disagree.
void _ComplaintPreviewDialog::_setBusy(bool value)
{
    if (m_busyFlag)
        m_busyFlag->setValue(value);
    _busy = value;
    _syncBusy();
}

// Ends a request after a wait, when the dialog may no longer exist; hence the pointers come as
// arguments. A living dialog resets everything through _setBusy; otherwise only the modal's flag
// is left to lower.
void _ComplaintPreviewDialog::_endBusy(QPointer<_ComplaintPreviewDialog> self, QPointer<DismissalGuard> busy)
{
    if (self) {
        self->_setBusy(false);
        return;
    }
    if (busy)
        busy->setValue(false);
}

// Takes the output as a whole. The rebuild belongs to it, since the content, the status badge and
// the choice of footer buttons are read from _output while building.
void _ComplaintPreviewDialog::_apply(OutputDto output)
{
    _output = std::move(output);
    _rebuild();
}

// Drops a sentence that a refused confirmation had marked. An ID that is not in the list changes
// nothing.
void _ComplaintPreviewDialog::_unblock(const QString &sentenceId)
{
    _blockedSentenceIds.removeAll(sentenceId);
}

void _ComplaintPreviewDialog::_message(const QString &text)
{
    showErrorSnack(this, text);
}

// Registers a control to be disabled while busy. _rebuild empties the list, so a control has to be
// tracked again each time it is built.
void _ComplaintPreviewDialog::_track(QWidget *control)
{
    m_busyControls.append(control);
}

void _ComplaintPreviewDialog::_syncBusy()
{
    // Rebuilding the footer alone leaves the old buttons in this list. They are harmless there:
    // once deleted, their guarded pointers are null and are skipped.
    for (const QPointer<QWidget> &control : std::as_const(m_busyControls))
        enableComplaintAction(control, !_busy);
}

void _ComplaintPreviewDialog::_syncFocus()
{
    // Brings the cards in line with _focusedSentenceId. Setting a property does not repaint by
    // itself, hence update(), and cards whose state is unchanged are left alone.
    for (auto it = _sentenceKeys.cbegin(); it != _sentenceKeys.cend(); ++it)
        if (QWidget *card = it.value()) {
            const bool focused = _focusedSentenceId && *_focusedSentenceId == it.key();
            if (card->property("complaintFocused").toBool() != focused) {
                card->setProperty("complaintFocused", focused);
                card->update();
            }
        }
}

// --- layout ------------------------------------------------------------------------------

void _ComplaintPreviewDialog::_rebuild()
{
    // The order matters here. The scroll position is read before the old content leaves, the list
    // of controls is emptied before new ones are tracked, and the focus is marked once the new
    // cards exist.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_busyControls.clear();
    // The old content may hold the control whose press led here.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    // setWidget deletes a widget that is still in place at once, which is why the old content was
    // taken out and left to deleteLater first.
    m_scroll->setWidget(_content());
    _rebuildFooter();
    _syncFocus();
    // The new content is laid out once shown: keep the reader's place then,
    // unless a sentence was focused meanwhile.
    const int serial = ++m_scrollSerial;
    QPointer<_ComplaintPreviewDialog> self(this);
    QTimer::singleShot(0, this, [self, scrolled, serial] {
        if (self && self->m_scrollSerial == serial)
            self->m_scroll->verticalScrollBar()->setValue(scrolled);
    });
}

// Separate from _rebuild because _confirm refreshes the footer alone after new sentences were
// blocked.
void _ComplaintPreviewDialog::_rebuildFooter()
{
    if (m_footer)
        m_footer->deleteLater();
    m_footer = _footer();
    m_footerSlot->addWidget(m_footer);
    // New controls are built enabled. When the rebuild happens during a request, this disables
    // them, including the edit buttons that _content has just tracked.
    _syncBusy();
}

QWidget *_ComplaintPreviewDialog::_content()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("complaint-preview-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 8);
    column->setSpacing(12);

    auto *student = new KoreanWordText(complaintStudentLine(_output.student), TextRole::itemTitle);
    student->setObjectName(QStringLiteral("complaint-student"));
    column->addWidget(student);
    auto *period = new KoreanWordText(complaintPeriodLine(_output.params), TextRole::bodyMuted);
    period->setObjectName(QStringLiteral("complaint-period"));
    column->addWidget(period);
    // A status other than "confirmed" is presented as a draft. The edit buttons and the footer go
    // by the same comparison.
    const bool confirmed = _output.status == u"confirmed";
    auto *badge = confirmed ? new DBadge(QStringLiteral("교사 확정"), DBadgeVariant::green)
                            : new DBadge(QStringLiteral("AI 초안 — 교사 확인 필요"), DBadgeVariant::orange);
    badge->setObjectName(QStringLiteral("complaint-status"));
    column->addWidget(badge, 0, Qt::AlignLeft);

    column->addWidget(complaintHeading(QStringLiteral("경위 표")));
    column->addWidget(_table());

    column->addWidget(complaintHeading(QStringLiteral("경위 요약")));
    column->addWidget(new BiasPendingNotice(_output.sentences));
    // Building a card also enters it in _sentenceKeys, which _syncFocus and sentenceCard rely on
    // afterwards.
    for (const OutputSentenceDto &sentence : _output.sentences)
        column->addWidget(_sentenceCard(sentence));

    auto *feedback = new AiFeedbackBar(AiFeedbackTarget::output, _output.id,
                                       QStringLiteral("AI가 쓴 경위 요약 어땠나요?"));
    column->addWidget(feedback, 0, Qt::AlignRight);

    column->addWidget(_originals());

    column->addWidget(complaintHeading(QStringLiteral("출처")));
    auto *source = new KoreanWordText(complaintSourceLine(_output.provenance), TextRole::caption);
    source->setObjectName(QStringLiteral("complaint-source"));
    column->addWidget(source);
    column->addStretch(1);
    return content;
}

QWidget *_ComplaintPreviewDialog::_table()
{
    auto *table = new ComplaintTableFrame;
    table->setObjectName(QStringLiteral("complaint-table"));
    auto *rows = new QVBoxLayout(table);
    // The margin of 1 keeps the rows off the border that ComplaintTableFrame paints beneath them.
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    auto *header = new ComplaintTableRow({QStringLiteral("근거"), QStringLiteral("날짜"), QStringLiteral("종류"),
                                          QStringLiteral("내용")},
                                         true);
    header->setObjectName(QStringLiteral("complaint-table-header"));
    rows->addWidget(header);
    // Without a snapshot the table consists of its header alone.
    if (_output.snapshot) {
        const QList<OutputEvidenceRowDto> &evidence = _output.snapshot->table;
        for (qsizetype i = 0; i < evidence.size(); ++i) {
            const OutputEvidenceRowDto &item = evidence[i];
            // The cells must follow the header's order: number, date, kind, content. The first
            // three have the fixed widths, so a swap would squeeze the long content into a narrow
            // column.
            auto *row = new ComplaintTableRow({evidenceNumber(item.label), _formatOutputDate(json::from(item.date)),
                                               recordKindLabel(RecordKindWire::parse(item.recordKind)), item.content},
                                              false);
            row->setObjectName(QStringLiteral("complaint-table-row-") + QString::number(i));
            rows->addWidget(row);
        }
    }
    return table;
}

QWidget *_ComplaintPreviewDialog::_sentenceCard(const OutputSentenceDto &sentence)
{
    // Handlers below capture the sentence by value: the reference points into _output, which
    // _apply replaces.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    auto *text = new BiasHighlightedSentence(sentence);
    text->setObjectName(QStringLiteral("complaint-sentence-text-") + sentence.id);
    top->addWidget(text, 1);
    const bool confirmed = _output.status == u"confirmed";
    if (!confirmed) {
        auto *edit = new QToolButton;
        edit->setIcon(kitIcon(KitIcon::edit, 18, QColor::fromRgba(tokens::strongSecondary)));
        edit->setIconSize(QSize(18, 18));
        edit->setAutoRaise(true);
        edit->setToolTip(QStringLiteral("문장 편집"));
        edit->setAccessibleName(QStringLiteral("문장 편집"));
        edit->setObjectName(QStringLiteral("complaint-sentence-edit-") + sentence.id);
        edit->setCursor(Qt::PointingHandCursor);
        QPointer<_ComplaintPreviewDialog> self(this);
        // The busy test here stops the editor from opening during a request. _edit tests again
        // after the editor closes, as a request may have begun in between.
        connect(edit, &QToolButton::clicked, this, [self, sentence] {
            if (self && !self->_busy)
                launchDetached(self->_edit(sentence), QStringLiteral("complaint sentence edit"));
        });
        _track(edit);
        top->addWidget(edit, 0, Qt::AlignTop);
    }
    column->addLayout(top);

    // The badges are gathered first, so that a sentence without marks gets no empty line.
    QList<QWidget *> marks;
    const auto mark = [&marks](const QString &label, DBadgeVariant variant, const QString &name) {
        auto *badge = new DBadge(label, variant);
        badge->setObjectName(name);
        marks.append(badge);
    };
    // The marks combine. An AI sentence the teacher changed carries the AI mark and the edited
    // mark; a sentence not generated by AI is marked as the teacher's, after the edited mark if it
    // has one.
    if (sentence.aiGenerated)
        mark(QStringLiteral("AI 정리"), DBadgeVariant::violet, QStringLiteral("complaint-sentence-ai"));
    if (sentence.edited)
        mark(QStringLiteral("수정됨"), DBadgeVariant::neutral, QStringLiteral("complaint-sentence-edited"));
    if (!sentence.aiGenerated)
        mark(QStringLiteral("교사 작성"), DBadgeVariant::neutral, QStringLiteral("complaint-sentence-teacher"));
    for (const QString &label : complaintChipLabels(sentence.evidenceLabels))
        mark(QStringLiteral("근거 ") + evidenceNumber(label), DBadgeVariant::apricot,
             QStringLiteral("complaint-sentence-chip"));
    if (sentence.supportState == u"unsupported")
        mark(QStringLiteral("근거 없음"), DBadgeVariant::red, QStringLiteral("complaint-sentence-unsupported"));
    if (!marks.isEmpty())
        column->addWidget(new ActionWrap(marks, 6, Qt::AlignLeft));

    QPointer<_ComplaintPreviewDialog> self(this);
    // The first callback is a coroutine lambda. It reads its captures before the wait and not
    // after it, since they belong to the lambda object and not to the coroutine's frame.
    column->addWidget(new BiasReviewPanel(
        sentence,
        [self, sentence](QString flagKind, QString judgment) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto judging = self->_patchBias(sentence, std::move(flagKind), std::move(judgment));
            co_await std::move(judging);
        },
        [self, sentence] {
            if (self && !self->_busy && self->_output.status != u"confirmed")
                launchDetached(self->_edit(sentence), QStringLiteral("complaint sentence edit"));
        }));
    // Confirming the evidence takes the same route as the bias judgment: the task is awaited to
    // its end, so the panel can wait for the saved answer.
    column->addWidget(new EvidenceGateReviewPanel(sentence, [self, sentence]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto confirming = self->_patchEvidenceGate(sentence);
        co_await std::move(confirming);
    }));

    auto *card = new ComplaintSentenceFrame(body);
    card->setObjectName(QStringLiteral("complaint-sentence-") + sentence.id);
    // Replaces the entry of the previous build, whose card may still await deletion, so that
    // focusing finds the card now on screen.
    _sentenceKeys.insert(sentence.id, card);
    return card;
}

// A section that opens and closes on its own, without a request. It is built closed, so a rebuild
// folds it again.
QWidget *_ComplaintPreviewDialog::_originals()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("complaint-originals-section"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("complaint-originals-toggle"));
    toggle->setText(QStringLiteral("원본 목록·수정 이력"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    toggle->setCheckable(true);
    toggle->setCursor(Qt::PointingHandCursor);
    column->addWidget(toggle, 0, Qt::AlignLeft);

    auto *entries = new QWidget;
    entries->setObjectName(QStringLiteral("complaint-originals"));
    auto *list = new QVBoxLayout(entries);
    list->setContentsMargins(8, 0, 0, 0);
    list->setSpacing(10);
    // Without a snapshot the toggle remains and opens onto an empty list.
    if (_output.snapshot)
        for (const OutputOriginalDto &original : _output.snapshot->originals) {
            auto *entry = new QWidget;
            entry->setObjectName(QStringLiteral("complaint-original"));
            auto *lines = new QVBoxLayout(entry);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            const QStringList texts = complaintOriginalLines(original);
            // The first line of an original serves as its title and gets the stronger text role.
            for (qsizetype i = 0; i < texts.size(); ++i)
                lines->addWidget(new KoreanWordText(texts[i], i == 0 ? TextRole::controlLabel : TextRole::caption));
            list->addWidget(entry);
        }
    entries->setVisible(false);
    column->addWidget(entries);
    // With entries as the context object, the connection ends when they are deleted. The toggle
    // belongs to the same section and shares its lifetime.
    connect(toggle, &QToolButton::toggled, entries, [toggle, entries](bool open) {
        entries->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return section;
}

// Saving a PDF is offered in both states. Beyond that, a confirmed output can only be taken back,
// while a draft shows the pending notice and the confirm button.
QWidget *_ComplaintPreviewDialog::_footer()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("complaint-footer"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    QPointer<_ComplaintPreviewDialog> self(this);
    QWidget *pdf = dAssistiveButton(this, QStringLiteral("PDF 저장"), true, [self] {
        if (self && !self->_busy)
            launchDetached(self->_savePdf(), QStringLiteral("complaint pdf"));
    });
    pdf->findChild<QPushButton *>()->setObjectName(QStringLiteral("complaint-pdf"));
    // The wrapper is tracked, not the inner button; enableComplaintAction handles both parts of
    // it.
    _track(pdf);
    row->addWidget(pdf);
    if (_output.status == u"confirmed") {
        QWidget *unconfirm = dAssistiveButton(this, QStringLiteral("확정 풀기"), true, [self] {
            if (self && !self->_busy)
                launchDetached(self->_unconfirm(), QStringLiteral("complaint unconfirm"));
        });
        unconfirm->findChild<QPushButton *>()->setObjectName(QStringLiteral("complaint-unconfirm"));
        _track(unconfirm);
        row->addWidget(unconfirm);
    } else {
        // The notice gets the sentences and, besides them, the IDs a refused confirmation
        // returned, since those may not show in the sentences held here. Pressing it leads to the
        // first of them.
        auto *notice = new EvidenceGatePendingNotice(
            _output.sentences,
            [self] {
                if (self)
                    self->_focusFirstEvidenceBlocked();
            },
            _blockedSentenceIds);
        notice->setObjectName(QStringLiteral("complaint-pending"));
        row->addWidget(notice);
        QWidget *confirm = dFilledButton(QStringLiteral("확정"), [self] {
            if (self && !self->_busy)
                launchDetached(self->_confirm(), QStringLiteral("complaint confirm"));
        });
        confirm->findChild<QPushButton *>()->setObjectName(QStringLiteral("complaint-confirm"));
        _track(confirm);
        row->addWidget(confirm);
    }
    return footer;
}

// --- focus -------------------------------------------------------------------------------

void _ComplaintPreviewDialog::_focusSentence(const QString &sentenceId, double fromTop)
{
    // Marks the sentence and scrolls its card into view, leaving the share fromTop of the
    // viewport's height above it. The mark is set even if the card is missing, so a later build of
    // that card shows it.
    _focusedSentenceId = sentenceId;
    _syncFocus();
    QWidget *card = sentenceCard(sentenceId);
    QWidget *content = m_scroll->widget();
    if (!card || !content)
        return;
    // Right after a rebuild the cards have no positions yet; activating the layout computes them
    // before they are measured.
    if (content->layout())
        content->layout()->activate();
    const auto scrollTo = [fromTop](QScrollArea *scroll, QWidget *card) {
        // The position is taken relative to the content, so it does not depend on the current
        // scroll value. With a card at 1000, a viewport 600 high and fromTop 0.25, the bar goes to
        // 1000 - 150 = 850.
        const int top = card->mapTo(scroll->widget(), QPoint(0, 0)).y();
        const int offset = int(scroll->viewport()->height() * fromTop);
        // A card close to the top would give a negative value, which is raised to 0. At the other
        // end the scroll bar limits the value to its maximum.
        scroll->verticalScrollBar()->setValue(std::max(0, top - offset));
    };
    scrollTo(m_scroll, card);
    // Content built just now is laid out once the events queued are handled;
    // scroll again then, in place of restoring the earlier place.
    const int serial = ++m_scrollSerial;
    QPointer<_ComplaintPreviewDialog> self(this);
    QPointer<QWidget> target(card);
    // Both the dialog and the card are guarded, as a rebuild before the timer fires can delete
    // this card. The serial then differs too, and the newer call decides.
    QTimer::singleShot(0, this, [self, target, serial, scrollTo] {
        if (self && target && self->m_scrollSerial == serial && self->m_scroll->widget())
            scrollTo(self->m_scroll, target);
    });
}

void _ComplaintPreviewDialog::_focusFirstEvidenceBlocked()
{
    // Sentences the output itself reports as blocked come first. The IDs kept from a refusal are
    // used only when there are none, and with neither the press does nothing.
    const QList<OutputSentenceDto> blocked = evidenceGateBlockedSentences(_output.sentences);
    if (!blocked.isEmpty())
        _focusSentence(blocked.first().id);
    else if (!_blockedSentenceIds.isEmpty())
        _focusSentence(_blockedSentenceIds.first());
}

// --- actions -----------------------------------------------------------------------------

QCoro::Task<> _ComplaintPreviewDialog::_confirm()
{
    // Asks first, then sends the confirmation and sorts the outcome: a new output is applied, a
    // conflict is explained according to its code, and another error goes to the snack bar.
    QPointer<_ComplaintPreviewDialog> self(this);
    auto asking = askComplaintStep(this, QStringLiteral("이 초안을 확정할까요?"),
                                   QStringLiteral("확정하면 교사가 확인한 자료로 표시돼요."), QStringLiteral("확정"),
                                   QStringLiteral("complaint-confirm"));
    const bool agreed = co_await std::move(asking);
    // Tested after the question and not before it: while it stood open the dialog or the client
    // may have gone, or another request may have started.
    if (!agreed || !self || !self->m_client || self->_busy)
        co_return;
    // Flag, client and ID are copied from the members now, since after the next wait the dialog
    // they belong to may be gone.
    QPointer<DismissalGuard> busy = m_busyFlag;
    QPointer<ApiClient> client = m_client;
    const QString outputId = _output.id;
    _setBusy(true);
    // C++ does not allow co_await inside a catch handler. The conflict is therefore kept and dealt
    // with after the try block, where the explaining dialog can be awaited.
    std::optional<OutputConflictException> refusal;
    std::exception_ptr failure;
    try {
        auto confirming = client->confirmOutput(outputId);
        OutputDto confirmed = co_await std::move(confirming);
        if (self)
            self->_apply(std::move(confirmed));
    } catch (const OutputConflictException &conflict) {
        refusal = conflict;
    } catch (...) {
        failure = std::current_exception();
    }
    if (refusal && self) {
        const QString code = refusal->code().value_or(QString());
        if (code == u"unsupported_sentences") {
            // A share of 0.0 puts the unsupported sentence at the very top of the viewport, where
            // the teacher has to change it.
            if (!refusal->sentenceIds().isEmpty())
                self->_focusSentence(refusal->sentenceIds().first(), 0.0);
            self->_message(QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."));
        } else if (code == u"hate_sentence_blocked" || code == u"output_confirmation_blocked") {
            // The refused IDs join those already held, without duplicates. They stay until
            // _unblock removes them after a sentence's check has been answered.
            const QStringList ids = outputConfirmationBlockedSentenceIds(*refusal);
            for (const QString &id : ids)
                if (!self->_blockedSentenceIds.contains(id))
                    self->_blockedSentenceIds.append(id);
            // The pending notice received its IDs when the footer was built, so it needs a new
            // footer to show the added ones.
            self->_rebuildFooter();
            if (!ids.isEmpty())
                self->_focusSentence(ids.first());
            // The sentence is scrolled into place before this dialog opens, so it is in view when
            // the teacher returns.
            auto explaining = showOutputConfirmationBlockedDialog(self, *refusal);
            co_await std::move(explaining);
            if (self && client) {
                try {
                    // The refusal is used for its IDs alone. The state of the sentences on screen
                    // comes from the output, so that is read again.
                    auto fetching = client->fetchOutput(outputId);
                    OutputDto fetched = co_await std::move(fetching);
                    if (self)
                        self->_apply(std::move(fetched));
                } catch (...) {
                    // The output on screen stays; the teacher can try again.
                }
            }
        } else {
            // A conflict with another code, or with none, gets a general message.
            self->_message(QStringLiteral("아직 확정할 수 없어요."));
        }
    } else if (failure && self) {
        self->_message(friendlyErrorMessage(failure, QStringLiteral("확정하지 못했어요.")));
    }
    // The flag stays up through the explaining dialog and the second read, so no other action
    // starts in between.
    _endBusy(self, busy);
}

QCoro::Task<> _ComplaintPreviewDialog::_unconfirm()
{
    // Asks, then leaves the request to _replaceOutput, which also checks that the client still
    // exists.
    QPointer<_ComplaintPreviewDialog> self(this);
    auto asking = askComplaintStep(this, QStringLiteral("확정을 풀까요?"), QStringLiteral("다시 고칠 수 있어요."),
                                   QStringLiteral("확정 풀기"), QStringLiteral("complaint-unconfirm"));
    const bool agreed = co_await std::move(asking);
    if (!agreed || !self || self->_busy)
        co_return;
    // The two lambdas supply what differs between callers: the request that returns the new
    // output, and the wording of a failure.
    auto replacing = _replaceOutput(
        [](ApiClient &client, QString outputId) { return client.unconfirmOutput(std::move(outputId)); },
        [](_ComplaintPreviewDialog &dialog, std::exception_ptr failure) {
            dialog._message(friendlyErrorMessage(failure, QStringLiteral("확정을 풀지 못했어요.")));
        });
    co_await std::move(replacing);
}

QCoro::Task<> _ComplaintPreviewDialog::_edit(OutputSentenceDto sentence, std::optional<ComplaintSentenceEdit> draft)
{
    QPointer<_ComplaintPreviewDialog> self(this);
    // A draft is given when a failed save is tried again. The editor then opens on what the
    // teacher typed, not on the stored sentence.
    const QString startText = draft ? draft->text : sentence.text;
    const QStringList startIds = draft ? draft->evidenceIds : sentence.evidenceIds;
    // The evidence that may be chosen comes from the provenance and the rows from the snapshot;
    // when one is missing, its list is empty. Both are read before the editor opens.
    const QStringList choices = _output.provenance ? _output.provenance->evidenceIds : QStringList();
    const QList<OutputEvidenceRowDto> rows = _output.snapshot ? _output.snapshot->table : QList<OutputEvidenceRowDto>();
    auto editing = showSentenceEditDialog(this, startText, startIds, choices, rows);
    const std::optional<ComplaintSentenceEdit> edit = co_await std::move(editing);
    // No value means the editor was left without saving. The busy test covers a request started
    // while it was open.
    if (!edit || !self || self->_busy)
        co_return;
    // Both lambdas take a copy of the edit: one sends it, the other keeps it so that a retry can
    // offer it again.
    const ComplaintSentenceEdit typed = *edit;
    auto replacing = _replaceOutput(
        [sentenceId = sentence.id, typed](ApiClient &client, QString outputId) {
            return client.patchOutputSentence(std::move(outputId), sentenceId, typed.text, typed.evidenceIds);
        },
        [sentence, typed](_ComplaintPreviewDialog &dialog, std::exception_ptr failure) {
            // "다시 시도" opens the editor again on what the teacher had.
            QPointer<_ComplaintPreviewDialog> self(&dialog);
            // Retrying goes back through _edit with the typed text, so repeated failures do not
            // lose it. The snack bar can outlast the dialog, hence the guarded pointer.
            showErrorSnack(&dialog, friendlyErrorMessage(failure, QStringLiteral("문장을 저장하지 못했어요.")),
                           [self, sentence, typed] {
                               if (self && !self->_busy)
                                   launchDetached(self->_edit(sentence, typed), QStringLiteral("complaint sentence edit"));
                           });
        });
    co_await std::move(replacing);
}

// The common path for requests that answer with the complete new output, which is applied without
// a second read. Requests that answer with less go through _answerCheck.
QCoro::Task<> _ComplaintPreviewDialog::_replaceOutput(OutputRequest send, FailureShown failed)
{
    QPointer<_ComplaintPreviewDialog> self(this);
    if (!m_client)
        co_return;
    QPointer<DismissalGuard> busy = m_busyFlag;
    QPointer<ApiClient> client = m_client;
    const QString outputId = _output.id;
    // From here on the method must reach _endBusy. A return in between would leave the controls
    // disabled and the modal's flag up.
    _setBusy(true);
    std::exception_ptr failure;
    try {
        auto sending = send(*client, outputId);
        OutputDto output = co_await std::move(sending);
        if (self)
            self->_apply(std::move(output));
    } catch (...) {
        failure = std::current_exception();
    }
    // The caller's wording needs a living dialog; without one the failure ends here silently.
    if (failure && self)
        failed(*self, failure);
    _endBusy(self, busy);
}

QCoro::Task<> _ComplaintPreviewDialog::_patchEvidenceGate(OutputSentenceDto sentence)
{
    // Sends the teacher's confirmation of the evidence through _answerCheck, with a message for
    // either outcome.
    auto answering = _answerCheck(
        sentence.id,
        [](ApiClient &client, QString outputId, QString sentenceId) -> QCoro::Task<> {
            auto confirming = client.patchOutputSentenceEvidenceGate(std::move(outputId), std::move(sentenceId));
            co_await std::move(confirming);
        },
        QStringLiteral("근거 확인을 저장했어요."), QStringLiteral("근거 확인을 저장하지 못했어요."));
    co_await std::move(answering);
}

QCoro::Task<> _ComplaintPreviewDialog::_patchBias(OutputSentenceDto sentence, QString flagKind, QString judgment)
{
    // Passing no success text means a stored judgment shows no message; the rebuilt sentence is
    // the only response. The kind and the judgment are copied into the request lambda.
    auto answering = _answerCheck(
        sentence.id,
        [flagKind, judgment](ApiClient &client, QString outputId, QString sentenceId) -> QCoro::Task<> {
            auto judging = client.patchOutputSentenceBiasFlag(std::move(outputId), std::move(sentenceId), flagKind, judgment);
            co_await std::move(judging);
        },
        std::nullopt, QStringLiteral("문장 점검 결과를 저장하지 못했어요."));
    co_await std::move(answering);
}

QCoro::Task<> _ComplaintPreviewDialog::_answerCheck(QString sentenceId, CheckAnswer send, std::optional<QString> saved,
                                                    QString failed)
{
    // The common path for checks on one sentence: send the answer, read the whole output again,
    // then lift the sentence's block and rebuild.
    QPointer<_ComplaintPreviewDialog> self(this);
    if (!m_client)
        co_return;
    QPointer<DismissalGuard> busy = m_busyFlag;
    QPointer<ApiClient> client = m_client;
    const QString outputId = _output.id;
    _setBusy(true);
    bool failure = false;
    try {
        // The request runs to its end before the read starts; reading earlier could return the
        // output without the answer.
        auto sending = send(*client, outputId, sentenceId);
        co_await std::move(sending);
        // The answer is the check alone: the output is read again.
        if (!client)
            throw StateException(QStringLiteral("The service client is gone."));
        auto fetching = client->fetchOutput(outputId);
        OutputDto output = co_await std::move(fetching);
        if (self) {
            // The block is lifted before _apply, because the rebuilt footer passes the remaining
            // IDs to the pending notice.
            self->_unblock(sentenceId);
            self->_apply(std::move(output));
            if (saved)
                self->_message(*saved);
        }
    } catch (...) {
        // A flag is enough here, since the failure text is fixed by the caller and does not depend
        // on the exception.
        failure = true;
    }
    if (failure && self)
        self->_message(failed);
    _endBusy(self, busy);
}

QCoro::Task<> _ComplaintPreviewDialog::_savePdf()
{
    // Goes through fonts, record metadata, appendix, model, drawing and saving, with a wait at
    // nearly every stage. Self is needed only for the message at the end, so closing the dialog
    // does not by itself stop a save under way.
    QPointer<_ComplaintPreviewDialog> self(this);
    if (_busy)
        co_return;
    QPointer<DismissalGuard> busy = m_busyFlag;
    QPointer<ApiClient> client = m_client;
    // The stages work from this copy, so the PDF and its file name describe one state of the
    // output, even if the dialog is gone by then.
    const OutputDto output = _output;
    _setBusy(true);
    // The account's parts are held for the build, so a sign-out meanwhile
    // does not take them away underneath it.
    std::optional<AccountScope> scope;
    // Without a coordinator the scope stays empty. The PDF is then built without record metadata
    // and with both features off.
    if (SessionCoordinator *coordinator = SharedSession::of(this))
        scope = coordinator->scope();
    std::exception_ptr failure;
    try {
        // The fonts must be filled before bold() and regular() are read for the worker further
        // down.
        PdfFontCache fonts;
        auto loading = fonts.fill();
        co_await std::move(loading);
        // Both features count as off when the scope or its catalog configuration is missing.
        const bool recordNo = scope && scope->catalogConfig() && scope->catalogConfig()->features.isOn(QStringLiteral("record_no"));
        const bool seal = scope && scope->catalogConfig() && scope->catalogConfig()->features.isOn(QStringLiteral("seal"));
        QHash<QString, RecordPdfMetadata> metadata;
        // The metadata is looked up by the record IDs of the snapshot's originals. Without a
        // database or a snapshot the table stays empty, and the model is built from that.
        if (scope && scope->sharedDatabase() && output.snapshot) {
            QStringList recordIds;
            for (const OutputOriginalDto &original : output.snapshot->originals)
                recordIds.append(original.recordId);
            auto loading = loadRecordPdfMetadata(scope->sharedDatabase(), recordIds);
            metadata = co_await std::move(loading);
        }
        // The client was last known to exist before the waits above, and the loader takes it by
        // reference, so it is tested here.
        if (!client)
            throw StateException(QStringLiteral("The service client is gone."));
        std::unique_ptr<RecordQueries> queries;
        // These raw pointers lead into resources that scope holds. A part that is missing stays
        // null and is handed to the loader as null.
        RepositorySet *repositories = scope && scope->resources()->repositories ? scope->resources()->repositories.get() : nullptr;
        RecordingOutboxRepository *outbox = scope && scope->resources()->pipeline ? &scope->resources()->pipeline->outbox() : nullptr;
        // Queries are made only when both the repositories and the database exist.
        if (repositories && scope->sharedDatabase())
            queries = std::make_unique<RecordQueries>(scope->sharedDatabase());
        auto appending = ComplaintReportAppendixLoader::load(*client, output, queries.get(), outbox, repositories);
        QList<ComplaintReportAppendixRecord> appendix = co_await std::move(appending);
        ComplaintReportModel model = ComplaintReportModel::fromOutput(
            output, std::move(appendix), metadata, recordNo, QDateTime::currentDateTimeUtc(), seal);
        // Laid out and painted on a worker from the model by value, as the
        // counselling log is: pages of pictures never hold the window still.
        auto building = syncwork::run(
            [model = std::move(model), bold = fonts.bold(), regular = fonts.regular()] {
                return ComplaintReportPdf::build(model, bold, regular);
            },
            QThreadPool::globalInstance());
        const QByteArray bytes = co_await std::move(building);
        // Reached only after the PDF is complete, so a failed build does not ask the teacher for a
        // place to save.
        auto saving = saveWithUserSelectedPath(bytes, QStringLiteral("application/pdf"), complaintPdfFileName(output));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The failure is logged whether or not the dialog still exists; the snack bar needs it
        // alive.
        logHandledError(QStringLiteral("Save complaint PDF"), failure, QString());
        if (self)
            self->_message(friendlyErrorMessage(failure, QStringLiteral("PDF를 저장하지 못했어요.")));
    }
    _endBusy(self, busy);
}

} // namespace norvash
