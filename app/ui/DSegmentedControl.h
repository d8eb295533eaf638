#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;

namespace norvash {

// A row of equal-width, mutually exclusive segments, one per value, the
// chosen one filled. Each segment is a button named after the control and its
// value (objectName + "-" + value), so that tests and the accessibility tree
// find it. A disabled control (setEnabled(false)) refuses every choice and
// draws in the disabled tone; the chosen segment stays marked.
class DSegmentedControl final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DSegmentedControl)
public:
    struct Option {
        QString value;
        QString label;
    };

    static constexpr int height = 40;

    // `onChanged` runs with the new value whenever the teacher picks another
    // segment; picking the chosen one again changes nothing.
    DSegmentedControl(const QString &name, QList<Option> options, const QString &current,
                      std::function<void(const QString &)> onChanged = {}, QWidget *parent = nullptr);

    QString value() const { return m_value; }
    // Marks the value's segment without calling `onChanged`; an unknown value
    // leaves no segment marked.
    void setValue(const QString &value);
    QAbstractButton *segment(const QString &value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Segment;

    QList<Option> m_options;
    QString m_value;
    std::function<void(const QString &)> m_onChanged;
    QButtonGroup *m_group = nullptr;
    QList<Segment *> m_segments;
};

} // namespace norvash
