// Paste and drop: files and pictures brought onto the main window go to the
// import flow, tied to the student open on the students page.

#include "desktop/shell/DesktopShell.h"

#include "core/Async.h"
#include "desktop/shell/DesktopClipboardImage.h"
#include "desktop/shell/DesktopDropOverlay.h"
#include "platform/ClipboardFiles.h"
#include "ui/DialogHost.h"
#include "ui/SnackBar.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>

namespace norvash {

// Accepts local files by paste or drop and hands them to the registry's startImportPaths. Paste
// keys reach _handlePasteShortcut through keyPressEvent or the window's event filter; drag events
// come through that filter alone. Both routes end in _importPaths, which holds m_importing for the
// length of the flow, so one import runs at a time. _canAcceptGlobalDrop checks that flag and open
// dialogs before a shortcut or drag is taken. The imports are coroutines that can outlast the
// shell, so they keep a QPointer to it and test it before touching members after a wait.
Q_LOGGING_CATEGORY(lcShellImport, "norvash.shell.import")

namespace {

const QString kNothingToPaste = QStringLiteral("붙여넣을 그림이나 파일이 없어요. 먼저 복사해 주세요.");
const QString kPasteFailed = QStringLiteral("이미지를 붙여넣지 못했어요. 다시 시도해 주세요.");

QString describe(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to reach the message inside an exception_ptr. The pointer must not
        // be null; both callers pass one taken from std::current_exception().
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The local files of a drop, in the order they were dragged.
QStringList droppedPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            if (!path.isEmpty())
                paths.append(path);
        }
    }
    return paths;
}

bool carriesFiles(const QMimeData *data)
{
    return !droppedPaths(data).isEmpty();
}

} // namespace

void DesktopShell::_setUpImport()
{
    // Key events that no page inside takes arrive here.
    setFocusPolicy(Qt::StrongFocus);
    // The toolkit's clipboard for the platform's clipboard readers.
    setClipboardMimeSource([]() -> const QMimeData * {
        // The cast fails when there is no application object or it has no GUI, and the source then
        // answers null instead of asking for a clipboard.
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()->mimeData()
                                                                            : nullptr;
    });
    // A picture whose import was cut short by the end of the program.
    DesktopClipboardImage::removeStaleFiles();
}

void DesktopShell::_attachDropTarget()
{
    // The shell takes the keyboard when it first shows, unless a field in it
    // already has it.
    if (QWidget *focus = QApplication::focusWidget(); !focus || !isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    QWidget *target = window();
    // With the window unchanged, repeated calls stop here. After a move to another window the
    // filter is taken off the old one first, so its events no longer arrive.
    if (m_dropWindow == target)
        return;
    if (m_dropWindow)
        m_dropWindow->removeEventFilter(this);
    m_dropWindow = target;
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

QWidget *DesktopShell::dropOverlay() const
{
    return m_dropOverlay;
}

// --- paste ------------------------------------------------------------------------------

void DesktopShell::keyPressEvent(QKeyEvent *event)
{
    if (_handlePasteShortcut(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DesktopShell::_handlePasteShortcut(QKeyEvent *event)
{
    // Ignoring auto-repeat means that holding the keys down starts one paste, not a series.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (event->key() != Qt::Key_V)
        return false;
    // Either modifier is enough, and further ones such as Shift do not prevent the match.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    // The field pastes the text itself.
    if (_focusIsEditable())
        return false;
    // Returning false leaves the event unhandled, so it continues along its normal route.
    if (!_canAcceptGlobalDrop())
        return false;
    // A QCoro task runs at once up to its first suspension, so an import it starts has set
    // m_importing before this handler returns.
    launchDetached(pasteImage(), QStringLiteral("clipboard paste"));
    return true;
}

bool DesktopShell::_focusIsEditable() const
{
    // Focus may sit on a child of a text widget, so the parents are searched too. The nearest text
    // widget decides: a read-only one returns false, and the shortcut then counts as an import.
    for (const QWidget *at = QApplication::focusWidget(); at; at = at->parentWidget()) {
        if (const auto *line = qobject_cast<const QLineEdit *>(at))
            return !line->isReadOnly();
        if (const auto *text = qobject_cast<const QTextEdit *>(at))
            return !text->isReadOnly();
        if (const auto *plain = qobject_cast<const QPlainTextEdit *>(at))
            return !plain->isReadOnly();
    }
    return false;
}

bool DesktopShell::_canAcceptGlobalDrop() const
{
    if (m_importing)
        return false;
    // A dialog or sheet of the kit over the window.
    const DialogHost *host = window()->findChild<DialogHost *>(QString(), Qt::FindDirectChildrenOnly);
    return !host || host->count() == 0;
}

QCoro::Task<> DesktopShell::pasteImage()
{
    if (m_importing)
        co_return;
    QPointer<DesktopShell> self(this);
    const DesktopClipboardImage clipboard = DesktopClipboardImage::withDefaultSources();
    std::optional<QString> picture;
    std::exception_ptr failure;
    try {
        // Files win over a picture: when the clipboard offers both, the files are imported and
        // readPng is not called.
        const QStringList files = clipboard.readFilePaths();
        if (!files.isEmpty()) {
            auto import = _importPaths(files);
            co_await std::move(import);
            co_return;
        }
        picture = clipboard.readPng();
        if (!picture) {
            if (self)
                _showImportMessage(kNothingToPaste);
            co_return;
        }
        auto import = _importPaths({*picture});
        co_await std::move(import);
    } catch (...) {
        // Keeping the exception lets the picture file be removed after success and failure alike,
        // before anything is reported. A failed import of copied files also lands here, with no
        // picture to remove.
        failure = std::current_exception();
    }
    // The picture lives only while its import runs.
    if (picture && QFile::exists(*picture))
        QFile::remove(*picture);
    if (failure) {
        qCWarning(lcShellImport).noquote() << QStringLiteral("Clipboard image import failed: ") + describe(failure);
        if (self)
            _showImportMessage(kPasteFailed);
    }
}

QCoro::Task<> DesktopShell::_importPaths(QStringList paths)
{
    if (m_importing || paths.isEmpty())
        co_return;
    QPointer<DesktopShell> self(this);
    // Set before the first wait, so a second paste or drop arriving meanwhile is turned away.
    m_importing = true;
    _setDragging(false);
    // The flow's pages go beside the sidebar, into the content column.
    QWidget *context = m_content ? static_cast<QWidget *>(m_content) : this;
    std::exception_ptr failure;
    try {
        if (m_registry.startImportPaths) {
            auto started = m_registry.startImportPaths(context, std::move(paths), _importStudent());
            co_await std::move(started);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before the rethrow, so a failed import does not block the next one. The
    // caller decides how the failure is reported.
    if (self)
        m_importing = false;
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<mobile::Student> DesktopShell::_importStudent() const
{
    // The selected student can outlast a change of section, so the section is checked as well:
    // with records open, the import gets no student.
    if (m_selectedIndex != students || !m_selectedStudent || m_selectedStudent->id.isEmpty())
        return std::nullopt;
    return mobile::Student{m_selectedStudent->id, m_selectedStudent->number, m_selectedStudent->name, QString()};
}

void DesktopShell::_showImportMessage(const QString &text)
{
    SnackBarHost *host = SnackBarHost::of(this);
    if (!host)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = this;
    host->enqueue(std::move(request));
}

// --- drop -------------------------------------------------------------------------------

bool DesktopShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dropWindow) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return _handleDragEvent(event);
        case QEvent::KeyPress:
            // Keys reach the window itself when nothing in it holds the focus.
            if (watched != this && _handlePasteShortcut(static_cast<QKeyEvent *>(event))) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool DesktopShell::_handleDragEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        if (!carriesFiles(enter->mimeData()) || !_canAcceptGlobalDrop()) {
            enter->ignore();
            return true;
        }
        enter->acceptProposedAction();
        if (!m_dragging)
            _setDragging(true);
        return true;
    }
    case QEvent::DragMove: {
        auto *move = static_cast<QDragMoveEvent *>(event);
        // Checked again on each move, because an import may start during the drag. _importPaths
        // then clears m_dragging, and later moves are ignored.
        if (m_dragging && _canAcceptGlobalDrop())
            move->acceptProposedAction();
        else
            move->ignore();
        return true;
    }
    case QEvent::DragLeave:
        if (m_dragging)
            _setDragging(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!_canAcceptGlobalDrop()) {
            drop->ignore();
            return true;
        }
        _setDragging(false);
        // The paths are copied out now, since the mime data belongs to the drag and the import
        // continues after this handler returns.
        const QStringList paths = droppedPaths(drop->mimeData());
        drop->acceptProposedAction();
        // The import flow itself refuses the kinds it cannot take, and shows
        // its own messages; the shell adds none.
        launchDetached(
            [](QPointer<DesktopShell> self, QStringList files) -> QCoro::Task<> {
                // The lambda captures nothing; shell and files are parameters, which live in the
                // coroutine's own frame until it ends.
                if (!self)
                    co_return;
                try {
                    auto import = self->_importPaths(std::move(files));
                    co_await std::move(import);
                } catch (...) {
                    qCDebug(lcShellImport).noquote() << "Dropped files import failed:" << describe(std::current_exception());
                }
            }(QPointer<DesktopShell>(this), paths),
            QStringLiteral("dropped files"));
        return true;
    }
    default:
        return false;
    }
}

void DesktopShell::_setDragging(bool dragging)
{
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    if (!dragging) {
        if (m_dropOverlay)
            m_dropOverlay->hide();
        return;
    }
    QWidget *target = m_dropWindow ? m_dropWindow.data() : window();
    // The overlay is hidden between drags and reused. The QPointer turns null if its window
    // deletes it, and the next drag makes another.
    if (!m_dropOverlay)
        m_dropOverlay = new DesktopDropOverlay(target);
    auto *overlay = static_cast<DesktopDropOverlay *>(m_dropOverlay.data());
    const std::optional<mobile::Student> student = _importStudent();
    // Set on every new drag, as the selected student may have changed since the overlay was last
    // shown.
    overlay->setStudentName(student ? std::optional<QString>(student->name) : std::nullopt);
    overlay->cover();
    overlay->show();
}

} // namespace norvash
