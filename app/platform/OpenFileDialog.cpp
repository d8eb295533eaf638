/*
 * Keeps the process-wide pointer to the installed open-file dialog, which it does not own, so the
 * installer must clear it with null before destroying the dialog; the scripted dialog answers
 * without ever waiting for a user.
 */
#include "platform/OpenFileDialog.h"

#include "core/Errors.h"

namespace norvash {

namespace {
OpenFileDialog *installedOpenDialog = nullptr;
} // namespace

OpenFileDialog &OpenFileDialog::current()
{
    if (!installedOpenDialog)
        throw StateException(QStringLiteral("No open-file dialog is installed."));
    return *installedOpenDialog;
}

void OpenFileDialog::setCurrent(OpenFileDialog *dialog)
{
    installedOpenDialog = dialog;
}

QCoro::Task<QList<OpenedFile>> ScriptedOpenFileDialog::chooseFiles(bool multiple, QList<OpenFileTypeGroup> groups)
{
    m_requests.append({multiple, std::move(groups)});
    // A copy: the answer serves every request.
    QList<OpenedFile> answer = m_answer;
    co_return answer;
}

} // namespace norvash
