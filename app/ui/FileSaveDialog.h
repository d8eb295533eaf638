#pragma once

#include "platform/SaveDialog.h"

#include <QPointer>
#include <QWidget>

namespace norvash {

// The name filters of a file dialog, one per group: "PDF 문서 (*.pdf)".
QStringList fileDialogNameFilters(const QList<SaveFileTypeGroup> &groups);

// The window a system dialog (save, open, print) is kept on: the window of
// `asked`, else the active window. A window that stays under the others (a
// desktop widget) is passed over for the program's main window, since its
// dialogs would sink under the main window as soon as that is raised. Null
// when there is no window to keep it on.
QWidget *systemDialogParent(QWidget *asked);

// The save dialog on QFileDialog: window-modal on the active window (never a
// nested event loop), starting with the suggested name, one name filter per
// file-type group ("PDF 문서 (*.pdf)"), and the group's extension added to a
// name typed without one.
class FileSaveDialog final : public SaveDialog {
public:
    // On the window of `parent`, or with `parent` null, of the active window
    // at the time of asking (systemDialogParent).
    explicit FileSaveDialog(QWidget *parent = nullptr) : m_parent(parent) { }

    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName, QList<SaveFileTypeGroup> groups) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace norvash
