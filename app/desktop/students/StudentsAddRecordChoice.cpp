/*
 * Offers a list of record kinds in a modal and hands the picked one back as a string. The student
 * variant fills in three fixed entries and awaits the general modal, which turns each entry into a
 * custom-painted button in a single column. A click pops the overlay with that entry's result, and
 * this value travels back through both coroutines to the awaiting caller; dismissing the modal
 * gives an empty optional instead.
 */
#include "desktop/students/StudentsAddRecordChoice.h"

#include "desktop/students/StudentsEmptyRoster.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitIcons.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

namespace {

// One choice: an icon, the title and its second line, in an outlined box.
class AddRecordChoiceButton final : public QAbstractButton {
public:
    explicit AddRecordChoiceButton(const RecordChoiceEntry &choice, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_detail(choice.detail)
        , m_icon(choice.icon)
    {
        // The title is kept as the button's own text, so the accessible name and the painted title
        // come from one string.
        setText(choice.title);
        setObjectName(choice.objectName);
        setAccessibleName(text());
        setAccessibleDescription(m_detail);
        setCursor(Qt::PointingHandCursor);
        // Has Qt repaint the button when the pointer enters or leaves; the fill chosen from
        // underMouse() in paintEvent depends on that.
        setAttribute(Qt::WA_Hover);
    }
    QString detail() const { return m_detail; }
    QSize sizeHint() const override
    {
        const AppSemanticTypography type = appText(this);
        // The 32 covers the text box's 12-pixel insets at top and bottom plus 8 pixels between the
        // two lines: line heights of 24 and 18 would give 74, of which 50 remain inside the insets
        // for 42 of text.
        return {360, int(std::ceil(type.body().lineHeight() + type.caption().lineHeight())) + 32};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1-pixel outline on pixel centres, so the
        // stroke stays sharp and is not cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // Keyboard focus shares the hover fill, since no separate focus frame is painted here.
        painter.fillPath(path, underMouse() || hasFocus() ? QColor::fromRgba(tokens::faintFill) : QColor(Qt::white));
        painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
        painter.drawPath(path);
        const int iconSize = 24;
        m_icon.paint(&painter, QRect(16, (height() - iconSize) / 2, iconSize, iconSize));
        const AppSemanticTypography type = appText(this);
        const TextStyle title = type.body().withWeight(600).withColor(tokens::ink);
        const TextStyle detail = type.caption().withColor(tokens::muted);
        // Text starts at 16 + 24 + 12 = 52 pixels, clear of the icon. Both lines use this one box,
        // the title at its top and the detail at its bottom, without wrapping, so a low height
        // makes them overlap.
        const QRect textBox = rect().adjusted(16 + iconSize + 12, 12, -16, -12);
        painter.setFont(title.toFont());
        painter.setPen(QColor::fromRgba(title.color));
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignTop, text());
        painter.setFont(detail.toFont());
        painter.setPen(QColor::fromRgba(detail.color));
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignBottom, m_detail);
    }

private:
    QString m_detail;
    QIcon m_icon;
};

} // namespace

QCoro::Task<std::optional<QString>> showRecordChoiceModal(QWidget *context, QList<RecordChoiceEntry> entries,
                                                          QString bodyName)
{
    DModalOptions options;
    options.size = DModalSize::large;
    auto shown = showDModal<QString>(
        context, QStringLiteral("기록"),
        [entries = std::move(entries), bodyName = std::move(bodyName)](ModalOverlay &dialog) {
            auto *body = new QWidget;
            body->setObjectName(bodyName);
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(8);
            for (const RecordChoiceEntry &choice : entries) {
                auto *button = new AddRecordChoiceButton(choice);
                // The answer is copied into the handler, so it does not depend on the entry list.
                // The std::any has to hold a QString, the type the modal is opened with.
                QObject::connect(button, &QAbstractButton::clicked, button,
                                 [overlay = &dialog, result = choice.result] { overlay->pop(std::any(result)); });
                column->addWidget(button);
            }
            return DModalParts{body, {}, nullptr};
        },
        std::move(options));
    std::optional<QString> choice = co_await std::move(shown);
    co_return choice;
}

QCoro::Task<std::optional<QString>> showStudentAddRecordChoice(QWidget *context)
{
    const QString prefix = QStringLiteral("student-add-record-");
    // Each object name is the prefix plus the entry's result, for example
    // "student-add-record-memo". The kit icon asks for 32 explicitly to match the default size of
    // the two painted glyphs.
    QList<RecordChoiceEntry> entries{
        {studentsGlyph(StudentsGlyph::note, tokens::ink), QStringLiteral("메모 쓰기"),
         QStringLiteral("학생 이름을 연결해 관찰 메모를 남겨요."), prefix + QStringLiteral("memo"), QStringLiteral("memo")},
        {kitIcon(KitIcon::sparkle, 32, QColor::fromRgba(tokens::ink)), QStringLiteral("글로 상담 입력"),
         QStringLiteral("상담 내용을 AI가 기록으로 정리해요."), prefix + QStringLiteral("counsel"),
         QStringLiteral("counsel")},
        {studentsGlyph(StudentsGlyph::upload, tokens::ink), QStringLiteral("파일 가져오기"),
         QStringLiteral("사진·문서를 이 학생의 기록으로 연결해요."), prefix + QStringLiteral("import"),
         QStringLiteral("import")},
    };
    auto shown = showRecordChoiceModal(context, std::move(entries), QStringLiteral("student-add-record-choices"));
    std::optional<QString> choice = co_await std::move(shown);
    co_return choice;
}

} // namespace norvash
