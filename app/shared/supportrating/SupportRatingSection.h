#pragma once

#include "api/SupportRatingDto.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace norvash {

class ApiClient;
namespace ui::phone {
class DBadge;
}

// The support-need row of a student's timeline: "지원 필요 평정" with the badge
// "다시 살피기" while a re-check of one of the student's ratings is due. A tap
// (once the catalogue is there) pushes the rating page over the page that
// holds the row, opened at the due rating's type; the row loads again when
// the page closes, so the badge follows what was confirmed.
class SupportRatingSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportRatingSection)

public:
    // Pushes a page and completes when it is taken off again.
    using PushPage = std::function<QCoro::Task<>(QWidget *context, QWidget *page)>;

    SupportRatingSection(ApiClient *api, QString studentId, QString studentName, QWidget *parent = nullptr);
    ~SupportRatingSection() override;

    // Shows another student: everything loaded is dropped and loaded again.
    void setStudent(QString studentId, QString studentName);
    // Where the page is pushed; by default the navigator above the row.
    void setPushPage(PushPage push) { m_push = std::move(push); }

    const QString &studentId() const { return m_studentId; }
    const std::optional<SupportRatingCatalogDto> &catalog() const { return m_catalog; }
    const std::optional<QList<SupportRatingDueDto>> &due() const { return m_due; }
    int generation() const { return m_generation; }
    // The row can be tapped (the catalogue is there).
    bool isOpenable() const { return m_catalog.has_value(); }

private:
    QCoro::Task<> _load();
    QCoro::Task<> _open(std::optional<QString> typeKey);
    void _onTap();
    void _render();

    QPointer<ApiClient> m_api;
    QString m_studentId;
    QString m_studentName;
    std::optional<SupportRatingCatalogDto> m_catalog;
    std::optional<QList<SupportRatingDueDto>> m_due;
    int m_generation = 0;
    PushPage m_push;
    QWidget *m_tap = nullptr;
    QHBoxLayout *m_row = nullptr;
    QPointer<ui::phone::DBadge> m_badge;
};

} // namespace norvash
