#pragma once

#include "account/store/DemoStore.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QStyledItemDelegate>
#include <QTableView>

namespace norvash {

// The journal's entries as table rows: date, student, topics, input and
// the "PDF 받기" button.
class CounselJournalModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounselJournalModel)

public:
    enum Column { dateColumn = 0, studentColumn, topicColumn, inputColumn, pdfColumn, columnCount_ };

    explicit CounselJournalModel(QObject *parent = nullptr);

    void setEntries(QList<CounselRecordPtr> entries);
    const QList<CounselRecordPtr> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<CounselRecordPtr> m_entries;
};

// Paints the cells as plain text (the topics on at most two lines) and the
// download button; a click on the button asks for the row's PDF.
class CounselJournalDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int buttonSize = 32;

    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect buttonRect(const QRect &cell);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void pdfRequested(int row);
};

// The table of the journal, as tall as its rows (the page scrolls, not the
// table). A click on a row opens it; the last column saves its PDF.
class CounselJournalTable final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounselJournalTable)

public:
    explicit CounselJournalTable(QWidget *parent = nullptr);

    CounselJournalModel *journalModel() const { return m_model; }
    void setEntries(QList<CounselRecordPtr> entries);
    int rowHeight() const;

Q_SIGNALS:
    void entryActivated(int row);
    void pdfRequested(int row);

protected:
    bool event(QEvent *event) override;

private:
    void _fitHeight();

    CounselJournalModel *m_model = nullptr;
    CounselJournalDelegate *m_delegate = nullptr;
};

} // namespace norvash
