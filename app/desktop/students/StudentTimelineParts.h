#pragma once

#include "data/RecordQueryItems.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace norvash {

// "생활지도": the student's behaviour and school-life counselling records,
// newest first, one row each that opens its record. Shows nothing while its
// load runs, when it fails and when the list is empty.
class StudentGuidanceSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentGuidanceSection)

public:
    StudentGuidanceSection(QCoro::Task<QList<RecordQueryItem>> load, std::function<void(QString recordId)> openRecord,
                           QWidget *parent = nullptr);

    bool isSettled() const { return m_settled; }
    // The rows' record ids, in their order.
    const QStringList &recordIds() const { return m_recordIds; }

Q_SIGNALS:
    // The load answered or failed.
    void settled();

private:
    QCoro::Task<> _await(QCoro::Task<QList<RecordQueryItem>> load);
    void _show(const QList<RecordQueryItem> &records);

    std::function<void(QString)> m_openRecord;
    bool m_settled = false;
    QStringList m_recordIds;
};

// "약속" without the follow-up repository: the promises as read, with a
// tick for the done ones and their due dates.
class _PromiseCard final : public QWidget {
    Q_OBJECT
public:
    explicit _PromiseCard(const QList<PromiseQueryItem> &promises, QWidget *parent = nullptr);
};

// "강점과 걱정" without the follow-up repository: what the pane will show.
class _InsightsPlaceholder final : public QWidget {
    Q_OBJECT
public:
    explicit _InsightsPlaceholder(QWidget *parent = nullptr);
};

// The timeline's cards, one under the other at the column's width with a
// 10-pixel gap. The column places them itself and keeps its height: a box
// layout would ask every card for its height each time a few more are added,
// and the layouts above it would lay the whole list out again with it.
class StudentTimelineCards final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentTimelineCards)

public:
    static constexpr int spacing = 10;

    explicit StudentTimelineCards(QWidget *parent = nullptr);

    // Places the card, a child of the column, below the last one at the
    // column's width and shows it.
    void append(QWidget *card);
    // The cards, top to bottom.
    QList<QWidget *> cards() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Places the cards from the index on at the current width.
    void _place(qsizetype from);
    int _heightAt(int width) const;

    QList<QPointer<QWidget>> m_cards;
    // The cards' bottoms as placed, and the width they were placed at.
    QList<int> m_bottoms;
    int m_placedWidth = -1;
    mutable int m_askedWidth = -1;
    mutable int m_askedHeight = 0;
};

// The 기록 tab's frame: the timeline list and the side panel, side by side
// from `wideFrom` pixels (the panel in a 300-pixel column that scrolls on
// its own), below that one scrolling column with the list boxed at least 560
// high (taller with more content, so that only the column scrolls) and the
// panel under it. The page fills the hosts.
class StudentTimelineView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentTimelineView)

public:
    static constexpr int wideFrom = 720;
    static constexpr int sideWidth = 300;
    static constexpr int sideGap = 20;
    static constexpr int narrowListHeight = 560;
    static constexpr int narrowGap = 16;

    explicit StudentTimelineView(QWidget *parent = nullptr);

    bool isWide() const { return m_wide; }
    // The list's scroll area (its position is the page's timeline scroll).
    QScrollArea *list() const { return m_list; }
    QScrollArea *narrowScroll() const { return m_narrowScroll; }
    QWidget *side() const { return m_side; }

    // Replaces the list's body with a spinner, an error panel or the content.
    void showLoading();
    void showFailed(std::function<void()> retry);
    void showContent();

    // The parts of the content, top to bottom; each keeps its widget until
    // the page sets another.
    QVBoxLayout *sections() const { return m_sections; }
    QVBoxLayout *promises() const { return m_promises; }
    QVBoxLayout *guidance() const { return m_guidance; }
    QVBoxLayout *heading() const { return m_heading; }
    QVBoxLayout *records() const { return m_records; }
    QVBoxLayout *sideLayout() const { return m_sideLayout; }

    void scrollToTop();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _arrange(bool wide);
    void _watch(QObject *object);
    void _contentChanged();
    // In the narrow column: the list as tall as its content, at least 560.
    void _fitNarrowList();

    bool m_wide = false;
    bool m_areasQueued = false;
    bool m_arranged = false;
    QStackedLayout *m_frames = nullptr;
    QWidget *m_wideFrame = nullptr;
    QScrollArea *m_narrowScroll = nullptr;
    QWidget *m_narrowColumn = nullptr;
    QScrollArea *m_list = nullptr;
    QScrollArea *m_sideScroll = nullptr;
    QWidget *m_side = nullptr;
    QVBoxLayout *m_sideLayout = nullptr;
    QStackedLayout *m_listFaces = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_failed;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_sections = nullptr;
    QVBoxLayout *m_promises = nullptr;
    QVBoxLayout *m_guidance = nullptr;
    QVBoxLayout *m_heading = nullptr;
    QVBoxLayout *m_records = nullptr;
};

} // namespace norvash
