/*
 * Shows a PDF that may still be under construction and lets the user print it from the same bytes.
 * PendingPdf::start() launches the build and returns a handle whose copies share one result. The
 * dialog body waits on its own copy, then turns its stack from the spinner to the rendered pages
 * or to the failure text. The flags m_ready and m_printing together decide whether the print
 * button can be used. Waiting and printing are coroutines that can outlive the body, so they check
 * a QPointer after the wait before touching it.
 */
#include "desktop/journal/PdfPreviewDialog.h"

#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "ui/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/PrintPdf.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

// Copies of a PendingPdf point to one State, so they share the completion. The completion has its
// own shared_ptr because start() hands it to the driver without the State.
struct PendingPdf::State {
    std::shared_ptr<detail::Completion<QByteArray>> completion = std::make_shared<detail::Completion<QByteArray>>();
};

// The build is launched detached: its outcome goes into the completion, so it belongs to no
// particular waiter and can be awaited several times.
PendingPdf PendingPdf::start(QCoro::Task<QByteArray> build)
{
    PendingPdf pending;
    pending.m_state = std::make_shared<State>();
    launchDetached(detail::driveInto<QByteArray>(pending.m_state->completion, std::move(build)),
                   QStringLiteral("PDF preview build"));
    return pending;
}

QCoro::Task<QByteArray> PendingPdf::bytes() const
{
    // A default-constructed handle has no state. As this is a coroutine, the exception reaches the
    // caller when the task is awaited, not when bytes() is called.
    if (!m_state)
        throw StateException(QStringLiteral("No document is being built"));
    typename detail::Completion<QByteArray>::Awaiter awaiter{m_state->completion};
    QByteArray bytes = co_await awaiter;
    co_return bytes;
}

bool PendingPdf::isDone() const
{
    return m_state && m_state->completion->done;
}

// A window 700 wide gives 652, one of 1000 gives 952 and is cut to 760, and one of 300 is raised
// to 360.
int pdfPreviewDialogWidth(int windowWidth)
{
    return std::clamp(windowWidth - 48, 360, 760);
}

namespace {

const QString kPreviewFailure = QStringLiteral("미리보기를 만들지 못했어요. 창을 닫고 다시 시도해 주세요.");

// One page of the document, drawn when it is shown at the size it has.
class PdfPreviewPage final : public QWidget {
public:
    // The document is borrowed: it must outlive the page, which asks it for sizes and images.
    PdfPreviewPage(QPdfDocument *document, int page)
        : m_document(document)
        , m_page(page)
    {
        // fitPages() finds the pages by this name and then casts them, so no other widget in the
        // column may carry it.
        setObjectName(QStringLiteral("pdf-preview-page"));
        // Qt does not clear the background of such a widget, so paintEvent() has to cover the
        // whole rectangle itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Fits the page into `width`, keeping its proportions.
    void fitWidth(int width)
    {
        const QSizeF points = m_document->pagePointSize(m_page);
        const int shown = std::max(1, width);
        // A page of 595 x 842 points shown 640 wide becomes 906 high. A page without a width is
        // shown as a square instead of dividing by zero.
        const int height = points.width() > 0 ? int(std::lround(shown * points.height() / points.width())) : shown;
        setFixedSize(shown, height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        const qreal ratio = devicePixelRatioF();
        const QSize pixels(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
        // The image is kept between paints and rendered again only when the size in device pixels
        // changes: 640 x 906 at a ratio of 1.5 needs 960 x 1359. A null image has another size, so
        // the next paint tries again.
        if (m_image.size() != pixels) {
            m_image = m_document->render(m_page, pixels);
            m_image.setDevicePixelRatio(ratio);
        }
        if (!m_image.isNull())
            painter.drawImage(QPointF(0, 0), m_image);
        painter.setPen(QColor::fromRgba(tokens::border));
        // A one-pixel outline runs along the right and bottom edges just outside its rectangle;
        // shrinking by one keeps it inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QPdfDocument *m_document;
    int m_page;
    QImage m_image;
};

// The grey ground of the preview; fits the pages to its width.
class PdfPreviewScroll final : public QScrollArea {
public:
    PdfPreviewScroll()
    {
        setObjectName(QStringLiteral("pdf-preview-pages"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        QPalette ground = palette();
        ground.setColor(QPalette::Window, QColor::fromRgba(tokens::pageBackground));
        setPalette(ground);
        viewport()->setAutoFillBackground(true);
        viewport()->setPalette(ground);
    }

    void fitPages()
    {
        // The 48 are the column's margins of 24 on both sides. A viewport 600 wide gives pages of
        // 552, one of 760 stops at the maximum of 640.
        const int width = std::min(_PdfPreviewBody::maxPageWidth, std::max(1, viewport()->width() - 48));
        if (!widget())
            return;
        for (QWidget *child : widget()->findChildren<QWidget *>(QStringLiteral("pdf-preview-page")))
            static_cast<PdfPreviewPage *>(child)->fitWidth(width);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class goes first because it updates the scroll bars, which can change the
        // viewport width that fitPages() reads.
        QScrollArea::resizeEvent(event);
        fitPages();
    }
};

QWidget *pdfPreviewCentred(QWidget *content, const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    holder->setAutoFillBackground(true);
    QPalette ground = holder->palette();
    ground.setColor(QPalette::Window, QColor::fromRgba(tokens::pageBackground));
    holder->setPalette(ground);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

} // namespace

_PdfPreviewBody::_PdfPreviewBody(QString fileName, PendingPdf pending, QWidget *parent)
    : QWidget(parent)
    , m_fileName(std::move(fileName))
    , m_pending(std::move(pending))
{
    setObjectName(QStringLiteral("pdf-preview-body"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_stack = new QStackedWidget;
    m_stack->addWidget(pdfPreviewCentred(new CircularSpinner(28, 3, QColor::fromRgba(tokens::primary)),
                                         QStringLiteral("pdf-preview-spinner")));
    auto *failure = new KoreanWordText(kPreviewFailure, TextRole::body);
    failure->setObjectName(QStringLiteral("pdf-preview-failure"));
    failure->setAlignment(Qt::AlignCenter);
    failure->setColorOverride(tokens::strongSecondary);
    // The order of the stack matters: the spinner is index 0 and this message index 1, which
    // _showFailure() selects by number.
    m_stack->addWidget(pdfPreviewCentred(failure, QStringLiteral("pdf-preview-failed")));
    column->addWidget(m_stack, 1);

    auto *rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette line = rule->palette();
    line.setColor(QPalette::Window, QColor::fromRgba(tokens::divider));
    rule->setPalette(line);
    column->addWidget(rule);

    auto *foot = new QHBoxLayout;
    foot->setContentsMargins(20, 12, 20, 12);
    foot->addStretch(1);
    m_print = new QPushButton(QStringLiteral("인쇄"));
    m_print->setObjectName(QStringLiteral("pdf-preview-print"));
    m_print->setProperty("dKind", QStringLiteral("filled"));
    m_print->setCursor(Qt::PointingHandCursor);
    m_print->setAutoDefault(false);
    m_print->setMinimumHeight(40);
    connect(m_print, &QPushButton::clicked, this, [this] {
        if (m_ready && !m_printing)
            launchDetached(_print(), QStringLiteral("PDF preview print"));
    });
    foot->addWidget(m_print);
    column->addLayout(foot);
    _refreshButton();

    // Started last, because the coroutine may go straight on to _showPages() or _showFailure(),
    // which use the stack and the button made above.
    launchDetached(_await(this, m_pending), QStringLiteral("PDF preview"));
}

// The pages hold plain pointers to the document. Left to the QWidget destructor they would be
// deleted only after the members, so they are deleted by hand before the document.
_PdfPreviewBody::~_PdfPreviewBody()
{
    // The document reads through the buffer: it goes first.
    delete m_pagesColumn;
    m_document.reset();
    m_buffer.reset();
}

int _PdfPreviewBody::pageCount() const
{
    return m_document ? std::max(0, m_document->pageCount()) : 0;
}

// Static, with its own handle and a guarded pointer, so that the wait does not depend on the body
// staying alive.
QCoro::Task<> _PdfPreviewBody::_await(QPointer<_PdfPreviewBody> self, PendingPdf pending)
{
    // The error is kept until after the check for a closed dialog, so a build that fails after
    // closing is not logged here.
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        auto waiting = pending.bytes();
        bytes = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A dialog closed meanwhile drops the result.
    if (!self)
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Build PDF preview"), failure, QString());
        self->_showFailure();
        co_return;
    }
    self->_showPages(bytes);
}

void _PdfPreviewBody::_showPages(const QByteArray &bytes)
{
    // Buffer and document are members because pages are rendered on demand, long after this method
    // returns.
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(bytes);
    m_document = std::make_unique<QPdfDocument>();
    // A random-access device is read at once, so the status is final here.
    if (m_buffer->open(QIODevice::ReadOnly))
        m_document->load(m_buffer.get());
    // If the buffer could not be opened, load() was skipped and the status is not Ready, so that
    // case ends here too.
    if (m_document->status() != QPdfDocument::Status::Ready || m_document->error() != QPdfDocument::Error::None
        || m_document->pageCount() <= 0) {
        logHandledError(QStringLiteral("Build PDF preview"),
                        std::make_exception_ptr(FormatException(QStringLiteral("The preview bytes are no readable PDF"))),
                        QString());
        m_document.reset();
        m_buffer.reset();
        _showFailure();
        return;
    }
    auto *scroll = new PdfPreviewScroll;
    m_pagesColumn = new QWidget;
    m_pagesColumn->setAutoFillBackground(false);
    m_pagesLayout = new QVBoxLayout(m_pagesColumn);
    m_pagesLayout->setContentsMargins(24, 24, 24, 24);
    m_pagesLayout->setSpacing(16);
    for (int page = 0; page < m_document->pageCount(); ++page)
        m_pagesLayout->addWidget(new PdfPreviewPage(m_document.get(), page), 0, Qt::AlignHCenter);
    m_pagesLayout->addStretch(1);
    scroll->setWidget(m_pagesColumn);
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);
    // The pages get their fixed size only from this call or a later resize.
    scroll->fitPages();
    m_ready = true;
    _refreshButton();
}

void _PdfPreviewBody::_showFailure()
{
    m_failed = true;
    m_ready = false;
    m_stack->setCurrentIndex(1);
    _refreshButton();
}

// Derives text and state from the flags, so it has to be called after each change to m_ready or
// m_printing.
void _PdfPreviewBody::_refreshButton()
{
    m_print->setText(m_printing ? QStringLiteral("인쇄 창 여는 중…") : QStringLiteral("인쇄"));
    m_print->setEnabled(m_ready && !m_printing);
}

QCoro::Task<> _PdfPreviewBody::_print()
{
    // Checked again although the button does so, since the method is public and can be called
    // directly.
    if (!m_ready || m_printing)
        co_return;
    QPointer<_PdfPreviewBody> self(this);
    m_printing = true;
    _refreshButton();
    std::exception_ptr failure;
    try {
        // The callback captures a copy of the handle instead of this, so it can still deliver the
        // bytes once the body is gone.
        PendingPdf pending = m_pending;
        auto printing = printPdfDocument(
            m_fileName, [pending](PdfPageFormat) { return pending.bytes(); }, PdfPageFormat::a4(), this);
        co_await std::move(printing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is logged even if the dialog has closed; the message needs a living body to appear
    // on.
    if (failure) {
        logHandledError(QStringLiteral("Print PDF preview"), failure, QString());
        if (self)
            showErrorSnack(self, QStringLiteral("인쇄 창을 열지 못했어요. 다시 시도해 주세요."));
    }
    if (!self)
        co_return;
    self->m_printing = false;
    self->_refreshButton();
}

QCoro::Task<> showPdfPreviewDialog(QWidget *context, PendingPdf pending, QString fileName)
{
    if (!context)
        co_return;
    QWidget *window = context->window();
    // The constructor already starts waiting for the bytes, before the modal is shown.
    auto *body = new _PdfPreviewBody(std::move(fileName), std::move(pending));
    auto shown = showDWorkspaceModal(context, body, QStringLiteral("양식 미리보기"), pdfPreviewDialogWidth(window->width()),
                                     std::max(0, window->height() - 48));
    co_await std::move(shown);
}

} // namespace norvash
