#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QPdfDocument;
class QBuffer;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norvash {

// The bytes of a document being built, awaited by the preview and by each of
// its prints: one build, any number of waits, one result or one error.
class PendingPdf {
public:
    // Starts awaiting the build at once.
    static PendingPdf start(QCoro::Task<QByteArray> build);

    QCoro::Task<QByteArray> bytes() const;
    bool isDone() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The dialog's width for a window that wide: the window less 48, 360..760.
int pdfPreviewDialogWidth(int windowWidth);

// "양식 미리보기": the pages of the pending document, rendered once they
// arrive, and "인쇄", which hands the same bytes to the print dialog. Nothing
// is saved. Completes when the dialog closes; a result that arrives later is
// dropped.
QCoro::Task<> showPdfPreviewDialog(QWidget *context, PendingPdf pending,
                                   QString fileName = QStringLiteral("상담일지.pdf"));

// The dialog's content.
class _PdfPreviewBody final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_PdfPreviewBody)

public:
    // Pages are drawn at most this wide.
    static constexpr int maxPageWidth = 640;

    _PdfPreviewBody(QString fileName, PendingPdf pending, QWidget *parent = nullptr);
    ~_PdfPreviewBody() override;

    bool isReady() const { return m_ready; }
    bool isPrinting() const { return m_printing; }
    bool hasFailed() const { return m_failed; }
    int pageCount() const;
    QPushButton *printButton() const { return m_print; }

    // As tall as the dialog lets it be: the pages scroll inside.
    QSize sizeHint() const override { return {maxPageWidth, 16'000}; }

    QCoro::Task<> _print();

private:
    static QCoro::Task<> _await(QPointer<_PdfPreviewBody> self, PendingPdf pending);
    void _showPages(const QByteArray &bytes);
    void _showFailure();
    void _refreshButton();

    QString m_fileName;
    PendingPdf m_pending;
    bool m_ready = false;
    bool m_printing = false;
    bool m_failed = false;

    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QPdfDocument> m_document;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_pagesColumn = nullptr;
    QVBoxLayout *m_pagesLayout = nullptr;
    QPushButton *m_print = nullptr;
};

} // namespace norvash
