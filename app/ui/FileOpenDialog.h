#pragma once

#include "platform/OpenFileDialog.h"

#include <QPointer>
#include <QWidget>

namespace norvash {

// The open dialog on QFileDialog: window-modal on the active window (never a
// nested event loop), one name filter per group ("사진 (*.jpg *.png)"),
// existing files only. It reports no MIME type.
class FileOpenDialog final : public OpenFileDialog {
public:
    // On the window of `parent`, or with `parent` null, of the active window
    // at the time of asking (systemDialogParent).
    explicit FileOpenDialog(QWidget *parent = nullptr) : m_parent(parent) { }

    QCoro::Task<QList<OpenedFile>> chooseFiles(bool multiple, QList<OpenFileTypeGroup> groups) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace norvash
