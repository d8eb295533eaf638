#pragma once

#include "api/SupportRatingDto.h"
#include "shared/supportrating/SupportRatingScreenState.h"
#include "ui/PhoneKit.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class SupportTextField;

// "지원 필요 평정" for one student: the teacher picks a support type, answers
// its questions, saves that first rating, only then sees the AI opinion,
// may revise the answers in its light and confirms a final judgement. The
// student's confirmed ratings are listed under the type picker and open
// read-only. Every reply is applied only while the page still shows the
// student it was asked for.
class SupportRatingScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportRatingScreen)

public:
    SupportRatingScreen(ApiClient *api, QString studentId, QString studentName,
                        std::optional<SupportRatingCatalogDto> catalog, std::optional<QString> typeKey,
                        QWidget *parent = nullptr);
    ~SupportRatingScreen() override;

    // Shows another student: the page starts over for them.
    void setStudent(QString studentId, QString studentName);
    // The back button and the back gesture (Escape): leaves the page, or
    // returns to the type picker while a confirmed rating is open.
    void goBack();

    const _SupportRatingScreenState &state() const { return m_state; }
    const QString &studentId() const { return m_studentId; }
    QPlainTextEdit *memoField() const { return m_memo; }
    SupportTextField *supportNameField() const { return m_otherName; }
    const QList<SupportTextField *> &questionFields() const { return m_otherQuestions; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A request's ticket: the generation and student it was started for.
    struct _Ticket {
        int generation;
        QString studentId;
    };

    _Ticket _ticket() const { return {m_state.generation, m_studentId}; }
    bool _requestIsCurrent(const _Ticket &ticket) const;
    void _openPage();
    void _leave();

    QCoro::Task<> _loadCatalog();
    QCoro::Task<> _loadHistory();
    QCoro::Task<> _selectTypeKey(QString key);
    QCoro::Task<> _selectType(SupportRatingTypeDto type);
    QCoro::Task<> _start(SupportRatingTypeDto type, std::optional<QString> otherName = std::nullopt,
                         std::optional<QStringList> otherQuestions = std::nullopt);
    QCoro::Task<> _startOther();
    void _setRating(SupportRatingDto rating);
    // One request the teacher started: busy while it runs (and revealing for
    // the AI opinion); its reply, failure message and the end of busy apply
    // only while the request is current.
    QCoro::Task<> _request(std::function<QCoro::Task<SupportRatingDto>()> send, QString failure,
                           std::function<void(SupportRatingDto)> apply, bool reveal = false);
    QCoro::Task<> _saveTeacher();
    QCoro::Task<> _revealAi();
    QCoro::Task<> _saveRevision();
    QCoro::Task<> _confirm();
    QCoro::Task<> _openHistory(SupportRatingHistoryDto row);
    void _backToPicker();
    std::optional<QString> _note() const;
    QStringList _questionTexts() const;
    bool _otherReady() const;
    void _launch(QCoro::Task<> task, const char *what);

    // Views.
    void _rebuild();
    QWidget *_scaffold();
    QWidget *_card(QWidget *content, const QString &key);
    QWidget *_notice(const QString &text, bool negative = false);
    QWidget *_typePicker();
    QWidget *_historyRow(const SupportRatingHistoryDto &row);
    QWidget *_otherFields();
    QWidget *_procedureCard();
    QWidget *_ratingForm();
    QWidget *_questionCard(const SupportRatingQuestionDto &question);
    QWidget *_aiNotice();
    QWidget *_resultPicker();
    QWidget *_pickedAnswer(const QString &prefix, qint64 value, ui::phone::BadgeTone tone);
    QString _anchorChipLabel(const SupportRatingAnchorDto &anchor) const;
    QString _dayLabel(const QDate &date) const;
    QWidget *_choiceChip(const QString &key, const QString &label, const QString &detail, bool selected,
                         std::function<void()> onTap);
    QWidget *_outlinedRow(const QString &key, const QString &title, const QString &detail, std::function<void()> onTap);
    QWidget *_button(const QString &key, const QString &label, bool enabled, std::function<void()> onTap,
                     std::optional<KitIcon> icon = std::nullopt, bool busy = false);
    void _updateStartButton();

    QPointer<ApiClient> m_api;
    QString m_studentId;
    QString m_studentName;
    std::optional<SupportRatingCatalogDto> m_pageCatalog;
    std::optional<QString> m_typeKey;
    _SupportRatingScreenState m_state;

    // The text fields outlive every rebuild.
    QWidget *m_memoField = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    SupportTextField *m_otherName = nullptr;
    QList<SupportTextField *> m_otherQuestions;
    QPointer<ui::phone::PrimaryButton> m_startButton;

    QVBoxLayout *m_bodyHost = nullptr;
    QPointer<QWidget> m_body;
    QPointer<QScrollArea> m_scroll;
    bool m_bodyHadType = false;
};

} // namespace norvash
