#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace norvash {

class M4PendingImportCard;

// "저장했어요": the page after a photo or document import was stored, with
// the import's full pending-import card. Once the import is settled (saved
// or deleted from the card) it closes itself, or, under another page, is
// taken from beneath it.
class M4ImportSavedScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(M4ImportSavedScreen)

public:
    explicit M4ImportSavedScreen(QString recordId, QWidget *parent = nullptr);

    const QString &recordId() const { return m_recordId; }
    M4PendingImportCard *card() const { return m_card; }

    QCoro::Task<> _closeWhenSettled();

private:
    void _close();

    QString m_recordId;
    M4PendingImportCard *m_card = nullptr;
};

} // namespace norvash
