#pragma once

#include "desktop/students/StudentsRules.h"

#include <QAbstractListModel>
#include <QMap>
#include <QStyledItemDelegate>

namespace norvash {

// The listed students of the roster column with their statistics; one row
// per student, painted by StudentsRosterDelegate (no widget per row).
class StudentsRosterModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentsRosterModel)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NumberRole,
        NameRole,
        SelectedRole,
        NoRecordsRole,
        // The badges' labels, and their variants as integers, in order.
        BadgeLabelsRole,
        BadgeVariantsRole,
    };

    explicit StudentsRosterModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Rows whose students are the same as before are only repainted.
    void setRows(QList<StudentPtr> students, QMap<QString, StudentRecordStats> stats, std::optional<QString> selectedId);
    StudentPtr studentAt(int row) const;
    // The row of the student, or -1.
    int rowOf(const QString &id) const;

private:
    QList<StudentPtr> m_students;
    QList<StudentRosterTrailing> m_trailing;
    std::optional<QString> m_selectedId;
};

// Paints a roster row: the number, the name (semi-bold when selected), and at
// the right "아직 기록 없음" or the badges.
class StudentsRosterDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentsRosterDelegate)

public:
    static constexpr int minRowHeight = 56;

    explicit StudentsRosterDelegate(QWidget *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QWidget *m_view;
};

} // namespace norvash
