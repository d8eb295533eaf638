#include "platform/SaveDialog.h"

#include "core/Errors.h"

namespace norvash {

namespace {
SaveDialog *installedDialog = nullptr;
} // namespace

SaveDialog &SaveDialog::current()
{
    if (!installedDialog)
        throw StateException(QStringLiteral("No save dialog is installed."));
    return *installedDialog;
}

void SaveDialog::setCurrent(SaveDialog *dialog)
{
    installedDialog = dialog;
}

QCoro::Task<std::optional<QString>> ScriptedSaveDialog::chooseSavePath(QString suggestedName,
                                                                       QList<SaveFileTypeGroup> groups)
{
    m_requests.append({std::move(suggestedName), std::move(groups)});
    // A copy: QCoro moves from what co_return names, and the answer serves every request.
    std::optional<QString> answer = m_answer;
    co_return answer;
}

} // namespace norvash
