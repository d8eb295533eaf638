#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace norvash {

class KoreanWordText;

// One field of the sign-in card: its label, the line edit (named by the
// control's key) and the error text under it, shown only while set.
class DesktopAuthField final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopAuthField)

public:
    enum class Kind { text, email, password, code };

    DesktopAuthField(const QString &label, const QString &key, Kind kind, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    void setLabel(const QString &label);
    QString label() const;

    // The message under the field; none hides it.
    void setError(const std::optional<QString> &error);
    const std::optional<QString> &error() const { return m_error; }

private:
    KoreanWordText *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    KoreanWordText *m_errorText = nullptr;
    std::optional<QString> m_error;
};

// Wrapped texts give their height for a width, and a nested layout learns of
// a changed height only one event-loop pass per level, so a form whose texts
// or rows changed would settle over several frames. This tells every layout
// below `root` and above it at once.
void relayoutNow(QWidget *root);

} // namespace norvash
