#pragma once

#include "CoroTest.h"
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/AllRecordsPage.h"

#include <QTest>

#include <chrono>

namespace norvash::test {

// The "기록" list lays its rows out in batches once it shows, and again from
// the top when its width changes (its scroll bar appearing): it is laid out
// once its last row has a place at the viewport's present width. Until then a
// row's rect may be the one of the earlier width, where a click finds no row.
inline bool recordsListLaidOut(AllRecordsPage &page)
{
    AllRecordsListView *list = page.listView();
    const int rows = page.listModel()->rowCount();
    if (rows == 0)
        return true;
    const QRect last = list->visualRect(page.listModel()->index(rows - 1));
    return !last.isEmpty() && last.width() == list->viewport()->width();
}

// As a teacher would: once the list stops moving, scrolls the row into view
// and clicks its card where it shows. False when the list does not settle or
// the row cannot be brought into view.
inline bool clickRecordsListRow(AllRecordsPage &page, int row,
                                std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    if (!waitUntil([&page] { return recordsListLaidOut(page); }, limit))
        return false;
    AllRecordsListView *list = page.listView();
    const QModelIndex index = page.listModel()->index(row);
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    const QPoint at(rect.center().x(), rect.top() + 24);
    if (!list->viewport()->rect().contains(at))
        return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    return true;
}

} // namespace norvash::test
