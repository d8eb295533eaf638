// The chat and text path of the import launcher: a chat export goes to the
// chat review, any other plain text to the observation memo dialog.

#include "shared/imports/M4ImportLauncher.h"

#include "account/outbox/AssetPolicyException.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "core/Text.h"
#include "domain/FileSha256.h"
#include "domain/chat/KakaoTxtParser.h"
#include "platform/OpenFileDialog.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/ChatImportRules.h"
#include "shared/records/ObservationMemoDialog.h"
#include "ui/PageNavigator.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThreadPool>

#include <memory>

namespace norvash {

namespace {

// Not owned. While null, the memo path falls back to DemoStore::instance().
DemoStore *s_memoStore = nullptr;
// The 64-bit type keeps the product with an integer limit from overflowing: 2048 * 1048576 is
// 2147483648, one more than a 32-bit int holds.
constexpr qint64 kBytesPerMb = 1024 * 1024;

// The outbox's own refusal, given before a byte is read: a text larger than
// the policy allows would otherwise be read whole into memory first.
void checkTextSize(const QString &path, const CatalogConfig &catalog)
{
    if (!catalog.importAllowedTypes || !catalog.importMaxFileMb)
        throw AssetPolicyException::configMissing();
    const QFileInfo file(path);
    // The limit itself is allowed: with 10 MB, 10485760 bytes pass and 10485761 are refused. A
    // path that is no regular file passes here and is left to _readUtf8Text to reject.
    if (file.isFile() && file.size() > *catalog.importMaxFileMb * kBytesPerMb)
        throw AssetPolicyException::fileTooLarge(*catalog.importMaxFileMb);
}

// A text file as read for the import: its text and, for a chat export, the
// parsed chat with the senders of the guessed teacher's name, and its sender
// names.
struct ReadTextFile {
    QString text;
    // Unset for plain text; _text chooses between the chat review and the memo dialog by this
    // alone.
    std::optional<ChatImportResult> chat;
    QStringList senderNames;
    std::optional<QString> teacherName;
};

// Reads, decodes and parses on a worker, and there also sets every message's
// sender: a year of chat is megabytes and tens of thousands of messages.
ReadTextFile readTextFile(const QString &path, const std::optional<QString> &nameHint)
{
    ReadTextFile read;
    read.text = M4ImportLauncher::_readUtf8Text(path);
    // Every text goes through the chat parser, since the file type is text/plain either way and
    // only the parsed result tells a chat export from a note.
    ChatImportResult parsed = KakaoTxtParser::parse(read.text);
    if (isChatExport(parsed)) {
        // The names must be collected before the messages are moved below. If there are none, the
        // messages keep the senders the parser gave them.
        read.senderNames = chatSenderNames(parsed.messages);
        read.teacherName = guessChatTeacherName(read.senderNames, nameHint);
        if (!read.senderNames.isEmpty())
            parsed.messages = withChatTeacher(std::move(parsed.messages), read.teacherName);
        read.chat = std::move(parsed);
    }
    return read;
}

// The name to look for among the chat's senders, or nullopt without a session, scope, profile or
// non-empty name. _text calls it while building the capture list, so the session is read before
// the worker starts and not from it.
std::optional<QString> profileName(QWidget *context)
{
    SessionCoordinator *coordinator = SharedSession::of(context);
    if (!coordinator || !coordinator->scope() || !coordinator->scope()->profile())
        return std::nullopt;
    const QString name = coordinator->scope()->profile()->displayName;
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

} // namespace

void M4ImportLauncher::_setStore(DemoStore *store)
{
    s_memoStore = store;
}

QString M4ImportLauncher::_readUtf8Text(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw FileReadException(QStringLiteral("Cannot read the text file: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; a read that breaks off just returns fewer bytes.
    // Without this check a truncated chat would be imported as if complete.
    if (file.error() != QFileDevice::NoError)
        throw FileReadException(QStringLiteral("Cannot read the text file: ") + file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // The decoder does not stop at bad bytes but substitutes replacement characters, so the error
    // flag has to be asked after decoding. For example, "가" in EUC-KR is B0 A1, and B0 cannot
    // start a UTF-8 character, so such a file is refused rather than imported garbled.
    if (decoder.hasError())
        throw M4FlowException(QStringLiteral("text_encoding_unsupported"),
                              QStringLiteral("글자 형식(UTF-8)이 아닌 파일이에요. 메모장에서 UTF-8로 저장한 뒤 다시 골라 주세요."));
    return text;
}

// Gives true for a chat once its import has begun and the screen outlived the progress dialog,
// even if the review can no longer be shown. For plain text it gives whether the memo was saved.
// Cancelling, having no text policy and errors give false.
QCoro::Task<bool> M4ImportLauncher::_text(QWidget *context, M4ImportStart start)
{
    // The context may be destroyed during any co_await, so it is used again only after this
    // pointer has been checked.
    const QPointer<QWidget> screen(context);
    auto load = _catalog(context);
    const std::optional<CatalogConfig> catalog = co_await std::move(load);
    QList<FileTypePolicy> textPolicies;
    if (catalog && catalog->importAllowedTypes)
        for (const FileTypePolicy &policy : *catalog->importAllowedTypes)
            if (policy.mime() == u"text/plain")
                textPolicies.append(policy);
    if (!screen)
        co_return false;
    // Also the case when there is no catalog or it has no allowed types. Past this point the
    // catalog is known to be set, which the dereference for checkTextSize relies on.
    if (textPolicies.isEmpty()) {
        _snackNoPolicy(context);
        co_return false;
    }

    std::exception_ptr failure;
    try {
        QString path;
        std::optional<SharedImportItem> shared;
        // Shared items bypass the file dialog, and only the first of them is imported.
        if (start.sharedItems && !start.sharedItems->isEmpty()) {
            shared = start.sharedItems->first();
            path = shared->path;
        } else {
            OpenFileTypeGroup group{QStringLiteral("카카오톡 내보내기"), {}, {}};
            for (const FileTypePolicy &policy : std::as_const(textPolicies)) {
                group.extensions += policy.extensions();
                group.mimeTypes += policy.mime();
                group.mimeTypes += policy.aliases();
            }
            auto choose = OpenFileDialog::current().chooseFiles(false, {group});
            const QList<OpenedFile> files = co_await std::move(choose);
            if (files.isEmpty() || !screen)
                co_return false;
            path = files.first().path;
        }

        // Covers shared and chosen files alike, and has to come before the worker starts reading.
        checkTextSize(path, *catalog);
        // Read and parsed off the UI thread, and for a chat also stored as the
        // draft's attachment, under the progress dialog.
        struct Started {
            ReadTextFile read;
            std::shared_ptr<M4Repository> imports;
            M4ImportHandle handle;
        };
        auto reading = _withProgress<Started>(
            context,
            [context, screen, path, shared, textPolicies, catalog, captureSource = start.captureSource,
             nameHint = profileName(context)]() -> QCoro::Task<Started> {
                Started started;
                auto parsing = syncwork::run([path, nameHint] { return readTextFile(path, nameHint); },
                                             QThreadPool::globalInstance());
                started.read = co_await std::move(parsing);
                // Plain text stops here with no import begun, leaving imports null and handle at
                // its default; the memo path below uses neither. The screen check guards the
                // repository lookup, which needs the context.
                if (!screen || !started.read.chat)
                    co_return started;
                started.imports = repository(context, catalog);
                // A shared item keeps the name it came with, while a chosen file is described by
                // _source from its path and the text policies.
                const ImportSourceFile source = shared
                    ? ImportSourceFile{shared->path, QStringLiteral("text/plain"), shared->name, QStringLiteral("text")}
                    : _source(path, QStringLiteral("text/plain"), textPolicies);
                auto begin = started.imports->beginTextImport(captureSource, source);
                started.handle = co_await std::move(begin);
                co_return started;
            },
            QStringLiteral("대화 파일을 읽고 있어요…"));
        Started started = co_await std::move(reading);
        if (!screen)
            co_return false;
        const QString &text = started.read.text;

        if (started.read.chat) {
            ChatImportResult &parsed = *started.read.chat;
            const std::shared_ptr<M4Repository> imports = started.imports;
            const M4ImportHandle handle = started.handle;
            // Runs when the draft already exists but before the review opens. The inner variable
            // hides the outer one only within this block.
            if (start.onStarted) {
                auto started = start.onStarted();
                co_await std::move(started);
            }
            // The progress dialog went in this turn of the window; the review
            // is built in the next one and shown in the one after, so that a
            // year of chat never holds the window for all three at once.
            auto settle = nextEventLoopTurn();
            co_await std::move(settle);
            // Looked up afresh after the wait, as the screen may have closed meanwhile. The import
            // has already begun, so the answer is still true.
            PageNavigator *navigator = screen ? PageNavigator::of(context) : nullptr;
            if (!navigator)
                co_return true;
            ChatImportPreviewArgs args;
            args.repository = imports;
            args.recordId = handle.recordId;
            // Moved, not copied, to spare a second copy of a long chat; parsed.messages must not
            // be read after this.
            args.messages = std::move(parsed.messages);
            args.warnings = parsed.warnings;
            if (start.initialStudent)
                args.initialStudentId = start.initialStudent->id;
            args.senderNames = started.read.senderNames;
            args.teacherName = started.read.teacherName;
            // readTextFile marked them on its worker.
            args.sendersFollowTeacher = true;
            // Without a session or its repositories, args.now keeps its default.
            if (SessionCoordinator *coordinator = SharedSession::of(context))
                if (RepositorySet *repositories = coordinator->repositories()) {
                    Clock *clock = &repositories->clock();
                    args.now = [clock] { return clock->now(); };
                }
            // The unique_ptr owns the review across the next wait: if the screen closes, returning
            // deletes it. Ownership is released only in the call to pushPage.
            auto review = std::make_unique<ChatImportPreviewScreen>(std::move(args));
            auto built = nextEventLoopTurn();
            co_await std::move(built);
            navigator = screen ? PageNavigator::of(context) : nullptr;
            if (!navigator)
                co_return true;
            auto push = navigator->pushPage(review.release());
            co_await std::move(push);
            co_return true;
        }

        DemoStore *store = s_memoStore ? s_memoStore : &DemoStore::instance();
        ObservationMemoDialogArgs memo;
        memo.captureSource = start.captureSource;
        memo.initialText = text::trim(text);
        memo.store = store;
        // The student is looked up again by id in the memo's own store; if that store does not
        // know the id, the dialog opens with no student preset.
        if (start.initialStudent)
            if (const StudentPtr student = store->studentForId(start.initialStudent->id))
                memo.initialStudent = *student;
        auto dialog = showDesktopObservationMemoDialog(context, std::move(memo));
        const bool saved = co_await std::move(dialog);
        // The result is returned even if the screen has gone; only the notice is dropped, as it
        // needs the context.
        if (saved && screen)
            _snack(context, QStringLiteral("메모를 저장했어요."));
        co_return saved;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only through the catch, because each path through the try block returns. With the
    // screen gone there is nowhere to report, and the error is dropped.
    if (screen)
        _handleImportError(context, failure, QString(), QStringLiteral("대화 파일을 가져오지"));
    co_return false;
}

} // namespace norvash
