#pragma once

#include "api/OutputDtos.h"
#include "shared/review/OutputReviewRules.h"

#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

namespace ui::phone {
class SecondaryButton;
}

// Sends the teacher's judgment ("fixed" or "confirmed") of one flag kind.
using BiasJudgeOperation = std::function<QCoro::Task<>(QString flagKind, QString judgment)>;

// The fired bias rules of one sentence, a card each, with the actions of the
// unjudged ones. Takes no space when no rule fired. While one judgment is
// sent every action is disabled; the owner reloads the output and hands over
// a new sentence to show the judgment.
class BiasReviewPanel final : public QWidget {
    Q_OBJECT
public:
    BiasReviewPanel(OutputSentenceDto sentence, BiasJudgeOperation judge, std::function<void()> edit = {},
                    QWidget *parent = nullptr);

    const std::optional<QString> &sendingKind() const { return m_sending; }
    // Sends a judgment as the actions do; a failure is passed on after the
    // actions are enabled again.
    QCoro::Task<> sendJudgment(QString flagKind, QString judgment);

private:
    static QCoro::Task<> _send(QPointer<BiasReviewPanel> self, QString flagKind, QString judgment);
    void _setSending(std::optional<QString> kind);
    QWidget *_card(const BiasReviewDto &review);

    OutputSentenceDto m_sentence;
    BiasJudgeOperation m_judge;
    std::function<void()> m_edit;
    std::optional<QString> m_sending;
    QList<QPointer<ui::phone::SecondaryButton>> m_judgeActions;
    QPointer<ui::phone::SecondaryButton> m_editAction;
};

// The count of unjudged cue and causal-link checks (R2, R3) over all sentences;
// takes no space when there are none.
class BiasPendingNotice final : public QWidget {
    Q_OBJECT
public:
    explicit BiasPendingNotice(const QList<OutputSentenceDto> &sentences, QWidget *parent = nullptr);
    int count() const { return m_count; }
    QString text() const;

private:
    int m_count = 0;
};

// A sentence as plain text with the words its flags matched in bold orange on
// a pale orange ground.
class BiasHighlightedSentence final : public QWidget {
    Q_OBJECT
public:
    explicit BiasHighlightedSentence(const OutputSentenceDto &sentence, QWidget *parent = nullptr);

    const QList<HighlightPiece> &pieces() const { return m_pieces; }
    QString text() const { return m_text; }
    // The text laid out at a width; returns its height.
    int layOut(QTextLayout &layout, int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QString m_text;
    QList<HighlightPiece> m_pieces;
    QList<QTextLayout::FormatRange> m_formats;
};

} // namespace norvash
