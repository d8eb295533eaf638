/*
 * Shows one tappable row for a student, loads the catalogue and the due re-checks behind it, and
 * opens the rating page from it. The constructor and setStudent start _load, which stores its
 * results and calls _render to update the badge and the tap state. A tap goes through _onTap to
 * _open, which waits until the page is closed and then loads again. Since the widget can be
 * destroyed or switched to another student during a wait, each coroutine holds a QPointer to it
 * and checks that and the student id before touching members again.
 */
#include "shared/supportrating/SupportRatingSection.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "shared/supportrating/SupportRatingScreen.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace norvash {

using ui::phone::BadgeTone;

SupportRatingSection::SupportRatingSection(ApiClient *api, QString studentId, QString studentName, QWidget *parent)
    : QWidget(parent)
    , m_api(api)
    , m_studentId(std::move(studentId))
    , m_studentName(std::move(studentName))
{
    auto *face = new QWidget;
    m_row = new QHBoxLayout(face);
    m_row->setContentsMargins(16, 10, 14, 10);
    m_row->setSpacing(10);
    m_row->addWidget(new KitIconView(KitIcon::check, 20, QColor::fromRgba(tokens::strongSecondary)));
    auto *title = new KoreanWordText(QStringLiteral("지원 필요 평정"), TextRole::itemTitle);
    title->setObjectName(QStringLiteral("support-rating-title"));
    m_row->addWidget(title, 1);
    m_row->addWidget(new KitIconView(KitIcon::chevronRight, 18, QColor::fromRgba(tokens::hint)));
    auto *card = new ui::phone::DCard(face, QMargins(0, 0, 0, 0));
    card->setObjectName(QStringLiteral("support-rating-section"));
    card->setMinimumHeight(56);
    auto *tap = new Pressable(card, [this] { _onTap(); }, 0.99);
    tap->setObjectName(QStringLiteral("support-rating-open"));
    tap->setAccessibleName(QStringLiteral("지원 필요 평정"));
    m_tap = tap;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tap);
    // _render uses both m_row and m_tap, so it has to come after they are set. The row starts out
    // untappable because no catalogue is loaded yet.
    _render();
    launchDetached(_load(), QStringLiteral("support rating section load"));
}

SupportRatingSection::~SupportRatingSection() = default;

void SupportRatingSection::setStudent(QString studentId, QString studentName)
{
    // The name is taken over even when the id is unchanged, so a renamed student reaches the next
    // opened page without a reload.
    m_studentName = std::move(studentName);
    if (studentId == m_studentId)
        return;
    m_studentId = std::move(studentId);
    // Makes any load still in flight out of date, so its answer for the previous student is
    // discarded.
    ++m_generation;
    m_catalog.reset();
    m_due.reset();
    _render();
    launchDetached(_load(), QStringLiteral("support rating section load"));
}

QCoro::Task<> SupportRatingSection::_load()
{
    QPointer<SupportRatingSection> self(this);
    // Each load takes a new number, so of two overlapping loads only the later one may write its
    // result, even for the same student.
    const int generation = ++m_generation;
    const QString studentId = m_studentId;
    // The test of self must come first: the members can be read only while the widget exists.
    const auto current = [&] { return self && self->m_generation == generation && self->m_studentId == studentId; };
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        // Both requests run side by side.
        auto catalogTask = m_api->fetchSupportRatingCatalog();
        auto dueTask = m_api->fetchDueSupportRatings();
        std::optional<SupportRatingCatalogDto> catalog;
        // The first error is kept rather than thrown at once, so the due request is still awaited
        // to its end. If both fail, the catalogue's error is the one rethrown.
        std::exception_ptr failure;
        try {
            catalog = co_await catalogTask;
        } catch (...) {
            failure = std::current_exception();
        }
        QList<SupportRatingDueDto> due;
        try {
            due = co_await dueTask;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
        // Nothing after the waits may touch the widget before this check passes.
        if (!current())
            co_return;
        m_catalog = std::move(catalog);
        QList<SupportRatingDueDto> mine;
        // The due list is not requested per student, so the entries of other students are filtered
        // out here.
        for (const SupportRatingDueDto &item : std::as_const(due))
            if (item.studentId == m_studentId)
                mine.append(item);
        m_due = std::move(mine);
        _render();
    } catch (...) {
        if (!current())
            co_return;
        // The catalogue stays as it was; no badge without a due list.
        m_due = QList<SupportRatingDueDto>();
        _render();
    }
}

void SupportRatingSection::_render()
{
    // Removing the old badge first keeps repeated calls from stacking badges. Deleting the widget
    // also takes it out of the layout and clears the QPointer.
    if (m_badge)
        delete m_badge.data();
    if (m_due && !m_due->isEmpty()) {
        const SupportRatingDueDto &item = m_due->constFirst();
        m_badge = new ui::phone::DBadge(QStringLiteral("다시 살피기"), BadgeTone::apricot);
        m_badge->setObjectName(QStringLiteral("support-rating-due-") + item.id);
        // Before the chevron.
        m_row->insertWidget(m_row->count() - 1, m_badge);
    }
    if (auto *tap = qobject_cast<Pressable *>(m_tap))
        tap->setTapEnabled(m_catalog.has_value());
}

void SupportRatingSection::_onTap()
{
    if (!m_catalog)
        return;
    std::optional<QString> typeKey;
    // The same first entry that gave the badge its object name decides the type; without a due
    // entry the page gets no type.
    if (m_due && !m_due->isEmpty())
        typeKey = m_due->constFirst().typeKey;
    launchDetached(_open(std::move(typeKey)), QStringLiteral("support rating open"));
}

QCoro::Task<> SupportRatingSection::_open(std::optional<QString> typeKey)
{
    QPointer<SupportRatingSection> self(this);
    const QString studentId = m_studentId;
    auto *page = new SupportRatingScreen(m_api, m_studentId, m_studentName, m_catalog, std::move(typeKey));
    if (m_push) {
        auto pushed = m_push(this, page);
        co_await std::move(pushed);
    } else if (PageNavigator *navigator = PageNavigator::of(this)) {
        auto pushed = navigator->pushPage(page);
        co_await std::move(pushed);
    } else {
        // The page was created without a parent, so with nowhere to push it, it must be deleted
        // here.
        delete page;
        co_return;
    }
    // If the student was switched while the page was open, setStudent has already started the load
    // for the new one.
    if (self && self->m_studentId == studentId) {
        auto loading = self->_load();
        co_await std::move(loading);
    }
}

} // namespace norvash
