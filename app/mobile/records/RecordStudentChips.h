#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QToolButton;

namespace norvash {
class ActionWrap;
class KoreanWordText;
} // namespace norvash

namespace norvash::ui::phone {
class GhostButton;
}

namespace norvash::mobile {

// One linked student of a record: the name and its remove button.
class _RecordStudentChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minHeight = 48;
    _RecordStudentChip(const QString &studentId, const QString &label, std::function<void()> onRemove,
                       QWidget *parent = nullptr);
    QToolButton *removeButton() const { return m_remove; }
    KoreanWordText *labelText() const { return m_label; }
    // The row's width, which the chip never exceeds: a long name then takes
    // a second line and the chip grows to hold it.
    void setRowWidth(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int _labelWidth() const;
    KoreanWordText *m_label = nullptr;
    QToolButton *m_remove = nullptr;
    int m_rowWidth = 0;
};

// The row of a record's students under its title on the phone record
// screens: a chip per linked student in the order given, then "＋ 학생",
// wrapping onto further lines. A view only: the screen builds a new row when
// the record or its busy state changes.
class RecordStudentChips final : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 8;

    // Without `onRemove` every remove button is disabled, and so is a chip's
    // when `canRemove` answers false for its student; without `onAdd` the add
    // button is.
    RecordStudentChips(QStringList studentIds, QStringList studentNames,
                       std::function<void(const QString &studentId)> onRemove, std::function<void()> onAdd,
                       std::function<bool(const QString &studentId)> canRemove, QWidget *parent = nullptr);

    _RecordStudentChip *chip(const QString &studentId) const;
    ui::phone::GhostButton *addButton() const { return m_add; }
    // The chips and the add button, in row order.
    QList<QWidget *> items() const;

    // The name at the student's position, "학생" where the names run short.
    static QString nameAt(const QStringList &studentNames, qsizetype index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _fitChips(int width) const;
    ActionWrap *m_wrap = nullptr;
    ui::phone::GhostButton *m_add = nullptr;
    QList<_RecordStudentChip *> m_chips;
};

} // namespace norvash::mobile
