/*
 * Saves bytes where the user chooses and can then show the file in its folder. The suggested name
 * supplies the dialog's type filter; the write goes through QSaveFile, so the target changes only
 * on commit.
 */
#include "account/repositories/ExportFiles.h"

#include "core/Errors.h"
#include "platform/PlatformShell.h"

#include <QSaveFile>

namespace norvash {

std::optional<SaveFileTypeGroup> saveFileTypeGroup(const QString &suggestedName, const QString &mimeType)
{
    const qsizetype dot = suggestedName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    // Only the last extension counts: "a.b.ZIP" gives "zip".
    const QString extension = suggestedName.mid(dot + 1).toLower();
    QString label;
    if (extension == u"pdf")
        label = QStringLiteral("PDF 문서");
    else if (extension == u"zip")
        label = QStringLiteral("ZIP 압축 파일");
    else if (extension == u"xlsx")
        label = QStringLiteral("Excel 통합 문서");
    else
        label = QString(extension + u" 파일");
    return SaveFileTypeGroup{label, {extension}, {mimeType}};
}

QCoro::Task<std::optional<QString>> saveWithUserSelectedPath(QByteArray bytes, QString mimeType, QString suggestedName)
{
    QList<SaveFileTypeGroup> groups;
    // A name without a dot adds no group, and the dialog still opens.
    if (auto group = saveFileTypeGroup(suggestedName, mimeType))
        groups.append(std::move(*group));
    auto choose = SaveDialog::current().chooseSavePath(suggestedName, groups);
    const std::optional<QString> path = co_await choose;
    if (!path)
        co_return std::nullopt;

    // QSaveFile writes to a temporary file; leaving by an exception before commit() discards it.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateException(QStringLiteral("파일을 저장하지 못했어요. (%1)").arg(file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        // The reason is copied before cancelling, which may change the file's error state.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw StateException(QStringLiteral("파일을 저장하지 못했어요. (%1)").arg(reason));
    }
    // Only here does the new content replace the target, so success must not be reported earlier.
    if (!file.commit())
        throw StateException(QStringLiteral("파일을 저장하지 못했어요. (%1)").arg(file.errorString()));
    co_return path;
}

QCoro::Task<> revealFileInFolder(QString path)
{
    PlatformShell::current().revealFile(path);
    co_return;
}

} // namespace norvash
