#pragma once

#include "api/OutputDtos.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;

namespace norvash {

class DsTextField;
class ModalOverlay;

// What the sentence editor closes with on "저장": the trimmed text and the
// chosen evidence ids.
struct ComplaintSentenceEdit {
    QString text;
    QStringList evidenceIds;
    bool operator==(const ComplaintSentenceEdit &) const = default;
};

// The editor of one sentence of a complaint report: its text and, when the
// output names its evidence, a tick row per evidence item (the choice i
// paired with the snapshot's row i). "저장" stays disabled while the text is
// blank.
class _SentenceEditDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_SentenceEditDialog)
public:
    _SentenceEditDialog(QString text, QStringList evidenceIds, QStringList choices, QList<OutputEvidenceRowDto> rows,
                        ModalOverlay *dialog, int maxHeight, QWidget *parent = nullptr);

    QString text() const;
    // The starting ids still chosen, in their order, then the added ones in
    // the order they were added.
    QStringList chosenIds() const;
    QPushButton *saveButton() const { return m_save; }
    // What the column would like, within the editor's greatest height.
    QSize sizeHint() const override;
    // The text differs from the starting one (as typed) or the chosen set
    // from the starting ids.
    bool _hasUnsavedChanges() const;
    // Closes with nothing; with unsaved changes only once the teacher agrees.
    QCoro::Task<> _cancel();

private:
    void _toggle(const QString &id, bool ticked);
    void _save();

    QString m_startText;
    QStringList m_startIds;
    QStringList m_selected;
    QStringList m_added;
    QPointer<ModalOverlay> m_dialog;
    DsTextField *m_controller = nullptr;
    QPushButton *m_save = nullptr;
};

// Opens the editor in the extra-large modal "문장 편집"; completes with the
// edit on "저장", none otherwise. Escape with unsaved changes asks first.
QCoro::Task<std::optional<ComplaintSentenceEdit>> showSentenceEditDialog(QWidget *context, QString text,
                                                                         QStringList evidenceIds, QStringList choices,
                                                                         QList<OutputEvidenceRowDto> rows);

} // namespace norvash
