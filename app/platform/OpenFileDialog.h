#pragma once

#include "platform/SaveDialog.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// A labelled group of extensions the open dialog offers, as the save
// dialog's groups are.
using OpenFileTypeGroup = SaveFileTypeGroup;

// One file the teacher chose.
struct OpenedFile {
    QString path;
    // The MIME type the system reported for it; none when it reports none.
    std::optional<QString> mimeType;

    bool operator==(const OpenedFile &) const = default;
};

// The program's one open-file dialog: asks for one or several existing files
// of the given groups and gives the chosen ones (empty when the user cancels).
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;
    virtual QCoro::Task<QList<OpenedFile>> chooseFiles(bool multiple, QList<OpenFileTypeGroup> groups) = 0;

    // The installed dialog; StateException when none is.
    static OpenFileDialog &current();
    // Installs a dialog that outlives its use; null removes it.
    static void setCurrent(OpenFileDialog *dialog);
};

// Answers every request with a set list of files (empty: the user cancelled)
// and keeps each request.
class ScriptedOpenFileDialog final : public OpenFileDialog {
public:
    struct Request {
        bool multiple = false;
        QList<OpenFileTypeGroup> groups;
    };

    QCoro::Task<QList<OpenedFile>> chooseFiles(bool multiple, QList<OpenFileTypeGroup> groups) override;

    void setAnswer(QList<OpenedFile> files) { m_answer = std::move(files); }
    const QList<Request> &requests() const { return m_requests; }

private:
    QList<OpenedFile> m_answer;
    QList<Request> m_requests;
};

} // namespace norvash
