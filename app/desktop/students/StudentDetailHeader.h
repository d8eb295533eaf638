#pragma once

#include "account/store/DemoStore.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QGridLayout;
class QScrollArea;

namespace norvash {

class ElidedText;

// The counts of the header card; all zero until a load has answered.
struct StudentHeaderCounts {
    qint64 records = 0;
    qint64 strengths = 0;
    int overduePromises = 0;
    qint64 pending = 0;
    std::optional<QDateTime> earliestRecord;
};

struct StudentDetailHeaderActions {
    std::function<void()> preparation;
    std::function<void(QString title)> materials;
    std::function<void()> addRecord;
};

// One count: a large bold number over a small label.
class StudentKpi final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentKpi)

public:
    StudentKpi(const QString &label, QWidget *parent = nullptr);
    void setValue(qint64 value, bool alert = false);
    QString valueText() const;
    // Whether the number is drawn in the alert red.
    bool isAlert() const { return m_alert; }

private:
    QLabel *m_value = nullptr;
    bool m_alert = false;
};

// The header card of the shown student: name, class and number with the day
// of the first record, the four counts and the actions. At 500 pixels and
// wider the actions sit right of the name block, below it when narrower (in
// a row that scrolls sideways).
class StudentDetailHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentDetailHeader)

public:
    static constexpr int wideFrom = 500;

    StudentDetailHeader(const Student &student, const QString &classLabel, bool recordSlotsEnabled,
                        StudentDetailHeaderActions actions, QWidget *parent = nullptr);

    void setCounts(const StudentHeaderCounts &counts);

    QString subtitle() const;
    StudentKpi *kpi(int index) const { return m_kpis[index]; }
    bool actionsBelow() const { return m_actionsBelow; }
    QWidget *actions() const { return m_actions; }
    // Any width: narrow, the actions scroll sideways below the name.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _placeActions(bool below);
    void _fitBelowScroll();

    Student m_student;
    QString m_classLabel;
    ElidedText *m_name = nullptr;
    QLabel *m_subtitle = nullptr;
    StudentKpi *m_kpis[4] = {};
    QWidget *m_actions = nullptr;
    QGridLayout *m_grid = nullptr;
    QScrollArea *m_belowScroll = nullptr;
    bool m_actionsBelow = false;
    bool m_placed = false;
};

} // namespace norvash
