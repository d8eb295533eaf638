#pragma once

#include "api/CatalogConfig.h"
#include "core/Clock.h"
#include "data/RecordQueryItems.h"
#include "domain/followup/FollowupModels.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace norvash {

class DesktopPageFrame;
class M3Repository;
class RecordQueries;

// What the preparation card is made from. The repository and the queries
// must outlive the page's load, unless `owner` keeps them alive.
struct PreparationCardScreenArgs {
    M3Repository *repository = nullptr;
    RecordQueries *queries = nullptr;
    QString studentId;
    QString studentName;
    // Opens a record of a row.
    std::function<void(QString recordId)> openRecord;
    // The back link: takes the page off again.
    std::function<void()> close;
    std::shared_ptr<void> owner;
    // "Today" of the relative dates; the system clock when null.
    Clock *clock = nullptr;
};

// The record lookups of one card, by record id.
using PreparationRecordMap = QHash<QString, RecordQueryItem>;

// "<이름> 상담 준비": what to keep in mind before a talk with one student, in
// four sections: the latest records, the reviewed strengths, the records
// that signal a concern (with their risk marks) and the open promises. Loads
// once when made and writes nothing; a row that stems from a record opens it.
class PreparationCardScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreparationCardScreen)

public:
    explicit PreparationCardScreen(PreparationCardScreenArgs args, QWidget *parent = nullptr);
    ~PreparationCardScreen() override;

    DesktopPageFrame *frame() const { return m_frame; }
    bool isLoading() const { return m_loading; }

private:
    struct Loaded {
        PreparationCardData card;
        std::optional<CatalogConfig> catalog;
        PreparationRecordMap records;
    };

    QCoro::Task<> _load();
    void _showBody(QWidget *body);
    QWidget *_content(const Loaded &loaded);
    QWidget *_section(const QString &key, const QString &title, const QList<QWidget *> &rows);
    QWidget *_recordTile(const PreparationRecord &record, const std::optional<RecordQueryItem> &item,
                         const std::optional<QString> &replacement = std::nullopt, QWidget *leading = nullptr,
                         const std::optional<QString> &suffix = std::nullopt);
    QWidget *_strengthRow(const M3EvidenceItem &item);
    QWidget *_checkContent(const QList<M3PromiseItem> &promises);
    QString _prepDate(const QDateTime &when) const;
    // Opens the record on a row click, while the page lives.
    std::function<void()> _opener(const QString &recordId);

    PreparationCardScreenArgs m_args;
    Clock &m_clock;
    DesktopPageFrame *m_frame = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_body;
    bool m_loading = true;
};

} // namespace norvash
