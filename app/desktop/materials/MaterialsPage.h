#pragma once

#include "api/OutputDtos.h"
#include "desktop/materials/MaterialsOutputList.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "domain/EntityEnums.h"
#include "ui/DesktopNavigationIntent.h"

#include <QAbstractButton>
#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class DesktopPageFrame;
class SessionCoordinator;

struct MaterialsPageOptions {
    // Null: the coordinator the page finds through SharedSession.
    SessionCoordinator *session = nullptr;
    // Today's date, the date picker's today and the job's polling; null: the system clock.
    Clock *clock = nullptr;
    // The counselling journal the page pushes; none: the shell's registry,
    // or the standard one outside a shell.
    std::optional<DesktopPageRegistry> registry;
    // The behaviour materials of the other tabs (session, page student, mode,
    // output id); none: BehaviorMaterialsPanel.
    std::function<QWidget *(SessionCoordinator &session, std::optional<QString> studentId, QString mode,
                            std::optional<QString> outputId)>
        behaviorPanel;
    // Shows the records section with the filter for the student; none: the shell's.
    std::function<void(DesktopRecordsInitialFilter filter, QString studentId)> openRecords;
};

// One student of the complaint form.
struct MaterialsStudent {
    QString id;
    std::optional<qint64> number;
    std::optional<QString> name;
};

// A list fetch the page started: pending until done, then its value or its failure.
struct MaterialsOutputsLoad {
    bool done = false;
    std::optional<QList<OutputSummaryDto>> value;
    std::exception_ptr error;
};

// A tab of the materials tools: its label over a 3-pixel underline while selected.
class MaterialsToolTab final : public QAbstractButton {
    Q_OBJECT
public:
    MaterialsToolTab(const QString &text, bool selected, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected;
};

// The desktop page "자료 만들기": the complaint incident report made here
// (student, period and record kinds, the service's job followed until it
// ends, the list of reports with their review and deletion, and the
// counselling journal below), and the behaviour materials of the other two
// tabs.
//
// The job is followed on the page's clock and stops with the page: no
// timer outlives it. Only the latest list fetch is shown. Every awaited
// step checks that the page still exists before it touches anything.
class MaterialsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MaterialsPage)

public:
    static constexpr int maxPolls = 60;
    static constexpr std::chrono::milliseconds pollInterval{2000};

    explicit MaterialsPage(DesktopMaterialsPageArgs args, MaterialsPageOptions options = {}, QWidget *parent = nullptr);
    ~MaterialsPage() override;

    // New arguments from the shell: a new title or student sets the mode and
    // the student again and fetches the list; a new output id is opened.
    void setArguments(DesktopMaterialsPageArgs args);

    // "complaint" for none and every other title.
    static QString _modeFor(const std::optional<QString> &title);
    // The same day of the month three months before, clamped to that month's end.
    static QDate _threeMonthsAgo(const QDateTime &now);

    // --- state (for tests) -------------------------------------------------------------------
    const QString &mode() const { return _mode; }
    const std::optional<QString> &studentId() const { return _studentId; }
    QDate from() const { return _from; }
    QDate to() const { return _to; }
    const QList<RecordKind> &recordKinds() const { return _recordKinds; }
    bool creating() const { return _creating; }
    const std::optional<QString> &status() const { return _status; }
    const std::optional<QString> &lastInitialOutputId() const { return _lastInitialOutputId; }
    const QHash<QString, QString> &studentLabels() const { return _studentLabels; }
    std::shared_ptr<const MaterialsOutputsLoad> outputsLoad() const { return _outputsFuture; }
    // Whether the roster has been read once.
    bool rosterRead() const { return m_rosterRead; }
    MaterialsOutputListView *outputList() const { return m_listView; }
    MaterialsOutputModel *outputModel() const { return m_model; }

    // --- the page's steps ---------------------------------------------------------------------
    void _refreshOutputs();
    void _openInitialOutput();
    QCoro::Task<> _create();
    QCoro::Task<> _preview(QString outputId);
    QCoro::Task<> _delete(QString outputId);
    QCoro::Task<> _pickDate(bool start);
    void _selectMode(const QString &mode);

protected:
    void showEvent(QShowEvent *event) override;

private:
    SessionCoordinator *_session() const;
    ApiClient *_api() const;
    Clock &_clock() const;
    DesktopPageRegistry _registry() const;
    bool _storeReady() const;
    bool _slotsEnabled() const;
    void _start();
    void _readRoster();
    void _rosterArrived(QList<MaterialsStudent> students);
    void _outputsArrived();
    // Shows the review of a loaded output; the list is fetched again once it closes.
    QCoro::Task<> _showReview(OutputDto output);
    void _openCounselJournal();
    void _openPendingReview();
    void _toggleKind(RecordKind kind);

    void _rebuildTabs();
    void _rebuildBody();
    void _scheduleForm();
    void _rebuildForm();
    void _updateList();
    QWidget *_complaintBody();
    QWidget *_form();
    QWidget *_preparing();

    DesktopMaterialsPageArgs m_args;
    MaterialsPageOptions m_options;
    QString _mode;
    std::optional<QString> _studentId;
    QDate _from;
    QDate _to;
    QList<RecordKind> _recordKinds;
    bool _creating = false;
    std::optional<QString> _status;
    std::optional<QString> _lastInitialOutputId;
    std::shared_ptr<MaterialsOutputsLoad> _outputsFuture;
    std::optional<QList<OutputSummaryDto>> _lastOutputs;
    QHash<QString, QString> _studentLabels;
    QList<MaterialsStudent> m_students;
    bool m_rosterRead = false;
    bool m_started = false;
    // Raised by each roster read; only the latest one is applied.
    int m_rosterSerial = 0;

    DesktopPageFrame *m_frame = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_tabs = nullptr;
    QPointer<QWidget> m_body;
    // What the shown behaviour panel was made for: mode, page student, output id.
    std::optional<std::tuple<QString, std::optional<QString>, std::optional<QString>>> m_panelKey;
    QPointer<QVBoxLayout> m_bodyColumn;
    QPointer<QWidget> m_form;
    bool m_formPending = false;
    QPointer<QLabel> m_listHeading;
    QPointer<QWidget> m_listSpinner;
    QPointer<QLabel> m_listMessage;
    MaterialsOutputModel *m_model = nullptr;
    QPointer<MaterialsOutputListView> m_listView;
    // Raised by each completed fetch; the model takes a list only when it is new.
    int m_outputsSerial = 0;
    int m_modelSerial = -1;
};

} // namespace norvash
