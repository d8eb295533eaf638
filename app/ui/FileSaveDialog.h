#pragma once

#include "platform/SaveDialog.h"

#include <QPointer>
#include <QWidget>

namespace norvash {

// The name filters of a file dialog, one per group: "PDF 문서 (*.pdf)".
QStringList fileDialogNameFilters(const QList<SaveFileTypeGroup> &groups);

// The save dialog on QFileDialog: window-modal on the active window (never a
// nested event loop), starting with the suggested name, one name filter per
// file-type group ("PDF 문서 (*.pdf)"), and the group's extension added to a
// name typed without one.
class FileSaveDialog final : public SaveDialog {
public:
    // `parent` null: the active window at the time of asking.
    explicit FileSaveDialog(QWidget *parent = nullptr) : m_parent(parent) { }

    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName, QList<SaveFileTypeGroup> groups) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace norvash
