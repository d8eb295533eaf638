#pragma once

#include "api/AssessmentDtos.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
struct NeisAssessmentPlanArgs;

// The plan file the teacher picked. Its bytes stay on disk: the upload hashes
// and sends them piece by piece.
struct AssessmentUploadFile {
    QString name;     // the file's own name, with its extension
    QString mimeType; // the canonical type the catalogue gives its extension
    QString path;
    qint64 size = 0;
};

// "평가 계획": the semester assessment plan of one subject of a class. The
// teacher uploads the school's plan document, the service extracts its items,
// the teacher corrects them in the review table, saves them and activates the
// plan ("확정").
//
// Everything comes from the service; nothing is kept on this computer. Loads,
// polls and uploads carry the generation they started in, and a reply is
// applied only while the panel lives and the generation is still that one, so
// a reset, a new upload or a retry silently ends the older flows. Typing in a
// cell changes the item list in place and never rebuilds the editors; every
// replacement of the list gives each row a new identity and new editors.
class AssessmentPlanPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssessmentPlanPanel)
public:
    AssessmentPlanPanel(ApiClient &api, QString classId, qint64 academicYear, QString subjectId, int semester,
                        std::chrono::milliseconds pollInterval, Clock &clock, QWidget *parent = nullptr);
    ~AssessmentPlanPanel() override;

    // Another class, year, subject or semester starts the panel over (unsaved
    // edits are dropped); the same inputs change nothing.
    void setInputs(QString classId, qint64 academicYear, QString subjectId, int semester);

    // --- what it shows (for tests and the benchmark) --------------------------------
    const std::optional<AssessmentPlanDto> &plan() const { return m_plan; }
    const QList<AssessmentItemDto> &itemList() const { return m_itemList; }
    const QList<int> &rowIds() const { return m_rowIds; }
    bool loadingCurrent() const { return m_loadingCurrent; }
    bool uploading() const { return m_uploading; }
    bool reading() const { return m_reading; }
    bool saving() const { return m_saving; }
    bool activating() const { return m_activating; }
    bool activated() const { return m_activated; }
    bool loadFailed() const { return m_loadFailed; }
    const std::optional<QString> &activePlanId() const { return m_activePlanId; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &activationMessage() const { return m_activationMessage; }
    int generation() const { return m_generation; }

    // --- the panel's own steps --------------------------------------------------------
    QCoro::Task<> _loadCurrent(bool showLoading = true);
    QCoro::Task<> _poll(QString planId, int generation);
    QCoro::Task<> _upload();
    // The picked file, or none when the dialog was cancelled; throws a state
    // error when the catalogue offers no plan file type or the file's
    // extension is not one of them.
    QCoro::Task<std::optional<AssessmentUploadFile>> _pick();
    // Rethrows the failure of the request after showing it.
    QCoro::Task<> _save();
    QCoro::Task<> _activate();
    void _addRow();
    void _showUpload();
    void _change(int row, const QString &field, const QString &value);
    QStringList _levels() const;

    // The sentence shown after an activation with these counts.
    static QString activationSentence(const AssessmentActivationDto &activation);

private:
    void _setItems(QList<AssessmentItemDto> items);
    void _reset();
    void _rebuild();
    bool _busy() const { return m_saving || m_activating; }
    QWidget *_loadingView();
    QWidget *_readingView();
    QWidget *_failedView();
    QWidget *_uploadView();
    QWidget *_reviewView();
    QWidget *_reviewTable();
    QWidget *_field(int row, const QString &field, const QString &value, int width, int lines = 1);
    void _applyEnabled();

    QPointer<ApiClient> m_api;
    QString m_classId;
    qint64 m_academicYear = 0;
    QString m_subjectId;
    int m_semester = 1;
    std::chrono::milliseconds m_pollInterval;
    Clock *m_clock;

    std::optional<AssessmentPlanDto> m_plan;
    QList<AssessmentItemDto> m_itemList;
    QList<int> m_rowIds;
    int m_nextRowId = 0;
    bool m_loadingCurrent = true;
    bool m_uploading = false;
    bool m_reading = false;
    bool m_saving = false;
    // From the save that opens an activation until its request is answered.
    bool m_activating = false;
    bool m_loadFailed = false;
    bool m_activated = false;
    std::optional<QString> m_activePlanId;
    int m_generation = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_activationMessage;
    int m_horizontalScroll = 0;

    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
    // The review table and the row identities and levels it was built for; it
    // is kept across rebuilds while they stay the same.
    QPointer<QWidget> m_table;
    QPointer<QScrollArea> m_tableScroll;
    QList<int> m_tableRowIds;
    QStringList m_tableLevels;
};

// The NEIS panel's plan view: an AssessmentPlanPanel for the arguments (its
// polls on their clock, else the system clock); none without a client.
QWidget *assessmentPlanView(NeisAssessmentPlanArgs args);

} // namespace norvash
