/*
 * Asks for files to open and suspends the calling coroutine until the user answers. The dialog's
 * signals fulfil a shared Completion that the coroutine awaits, so no nested event loop runs.
 * Cancelling gives an empty list.
 */
#include "ui/FileOpenDialog.h"

#include "core/Async.h"
#include "ui/FileSaveDialog.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace norvash {

QCoro::Task<QList<OpenedFile>> FileOpenDialog::chooseFiles(bool multiple, QList<OpenFileTypeGroup> groups)
{
    QWidget *parent = systemDialogParent(m_parent);
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("open-dialog"));
    // The dialog deletes itself once closed, which is why it is held through a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const QStringList filters = fileDialogNameFilters(groups);
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);

    auto answer = std::make_shared<detail::Completion<QList<OpenedFile>>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        QList<OpenedFile> files;
        if (result == QDialog::Accepted && dialog)
            for (const QString &path : dialog->selectedFiles())
                files.append({path, std::nullopt});
        answer->succeed(std::move(files));
    });
    // Covers a dialog deleted along with its parent, which would otherwise leave the coroutine
    // waiting. It also fires after a normal close, so the first answer has to stand.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->succeed({}); });
    dialog->open();
    detail::Completion<QList<OpenedFile>>::Awaiter awaiter{answer};
    co_return co_await awaiter;
}

} // namespace norvash
