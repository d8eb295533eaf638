#pragma once

#include "core/Async.h"
#include "ui/PageNavigator.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash::test {

// A content column that pages push onto, as the shell's is: a pushed page
// becomes its child, and its push completes when it is popped.
class TestPageNavigator final : public QWidget, public PageNavigator {
public:
    QCoro::Task<> pushPage(QWidget *page) override
    {
        page->setParent(this);
        pushed.append(page);
        auto closed = std::make_shared<norvash::detail::Completion<bool>>();
        m_closed.insert(page, closed);
        norvash::detail::Completion<bool>::Awaiter waiting{closed};
        co_await waiting;
    }
    void popPage(QWidget *page) override
    {
        pushed.removeAll(page);
        if (auto closed = m_closed.take(page))
            closed->succeed(true);
        page->deleteLater();
    }
    QList<QPointer<QWidget>> pushed;

private:
    QHash<QWidget *, std::shared_ptr<norvash::detail::Completion<bool>>> m_closed;
};

} // namespace norvash::test
