#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// One entry of a save dialog's file-type list, e.g. "PDF 문서" with "pdf".
struct SaveFileTypeGroup {
    QString label;
    // Without the dot, lower case.
    QStringList extensions;
    QStringList mimeTypes;

    bool operator==(const SaveFileTypeGroup &) const = default;
};

// The system's save-file dialog: asks where to save a file and gives the
// chosen path, or none when the user cancels. It writes nothing itself.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName,
                                                               QList<SaveFileTypeGroup> groups) = 0;

    // The installed dialog; StateException when none is (the entry sequence
    // installs the window's dialog, tests a scripted one).
    static SaveDialog &current();
    // Installs a dialog that outlives its use; null removes it.
    static void setCurrent(SaveDialog *dialog);
};

// Answers every request with a set answer (none: the user cancelled) and
// keeps each request.
class ScriptedSaveDialog final : public SaveDialog {
public:
    struct Request {
        QString suggestedName;
        QList<SaveFileTypeGroup> groups;
    };

    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName, QList<SaveFileTypeGroup> groups) override;

    void setAnswer(std::optional<QString> path) { m_answer = std::move(path); }
    const QList<Request> &requests() const { return m_requests; }

private:
    std::optional<QString> m_answer;
    QList<Request> m_requests;
};

} // namespace norvash
