#pragma once

#include <QHash>
#include <QSet>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace norvash {

class M4PendingImportCard;

// "가져온 자료": one compact pending-import card per stored marker, by record
// id in ascending order; it takes no space when there is none. It reloads
// when first shown, whenever the launcher's revision rises and whenever one
// of its cards reports a change; a reload overtaken by a newer one, or that
// finds the ids already shown, changes nothing. New rows show together once
// each has read its import (at most a few seconds later).
class M4PendingImportsPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(M4PendingImportsPanel)

public:
    explicit M4PendingImportsPanel(QWidget *parent = nullptr);
    ~M4PendingImportsPanel() override;

    const QStringList &recordIds() const { return m_recordIds; }
    // How many times the list of cards was built (tests).
    int buildCount() const { return m_buildCount; }
    M4PendingImportCard *card(const QString &recordId) const;

    QCoro::Task<> _reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();
    void _cardRead(M4PendingImportCard *card);

    QStringList m_recordIds;
    quint64 m_generation = 0;
    bool m_started = false;
    int m_buildCount = 0;
    QHash<QString, QPointer<M4PendingImportCard>> m_cards;
    // New cards whose first read has not ended: the rows stay hidden until
    // it has for all of them, so a long list is laid out once, not once
    // per card.
    QSet<M4PendingImportCard *> m_reading;
    quint64 m_buildGeneration = 0;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_box = nullptr;
};

} // namespace norvash
