#pragma once

#include <QWidget>

namespace norvash {

// Wraps one page and shows it; the root puts it around every page.
class MacGlobalSelectAll final : public QWidget {
    Q_OBJECT
public:
    explicit MacGlobalSelectAll(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};

} // namespace norvash
