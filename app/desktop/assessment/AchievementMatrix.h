#pragma once

#include "api/AssessmentDtos.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace norvash {

class AchievementMatrix;
class ApiClient;
class KoreanWordText;
struct NeisAchievementGrid;
struct NeisAchievementGridArgs;

// One cell of the grid: a focusable box that shows its level, tinted while it
// holds an unsaved change. Keys and clicks go to the grid.
class AchievementCell final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AchievementCell)
public:
    AchievementCell(AchievementMatrix &matrix, int index, QWidget *parent);

    int index() const { return m_index; }
    // What the box shows: the level, or "—" without one.
    QString shownText() const;
    bool isTinted() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // False for a cell of a grid that is being replaced.
    bool isCurrent() const;

    AchievementMatrix *m_matrix;
    int m_index;
};

// "성취수준": every student's achievement level for every item of the active
// assessment plan of one subject and semester. Typing a level (or its number)
// in a cell stores it and moves down to the next student; the changes stay
// here until "저장" sends them in one request, and leaving with unsaved
// changes asks first.
//
// Everything comes from the service. Each load carries a generation and only
// the newest one installs. While the installed matrix belongs to other inputs
// than the current ones (their load is still running or failed), keys, clicks
// and "저장" do nothing, and a save always goes out under the inputs of the
// installed matrix, so that levels entered for one subject can never be
// written under another.
class AchievementMatrix final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AchievementMatrix)
public:
    enum class LoadState { running, failed, done };

    AchievementMatrix(ApiClient &api, QString classId, QString subjectId, int semester,
                      std::function<void(bool dirty)> onDirtyChanged, std::function<void()> onOpenPlan,
                      QWidget *parent = nullptr);
    ~AchievementMatrix() override;

    // Other inputs start a new load; the unsaved changes stay until it
    // installs. The same inputs change nothing.
    void setInputs(QString classId, QString subjectId, int semester);

    bool hasChanges() const { return !m_changeOrder.isEmpty(); }
    // True at once without changes; otherwise asks the teacher and answers
    // true only for "버리고 나가기".
    QCoro::Task<bool> confirmDiscard();

    // --- what it shows (for tests and the benchmark) --------------------------------
    LoadState loadState() const { return m_loadState; }
    bool saving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<AchievementMatrixDto> &matrix() const { return m_matrix; }
    // The unsaved changes in the order they were made (none clears the cell).
    QList<AchievementChangeDto> changes() const;
    // The level a cell shows, by student and item.
    std::optional<QString> level(const QString &studentId, const QString &itemId) const;
    // The cells in row-major order of the shown rows.
    const QList<AchievementCell *> &cells() const { return m_cells; }
    AchievementCell *cell(const QString &studentId, const QString &itemId) const;
    // Whether keys, clicks and "저장" act: not while saving, nor while the
    // installed matrix belongs to other inputs.
    bool interactive() const;

    // --- the grid's own steps --------------------------------------------------------
    QCoro::Task<> _load();
    void _install(AchievementMatrixDto matrix);
    void _set(const QString &studentId, const QString &itemId, std::optional<QString> level);
    QCoro::Task<> _save();
    QCoro::Task<> _pick(int index);
    // True when the key was used.
    bool _keyEvent(int index, QKeyEvent *event);
    // The cell key of a student and an item: the ids joined by one NUL.
    static QString _key(const QString &studentId, const QString &itemId);
    // A code longer than 18 characters becomes its first 17 and "…".
    static QString _shortCode(const QString &code);
    // The legend: each level after its 1-based number, joined with " · ".
    static QString legend(const QStringList &levels);

private:
    friend class AchievementCell;
    struct Inputs {
        QString classId;
        QString subjectId;
        int semester = 1;
        bool operator==(const Inputs &other) const = default;
    };
    struct Place {
        QString studentId;
        QString itemId;
    };

    void _startLoad();
    void _showState();
    void _buildGrid();
    void _refreshHeader();
    void _focusCell(int index);
    void _onPopRefused();
    QWidget *_failedView();
    QWidget *_doneView();

    QPointer<ApiClient> m_api;
    Inputs m_inputs;
    std::function<void(bool)> m_onDirtyChanged;
    std::function<void()> m_onOpenPlan;

    int m_generation = 0;
    LoadState m_loadState = LoadState::running;
    std::exception_ptr m_loadError;
    std::optional<AchievementMatrixDto> m_matrix;
    // The inputs the installed matrix was loaded for.
    Inputs m_matrixInputs;
    QHash<QString, std::optional<QString>> m_current;
    QHash<QString, std::optional<QString>> m_loaded;
    QHash<QString, std::optional<QString>> m_changes;
    QStringList m_changeOrder;
    bool m_saving = false;
    std::optional<QString> m_error;

    // The shown rows' places, row-major, as the cells are.
    QList<Place> m_places;
    // The index in m_places of each cell key (the first, should one repeat).
    QHash<QString, int> m_placeIndex;
    // The matrix's rows in the shown order, by index.
    QList<int> m_rowOrder;
    int m_rowCount = 0;
    int m_columnCount = 0;
    QList<AchievementCell *> m_cells;

    QFont m_cellFont;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_spinner = nullptr;
    QPointer<QWidget> m_failed;
    QWidget *m_done = nullptr;
    KoreanWordText *m_legend = nullptr;
    QPushButton *m_saveButton = nullptr;
    KoreanWordText *m_errorLine = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_grid;
};

// The NEIS panel's achievement view: an AchievementMatrix for the arguments
// with its question before it is left; an empty area without a client.
NeisAchievementGrid achievementGridView(NeisAchievementGridArgs args);

} // namespace norvash
