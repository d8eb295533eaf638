/*
 * Asks for a path to save to, and holds the filter and parent-window helpers for file dialogs. The
 * chosen path, or nullopt on cancel, reaches the waiting coroutine through a Completion shared
 * with the dialog's signal handlers.
 */
#include "ui/FileSaveDialog.h"

#include "core/Async.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QStandardPaths>

namespace norvash {

QStringList fileDialogNameFilters(const QList<SaveFileTypeGroup> &groups)
{
    QStringList filters;
    for (const SaveFileTypeGroup &group : groups) {
        // Extensions come without a dot: "jpg" and "png" under the label "Images" give "Images
        // (*.jpg *.png)".
        QStringList patterns;
        for (const QString &extension : group.extensions)
            patterns.append(QString(u"*." + extension));
        filters.append(QString(group.label + u" (" + patterns.join(u' ') + u')'));
    }
    return filters;
}

QWidget *systemDialogParent(QWidget *asked)
{
    QWidget *window = asked ? asked->window() : QApplication::activeWindow();
    if (window && !window->windowFlags().testFlag(Qt::WindowStaysOnBottomHint))
        return window;
    // Takes the first visible main window; a hidden one could not carry the dialog.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(top) && top->isVisible())
            return top;
    return nullptr;
}

QCoro::Task<std::optional<QString>> FileSaveDialog::chooseSavePath(QString suggestedName, QList<SaveFileTypeGroup> groups)
{
    QWidget *parent = systemDialogParent(m_parent);
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("save-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks only the parent's windows, so without a parent the whole application
    // is blocked.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const QStringList filters = fileDialogNameFilters(groups);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        // There is one filter per group, so a non-empty filter list guarantees a first group. Its
        // first extension becomes the suffix: with "pdf", a typed "notes" becomes "notes.pdf".
        if (!groups.first().extensions.isEmpty())
            dialog->setDefaultSuffix(groups.first().extensions.first());
    }
    dialog->selectFile(suggestedName);

    auto answer = std::make_shared<detail::Completion<std::optional<QString>>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer->succeed(chosen.first());
        else
            answer->succeed(std::nullopt);
    });
    // Answers when the dialog is destroyed without finishing, for example with its parent. After a
    // normal close this comes second and must not replace the path.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->succeed(std::nullopt); });
    dialog->open();
    detail::Completion<std::optional<QString>>::Awaiter awaiter{answer};
    co_return co_await awaiter;
}

} // namespace norvash
