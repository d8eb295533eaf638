/*
 * Keeps a column of compact import cards in step with the repository's pending imports. _reload
 * reads the handles, sorts their ids and, when they differ from those shown, calls _rebuild, which
 * reuses the cards that stay and creates the rest. A new card waits in m_reading until its
 * loadEnded reaches _cardRead or a timer gives up, and the box of rows appears once that set is
 * empty. Two counters, m_generation for reads and m_buildGeneration for timers, let late results
 * see that they are outdated.
 */
#include "shared/imports/M4PendingImportsPanel.h"

#include "account/repositories/M4Repository.h"
#include "core/Async.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/imports/M4PendingImportCard.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QFrame>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

constexpr int kPendingRowsMaxHiddenMs = 3000;

} // namespace

M4PendingImportsPanel::M4PendingImportsPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pending-imports-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(12);
    auto *title = new KoreanWordText(QStringLiteral("가져온 자료"), TextRole::sectionTitle);
    title->setObjectName(QStringLiteral("pending-imports-title"));
    column->addWidget(title);
    auto *rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_box = new desktop::DCard(rows, QMargins(0, 4, 0, 4));
    m_box->setObjectName(QStringLiteral("pending-imports-box"));
    column->addWidget(m_box);
    // Takes no space until there is an import to show.
    hide();
    connect(&M4ImportLauncher::pendingImportsRevision(), &M4PendingImportsRevision::changed, this,
            [this] { launchDetached(_reload(), QStringLiteral("pending imports reload")); });
    // The explicit hide() above means that showing the parent sends this panel no show event, so
    // the first read is queued to the event loop instead of waiting for showEvent.
    QMetaObject::invokeMethod(
        this, [this] {
            if (m_started)
                return;
            m_started = true;
            launchDetached(_reload(), QStringLiteral("pending imports reload"));
        },
        Qt::QueuedConnection);
}

M4PendingImportsPanel::~M4PendingImportsPanel() = default;

void M4PendingImportsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

M4PendingImportCard *M4PendingImportsPanel::card(const QString &recordId) const
{
    return m_cards.value(recordId);
}

QCoro::Task<> M4PendingImportsPanel::_reload()
{
    QPointer<M4PendingImportsPanel> self(this);
    std::shared_ptr<M4Repository> repository;
    try {
        repository = M4ImportLauncher::repository(this, std::nullopt);
    } catch (...) {
        // No account: the list stays as it is.
        co_return;
    }
    // Taken only once a repository is there, so a call without an account does not cancel a read
    // still under way.
    const quint64 generation = ++m_generation;
    auto read = repository->pendingVisionImports();
    const QList<M4ImportHandle> handles = co_await std::move(read);
    if (!self || generation != m_generation)
        co_return;
    QStringList ids;
    for (const M4ImportHandle &handle : handles)
        ids.append(handle.recordId);
    // Sorting makes the comparison independent of the repository's order: handles b, a give [a,
    // b], equal to a shown [a, b], and nothing is rebuilt.
    std::sort(ids.begin(), ids.end());
    if (ids == m_recordIds)
        co_return;
    m_recordIds = ids;
    _rebuild();
}

void M4PendingImportsPanel::_rebuild()
{
    ++m_buildCount;
    // Cards stay with their record while it stays in the list.
    QHash<QString, QPointer<M4PendingImportCard>> kept;
    // takeAt detaches only the layout item, which is ours to delete; the widget stays alive and
    // can be added again below.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            auto *card = qobject_cast<M4PendingImportCard *>(widget);
            if (card && m_recordIds.contains(card->recordId())) {
                kept.insert(card->recordId(), card);
            } else {
                // Must leave the set before it goes, or the box would wait for a card that never
                // reports. For a divider the pointer is null and nothing is removed.
                m_reading.remove(card);
                widget->deleteLater();
            }
        }
        delete item;
    }
    m_cards.clear();
    QPointer<M4PendingImportsPanel> self(this);
    bool first = true;
    for (const QString &id : std::as_const(m_recordIds)) {
        if (!first) {
            auto *line = new QFrame;
            line->setObjectName(QStringLiteral("pending-imports-divider"));
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgba(tokens::divider).name()));
            m_rows->addWidget(line);
        }
        first = false;
        M4PendingImportCard *card = kept.value(id);
        if (!card) {
            card = new M4PendingImportCard(id, [self] {
                if (self)
                    launchDetached(self->_reload(), QStringLiteral("pending imports reload"));
            }, true);
            m_reading.insert(card);
            connect(card, &M4PendingImportCard::loadEnded, this, [this, card] { _cardRead(card); });
        }
        m_rows->addWidget(card);
        m_cards.insert(id, card);
    }
    // A single new card hides the kept rows too: with A and B on show, adding C hides all three
    // until C has read.
    if (m_reading.isEmpty()) {
        m_box->show();
    } else {
        m_box->hide();
        // A read that hangs does not keep the other rows hidden for long.
        const quint64 generation = ++m_buildGeneration;
        QTimer::singleShot(kPendingRowsMaxHiddenMs, this, [this, generation] {
            // A later build that also had to wait has raised the counter, so the timer of an
            // earlier one cannot cut its waiting short.
            if (generation == m_buildGeneration && !m_reading.isEmpty()) {
                m_reading.clear();
                m_box->show();
            }
        });
    }
    setVisible(!m_recordIds.isEmpty());
}

void M4PendingImportsPanel::_cardRead(M4PendingImportCard *card)
{
    // False for a card already counted or given up on by the timer; the box then needs no change.
    if (!m_reading.remove(card) || !m_reading.isEmpty())
        return;
    m_box->show();
}

} // namespace norvash
