/*
 * Lets a teacher bring a class roster in from pasted text or one spreadsheet file, checks it
 * against the stored class, and saves it with an undo. The paste field inserts long texts slice by
 * slice; when the text is in, the dialog parses it on a worker and puts the resulting entries in
 * the preview model. A file is read and parsed on a worker first, and its text and finished parse
 * then go down the same path. The dialog's state flags and generation counter stay on the UI
 * thread, workers get copies, and `_rebuild` derives the widgets' state from those flags.
 * `showDesktopRosterImportDialog` opens the modal, waits for the saved batch and offers the undo.
 */
#include "desktop/students/RosterImportDialog.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/WorkerTasks.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "domain/SchoolYear.h"
#include "domain/roster/RosterFileParser.h"
#include "platform/LegacyKoreanDecoder.h"
#include "platform/OpenFileDialog.h"
#include "shared/widgets/MacSelectAllShortcut.h"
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
#include <QListView>
#include <QLocale>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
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
// These two strings are the segment values of the rename choice. `setEditorData` sets them and the
// callback in `_choiceEditor` compares against them, so both sides must keep using the same
// constants.
const QString kRosterChoiceSkip = QStringLiteral("skip");
const QString kRosterChoiceRename = QStringLiteral("rename");
constexpr int kRosterErrorsMaxHeight = 120;
// Becomes the document margin of the field; `_fitField` reads the margin back from the document,
// so changing it here also changes the field's height.
constexpr int kRosterFieldPadding = 12;
// What the field takes in one turn: a few milliseconds of block making.
constexpr qsizetype kRosterSliceLines = 250;
constexpr qsizetype kRosterSliceCharacters = 16'384;

// Where the slice of `text` from `from` ends: after its 250th line break,
// or after 16,384 characters of one long line, never inside a CR LF pair or
// a surrogate pair.
qsizetype rosterSliceEnd(const QString &text, qsizetype from)
{
    // Both caps apply at once. A text of 600 short lines goes in as slices of 250, 250 and 100
    // lines; a single line of 40,000 characters goes in as 16,384, 16,384 and 7,232.
    const qsizetype limit = std::min(text.size(), from + kRosterSliceCharacters);
    qsizetype lines = 0;
    for (qsizetype at = from; at < limit; ++at) {
        if (text.at(at) == u'\n' && ++lines == kRosterSliceLines)
            return at + 1;
    }
    qsizetype end = limit;
    // Leaves a trailing CR or high surrogate to the next slice. `insertText` reads CR LF as one
    // break, so a pair cut in half would give an extra empty line. The `end > from + 1` test keeps
    // at least one character in the slice, so the caller moves forward even through a run of CRs.
    while (end < text.size() && end > from + 1
           && (text.at(end - 1) == u'\r' || text.at(end - 1).isHighSurrogate()))
        --end;
    return end;
}

// The bytes of a chosen or dropped file; anything but a readable file fails.
QByteArray rosterImportFileBytes(const QString &path)
{
    const QFileInfo info(path);
    // `isFile` is false for folders and for paths that do not exist, so both end here before an
    // open is tried.
    if (!info.isFile())
        throw FormatException(QStringLiteral("Not a file: %1").arg(info.fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatException(QStringLiteral("Cannot open %1: %2").arg(info.fileName(), file.errorString()));
    return file.readAll();
}

// Both pointers can be cleared while a task is waiting. With either one gone the message is
// dropped, because there is nothing left to show it on or for.
void rosterImportMessage(QPointer<SnackBarHost> messenger, QPointer<QWidget> origin, const QString &text)
{
    if (!messenger || !origin)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = origin;
    messenger->enqueue(std::move(request));
}

// The coroutine holds its own share of the undo, so the object survives the wait even if the snack
// bar that started it has gone. An empty result ends without a message; true and false each have
// their own text.
QCoro::Task<> runRosterImportUndo(std::shared_ptr<RosterImportUndo> undo, QPointer<SnackBarHost> messenger,
                                  QPointer<QWidget> window)
{
    auto undoing = undo->run();
    const std::optional<bool> undone = co_await std::move(undoing);
    if (!undone)
        co_return;
    rosterImportMessage(messenger, window, *undone ? kRosterImportUndone : kRosterImportUndoFailed);
}

// The parse errors, one line each, in the error colour.
class RosterErrorLines final : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only the colour is answered here; text and the other roles come from the string list.
        // `fromRgba` keeps the alpha of the token, which the plain QRgb constructor of QColor
        // would drop.
        if (role == Qt::ForegroundRole)
            return QColor::fromRgba(tokens::error);
        return QStringListModel::data(index, role);
    }
};

// With no parent given the label is unowned until it is added to a layout, which then reparents
// it.
KoreanWordText *rosterImportText(const QString &text, TextRole role, const QString &name, QWidget *parent = nullptr)
{
    auto *label = new KoreanWordText(text, role, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

QString rosterImportTooLongMessage()
{
    // The line limit is written with thousands separators. The character limit is counted in units
    // of 만, which is 10,000, so a limit of 200,000 would read as 20만; the integer division shows
    // exact figures only for multiples of 10,000.
    return QStringLiteral("명부는 한 번에 %1줄, %2만 자까지 가져올 수 있어요.")
        .arg(QLocale(QLocale::English).toString(kRosterMaxLines))
        .arg(kRosterMaxCharacters / 10'000);
}

QString rosterImportFileTooLargeMessage()
{
    return QStringLiteral("명부 파일은 %1MB까지 가져올 수 있어요.").arg(kRosterMaxFileBytes / (1024 * 1024));
}

bool rosterTextWithinLimits(QStringView text)
{
    // Lines are counted as breaks plus one. An empty text is one line, and "1 a\n2 b\n" is three
    // because of its trailing break. The length is compared first, so an overlong text is refused
    // without being scanned.
    return text.size() <= kRosterMaxCharacters && text.count(u'\n') + 1 <= kRosterMaxLines;
}

// ---- The paste field

_RosterPasteField::_RosterPasteField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // The modal looks for this object name in its `initialFocus` option, so the two strings have
    // to change together.
    setObjectName(QStringLiteral("roster-import-field"));
    setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of typing a tab. Tabs inside pasted spreadsheet
    // cells are not affected.
    setTabChangesFocus(true);
    setAcceptDrops(true);
    setPlaceholderText(QStringLiteral("1 정민아\n2 최우진\n3 한예림"));
    // The field paints its own ground and outline under the text.
    document()->setDocumentMargin(kRosterFieldPadding);
    // The viewport and the style sheet below both leave the ground clear; otherwise they would
    // cover the rounded shape that `paintEvent` draws beneath the text.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0px; }"));
    m_tint = new DragTint(viewport());
    m_insertTimer = new QTimer(this);
    m_insertTimer->setSingleShot(true);
    // A zero interval runs the next slice once the event loop has dealt with what is waiting, so
    // the window keeps answering between slices.
    m_insertTimer->setInterval(0);
    connect(m_insertTimer, &QTimer::timeout, this, &_RosterPasteField::_insertSlice);
}

void _RosterPasteField::insertInSlices(const QString &text, bool replaceAll)
{
    // A text still going in is completed first. Starting over in the middle would lose the rest of
    // it, and the cursor taken on the next line would sit inside an unfinished insertion.
    finishInserting();
    m_insertCursor = textCursor();
    // With the whole document selected, the first slice deletes the old text as it goes in, and
    // the later slices simply follow it.
    if (replaceAll)
        m_insertCursor.select(QTextCursor::Document);
    m_insertText = text;
    m_insertNext = 0;
    m_insertReplacesAll = replaceAll;
    // The first slice goes in at once. A text that fits in one slice is therefore complete, and
    // `onInserted` has already run, before this call returns.
    _insertSlice();
}

void _RosterPasteField::_insertSlice()
{
    // A timer shot can still come after the work is done, because `finishInserting` runs the
    // slices in a loop and each unfinished slice starts the timer again. Such a late shot stops
    // here.
    if (!inserting())
        return;
    // Offset 0 identifies the first slice. A slice of a non-empty text takes at least one
    // character, so later slices start above 0.
    const bool first = m_insertNext == 0;
    const qsizetype end = rosterSliceEnd(m_insertText, m_insertNext);
    if (first)
        m_insertCursor.beginEditBlock();
    else
        m_insertCursor.joinPreviousEditBlock();
    m_insertCursor.insertText(m_insertText.mid(m_insertNext, end - m_insertNext));
    m_insertCursor.endEditBlock();
    if (end < m_insertText.size()) {
        m_insertNext = end;
        m_insertTimer->start();
        return;
    }
    // Reset only after the last edit block has closed. The `textChanged` signals of the slices
    // arrive while the insertion still counts as running, so the dialog ignores them and reads the
    // text once, through `onInserted`.
    m_insertNext = -1;
    m_insertText.clear();
    QTextCursor cursor = m_insertCursor;
    // Letting go of the member cursor stops it from following later edits of the document.
    m_insertCursor = QTextCursor();
    // A replaced text starts afresh: the undo history is dropped, so undo cannot bring back the
    // text from before the file, and the caret goes to the top. After an ordinary paste the caret
    // stays behind the inserted text and the paste can be undone.
    if (m_insertReplacesAll) {
        document()->clearUndoRedoStacks();
        cursor.movePosition(QTextCursor::Start);
    }
    setTextCursor(cursor);
    ensureCursorVisible();
    // Called last, when the state is idle again, so the callback may read the full text or start
    // another insertion.
    if (onInserted)
        onInserted();
}

// Puts the remaining slices in at once, on the caller's turn, and does nothing when no insertion
// is running. `onInserted` may run inside this call, so callers must expect the dialog to have
// started a parse by the time it returns.
void _RosterPasteField::finishInserting()
{
    m_insertTimer->stop();
    while (inserting())
        _insertSlice();
}

void _RosterPasteField::keyPressEvent(QKeyEvent *event)
{
    // A key handled between two slices would act on half a text, and the next slice would join the
    // undo block of the typed character.
    finishInserting();
    QPlainTextEdit::keyPressEvent(event);
}

void _RosterPasteField::inputMethodEvent(QInputMethodEvent *event)
{
    // Composed text such as Hangul arrives here and not through `keyPressEvent`, so it needs the
    // same step.
    finishInserting();
    QPlainTextEdit::inputMethodEvent(event);
}

void _RosterPasteField::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu's cut, delete and undo act on the whole text.
    finishInserting();
    QPlainTextEdit::contextMenuEvent(event);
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
    // Focus and a file held over the field share one colour; the dragging state differs by the
    // thicker pen in `paintEvent`.
    return QColor::fromRgba(dragging() || hasFocus() ? tokens::primary : tokens::border);
}

void _RosterPasteField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    // The outline colour depends on focus, so the whole viewport is repainted, not just the caret
    // area.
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
        // The inner scope ends this painter before the base class opens its own on the same
        // viewport; a widget can have only one active painter at a time.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a pen of width 1 exactly on the pixel grid: a line centred at
        // 0.5 covers 0 to 1. Without it the outline would be blurred over two pixels and cut at
        // the edge.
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
    // Files arrive as URLs and are taken over by the dialog. A drag without URLs, such as selected
    // text, keeps the normal behaviour of the text field.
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
    // Accepting the enter event is not enough; move events are judged separately, and the base
    // class would judge a file by whether it can be inserted as text.
    event->acceptProposedAction();
}

void _RosterPasteField::dragLeaveEvent(QDragLeaveEvent *event)
{
    QPlainTextEdit::dragLeaveEvent(event);
    _setDragging(false);
}

void _RosterPasteField::dropEvent(QDropEvent *event)
{
    // Done for both kinds of drop. Dropped text would otherwise land between two slices, and
    // dropped files may lead to the whole text being replaced.
    finishInserting();
    if (!event->mimeData()->hasUrls()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    // No leave event follows a drop, so the tint has to be taken off here.
    _setDragging(false);
    event->acceptProposedAction();
    if (onFilesDropped)
        onFilesDropped(event->mimeData()->urls());
}

// Pasted text and text dropped on the field both come through here, so the size limits are checked
// in one place. Data without text is left to the base class.
void _RosterPasteField::insertFromMimeData(const QMimeData *source)
{
    finishInserting();
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // The field is read-only while the dialog saves or reads a file, and a paste then changes
    // nothing.
    if (isReadOnly())
        return;
    // What the field would hold: its text with the selection replaced by
    // the pasted one. Past the limits nothing is inserted.
    const QString pasted = source->text();
    const QTextCursor cursor = textCursor();
    // `characterCount` includes the closing paragraph separator, hence the minus one. For "ab\ncd"
    // it gives 6 for 5 characters; with 2 of them selected 3 are kept, and pasting 4 more makes 7.
    const qsizetype kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    bool fits = kept + pasted.size() <= kRosterMaxCharacters;
    if (fits) {
        // `selectedText` marks its breaks with U+2029, not "\n", so the two counts below look for
        // different characters. A field of 3 lines whose selection spans one break, given a paste
        // with two breaks, ends up with 3 + 2 - 1 = 4 lines.
        const QString selected = cursor.selectedText();
        const qsizetype lines = document()->blockCount() + pasted.count(u'\n')
                              - selected.count(QChar::ParagraphSeparator);
        fits = lines <= kRosterMaxLines;
    }
    if (!fits) {
        if (onTooLong)
            onTooLong();
        return;
    }
    insertInSlices(pasted);
    // Comes after the insertion has begun, and for a short paste after it has ended, so
    // `onInserted` may already have run by now.
    if (onPasted)
        onPasted();
}

void _RosterPasteField::_setDragging(bool dragging)
{
    if (m_tint->setDragging(dragging))
        viewport()->update();
}

// ---- The preview model

int _RosterPreviewModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: an entry has no children, so a valid parent reports no rows, as item views
    // expect of list models.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant _RosterPreviewModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes past the end or from another model, which keeps the `at` below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const _RosterImportPreview &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Screen readers get the same text as the screen; number 12 with the name 정민아 reads "12번
        // 정민아".
        return QString(QString::number(entry.number) + QStringLiteral("번 ") + entry.row.name);
    case StatusRole:
        return rosterImportStatusText(entry);
    case ActionRole:
        // The enum travels as a plain int, and the delegate and the dialog cast it back. A new
        // reader of this role must do the same.
        return int(entry.action);
    case OffersRenameRole:
        return rosterImportOffersRename(entry);
    case LineRole:
        return entry.row.line;
    default:
        return {};
    }
}

// Swaps the new entries in and returns the old ones, so the caller decides where a long list is
// freed; the dialog passes it to `syncwork::release`.
QList<_RosterImportPreview> _RosterPreviewModel::setEntries(QList<_RosterImportPreview> entries)
{
    beginResetModel();
    std::swap(m_entries, entries);
    // The lookup from source line to row and the number of entries offering a rename are rebuilt
    // together with the list. If two entries had the same line, the later row would win the
    // lookup.
    m_rowByLine.clear();
    m_rowByLine.reserve(m_entries.size());
    m_choiceRows = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        m_rowByLine.insert(m_entries[i].row.line, int(i));
        if (rosterImportOffersRename(m_entries[i]))
            ++m_choiceRows;
    }
    endResetModel();
    return entries;
}

QModelIndex _RosterPreviewModel::indexOfLine(int line) const
{
    const auto row = m_rowByLine.constFind(line);
    return row == m_rowByLine.cend() ? QModelIndex() : index(*row);
}

bool _RosterPreviewModel::setAction(int line, _RosterImportAction action)
{
    const auto row = m_rowByLine.constFind(line);
    if (row == m_rowByLine.cend())
        return false;
    // The status text depends on the action, so both roles are announced. The count of rename rows
    // is not touched: changing an action is expected to leave the entry's offer, and with it the
    // row height, as it was.
    m_entries[*row].action = action;
    const QModelIndex changed = index(*row);
    Q_EMIT dataChanged(changed, changed, {StatusRole, ActionRole});
    return true;
}

namespace {

constexpr int kRosterEntryPadding = 8;
constexpr int kRosterEntryGap = 2;
constexpr int kRosterChoiceGap = 6;

int rosterTitleHeight(const QWidget *context)
{
    // Rounded up so that a fractional line height, say 22.4, gets 23 pixels and no descender is
    // cut off.
    return int(std::ceil(appText(context).style(TextRole::body).lineHeight()));
}

int rosterStatusHeight(const QWidget *context)
{
    return int(std::ceil(appText(context).style(TextRole::caption).lineHeight()));
}

// The height of an entry: two lines of text, and the rename choice under
// them when the entry offers it. Constant per kind, so ten thousand entries
// are measured without laying out any text.
int rosterEntryHeight(const QWidget *context, bool withChoice)
{
    // With a title line of 24 and a status line of 18 this gives 8 + 24 + 2 + 18 + 8 = 60. An
    // entry with a choice adds the control's height and a gap of 6.
    const int text = kRosterEntryPadding + rosterTitleHeight(context) + kRosterEntryGap + rosterStatusHeight(context)
                   + kRosterEntryPadding;
    return withChoice ? text + DSegmentedControl::height + kRosterChoiceGap : text;
}

QRgb rosterStatusColor(_RosterImportAction action)
{
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // here when an action is added. Until it is handled, such an action gets the warning colour.
    switch (action) {
    case _RosterImportAction::add:
        return tokens::strongSecondary;
    case _RosterImportAction::skipExisting:
        return tokens::muted;
    case _RosterImportAction::renameExisting:
    case _RosterImportAction::skipCollision:
        break;
    }
    return tokens::warning;
}

} // namespace

// Paints an entry (title, status line, divider) and places the rename
// choice, a real segmented control made only for entries on screen.
class _RosterPreviewDelegate final : public QStyledItemDelegate {
public:
    explicit _RosterPreviewDelegate(_RosterImportDialogState *dialog)
        : QStyledItemDelegate(dialog)
        , m_dialog(dialog)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view uses one painter for its rows, so the font and pen set here must not leak into
        // the next entry.
        painter->save();
        const QRect row = option.rect.adjusted(16, 0, -16, 0);
        const AppSemanticTypography text = appText(m_dialog);
        int y = row.top() + kRosterEntryPadding;

        const TextStyle titleStyle = text.style(TextRole::body).withWeight(500).withColor(tokens::ink);
        painter->setFont(titleStyle.toFont());
        painter->setPen(QColor::fromRgba(titleStyle.color));
        const QRect titleBox(row.left(), y, row.width(), rosterTitleHeight(m_dialog));
        // The font is set before this call because the shortening with an ellipsis measures with
        // the painter's current font.
        painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            titleBox.width()));
        y += titleBox.height() + kRosterEntryGap;

        const auto action = _RosterImportAction(index.data(_RosterPreviewModel::ActionRole).toInt());
        const TextStyle statusStyle = text.style(TextRole::caption).withColor(rosterStatusColor(action));
        painter->setFont(statusStyle.toFont());
        painter->setPen(QColor::fromRgba(statusStyle.color));
        const QRect statusBox(row.left(), y, row.width(), rosterStatusHeight(m_dialog));
        painter->drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(index.data(_RosterPreviewModel::StatusRole).toString(),
                                                            Qt::ElideRight, statusBox.width()));

        // The line takes the lowest pixel row of the entry, inside its bottom padding, and so
        // needs no height of its own. The last entry goes without.
        if (index.row() + 1 < index.model()->rowCount())
            painter->fillRect(QRect(row.left(), option.rect.bottom(), row.width(), 1), QColor::fromRgba(tokens::divider));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // The width of 0 asks for no horizontal room; the height must match what `paint` and
        // `updateEditorGeometry` use, so all of them go through `rosterEntryHeight`.
        return {0, rosterEntryHeight(m_dialog, index.data(_RosterPreviewModel::OffersRenameRole).toBool())};
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return m_dialog->_choiceEditor(index, parent);
    }
    // The view calls this when the control opens and again when the entry's data changes, so the
    // control follows the model. An action other than the rename shows as skip.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *choice = qobject_cast<DSegmentedControl *>(editor))
            choice->setValue(_RosterImportAction(index.data(_RosterPreviewModel::ActionRole).toInt())
                                     == _RosterImportAction::renameExisting
                                 ? kRosterChoiceRename
                                 : kRosterChoiceSkip);
    }
    // Deliberately empty. The control reports a click through its own callback to `_choose`; the
    // default version would try to write the editor's property into the model as well.
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const QSize hint = editor->sizeHint();
        // Starts 6 below the status line. With a text part of 60 the control begins at 60 - 8 + 6
        // = 58, and the entry is 66 plus the control's height, so the padding of 8 remains under
        // it.
        const int top = option.rect.top() + rosterEntryHeight(m_dialog, false) - kRosterEntryPadding + kRosterChoiceGap;
        editor->setGeometry(option.rect.left() + 16, top, std::min(hint.width(), option.rect.width() - 32),
                            DSegmentedControl::height);
    }

private:
    _RosterImportDialogState *m_dialog;
};

// ---- The dialog

// What the worker hands back for one text.
struct _RosterImportDialogState::ParseOutcome {
    // `_startParse` counts up before it hands out a number, so the 0 left in place when the worker
    // fails does not match the current parse.
    quint64 generation = 0;
    RosterPasteResult parsed;
    QList<_RosterImportPreview> entries;
};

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

    // The upper part scrolls; the foot stays. The scroll bar has a lane of
    // its own beside the content, so it never lies over the text.
    m_upper = new QScrollArea;
    m_upper->setObjectName(QStringLiteral("roster-import-scroll"));
    m_upper->setFrameShape(QFrame::NoFrame);
    m_upper->setWidgetResizable(true);
    m_upper->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the area and its content are see-through: the scroll bar keeps
    // its groove and handle.
    m_upper->setStyleSheet(
        QStringLiteral("QScrollArea#roster-import-scroll, QWidget#roster-import-upper { background: transparent; }"));
    m_upper->viewport()->setAutoFillBackground(false);
    auto *upper = new QWidget;
    upper->setObjectName(QStringLiteral("roster-import-upper"));
    m_upperLayout = new QVBoxLayout(upper);
    m_upperLayout->setContentsMargins(0, 0, 0, 0);
    m_upperLayout->setSpacing(12);
    m_upper->setWidget(upper);
    column->addWidget(m_upper, 1);
    connect(m_upper->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // A gap between the content and the scroll bar while it shows.
        m_upperLayout->setContentsMargins(0, 0, maximum > 0 ? 12 : 0, 0);
    });

    auto *instruction = rosterImportText(
        QStringLiteral("엑셀·CSV 파일을 놓거나 “1 정민아”처럼 번호와 이름을 복사해 붙여넣으세요."), TextRole::body,
        QStringLiteral("roster-import-instruction"));
    m_upperLayout->addWidget(instruction);

    auto *fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(12);
    // The callbacks below hold this guarded pointer and not `this`, so one that fires after the
    // dialog is gone does nothing.
    QPointer<_RosterImportDialogState> self(this);
    QWidget *pick = dAssistiveButton(this, QStringLiteral("엑셀·CSV 선택"), true, [self] {
        if (self)
            self->_pickFile();
    });
    pick->setObjectName(QStringLiteral("roster-import-pick-wrap"));
    // The helper returns a wrapper around the actual button. The pointer is used on the next line
    // without a check, so the wrapper must contain a QPushButton.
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
    // Set before `_fitField` runs, because the field's height is worked out from this font's line
    // spacing.
    m_field->setFont(appText(this).body().toFont());
    m_field->onFilesDropped = [self](QList<QUrl> urls) {
        if (self)
            self->_acceptFiles(urls);
    };
    m_field->onTooLong = [self] {
        if (self)
            self->_showError(rosterImportTooLongMessage());
    };
    m_field->onPasted = [self] {
        if (!self)
            return;
        // Remembered until a parse with rows comes back; `_applyOutcome` then scrolls the preview
        // into view once and clears it.
        self->m_revealPreview = true;
        // Nothing is saved while the pasted lines are still going in.
        self->_rebuild();
    };
    m_field->onInserted = [self] {
        if (!self)
            return;
        if (self->m_filling) {
            // The file's lines were read already; only the foot waits for them.
            self->m_filling = false;
            self->_rebuild();
        } else {
            // The `textChanged` signals of a sliced paste were ignored, so this is where its text
            // is read and parsed.
            self->_textChanged();
        }
    };
    m_upperLayout->addWidget(new MacSelectAllShortcut(m_field, m_field, this));
    connect(m_field, &QPlainTextEdit::textChanged, this, &_RosterImportDialogState::_textChanged);
    // The document grows with the text, and the field follows it between its lower and upper
    // bound.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &_RosterImportDialogState::_fitField);
    _fitField();

    m_count = rosterImportText(QString(), TextRole::body, QStringLiteral("roster-import-count"));
    m_count->setWeightOverride(600);
    m_upperLayout->addWidget(m_count);

    m_loading = new CircularSpinner(20, 2.5, QColor::fromRgba(tokens::muted));
    m_loading->setObjectName(QStringLiteral("roster-import-loading"));
    m_upperLayout->addWidget(m_loading, 0, Qt::AlignHCenter);

    // The preview: one framed list that scrolls on its own once it is as
    // high as the upper part shows.
    m_model = new _RosterPreviewModel(this);
    m_previewList = new QListView;
    m_previewList->setObjectName(QStringLiteral("roster-import-preview"));
    m_previewList->setModel(m_model);
    m_previewList->setItemDelegate(new _RosterPreviewDelegate(this));
    m_previewList->setSelectionMode(QAbstractItemView::NoSelection);
    // No click or key opens an editor. The rename controls are persistent editors that
    // `_syncChoices` opens and closes.
    m_previewList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_previewList->setFocusPolicy(Qt::NoFocus);
    m_previewList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_previewList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Laid out a slice at a time, so a long list never holds the window.
    m_previewList->setLayoutMode(QListView::Batched);
    m_previewList->setBatchSize(200);
    m_previewList->setStyleSheet(QStringLiteral("QListView#roster-import-preview { border: 1px solid #E1E2E4;"
                                                " border-radius: 12px; background: white; padding: 4px 0px; }"));
    m_previewList->viewport()->setAutoFillBackground(false);
    connect(m_previewList->verticalScrollBar(), &QScrollBar::valueChanged, this, &_RosterImportDialogState::_syncChoices);
    // Queued so that the view has handled the reset itself first. Asked directly, it could still
    // answer with positions from the old list.
    connect(m_model, &QAbstractItemModel::modelReset, this, &_RosterImportDialogState::_syncChoices,
            Qt::QueuedConnection);
    m_previewList->viewport()->installEventFilter(this);
    m_upperLayout->addWidget(m_previewList);

    // The errors: at most 120 high, scrolling, one line each in red.
    m_errorList = new QListView;
    m_errorList->setObjectName(QStringLiteral("roster-import-errors"));
    // A view does not own its model, so the dialog is made the parent.
    m_errorList->setModel(new RosterErrorLines(this));
    m_errorList->setFrameShape(QFrame::NoFrame);
    m_errorList->setSelectionMode(QAbstractItemView::NoSelection);
    m_errorList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_errorList->setFocusPolicy(Qt::NoFocus);
    // The view may then measure a single row for the whole list, which fits `_rebuildErrors`,
    // where the height of row 0 is multiplied by the number of lines.
    m_errorList->setUniformItemSizes(true);
    m_errorList->setTextElideMode(Qt::ElideRight);
    m_errorList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errorList->setFont(appText(this).body().toFont());
    m_errorList->setStyleSheet(QStringLiteral("QListView#roster-import-errors { background: transparent; }"));
    m_errorList->viewport()->setAutoFillBackground(false);
    m_upperLayout->addWidget(m_errorList);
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

    // Resizes of the upper part, the window and the preview list all arrive in `eventFilter`,
    // which answers each with its own adjustment.
    m_upper->viewport()->installEventFilter(this);
    if (QWidget *window = overlay.window())
        window->installEventFilter(this);
    // A first estimate, with 600 used when there is no window yet. `_fitHeight` replaces it when
    // the dialog is shown and the card can be measured.
    m_bodyHeight = rosterImportDialogHeight(overlay.window() ? overlay.window()->height() : 600) - 100;
    _rebuild();
    _loadExisting();
}

_RosterImportDialogState::~_RosterImportDialogState()
{
    // Child widgets are destroyed after this body has run. A signal sent by the field during that
    // time would reach a dialog whose own part no longer exists.
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
    // Ten thousand entries are freed off the UI thread.
    if (m_model)
        syncwork::release(m_model->setEntries({}));
}

bool _RosterImportDialogState::dragging() const
{
    return m_field && m_field->dragging();
}

bool _RosterImportDialogState::parsing() const
{
    // Three kinds of work count as parsing: the worker's run, a file being read, and text still
    // going into the field. Save stays off during each of them.
    return m_parseRunning || m_fileLoading || (m_field && m_field->inserting());
}

bool _RosterImportDialogState::_hasUnsavedChanges() const
{
    // `m_pasteText` is updated only when an insertion has ended, so a paste still under way has to
    // be asked for separately.
    return !text::trim(m_pasteText).isEmpty() || !m_renameChoices.isEmpty() || (m_field && m_field->inserting());
}

QList<_RosterImportPreview> _RosterImportDialogState::_preview(const QList<LocalMirrorRow> &existing,
                                                               const RosterPasteResult &parsed,
                                                               const RosterRenameChoices &renameChoices)
{
    return rosterImportPreview(existing, parsed, renameChoices);
}

QList<_RosterImportPreview> _RosterImportDialogState::_preview() const
{
    return m_model->entries();
}

QStringList _RosterImportDialogState::errorLines() const
{
    // The cast holds because the constructor gives this view a `RosterErrorLines`, which is a
    // QStringListModel.
    return static_cast<QStringListModel *>(m_errorList->model())->stringList();
}

// ---- Size: 68 % of the window, the foot fixed

int _RosterImportDialogState::heightForWidth(int) const
{
    // The height does not depend on the width. `_fitHeight` relies on this value being part of the
    // card's own height when it subtracts `m_bodyHeight`.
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

// Only watches. The result comes from the base class, so the resize still reaches the window or
// viewport it was meant for.
bool _RosterImportDialogState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (m_overlay && watched == m_overlay->window())
            _fitHeight();
        else if (watched == m_upper->viewport())
            _fitPreview();
        else if (watched == m_previewList->viewport())
            _syncChoices();
    }
    return QWidget::eventFilter(watched, event);
}

void _RosterImportDialogState::_fitHeight()
{
    if (!m_overlay || !m_overlay->window())
        return;
    const int target = rosterImportDialogHeight(m_overlay->window()->height());
    // The card's header and margins: what it measures beyond this body.
    QWidget *card = m_overlay->card();
    // What the card needs beyond this body. If the card measures 700 while the body is 600, the
    // chrome is 100, and a target of 680 gives a body of 580. A card without a width yet counts as
    // 0.
    const int chrome = card && card->hasHeightForWidth() && card->width() > 0
                           ? card->heightForWidth(card->width()) - m_bodyHeight
                           : 0;
    const int height = std::max(160, target - chrome);
    // Stops here when nothing changes, so repeated resize events do not place the card again and
    // again.
    if (height == m_bodyHeight)
        return;
    m_bodyHeight = height;
    // The layouts must forget their cached heights before `placeCard`, or the card would be placed
    // by its old size.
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

// The preview is as high as its entries, up to what the upper part shows
// besides the count line: scrolled to, the whole list is in view and scrolls
// within itself.
void _RosterImportDialogState::_fitPreview()
{
    // The border of 1 and the padding of 4, top and bottom, from the preview's style sheet. The
    // two places have to change together.
    const int frame = 2 + 8;
    // Computed from the two row heights and not asked of the view, which lays out long lists in
    // batches and would not know the full height yet.
    const int entries = rosterEntryHeight(this, false) * (m_model->rowCount() - m_model->choiceRows())
                      + rosterEntryHeight(this, true) * m_model->choiceRows();
    const int room = m_upper->viewport()->height() - m_count->sizeHint().height() - m_upperLayout->spacing();
    // One tall entry is the lower bound, even when the window leaves less room than that.
    m_previewList->setFixedHeight(std::max(rosterEntryHeight(this, true) + frame, std::min(entries + frame, room)));
}

// ---- Reading the stored roster

void _RosterImportDialogState::_loadExisting()
{
    const int academicYear = academicYearFor(m_options.now ? m_options.now() : m_repositories.clock().now());
    launchDetached(
        [](QPointer<_RosterImportDialogState> self, RepositorySet &repositories, int academicYear) -> QCoro::Task<> {
            std::optional<QString> classId;
            QList<LocalMirrorRow> students;
            try {
                auto readClasses = repositories.classes().all();
                const QList<LocalMirrorRow> classes = co_await std::move(readClasses);
                // This school year's class: last year's students are never
                // matched, renamed or merged.
                if (const std::optional<LocalMirrorRow> current = currentClassRow(classes, academicYear))
                    classId = current->id;
                auto readStudents = repositories.students().all();
                students = co_await std::move(readStudents);
            } catch (...) {
                // The dialog stays loading: nothing can be saved against an unknown roster.
                logHandledError(QStringLiteral("Roster import existing roster"), std::current_exception(), QString());
                co_return;
            }
            if (!self || !self->m_overlay || self->m_overlay->isClosing())
                co_return;
            self->m_classId = classId;
            // Without a class for this school year there is nobody to match, so the roster to
            // compare against is empty.
            self->m_existing = classId ? studentsOfClass(students, *classId) : QList<LocalMirrorRow>();
            self->m_loadingExisting = false;
            // A text typed meanwhile is previewed against the roster now known.
            if (!self->m_pasteText.isEmpty() && !self->m_fileLoading)
                self->_startParse();
            self->_rebuild();
        }(QPointer<_RosterImportDialogState>(this), m_repositories, academicYear),
        QStringLiteral("roster import existing roster"));
}

// ---- Editing

void _RosterImportDialogState::_textChanged()
{
    // A text going in slice by slice is read once it is all in.
    if (m_filling || m_field->inserting())
        return;
    m_pasteText = m_field->toPlainText();
    // The choices are keyed by line number, and after an edit the same number can stand for
    // another student.
    m_renameChoices.clear();
    _startParse();
}

void _RosterImportDialogState::_startParse(std::optional<RosterPasteResult> parsed)
{
    // Raised for a waiting text too, which marks the outcome of the running parse as outdated.
    ++m_parseGeneration;
    if (m_parseRunning) {
        // One parse at a time; the newest text waits for the running one.
        m_parseWaiting = true;
        // The waiting text itself is not stored, since the restart reads `m_pasteText`. Three
        // edits during one run therefore cost one further parse. An edit made after a file was
        // loaded overwrites the file's finished parse with nothing, so it is not applied to a
        // different text.
        m_waitingParsed = std::move(parsed);
        _rebuild();
        return;
    }
    m_parseRunning = true;
    _rebuild();
    launchDetached(_parseTask(m_parseGeneration, m_pasteText, std::move(parsed)), QStringLiteral("roster import parse"));
}

QCoro::Task<> _RosterImportDialogState::_parseTask(quint64 generation, QString text,
                                                   std::optional<RosterPasteResult> parsed)
{
    QPointer<_RosterImportDialogState> self(this);
    // Taken on the UI thread before the work starts. The worker sees these copies and not the
    // members, which may change while it runs; Qt's shared lists make the copies cheap.
    const QList<LocalMirrorRow> existing = m_existing;
    const RosterRenameChoices choices = m_renameChoices;
    // Without the stored roster there is nothing to compare against. The worker then only parses,
    // and `_loadExisting` starts a new parse when the roster is known.
    const bool previewing = !m_loadingExisting;
    ParseOutcome outcome;
    try {
        auto working = syncwork::run(
            [generation, text = std::move(text), parsed = std::move(parsed), existing, choices, previewing] {
                ParseOutcome done;
                done.generation = generation;
                // A loaded file brings its parse along, so its text is not parsed a second time.
                done.parsed = parsed ? *parsed : RosterPasteParser::parse(text);
                if (previewing)
                    done.entries = rosterImportPreview(existing, done.parsed, choices);
                return done;
            },
            QThreadPool::globalInstance());
        outcome = co_await std::move(working);
    } catch (...) {
        logHandledError(QStringLiteral("Roster import parse"), std::current_exception(), QString());
    }
    // The dialog may have been closed during the wait, and the members used below are gone with
    // it.
    if (!self)
        co_return;
    m_parseRunning = false;
    // A newer text makes this outcome worthless. It is released away from the UI thread, and the
    // next parse begins with the file's parse if one was waiting.
    if (m_parseWaiting) {
        m_parseWaiting = false;
        syncwork::release(std::move(outcome));
        _startParse(std::exchange(m_waitingParsed, std::nullopt));
        co_return;
    }
    if (outcome.generation == m_parseGeneration)
        _applyOutcome(std::move(outcome));
    else
        _rebuild();
}

void _RosterImportDialogState::_applyOutcome(ParseOutcome outcome)
{
    m_parsed = std::move(outcome.parsed);
    syncwork::release(m_model->setEntries(m_loadingExisting ? QList<_RosterImportPreview>()
                                                            : std::move(outcome.entries)));
    // A choice made while the worker ran.
    for (auto choice = m_renameChoices.cbegin(); choice != m_renameChoices.cend(); ++choice)
        _choose(choice.key(), choice.value());
    // The height follows the number of entries, so it is set after the model has them and before
    // `_rebuild` shows the list.
    _fitPreview();
    _rebuild();
    if (m_revealPreview && !m_parsed.rows.isEmpty() && !m_loadingExisting) {
        m_revealPreview = false;
        // A pasted or loaded roster is checked in the preview: bring it up
        // once the upper part has taken its new height.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The position of the count line within the scrolled content is also the scroll
                // value that puts it at the top of the view.
                m_upper->verticalScrollBar()->setValue(m_count->mapTo(m_upper->widget(), QPoint(0, 0)).y());
            },
            Qt::QueuedConnection);
    }
}

void _RosterImportDialogState::_choose(int line, bool rename)
{
    // The entries being written must stay as they were shown, so a choice is not taken while
    // saving.
    if (m_saving)
        return;
    m_renameChoices.insert(line, rename);
    // Only that line's entry depends on its choice.
    const QModelIndex index = m_model->indexOfLine(line);
    // An entry that offers no rename keeps its action, whatever choice is stored for its line.
    if (index.isValid() && index.data(_RosterPreviewModel::OffersRenameRole).toBool())
        m_model->setAction(line, rename ? _RosterImportAction::renameExisting : _RosterImportAction::skipCollision);
    _rebuild();
}

QWidget *_RosterImportDialogState::_choiceEditor(const QModelIndex &index, QWidget *parent)
{
    const int line = index.data(_RosterPreviewModel::LineRole).toInt();
    const bool renaming = _RosterImportAction(index.data(_RosterPreviewModel::ActionRole).toInt())
                          == _RosterImportAction::renameExisting;
    QPointer<_RosterImportDialogState> self(this);
    // The callback remembers the source line, not the row, because a model reset can give the row
    // to another entry.
    auto *choice = new DSegmentedControl(
        QStringLiteral("roster-import-choice"),
        {{kRosterChoiceSkip, QStringLiteral("건너뛰기")}, {kRosterChoiceRename, QStringLiteral("기존 학생 이름 바꾸기")}},
        renaming ? kRosterChoiceRename : kRosterChoiceSkip,
        [self, line](const QString &value) {
            if (self)
                self->_choose(line, value == kRosterChoiceRename);
        },
        parent);
    choice->setProperty("line", line);
    choice->setEnabled(!m_saving);
    return choice;
}

// Opens the choice of each entry on screen that offers one and closes those
// scrolled away.
void _RosterImportDialogState::_syncChoices()
{
    // Positions in a hidden list mean nothing. `_rebuild` calls again once the list is visible.
    if (!m_previewList || !m_previewList->isVisible())
        return;
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const QModelIndex top = m_previewList->indexAt(QPoint(1, 0));
    const QModelIndex bottom = m_previewList->indexAt(QPoint(1, m_previewList->viewport()->height() - 1));
    const int first = top.isValid() ? top.row() : 0;
    int last = bottom.isValid() ? bottom.row() : first;
    if (!bottom.isValid()) {
        // Below the last entry, or the entries further down are not laid
        // out yet (the list lays out a slice at a time): the entries that
        // fit from the top, never every entry of a long list.
        const int height = m_previewList->viewport()->height();
        while (last + 1 < count) {
            const QRect next = m_previewList->visualRect(m_model->index(last + 1));
            if (!next.isValid() || next.top() >= height)
                break;
            ++last;
        }
    }
    // After a model reset the remembered indexes are invalid and are skipped; the others are
    // closed when they have left the range from `first` to `last`.
    for (QPersistentModelIndex open : std::as_const(m_openChoices)) {
        if (open.isValid() && (open.row() < first || open.row() > last))
            m_previewList->closePersistentEditor(open);
    }
    m_openChoices.clear();
    for (int row = first; row <= last && row < count; ++row) {
        const QModelIndex index = m_model->index(row);
        if (!index.data(_RosterPreviewModel::OffersRenameRole).toBool())
            continue;
        if (!m_previewList->isPersistentEditorOpen(index))
            m_previewList->openPersistentEditor(index);
        // A control already open keeps its place but takes on the current saving state, so the
        // choices lock when a save begins and unlock if it fails.
        if (auto *choice = qobject_cast<DSegmentedControl *>(m_previewList->indexWidget(index)))
            choice->setEnabled(!m_saving);
        m_openChoices.append(index);
    }
}

// Sets the widgets from the state alone, so it may be called at any time and as often as needed.
// Code that changes a flag calls it afterwards.
void _RosterImportDialogState::_rebuild()
{
    const bool hasRows = !m_parsed.rows.isEmpty();
    m_count->setText(hasRows ? QString::number(m_parsed.rows.size()) + QStringLiteral("명을 찾았어요.") : QString());
    m_count->setVisible(hasRows);
    m_loading->setVisible((hasRows && m_loadingExisting) || m_fileLoading);
    m_previewList->setVisible(hasRows && !m_loadingExisting && m_model->rowCount() > 0);
    _rebuildErrors();
    m_save->setText(m_saving ? kRosterImportSaving : kRosterImportSave);
    // The last condition ties the preview to the parse: 30 rows read with 0 entries shown, as
    // before the roster is known, cannot be saved. A single parse error also holds the save back.
    m_save->setEnabled(!m_saving && !m_loadingExisting && !parsing() && hasRows && m_parsed.errors.isEmpty()
                       && m_model->rowCount() == m_parsed.rows.size());
    m_cancel->setEnabled(!m_saving);
    m_pick->setEnabled(!m_saving && !m_fileLoading);
    m_field->setReadOnly(m_saving || m_fileLoading);
    if (m_previewList->isVisible())
        _syncChoices();
}

void _RosterImportDialogState::_rebuildErrors()
{
    auto *model = static_cast<QStringListModel *>(m_errorList->model());
    QStringList lines;
    lines.reserve(m_parsed.errors.size());
    for (const RosterPasteError &error : m_parsed.errors)
        lines.append(rosterImportErrorLine(error));
    // Setting the same lines again would reset the view and lose its scroll position, and this
    // runs on many small changes.
    if (lines != model->stringList())
        model->setStringList(lines);
    m_errorList->setVisible(!lines.isEmpty());
    if (!lines.isEmpty()) {
        const int lineHeight = m_errorList->sizeHintForRow(0);
        // With rows of 20, three errors give 3 * 20 + 2 = 62; ten would give 202 and are held at
        // 120, where the list scrolls.
        m_errorList->setFixedHeight(std::min(kRosterErrorsMaxHeight, int(lines.size()) * lineHeight + 2));
    }
}

void _RosterImportDialogState::_setSaving(bool saving)
{
    m_saving = saving;
    // The guard mirrors the flag for the modal, which lives outside this widget.
    if (m_guard)
        m_guard->setValue(saving);
    _rebuild();
}

// ---- Saving

QCoro::Task<> _RosterImportDialogState::_save()
{
    // Repeats the conditions of the button, so a second call during a running save, or one made in
    // an unready state, writes nothing.
    if (m_saving || m_loadingExisting || parsing() || m_parsed.rows.isEmpty() || !m_parsed.errors.isEmpty())
        co_return;
    QPointer<_RosterImportDialogState> self(this);
    // Kept apart from the dialog, because the guard has to be let go even if the dialog is
    // destroyed while the roster is being written.
    QPointer<DismissalGuard> guard = m_guard;
    _setSaving(true);
    // The entries as shown: the last parse against the stored roster, with the choices made since.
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
    // An exception leaves the batch empty. The dialog stays open with its text, preview and
    // choices, so the teacher can try again.
    if (!batch) {
        _setSaving(false);
        _showError(kRosterImportSaveFailed);
        co_return;
    }
    // Not done through `_setSaving`, which would rebuild widgets that are about to close. The
    // guard is released before the overlay is popped.
    m_saving = false;
    if (m_guard)
        m_guard->setValue(false);
    // The batch is the modal's result, and `showDesktopRosterImportDialog` waits for this type.
    // Another type here would not reach it.
    if (m_overlay && !m_overlay->isClosing())
        m_overlay->pop(std::any(*batch));
}

// ---- Files

void _RosterImportDialogState::_acceptFiles(const QList<QUrl> &urls)
{
    if (m_saving || m_fileLoading)
        return;
    // Refuses several files and also an empty list, before anything is read.
    if (urls.size() != 1) {
        _showError(kRosterImportOneFile);
        return;
    }
    _loadFile(urls.constFirst());
}

void _RosterImportDialogState::_loadFile(const QUrl &url)
{
    if (m_saving || m_fileLoading)
        return;
    // Set before the task starts, so a second drop or click is turned away and the field and file
    // button are locked by the rebuild.
    m_fileLoading = true;
    _rebuild();
    launchDetached(_loadFileTask(url), QStringLiteral("roster import file"));
}

namespace {

// What reading a roster file on the worker gives: the paste text and its
// parse, or the message that says why not.
struct RosterFileOutcome {
    QString text;
    RosterPasteResult parsed;
    // Empty means success. The caller looks at this first and uses the text and the parse only
    // then.
    QString failure;
};

RosterFileOutcome readRosterFile(const QUrl &url)
{
    RosterFileOutcome outcome;
    try {
        // A link that is not a local file is as unreadable as a broken file.
        if (!url.isLocalFile())
            throw FormatException(QStringLiteral("Not a local file"));
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // The size is checked before the bytes are read into memory. A path that is not a file
        // passes this test and fails in `rosterImportFileBytes`.
        if (info.isFile() && info.size() > kRosterMaxFileBytes) {
            outcome.failure = rosterImportFileTooLargeMessage();
            return outcome;
        }
        const QByteArray bytes = rosterImportFileBytes(path);
        outcome.text = RosterFileParser::toPasteText(info.fileName(), bytes, &decodeWindowsKoreanText);
        // Checked again after the conversion, because an xlsx is compressed and a small file can
        // unfold into a very long text.
        if (!rosterTextWithinLimits(outcome.text)) {
            outcome.text.clear();
            outcome.failure = rosterImportTooLongMessage();
            return outcome;
        }
        outcome.parsed = RosterPasteParser::parse(outcome.text);
        // A file without a single row counts as unreadable. One with some rows and some errors
        // goes on, and its errors are listed in the dialog.
        if (outcome.parsed.rows.isEmpty())
            throw FormatException(QStringLiteral("The roster file has no rows"));
    } catch (const RosterEncodingException &) {
        qCInfo(lcRosterImport) << "Roster file in an unknown encoding";
        outcome.failure = kRosterImportEncoding;
    } catch (const std::exception &error) {
        qCInfo(lcRosterImport) << "Roster file not read:" << error.what();
        outcome.failure = kRosterImportBadFile;
    }
    return outcome;
}

} // namespace

QCoro::Task<> _RosterImportDialogState::_loadFileTask(QUrl url)
{
    QPointer<_RosterImportDialogState> self(this);
    RosterFileOutcome outcome;
    try {
        // The URL is copied into the work, which runs on a pool thread and touches no widget.
        auto reading = syncwork::run([url] { return readRosterFile(url); }, QThreadPool::globalInstance());
        outcome = co_await std::move(reading);
    } catch (...) {
        logHandledError(QStringLiteral("Roster import file"), std::current_exception(), QString());
        outcome.failure = kRosterImportBadFile;
    }
    if (!self)
        co_return;
    m_fileLoading = false;
    if (!m_overlay || m_overlay->isClosing())
        co_return;
    // On failure the text already in the field is left as it was.
    if (!outcome.failure.isEmpty()) {
        _rebuild();
        _showError(outcome.failure);
        co_return;
    }
    // The file's lines replace the field's text over a few turns; they are
    // parsed already.
    m_field->finishInserting();
    // Must be set before the insertion starts: a short file is complete within `insertInSlices`,
    // and `onInserted` clears the flag there.
    m_filling = true;
    m_field->insertInSlices(outcome.text, true);
    // Moved only after the field has taken its copy. From here the file's text counts as the
    // current one, even though the field may still be filling.
    m_pasteText = std::move(outcome.text);
    m_renameChoices.clear();
    m_revealPreview = true;
    _startParse(std::move(outcome.parsed));
}

void _RosterImportDialogState::_pickFile()
{
    if (m_saving || m_fileLoading)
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
    // A chosen file takes the same route as a dropped one, which checks again whether a save or
    // another file is under way.
    self->_loadFile(QUrl::fromLocalFile(files.constFirst().path));
}

void _RosterImportDialogState::_showError(const QString &text)
{
    // A closing dialog shows no more messages, so a late failure does not appear over the page.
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
    // Owned here, so it outlives the dialog that sets it, and it is reset after the modal has
    // returned.
    auto guard = std::make_unique<DismissalGuard>();
    // The dismissal check is written before the dialog exists. Both closures share this slot,
    // which the builder fills, and the guarded pointer inside goes empty when the dialog is
    // destroyed.
    auto content = std::make_shared<QPointer<_RosterImportDialogState>>();
    DModalOptions modal;
    modal.size = DModalSize::xlarge;
    modal.showClose = false;
    modal.dismissalGuard = guard.get();
    modal.initialFocus = QStringLiteral("roster-import-field");
    modal.canDismiss = [content](QWidget *card) -> QCoro::Task<std::optional<bool>> {
        QPointer<_RosterImportDialogState> dialog = *content;
        // With no text and no choices there is nothing to lose, and the modal closes without
        // asking.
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
    // Closing without a save gives no batch. The result is true only when a roster was saved and
    // the page is still there.
    if (!batch || !self)
        co_return false;

    // The undo belongs to the window: it outlives the page and the dialog.
    QPointer<SnackBarHost> messenger = SnackBarHost::of(self);
    QPointer<QWidget> window = self->window();
    // Shared between the snack bar's callback and the running undo, so it lives until the last of
    // them is done.
    auto undo = std::make_shared<RosterImportUndo>(repositories, *batch, options.owner);
    SnackRequest request;
    request.message = rosterImportResultMessage(*batch);
    request.origin = window;
    // The snack bar's retry action serves as the undo button here, with its own label and
    // callback.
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
