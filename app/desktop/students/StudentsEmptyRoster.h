#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace norvash {

// The empty-roster panel: what to do when the class has no students yet,
// with a filled "명부 가져오기" button that runs the roster import.
class StudentsEmptyRoster final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentsEmptyRoster)

public:
    explicit StudentsEmptyRoster(std::function<void()> onImport, QWidget *parent = nullptr);
};

// A centred word-wrapped line in the muted colour, named `name`.
QLabel *studentsCentredText(const QString &text, const QString &name);

// Small painted icons of the students page (the kit has none of these).
enum class StudentsGlyph { list, upload, paste, note };
QIcon studentsGlyph(StudentsGlyph glyph, QRgb color, int size = 32);

} // namespace norvash
