#include "desktop/students/RosterImportDialog.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "domain/roster/RosterFileParser.h"
#include "platform/LegacyKoreanDecoder.h"
#include "platform/OpenFileDialog.h"
#include "shared/MacSelectAllShortcut.h"
#include "ui/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DSegmentedControl.h"
#include "ui/DialogHost.h"
#include "ui/DragTint.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcRosterImport, "norvash.desktop.roster")

namespace norvash {

namespace {

const QString kRosterImportTitle = QStringLiteral("명부 가져오기");
const QString kRosterImportSave = QStringLiteral("미리보기대로 저장");
const QString kRosterImportSaving = QStringLiteral("저장 중");
const QString kRosterImportSaveFailed = QStringLiteral("명부를 저장하지 못했어요. 내용을 확인해 주세요.");
const QString kRosterImportOneFile = QStringLiteral("명부 파일은 한 번에 하나만 가져올 수 있어요.");
const QString kRosterImportBadFile = QStringLiteral("번호와 이름이 있는 명부 파일인지 확인해 주세요.");
const QString kRosterImportEncoding =
    QStringLiteral("이 CSV는 글자 방식이 달라 읽지 못했어요. 엑셀 파일(.xlsx) 그대로 올리거나 엑셀에서 'CSV UTF-8'로 저장해 주세요.");
const QString kRosterImportUndone = QStringLiteral("명부 가져오기를 되돌렸어요.");
const QString kRosterImportUndoFailed = QStringLiteral("되돌리지 못했어요. 다시 시도해 주세요.");
const QString kRosterChoiceSkip = QStringLiteral("skip");
const QString kRosterChoiceRename = QStringLiteral("rename");
constexpr int kRosterErrorsMaxHeight = 120;
constexpr int kRosterFieldPadding = 12;

// The bytes of a chosen or dropped file; anything but a readable file fails.
QByteArray rosterImportFileBytes(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw FormatException(QStringLiteral("Not a file: %1").arg(info.fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatException(QStringLiteral("Cannot open %1: %2").arg(info.fileName(), file.errorString()));
    return file.readAll();
}

void rosterImportMessage(QPointer<SnackBarHost> messenger, QPointer<QWidget> origin, const QString &text)
{
    if (!messenger || !origin)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = origin;
    messenger->enqueue(std::move(request));
}

QCoro::Task<> runRosterImportUndo(std::shared_ptr<RosterImportUndo> undo, QPointer<SnackBarHost> messenger,
                                  QPointer<QWidget> window)
{
    auto undoing = undo->run();
    const std::optional<bool> undone = co_await std::move(undoing);
    if (!undone)
        co_return;
    rosterImportMessage(messenger, window, *undone ? kRosterImportUndone : kRosterImportUndoFailed);
}

KoreanWordText *rosterImportText(const QString &text, TextRole role, const QString &name, QWidget *parent = nullptr)
{
    auto *label = new KoreanWordText(text, role, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// ---- The paste field

_RosterPasteField::_RosterPasteField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("roster-import-field"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setAcceptDrops(true);
    setPlaceholderText(QStringLiteral("1 정민아\n2 최우진\n3 한예림"));
    // The field paints its own ground and outline under the text.
    document()->setDocumentMargin(kRosterFieldPadding);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0px; }"));
    m_tint = new DragTint(viewport());
}

bool _RosterPasteField::dragging() const
{
    return m_tint->dragging();
}

QColor _RosterPasteField::background() const
{
    return m_tint->background();
}

QColor _RosterPasteField::outline() const
{
    return QColor::fromRgba(dragging() || hasFocus() ? tokens::primary : tokens::border);
}

void _RosterPasteField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void _RosterPasteField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

void _RosterPasteField::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(area, tokens::inputRadius, tokens::inputRadius);
        painter.fillPath(path, background());
        painter.setPen(QPen(outline(), dragging() ? 1.5 : 1.0));
        painter.drawPath(path);
    }
    QPlainTextEdit::paintEvent(event);
}

void _RosterPasteField::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        QPlainTextEdit::dragEnterEvent(event);
        return;
    }
    event->acceptProposedAction();
    _setDragging(true);
}

void _RosterPasteField::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void _RosterPasteField::dragLeaveEvent(QDragLeaveEvent *event)
{
    QPlainTextEdit::dragLeaveEvent(event);
    _setDragging(false);
}

void _RosterPasteField::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    _setDragging(false);
    event->acceptProposedAction();
    if (onFilesDropped)
        onFilesDropped(event->mimeData()->urls());
}

void _RosterPasteField::_setDragging(bool dragging)
{
    if (m_tint->setDragging(dragging))
        viewport()->update();
}

// ---- The dialog

_RosterImportDialogState::_RosterImportDialogState(RepositorySet &repositories, ModalOverlay &overlay,
                                                   DismissalGuard *guard, RosterImportDialogOptions options)
    : m_repositories(repositories)
    , m_overlay(&overlay)
    , m_guard(guard)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("roster-import"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // The upper part scrolls; the foot stays.
    m_upper = new QScrollArea;
    m_upper->setObjectName(QStringLiteral("roster-import-scroll"));
    m_upper->setFrameShape(QFrame::NoFrame);
    m_upper->setWidgetResizable(true);
    m_upper->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_upper->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *upper = new QWidget;
    upper->setObjectName(QStringLiteral("roster-import-upper"));
    m_upperLayout = new QVBoxLayout(upper);
    m_upperLayout->setContentsMargins(0, 0, 4, 0);
    m_upperLayout->setSpacing(12);
    m_upper->setWidget(upper);
    column->addWidget(m_upper, 1);

    auto *instruction = rosterImportText(
        QStringLiteral("엑셀·CSV 파일을 놓거나 “1 정민아”처럼 번호와 이름을 복사해 붙여넣으세요."), TextRole::body,
        QStringLiteral("roster-import-instruction"));
    m_upperLayout->addWidget(instruction);

    auto *fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(12);
    QPointer<_RosterImportDialogState> self(this);
    QWidget *pick = dAssistiveButton(this, QStringLiteral("엑셀·CSV 선택"), true, [self] {
        if (self)
            self->_pickFile();
    });
    pick->setObjectName(QStringLiteral("roster-import-pick-wrap"));
    m_pick = pick->findChild<QPushButton *>();
    m_pick->setObjectName(QStringLiteral("roster-import-pick"));
    m_pick->setIcon(studentsGlyph(StudentsGlyph::upload, tokens::ink));
    fileRow->addWidget(pick);
    auto *dropNote = rosterImportText(QStringLiteral("아래 칸에 파일을 끌어 놓아도 돼요."), TextRole::caption,
                                      QStringLiteral("roster-import-drop-note"));
    dropNote->setColorOverride(tokens::muted);
    fileRow->addWidget(dropNote, 1, Qt::AlignVCenter);
    m_upperLayout->addLayout(fileRow);

    m_field = new _RosterPasteField;
    m_field->setFont(appText(this).body().toFont());
    m_field->onFilesDropped = [self](QList<QUrl> urls) {
        if (self)
            self->_acceptFiles(urls);
    };
    m_upperLayout->addWidget(new MacSelectAllShortcut(m_field, m_field, this));
    connect(m_field, &QPlainTextEdit::textChanged, this, &_RosterImportDialogState::_textChanged);
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &_RosterImportDialogState::_fitField);
    _fitField();

    m_count = rosterImportText(QString(), TextRole::body, QStringLiteral("roster-import-count"));
    m_count->setWeightOverride(600);
    m_upperLayout->addWidget(m_count);

    m_loading = new CircularSpinner(20, 2.5, QColor::fromRgba(tokens::muted));
    m_loading->setObjectName(QStringLiteral("roster-import-loading"));
    m_upperLayout->addWidget(m_loading, 0, Qt::AlignHCenter);

    m_errors = new QScrollArea;
    m_errors->setObjectName(QStringLiteral("roster-import-errors"));
    m_errors->setFrameShape(QFrame::NoFrame);
    m_errors->setWidgetResizable(true);
    m_errors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->setMaximumHeight(kRosterErrorsMaxHeight);
    m_errors->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_errorLines = new QWidget;
    auto *errorColumn = new QVBoxLayout(m_errorLines);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(4);
    m_errors->setWidget(m_errorLines);
    m_upperLayout->addWidget(m_errors);
    m_upperLayout->addStretch(1);

    m_foot = new QWidget;
    m_foot->setObjectName(QStringLiteral("roster-import-foot"));
    auto *footRow = new QHBoxLayout(m_foot);
    footRow->setContentsMargins(0, 0, 0, 0);
    footRow->setSpacing(8);
    footRow->addStretch(1);
    QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"), true, [self] {
        // Closes at once, typed text or not; never while saving.
        if (self && !self->m_saving && self->m_overlay && !self->m_overlay->isClosing())
            self->m_overlay->pop();
    });
    m_cancel = cancel->findChild<QPushButton *>();
    m_cancel->setObjectName(QStringLiteral("roster-import-cancel"));
    footRow->addWidget(cancel);
    QWidget *save = dFilledButton(kRosterImportSave, [self] {
        if (self)
            launchDetached(self->_save(), QStringLiteral("roster import save"));
    });
    m_save = save->findChild<QPushButton *>();
    m_save->setObjectName(QStringLiteral("roster-import-save"));
    footRow->addWidget(save);
    column->addWidget(m_foot);

    if (QWidget *window = overlay.window())
        window->installEventFilter(this);
    m_bodyHeight = rosterImportDialogHeight(overlay.window() ? overlay.window()->height() : 600) - 100;
    _rebuild();
    _loadExisting();
}

_RosterImportDialogState::~_RosterImportDialogState()
{
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
}

bool _RosterImportDialogState::dragging() const
{
    return m_field && m_field->dragging();
}

bool _RosterImportDialogState::_hasUnsavedChanges() const
{
    return !text::trim(m_pasteText).isEmpty() || !m_renameChoices.isEmpty();
}

QList<_RosterImportPreview> _RosterImportDialogState::_preview(const QList<LocalMirrorRow> &existing,
                                                               const RosterPasteResult &parsed,
                                                               const RosterRenameChoices &renameChoices)
{
    return rosterImportPreview(existing, parsed, renameChoices);
}

QList<_RosterImportPreview> _RosterImportDialogState::_preview() const
{
    return _preview(m_existing, m_parsed, m_renameChoices);
}

// ---- Size: 68 % of the window, the foot fixed

int _RosterImportDialogState::heightForWidth(int) const
{
    return m_bodyHeight;
}

QSize _RosterImportDialogState::sizeHint() const
{
    return {QWidget::sizeHint().width(), m_bodyHeight};
}

void _RosterImportDialogState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _fitHeight();
}

bool _RosterImportDialogState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_overlay && watched == m_overlay->window())
        _fitHeight();
    return QWidget::eventFilter(watched, event);
}

void _RosterImportDialogState::_fitHeight()
{
    if (!m_overlay || !m_overlay->window())
        return;
    const int target = rosterImportDialogHeight(m_overlay->window()->height());
    // The card's header and margins: what it measures beyond this body.
    QWidget *card = m_overlay->card();
    const int chrome = card && card->hasHeightForWidth() && card->width() > 0
                           ? card->heightForWidth(card->width()) - m_bodyHeight
                           : 0;
    const int height = std::max(160, target - chrome);
    if (height == m_bodyHeight)
        return;
    m_bodyHeight = height;
    updateGeometry();
    if (card)
        card->updateGeometry();
    m_overlay->placeCard();
}

void _RosterImportDialogState::_fitField()
{
    // A plain text document measures its height in lines.
    const int lines = std::clamp(int(m_field->document()->size().height()), 8, 12);
    const QFontMetrics metrics(m_field->font());
    const int frame = int(2 * m_field->document()->documentMargin()) + 2;
    m_field->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

// ---- Reading the stored roster

void _RosterImportDialogState::_loadExisting()
{
    launchDetached(
        [](QPointer<_RosterImportDialogState> self, RepositorySet &repositories) -> QCoro::Task<> {
            std::optional<QString> classId;
            QList<LocalMirrorRow> students;
            try {
                auto readClasses = repositories.classes().all();
                const QList<LocalMirrorRow> classes = co_await std::move(readClasses);
                if (!classes.isEmpty())
                    classId = classes.constFirst().id;
                auto readStudents = repositories.students().all();
                students = co_await std::move(readStudents);
            } catch (...) {
                // The dialog stays loading: nothing can be saved against an unknown roster.
                logHandledError(QStringLiteral("Roster import existing roster"), std::current_exception(), QString());
                co_return;
            }
            if (!self || !self->m_overlay || self->m_overlay->isClosing())
                co_return;
            QList<LocalMirrorRow> existing;
            if (classId)
                for (LocalMirrorRow &row : students)
                    if (row.payload.value(QStringLiteral("class_id")).text() == *classId)
                        existing.append(std::move(row));
            self->m_classId = classId;
            self->m_existing = std::move(existing);
            self->m_loadingExisting = false;
            self->_rebuild();
        }(QPointer<_RosterImportDialogState>(this), m_repositories),
        QStringLiteral("roster import existing roster"));
}

// ---- Editing

void _RosterImportDialogState::_textChanged()
{
    if (m_filling)
        return;
    m_pasteText = m_field->toPlainText();
    m_parsed = RosterPasteParser::parse(m_pasteText);
    m_renameChoices.clear();
    _rebuild();
}

void _RosterImportDialogState::_choose(int line, bool rename)
{
    if (m_saving)
        return;
    m_renameChoices.insert(line, rename);
    _rebuild();
}

void _RosterImportDialogState::_rebuild()
{
    const bool hasRows = !m_parsed.rows.isEmpty();
    m_count->setText(hasRows ? QString::number(m_parsed.rows.size()) + QStringLiteral("명을 찾았어요.") : QString());
    m_count->setVisible(hasRows);
    m_loading->setVisible(hasRows && m_loadingExisting);
    _rebuildPreview();
    _rebuildErrors();
    m_save->setText(m_saving ? kRosterImportSaving : kRosterImportSave);
    m_save->setEnabled(!m_saving && !m_loadingExisting && hasRows && m_parsed.errors.isEmpty());
    m_cancel->setEnabled(!m_saving);
    m_pick->setEnabled(!m_saving);
    m_field->setReadOnly(m_saving);
}

void _RosterImportDialogState::_rebuildPreview()
{
    // The old list may hold the selector whose choice led here: it goes
    // once this event has been handled.
    if (m_previewList) {
        m_upperLayout->removeWidget(m_previewList);
        m_previewList->hide();
        m_previewList->setParent(nullptr);
        m_previewList->deleteLater();
        m_previewList = nullptr;
    }
    if (m_parsed.rows.isEmpty() || m_loadingExisting)
        return;
    auto *list = new QFrame;
    list->setObjectName(QStringLiteral("roster-import-preview"));
    list->setStyleSheet(QStringLiteral("QFrame#roster-import-preview { border: 1px solid #E1E2E4; border-radius: 12px;"
                                       " background: white; }"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->setSpacing(0);
    QPointer<_RosterImportDialogState> self(this);
    const QList<_RosterImportPreview> entries = _preview();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const _RosterImportPreview &entry = entries[i];
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("roster-import-entry:") + QString::number(entry.row.line));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 8, 0, 8);
        rowLayout->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = rosterImportText(QString::number(entry.number) + QStringLiteral("번 ") + entry.row.name,
                                       TextRole::body, QStringLiteral("roster-import-entry-title"));
        title->setWeightOverride(500);
        texts->addWidget(title);
        auto *status = rosterImportText(rosterImportStatusText(entry), TextRole::caption,
                                        QStringLiteral("roster-import-entry-status"));
        status->setColorOverride(entry.action == _RosterImportAction::add            ? tokens::strongSecondary
                                 : entry.action == _RosterImportAction::skipExisting ? tokens::muted
                                                                                      : tokens::warning);
        texts->addWidget(status);
        rowLayout->addLayout(texts, 1);
        // The selector goes under the status line, as wide as its labels.
        if (rosterImportOffersRename(entry)) {
            const int line = entry.row.line;
            auto *choice = new DSegmentedControl(
                QStringLiteral("roster-import-choice"),
                {{kRosterChoiceSkip, QStringLiteral("건너뛰기")}, {kRosterChoiceRename, QStringLiteral("기존 학생 이름 바꾸기")}},
                entry.action == _RosterImportAction::renameExisting ? kRosterChoiceRename : kRosterChoiceSkip,
                [self, line](const QString &value) {
                    if (self)
                        self->_choose(line, value == kRosterChoiceRename);
                });
            choice->setEnabled(!m_saving);
            choice->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            texts->addSpacing(6);
            texts->addWidget(choice, 0, Qt::AlignLeft);
        }
        rows->addWidget(row);
        if (i + 1 < entries.size()) {
            auto *divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: #EAEBEC; border: none;"));
            rows->addWidget(divider);
        }
    }
    // Below the count, above the errors.
    m_upperLayout->insertWidget(m_upperLayout->indexOf(m_errors), list);
    m_previewList = list;
}

void _RosterImportDialogState::_rebuildErrors()
{
    QLayout *column = m_errorLines->layout();
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const RosterPasteError &error : m_parsed.errors) {
        auto *line = rosterImportText(rosterImportErrorLine(error), TextRole::body, QStringLiteral("roster-import-error"));
        line->setColorOverride(tokens::error);
        column->addWidget(line);
    }
    m_errors->setVisible(!m_parsed.errors.isEmpty());
    if (!m_parsed.errors.isEmpty()) {
        m_errorLines->adjustSize();
        m_errors->setFixedHeight(std::min(kRosterErrorsMaxHeight, m_errorLines->sizeHint().height()));
    }
}

void _RosterImportDialogState::_setSaving(bool saving)
{
    m_saving = saving;
    if (m_guard)
        m_guard->setValue(saving);
    _rebuild();
}

// ---- Saving

QCoro::Task<> _RosterImportDialogState::_save()
{
    if (m_saving || m_loadingExisting || m_parsed.rows.isEmpty() || !m_parsed.errors.isEmpty())
        co_return;
    QPointer<_RosterImportDialogState> self(this);
    QPointer<DismissalGuard> guard = m_guard;
    _setSaving(true);
    const QList<_RosterImportPreview> entries = _preview();
    const QDateTime now = m_options.now ? m_options.now() : m_repositories.clock().now();
    std::optional<_RosterImportBatch> batch;
    try {
        auto writing = writeRosterImport(m_repositories, m_classId, entries, now);
        batch = co_await std::move(writing);
    } catch (...) {
        logHandledError(QStringLiteral("Roster import save"), std::current_exception(), QString());
    }
    if (!self) {
        if (guard)
            guard->setValue(false);
        co_return;
    }
    if (!batch) {
        _setSaving(false);
        _showError(kRosterImportSaveFailed);
        co_return;
    }
    m_saving = false;
    if (m_guard)
        m_guard->setValue(false);
    if (m_overlay && !m_overlay->isClosing())
        m_overlay->pop(std::any(*batch));
}

// ---- Files

void _RosterImportDialogState::_acceptFiles(const QList<QUrl> &urls)
{
    if (m_saving)
        return;
    if (urls.size() != 1) {
        _showError(kRosterImportOneFile);
        return;
    }
    _loadFile(urls.constFirst());
}

void _RosterImportDialogState::_loadFile(const QUrl &url)
{
    if (m_saving)
        return;
    QString text;
    RosterPasteResult parsed;
    try {
        // A link that is not a local file is as unreadable as a broken file.
        if (!url.isLocalFile())
            throw FormatException(QStringLiteral("Not a local file"));
        const QString path = url.toLocalFile();
        const QByteArray bytes = rosterImportFileBytes(path);
        text = RosterFileParser::toPasteText(QFileInfo(path).fileName(), bytes, &decodeWindowsKoreanText);
        parsed = RosterPasteParser::parse(text);
        if (parsed.rows.isEmpty())
            throw FormatException(QStringLiteral("The roster file has no rows"));
    } catch (const RosterEncodingException &) {
        qCInfo(lcRosterImport) << "Roster file in an unknown encoding";
        _showError(kRosterImportEncoding);
        return;
    } catch (const std::exception &error) {
        qCInfo(lcRosterImport) << "Roster file not read:" << error.what();
        _showError(kRosterImportBadFile);
        return;
    }
    if (!m_overlay || m_overlay->isClosing())
        return;
    m_filling = true;
    m_field->setPlainText(text);
    m_filling = false;
    m_pasteText = text;
    m_parsed = std::move(parsed);
    m_renameChoices.clear();
    _rebuild();
}

void _RosterImportDialogState::_pickFile()
{
    if (m_saving)
        return;
    launchDetached(_pickTask(), QStringLiteral("roster import file choice"));
}

QCoro::Task<> _RosterImportDialogState::_pickTask()
{
    QPointer<_RosterImportDialogState> self(this);
    QList<OpenedFile> files;
    try {
        auto choosing = OpenFileDialog::current().chooseFiles(
            false, {OpenFileTypeGroup{QStringLiteral("학생 명부"),
                                      {QStringLiteral("xlsx"), QStringLiteral("csv"), QStringLiteral("tsv")},
                                      {}}});
        files = co_await std::move(choosing);
    } catch (...) {
        logHandledError(QStringLiteral("Roster import file choice"), std::current_exception(), QString());
        co_return;
    }
    if (!self || files.isEmpty() || !self->m_overlay || self->m_overlay->isClosing())
        co_return;
    self->_loadFile(QUrl::fromLocalFile(files.constFirst().path));
}

void _RosterImportDialogState::_showError(const QString &text)
{
    if (!m_overlay || m_overlay->isClosing())
        return;
    rosterImportMessage(SnackBarHost::of(this), this, text);
}

// ---- Opening

QCoro::Task<bool> showDesktopRosterImportDialog(QWidget *page, RepositorySet &repositories,
                                                RosterImportDialogOptions options)
{
    if (!page)
        co_return false;
    QPointer<QWidget> self(page);
    auto guard = std::make_unique<DismissalGuard>();
    auto content = std::make_shared<QPointer<_RosterImportDialogState>>();
    DModalOptions modal;
    modal.size = DModalSize::xlarge;
    modal.showClose = false;
    modal.dismissalGuard = guard.get();
    modal.initialFocus = QStringLiteral("roster-import-field");
    modal.canDismiss = [content](QWidget *card) -> QCoro::Task<std::optional<bool>> {
        QPointer<_RosterImportDialogState> dialog = *content;
        if (!dialog || !dialog->_hasUnsavedChanges())
            co_return true;
        auto asking = confirmDiscardChanges(card);
        const bool discard = co_await std::move(asking);
        co_return discard;
    };
    DismissalGuard *guardPointer = guard.get();
    auto shown = showDModal<_RosterImportBatch>(
        page, kRosterImportTitle,
        [&repositories, guardPointer, content, options](ModalOverlay &overlay) {
            auto *dialog = new _RosterImportDialogState(repositories, overlay, guardPointer, options);
            *content = dialog;
            DModalParts parts;
            parts.body = dialog;
            return parts;
        },
        modal);
    const std::optional<_RosterImportBatch> batch = co_await std::move(shown);
    guard.reset();
    if (!batch || !self)
        co_return false;

    // The undo belongs to the window: it outlives the page and the dialog.
    QPointer<SnackBarHost> messenger = SnackBarHost::of(self);
    QPointer<QWidget> window = self->window();
    auto undo = std::make_shared<RosterImportUndo>(repositories, *batch, options.owner);
    SnackRequest request;
    request.message = rosterImportResultMessage(*batch);
    request.origin = window;
    request.showRetry = true;
    request.actionLabel = QStringLiteral("되돌리기");
    request.onRetry = [undo, messenger, window] {
        launchDetached(runRosterImportUndo(undo, messenger, window), QStringLiteral("roster import undo"));
    };
    if (messenger)
        messenger->enqueue(std::move(request));
    co_return true;
}

} // namespace norvash
