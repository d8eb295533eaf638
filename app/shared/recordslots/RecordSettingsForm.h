#pragma once

#include "api/RecordSettingsDto.h"
#include "shared/recordslots/RecordSettingsFormState.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QBoxLayout;
class QScrollArea;

namespace norvash {

class ApiClient;
class RecordSettingsFormController;

// The form of a class's school-record settings (key "record-settings-form"):
// the school level as three segments, the subjects with their kind and
// "숨기기" switch, the creative activity areas and, for a high school, the
// words that identify the school. Nothing is written before the save, which
// sends everything in one request; a failed save keeps every edit and shows
// the reason under the form.
//
// A controller, when given, is kept told of the save action and whether a
// save may run; when the form goes it is left with no action and both flags
// false. A form that goes while its save runs drops the save's ending.
class RecordSettingsForm final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The heading "반 설정" ("학교급 고르기" while set-up is needed).
        bool showTitle = true;
        RecordSettingsFormController *controller = nullptr;
        // The form's own "저장" button under it.
        bool showSaveButton = true;
        // The whole form in a vertical scroll view.
        bool scrollable = false;
    };

    RecordSettingsForm(ApiClient &api, QString classId, RecordSettingsDto initial,
                       std::function<void(const RecordSettingsDto &)> onSaved, Options options,
                       QWidget *parent = nullptr);
    ~RecordSettingsForm() override;

    const RecordSettingsFormState &state() const { return m_state; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorText() const { return m_error; }

    static constexpr int kindFieldWidth = 190;

private:
    QCoro::Task<> _save();
    QString _addSubject();
    void _addIdentifier();
    void _syncController();
    void _setLevel(const std::optional<QString> &level);
    void _rebuild();
    QWidget *_build();
    QWidget *_levelSegments();
    QWidget *_subjectSection();
    QWidget *_subjectRow(const RecordSubjectDto &subject);
    QWidget *_creativeSection();
    QWidget *_identifierSection();

    QPointer<ApiClient> m_api;
    QString m_classId;
    RecordSettingsDto m_initial;
    std::function<void(const RecordSettingsDto &)> m_onSaved;
    Options m_options;
    QPointer<RecordSettingsFormController> m_controller;

    RecordSettingsFormState m_state;
    // The identifier input's text.
    QString m_identifiers;
    bool m_saving = false;
    std::optional<QString> m_error;

    QBoxLayout *m_layout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace norvash
