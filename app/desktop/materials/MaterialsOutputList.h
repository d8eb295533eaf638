#pragma once

#include "api/OutputDtos.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace norvash {

// Why a complaint report could not be made, from its job's error code: the
// no-evidence sentence for "no_reviewed_evidence", else "자료를 만들지
// 못했어요. " and the job's failure reason.
QString complaintReportFailureMessage(const std::optional<QString> &errorCode);

// The status line of a complaint report in the list: "AI 초안 — 교사 확인
// 필요 · " or "교사 확정 · " with the local update time "yyyy.MM.dd HH:mm",
// the failure message of a failed one, "만드는 중" otherwise.
QString materialsOutputStatusText(const OutputSummaryDto &summary);
// A value of an output's parameters: a date as "yyyy.MM.dd", another value
// as its text, "—" without one.
QString materialsOutputDate(const Json &params, const char *key);
// "ready" and "confirmed" can be opened.
bool materialsOutputOpenable(const QString &status);

// The complaint reports of the materials page, one row each, in the order
// the service gave them; titled with the student's label.
class MaterialsOutputModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, KeyRole, LineRole, StatusRole };

    using QAbstractListModel::QAbstractListModel;

    void setOutputs(QList<OutputSummaryDto> outputs, QHash<QString, QString> studentLabels);
    void setStudentLabels(QHash<QString, QString> studentLabels);
    const QList<OutputSummaryDto> &outputs() const { return m_outputs; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<OutputSummaryDto> m_outputs;
    QHash<QString, QString> m_labels;
};

// Draws a report row: its icon, title and status line, "미리보기" for one
// that can be opened and the delete button.
class MaterialsOutputDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 64;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the buttons of a row drawn in `row` lie.
    static QRect previewRect(const QRect &row);
    static QRect deleteRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void previewRequested(QString outputId);
    void deleteRequested(QString outputId);
};

// The list of reports, as tall as its rows: the page's body scrolls it.
class MaterialsOutputListView final : public QListView {
    Q_OBJECT
public:
    explicit MaterialsOutputListView(MaterialsOutputModel *model, QWidget *parent = nullptr);

    MaterialsOutputDelegate *rowDelegate() const { return m_delegate; }
    // The row of the key "desktop-output-<id>", or -1.
    int rowOfKey(const QString &key) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void _fitHeight();

    MaterialsOutputDelegate *m_delegate;
};

} // namespace norvash
