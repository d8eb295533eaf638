#pragma once

#include "data/RecordQueryItems.h"
#include "desktop/records/AllRecordsRules.h"
#include "shared/records/CoreRecordCard.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <list>
#include <memory>

namespace norvash {

// The rows of the all-records list: day headers and records, built once per
// load result.
class AllRecordsListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { headerRole = Qt::UserRole + 1, countRole, recordIdRole };

    explicit AllRecordsListModel(QObject *parent = nullptr);

    void setRecords(QList<RecordQueryItem> items, QList<AllRecordsRow> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const QList<RecordQueryItem> &items() const { return m_items; }
    const AllRecordsRow &rowAt(int row) const { return m_rows[row]; }
    // The record of a record row; null for a header.
    const RecordQueryItem *itemAt(int row) const;
    // The row of the record, or -1.
    int rowOfRecord(const QString &recordId) const;

private:
    QList<RecordQueryItem> m_items;
    QList<AllRecordsRow> m_rows;
};

// What a record row offers besides opening it.
enum class AllRecordsAction { open, attachStudent, cancelPhoneRelay };

// Paints the list's rows. A record row is drawn by the record card itself:
// the delegate lays out a card for the row on an off-screen stage and renders
// it, so the list and the card share one drawing. A few recently drawn cards
// are kept; heights are measured when a row is first asked for and kept per
// width. The card's "학생 붙이기" and "취소" are hit areas of the row.
class AllRecordsDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cardGap = 10;
    static constexpr int headerAboveFirst = 4;
    static constexpr int headerAbove = 16;
    static constexpr int headerBelow = 8;
    static constexpr int keptCards = 48;

    // `cardOptions` gives the options of a record's card (its search text,
    // saved counselling text and which actions it offers).
    AllRecordsDelegate(QListView *view, std::function<CoreRecordCardOptions(const RecordQueryItem &)> cardOptions);
    ~AllRecordsDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Forgets every measured height and kept card (new rows, another text size).
    void reset();
    // The actions a record row offers, in keyboard order: open first.
    QList<AllRecordsAction> actionsOf(const QModelIndex &index) const;
    // Where the action's hit area lies in the row's rectangle.
    QRect actionRect(const QModelIndex &index, const QRect &rowRect, AllRecordsAction action) const;
    // The action under the point, in a row at `rowRect`.
    AllRecordsAction actionAt(const QModelIndex &index, const QRect &rowRect, QPoint point) const;
    // The keyboard's action of the current row, outlined when not `open`.
    void setFocusedAction(AllRecordsAction action) { m_focused = action; }
    AllRecordsAction focusedAction() const { return m_focused; }
    // Cards built so far (measuring and drawing), for the benchmarks.
    int cardsBuilt() const { return m_built; }

Q_SIGNALS:
    void actionTriggered(int row, norvash::AllRecordsAction action);

private:
    struct Kept;
    Kept &_card(const RecordQueryItem &item, int width) const;
    int _width() const;

    QPointer<QListView> m_view;
    std::function<CoreRecordCardOptions(const RecordQueryItem &)> m_cardOptions;
    std::unique_ptr<QWidget> m_stage;
    mutable std::list<std::unique_ptr<Kept>> m_kept;
    mutable QHash<QString, int> m_heights;
    mutable int m_heightsWidth = -1;
    mutable int m_built = 0;
    AllRecordsAction m_focused = AllRecordsAction::open;
};

// The list view: Enter or Space runs the current row's focused action; Tab
// and Shift+Tab move among the row's actions before leaving the list.
class AllRecordsListView final : public QListView {
    Q_OBJECT
public:
    // The UI-thread time one batch of row measuring may take: each record
    // row is measured by laying out its card, so a batch holds as many rows
    // as the cards measured so far say fit in it.
    static constexpr double measureBudgetMs = 4.0;
    static constexpr int largestBatch = 60;

    explicit AllRecordsListView(QWidget *parent = nullptr);
    AllRecordsDelegate *recordsDelegate() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool _moveAction(bool next);
    // Milliseconds one card took to measure, on average over the batches so far.
    double m_cardMs = 0;
};

} // namespace norvash
