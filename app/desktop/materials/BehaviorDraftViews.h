#pragma once

#include "api/OutputDtos.h"
#include "desktop/materials/BehaviorFeedbackGrid.h"
#include "domain/xlsx/XlsxSheet.h"
#include "ui/DesktopWidgets.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <optional>

namespace norvash {

// The behaviour draft outputs the draft list shows, in the service's order:
// every output that has not failed; a failed one only when no output of
// another status has its student and period, and then only the first
// failed one of them.
QList<OutputSummaryDto> behaviorListedDrafts(const QList<OutputSummaryDto> &outputs);

// "<student label> · <label>", the label "<from> ~ <to>" when the output has
// none; "학생" for a student the roster lacks.
QString behaviorDraftTitle(const OutputSummaryDto &output, const QList<BehaviorStudent> &roster);

struct BehaviorDraftBadge {
    QString text;
    desktop::DBadgeVariant variant = desktop::DBadgeVariant::neutral;
};
BehaviorDraftBadge behaviorDraftBadge(const OutputSummaryDto &output);

// The NEIS workbook: a header "번호", "이름", "내용", "바이트", "한도",
// "상태", then one row per NEIS row in the order given.
QList<QList<XlsxValue>> behaviorNeisExportRows(const QList<NeisOutputRowDto> &rows);
// "나이스입력_<display name, trimmed>.xlsx", made safe for a file name.
QString behaviorNeisFileName(const QString &displayName);
// "확정", "초안" and "초안 없음" as the NEIS table shows a row's status.
BehaviorDraftBadge behaviorNeisStatusBadge(const QString &status);

// The draft list's rows.
class BehaviorDraftListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorDraftListModel)

public:
    // "behavior-draft-<output id>" (also the accessible description).
    static constexpr int keyRole = Qt::UserRole + 1;
    static constexpr int badgeRole = Qt::UserRole + 2;
    // int of desktop::DBadgeVariant.
    static constexpr int badgeVariantRole = Qt::UserRole + 3;
    // Whether a click opens the output in the editor (ready or confirmed).
    static constexpr int opensRole = Qt::UserRole + 4;

    BehaviorDraftListModel(QList<OutputSummaryDto> outputs, QList<BehaviorStudent> roster, QObject *parent = nullptr);

    const QList<OutputSummaryDto> &outputs() const { return m_outputs; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<OutputSummaryDto> m_outputs;
    QList<BehaviorStudent> m_roster;
};

// Paints a draft row: the title, its badge under it and, on rows that open,
// a chevron.
class BehaviorDraftListDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list of the account's behaviour drafts, as tall as its rows. A click
// on a ready or confirmed draft calls `onOpen` with its id; a draft that
// failed for want of reviewed evidence carries "검토 대기로 이동"
// ("behavior-draft-pending-<output id>"), which calls `onPendingReview`
// with its student.
class BehaviorDraftListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorDraftListView)

public:
    static constexpr int rowHeight = 64;

    BehaviorDraftListView(QList<OutputSummaryDto> outputs, QList<BehaviorStudent> roster,
                          std::function<void(QString outputId)> onOpen,
                          std::function<void(QString studentId)> onPendingReview, QWidget *parent = nullptr);
    BehaviorDraftListModel *draftModel() const { return m_model; }

private:
    BehaviorDraftListModel *m_model = nullptr;
};

// The NEIS rows: "번호", "이름", "상태", "바이트/한도", "복사", "열기".
class BehaviorNeisModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorNeisModel)

public:
    static constexpr int statusColumn = 2;
    static constexpr int bytesColumn = 3;
    static constexpr int copyColumn = 4;
    static constexpr int openColumn = 5;
    // The status column's badge variant (int of desktop::DBadgeVariant).
    static constexpr int badgeVariantRole = Qt::UserRole + 1;
    // Whether the byte count exceeds the limit (bool, the bytes column).
    static constexpr int overLimitRole = Qt::UserRole + 2;

    explicit BehaviorNeisModel(QList<NeisOutputRowDto> rows, QObject *parent = nullptr);

    const QList<NeisOutputRowDto> &rows() const { return m_rows; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<NeisOutputRowDto> m_rows;
};

class BehaviorNeisDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The NEIS table, as tall as its rows; it scrolls sideways when narrower
// than its columns.
class BehaviorNeisTable final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorNeisTable)

public:
    static constexpr int rowHeight = 52;
    static constexpr int headerHeight = 44;

    explicit BehaviorNeisTable(QList<NeisOutputRowDto> rows, QWidget *parent = nullptr);
    BehaviorNeisModel *neisModel() const { return m_model; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _fitColumns();

    BehaviorNeisModel *m_model = nullptr;
};

} // namespace norvash
