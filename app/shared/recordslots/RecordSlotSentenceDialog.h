#pragma once

#include "api/RecordSlotDtos.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class DsTextField;

// What the sentence dialog closes with: the trimmed text and the ticked
// evidence ids in the order they were ticked.
struct RecordSlotSentenceEdit {
    QString text;
    QStringList evidenceIds;
};

// The body of the dialog that edits or adds one sentence of a record slot's
// draft: the sentence's text and a tick row per evidence item of the draft.
class RecordSlotSentenceDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotSentenceDialog)
public:
    RecordSlotSentenceDialog(QList<RecordSlotEvidenceDto> evidence, QString text, QStringList evidenceIds,
                             QWidget *parent = nullptr);

    QString text() const;
    const QStringList &selected() const { return m_selected; }
    // A changed text (compared as typed) or another set of ticked items; the
    // order of the ticks does not count.
    bool _hasUnsavedChanges() const;

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_startText;
    QStringList m_startIds;
    QStringList m_selected;
    DsTextField *m_controller = nullptr;
};

// Shows the dialog; answers the edit when "저장" closed it, none when it was
// cancelled. Leaving with changes asks first, by "취소" as by Escape.
QCoro::Task<std::optional<RecordSlotSentenceEdit>> showRecordSlotSentenceDialog(QWidget *context, QString title,
                                                                                QList<RecordSlotEvidenceDto> evidence,
                                                                                QString text, QStringList evidenceIds);

} // namespace norvash
