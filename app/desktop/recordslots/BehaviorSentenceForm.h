#pragma once

#include "desktop/recordslots/BehaviorEvidenceOption.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;
class QScrollArea;

namespace norvash {

class DsCheckRow;
class DsTextField;
class KoreanWordText;
class ModalOverlay;

// What the sentence form closes with: the text trimmed at both ends and the
// chosen evidence ids in the order they were chosen.
struct BehaviorSentenceFormResult {
    QString text;
    QStringList evidenceIds;
    friend bool operator==(const BehaviorSentenceFormResult &, const BehaviorSentenceFormResult &) = default;
};

// The NEIS bytes of the whole draft with the form's text in place.
using BehaviorByteCounter = std::function<qint64(const QString &text)>;

// The form's inputs.
struct BehaviorSentenceFormArgs {
    // The text field's name: "behavior-inline-text" when editing,
    // "behavior-new-text" when adding.
    QString fieldKey;
    // "저장" when editing, "추가" when adding.
    QString submitLabel;
    QList<BehaviorEvidenceOption> evidenceOptions;
    QString text;
    QStringList evidence;
    // None without the catalogue's byte rules: then there is no byte line.
    BehaviorByteCounter byteCounter;
};

// The form in which the teacher writes or corrects one sentence of a
// behaviour draft and ticks the evidence behind it. It sends nothing: it
// closes its modal with the result, or without one. Closing with unsaved
// changes asks first.
class _SentenceFormDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_SentenceFormDialog)
public:
    _SentenceFormDialog(BehaviorSentenceFormArgs args, ModalOverlay *dialog, int height, QWidget *parent = nullptr);

    QString text() const;
    // The chosen evidence ids, in the order chosen.
    const QStringList &selected() const { return m_selected; }
    bool _hasUnsavedChanges() const;
    // Closes without a result; with unsaved changes only once the teacher agrees.
    QCoro::Task<> _cancel();

    QPushButton *submitButton() const { return m_submit; }
    // The form's own height, so the modal gives it all of it.
    QSize sizeHint() const override;
    // The byte line, or null without a counter.
    KoreanWordText *byteLine() const { return m_bytes; }

private:
    void _textChanged();
    void _toggle(const QString &id, bool ticked);
    void _submit();
    void _fitField();
    // Keeps the form within the room its modal has, so the buttons at its foot
    // stay in view; the evidence list scrolls instead.
    void _fitRoom();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    BehaviorSentenceFormArgs m_args;
    int m_preferredHeight = 0;
    QPointer<ModalOverlay> m_dialog;
    QStringList m_selected;
    DsTextField *m_controller = nullptr;
    KoreanWordText *m_bytes = nullptr;
    QPushButton *m_submit = nullptr;
};

} // namespace norvash
