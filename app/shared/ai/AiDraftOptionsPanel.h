#pragma once

#include "shared/ai/AiDraftOptions.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace norvash {

// The named inputs of the draft options, with their defaults.
struct AiDraftOptionsSettings {
    // Unknown counts as none.
    std::optional<CounselKind> suggestedCounselKind;
    bool requireCounselKind = false;
    QList<SttReviewSegment> uncertainSegments;
    std::optional<SttTranscript> transcript;
    QString submitLabel = QStringLiteral("AI 초안 만들고 저장");
    QString submittingLabel = QStringLiteral("저장 중");
    // Runs before the panel closes with the options; a failure keeps it open.
    std::function<QCoro::Task<>(AiDraftOptions)> onSubmit;
};

// The choices behind an AI counselling draft: kind of counselling, the
// teacher's voice or who said the uncertain sentences, topics and format.
// Rebuilt from its state after every change. While `onSubmit` runs every
// control is disabled and `isSubmitting()` holds.
class AiDraftOptionsPanel final : public QWidget {
    Q_OBJECT
public:
    // `onDone` receives the options once they are submitted.
    AiDraftOptionsPanel(QList<AiFormat> formats, QString preferredFormatKey, QStringList suggestedTopics,
                        AiDraftOptionsSettings settings, std::function<void(AiDraftOptions)> onDone,
                        QWidget *parent = nullptr);
    ~AiDraftOptionsPanel() override;

    const QStringList &topics() const { return m_topics; }
    const QList<AiFormat> &formats() const { return m_formats; }
    const QString &formatKey() const { return m_formatKey; }
    const AiDraftOptionsSettings &settings() const { return m_settings; }
    std::optional<CounselKind> counselKind() const { return m_kind; }
    const std::optional<QString> &teacherVoice() const { return m_teacherVoice; }
    const QMap<int, QString> &manualSpeakers() const { return m_manualSpeakers; }
    const QList<aidraft::_TeacherVoiceChoice> &voiceChoices() const { return m_voiceChoices; }
    const QList<aidraft::_VoiceLine> &voiceLines() const { return m_voiceLines; }
    bool isSubmitting() const { return m_submitting; }
    bool canSubmit() const;
    // The heading of the counselling-kind section.
    QString kindHeading() const;

    // What the controls do.
    void toggleTopic(const QString &key);
    void chooseFormat(const QString &key);
    void chooseKind(CounselKind kind);
    void swapTeacherVoice();
    void toggleSpeaker(int index, const QString &code);
    void submit();

Q_SIGNALS:
    void submittingChanged(bool submitting);

private:
    static QCoro::Task<> _runSubmit(QPointer<AiDraftOptionsPanel> self, AiDraftOptions options);
    AiDraftOptions _options() const;
    void _setSubmitting(bool submitting);
    void _rebuild();
    QWidget *_build();
    QWidget *_kindSection();
    QWidget *_voiceSection();
    QWidget *_topicSection();
    QWidget *_formatSection();
    QWidget *_speakerSection();
    QWidget *_submitButton();
    QString _otherPartyWord() const;

    QList<AiFormat> m_formats;
    AiDraftOptionsSettings m_settings;
    std::function<void(AiDraftOptions)> m_onDone;
    QStringList m_topics;
    QString m_formatKey;
    std::optional<CounselKind> m_kind;
    bool m_submitting = false;
    QMap<int, QString> m_manualSpeakers;
    QList<aidraft::_TeacherVoiceChoice> m_voiceChoices;
    QList<aidraft::_VoiceLine> m_voiceLines;
    std::optional<QString> m_teacherVoice;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// Opens the panel as a dialog ("초안 작성 옵션 확인", xlarge) on windows at
// least 700 wide and as a bottom sheet otherwise; completes with the
// submitted options, or none when it was closed any other way.
QCoro::Task<std::optional<AiDraftOptions>> showAiDraftOptions(QWidget *context, QList<AiFormat> formats,
                                                              QString preferredFormatKey,
                                                              QStringList suggestedTopics,
                                                              AiDraftOptionsSettings settings = {});

} // namespace norvash
