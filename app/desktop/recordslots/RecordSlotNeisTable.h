#pragma once

#include "api/RecordSlotDtos.h"
#include "ui/DesktopWidgets.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace norvash {

// One badge of a row's state cell.
struct RecordSlotNeisBadge {
    QString label;
    desktop::DBadgeVariant variant;
    bool operator==(const RecordSlotNeisBadge &) const = default;
};

// The state badge (green once confirmed), then one orange badge per warning
// label, "not_confirmed" left out.
QList<RecordSlotNeisBadge> recordSlotNeisBadges(const RecordSlotNeisRowDto &row);

// The class's rows in number order: number, name, text, bytes, state.
class RecordSlotNeisModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotNeisModel)

public:
    enum Column { numberColumn = 0, nameColumn, textColumn, bytesColumn, stateColumn, columnCount_ };
    // The state cell's badges, a QList<RecordSlotNeisBadge>.
    static constexpr int badgesRole = Qt::UserRole + 1;

    explicit RecordSlotNeisModel(QObject *parent = nullptr);

    void setRows(const QList<RecordSlotNeisRowDto> &rows);
    const QList<RecordSlotNeisRowDto> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<RecordSlotNeisRowDto> m_rows;
    bool m_hasLimit = false;
};

// Paints the cells: the text on at most three lines, cut with an ellipsis,
// and the state cell's badges. A row is at least 52 high.
class RecordSlotNeisDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int minimumRowHeight = 52;
    static constexpr int textLines = 3;
    static constexpr int cellPadding = 12;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The table of the class's NEIS rows. A click on a row calls the open
// action with that row; there is no selection.
class RecordSlotNeisTable final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotNeisTable)

public:
    RecordSlotNeisTable(const QList<RecordSlotNeisRowDto> &rows, std::function<void(RecordSlotNeisRowDto)> onOpen,
                        int textColumnWidth, QWidget *parent = nullptr);

    RecordSlotNeisModel *neisModel() const { return m_model; }
    void setTextColumnWidth(int width);
    // The table's width with every column at its size.
    int contentWidth() const;

protected:
    bool event(QEvent *event) override;

private:
    RecordSlotNeisModel *m_model = nullptr;
    std::function<void(RecordSlotNeisRowDto)> m_onOpen;
};

} // namespace norvash

Q_DECLARE_METATYPE(QList<norvash::RecordSlotNeisBadge>)
