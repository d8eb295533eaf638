/*
 * Builds small sample windows for the app's widgets and dialogs and turns them into images at a
 * chosen font size. The samples are kept as a list of recipes, each with a name, a window size and
 * a build function, so no widget exists until renderPiece hands a fresh window to that function.
 * writeGallery runs the whole list through renderPiece at five font sizes and saves the results,
 * while findPiece picks out a single recipe by name. Rendering swaps the process-wide current
 * PlatformUi and spins the event loop, so it needs a running QApplication and two renders must not
 * overlap.
 */
#include "gallery/GalleryEntries.h"

#include "ui/AppTheme.h"
#include "ui/BrandMark.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DsDialog.h"
#include "ui/LiveDraftPreview.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "core/Clock.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "platform/PlatformUi.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "core/Async.h"
#include "ui/Tokens.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <memory>

namespace norvash::gallery {

namespace {

// Passing the window to the layout's constructor installs the layout on it, so the window owns it
// and a builder must not install a second one. The margin is the same on all four sides: with the
// defaults, a 240 pixel wide window leaves 240 - 2 * 24 = 192 pixels for its content.
QVBoxLayout *column(QWidget *window, int margin = 24, int spacing = 16)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Differs from column in leaving the spacing unset, so the gap between items comes from the widget
// style instead of the fixed 16. Switching a piece from one helper to the other can therefore move
// its content.
QVBoxLayout *column_(QWidget *window)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    return layout;
}

// The kind is stored as a dynamic property, not as a subclass, so a misspelt kind compiles and
// raises no error here. It is set while the piece is being built, before renderPiece installs the
// theme for the second time.
QPushButton *kindButton(const QString &text, const char *kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("dKind", QString::fromLatin1(kind));
    return button;
}

// Indexed by the numeric value of TextRole, so the order here has to follow the enum. The
// typography piece loops up to textRoleCount, which must not exceed the 13 names listed, or the
// loop would read past the end of the array.
const char *roleNames[] = {"pageTitle", "screenTitle", "sectionTitle", "itemTitle", "body", "reading", "bodyMuted",
                           "controlLabel", "caption", "badge", "tab", "button", "option"};

// Appends the recipes in the order in which writeGallery later renders them. Each entry gives a
// name, a size and a build function and leaves the settle member at its default, which renderPiece
// checks before calling. The name becomes part of a file name and is the key for findPiece, so it
// must be unique and valid in a path.
QList<GalleryPiece> buildPieces()
{
    QList<GalleryPiece> pieces;
    pieces.append({QStringLiteral("typography"), QSize(760, 900), [](QWidget *window) {
                       auto *layout = column(window, 24, 6);
                       for (int role = 0; role < textRoleCount; ++role) {
                           // The index serves twice, once to pick the printed name and once, cast
                           // to TextRole, to pick the style. Each line thus labels itself with the
                           // role it is drawn in.
                           auto *text = new KoreanWordText(QString::fromLatin1(roleNames[role]) + QStringLiteral(" 학생 기록을 확인해 주세요"),
                                                           static_cast<TextRole>(role), window);
                           layout->addWidget(text);
                       }
                       // The stretch takes up the height left over, so the lines stay packed at
                       // the top instead of being spread over the window.
                       layout->addStretch();
                   }});
    pieces.append({QStringLiteral("korean-word-text"), QSize(360, 320), [](QWidget *window) {
                       auto *layout = column(window);
                       layout->addWidget(new KoreanWordText(
                           QStringLiteral("2025학년도 1학기 AI 초안(상담 기록)을 검토해 주세요. 학생 기록을 확인해 주세요."),
                           TextRole::body, window));
                       auto *reading = new KoreanWordText(
                           QStringLiteral("민준이는 친구들과의 관계에서 어려움을 이야기했고, 다음 상담에서 다시 확인하기로 했어요."),
                           TextRole::reading, window);
                       layout->addWidget(reading);
                       layout->addStretch();
                   }});
    pieces.append({QStringLiteral("filled-button"), QSize(240, 96), [](QWidget *window) {
                       auto *layout = column(window);
                       layout->addWidget(kindButton(QStringLiteral("저장"), "filled", window));
                   }});
    pieces.append({QStringLiteral("outlined-button"), QSize(240, 96), [](QWidget *window) {
                       auto *layout = column(window);
                       layout->addWidget(kindButton(QStringLiteral("취소"), "outlined", window));
                   }});
    pieces.append({QStringLiteral("text-button"), QSize(240, 96), [](QWidget *window) {
                       auto *layout = column(window);
                       // Left alignment keeps the button at its own preferred width. Without it
                       // the layout would offer the button the full 192 pixels between the
                       // margins, as it does for the filled and outlined ones.
                       layout->addWidget(kindButton(QStringLiteral("더 보기"), "text", window), 0, Qt::AlignLeft);
                   }});
    pieces.append({QStringLiteral("snack"), QSize(640, 160), [](QWidget *window) {
                       // No layout is installed for this piece, because showErrorSnack receives
                       // the window itself. The empty callback is enough, as nothing is clicked
                       // while the picture is taken.
                       showErrorSnack(window, QStringLiteral("저장하지 못했어요. 네트워크 연결을 확인해 주세요."), [] {});
                   }});
    pieces.append({QStringLiteral("switch"), QSize(200, 80), [](QWidget *window) {
                       auto *layout = new QHBoxLayout(window);
                       layout->setContentsMargins(24, 24, 24, 24);
                       layout->setSpacing(24);
                       auto *on = new DSSwitch(true, [](bool) {}, window);
                       // The object names let calling code tell the two switches apart with
                       // findChild, since they share a type and carry no text.
                       on->setObjectName(QStringLiteral("switch-on"));
                       auto *off = new DSSwitch(false, [](bool) {}, window);
                       off->setObjectName(QStringLiteral("switch-off"));
                       layout->addWidget(on);
                       layout->addWidget(off);
                       layout->addStretch();
                   }});
    pieces.append({QStringLiteral("brand-mark"), QSize(200, 120), [](QWidget *window) {
                       auto *layout = new QHBoxLayout(window);
                       layout->setContentsMargins(24, 24, 24, 24);
                       layout->setSpacing(24);
                       auto *small = new BrandMark(30, 9, window);
                       small->setObjectName(QStringLiteral("brand-30"));
                       auto *large = new BrandMark(64, 15, window);
                       large->setObjectName(QStringLiteral("brand-64"));
                       // Top alignment lines up the upper edges of the two marks. By default the
                       // row would give both the full height, and marks of different size would
                       // not share an edge.
                       layout->addWidget(small, 0, Qt::AlignTop);
                       layout->addWidget(large, 0, Qt::AlignTop);
                       layout->addStretch();
                   }});
    pieces.append({QStringLiteral("pressable"), QSize(280, 100), [](QWidget *window) {
                       auto *layout = column(window);
                       // Created without a parent and then handed to Pressable as its content. The
                       // margins belong to the label, so they enlarge the label's own area and not
                       // the gap around the Pressable.
                       auto *label = new KoreanWordText(QStringLiteral("눌러서 열기"), TextRole::controlLabel);
                       label->setContentsMargins(12, 8, 12, 8);
                       layout->addWidget(new Pressable(label, [] {}, 0.97, false, window));
                   }});
    const std::pair<const char *, DModalSize> sizes[] = {{"modal-small", DModalSize::small},
                                                         {"modal-medium", DModalSize::medium},
                                                         {"modal-large", DModalSize::large},
                                                         {"modal-xlarge", DModalSize::xlarge}};
    for (const auto &[name, size] : sizes) {
        // The build function runs long after this loop has ended, so it needs its own copy of the
        // size. Copying the structured binding into a plain variable first also avoids capturing
        // the binding itself, which not all language versions allow.
        const DModalSize modalSize = size;
        pieces.append({QString::fromLatin1(name), QSize(800, 560), [modalSize](QWidget *window) {
                           DModalOptions options;
                           options.size = modalSize;
                           options.subtitle = QStringLiteral("바꾼 내용은 저장해야 반영돼요.");
                           auto *body = new KoreanWordText(
                               QStringLiteral("학생 기록을 확인하고 필요한 내용을 고쳐 주세요. 2025학년도 1학기 상담 기록(AI 초안)을 함께 볼 수 있어요."),
                               TextRole::body);
                           // The coroutine lambda captures nothing and takes what it needs as
                           // parameters. Parameters are copied into the coroutine frame and
                           // survive suspension, while captures live in the closure object, a
                           // temporary that is gone once this statement ends. Turning the
                           // parameters into captures would leave the resumed coroutine reading
                           // dead memory. launchDetached lets build return without waiting for the
                           // dialog to be answered.
                           launchDetached([](QWidget *w, DModalOptions o, QWidget *b) -> QCoro::Task<> {
                               // This inner lambda may capture, because it is a temporary of the
                               // co_await expression and is kept in the coroutine frame until that
                               // expression finishes. It captures b and w by value.
                               co_await showDModalAny(w, QStringLiteral("상담 기록 고치기"), [b, w](ModalOverlay &) {
                                   return DModalParts{b, {dAssistiveButton(w, QStringLiteral("취소")),
                                                          dFilledButton(QStringLiteral("저장"), [] {})},
                                                      nullptr};
                               }, o);
                           }(window, options, body), QStringLiteral("gallery modal"));
                       }});
    }
    pieces.append({QStringLiteral("confirmation"), QSize(800, 480), [](QWidget *window) {
                       // Follows the same rule as the modal pieces: the window goes in as a
                       // parameter and not as a capture, so that it is still valid in the
                       // coroutine after a suspension.
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           co_await showDConfirmModal(w, QStringLiteral("삭제"), QStringLiteral("이 기록을 휴지통으로 옮길까요?"),
                                                      QStringLiteral("기록 삭제"), true);
                       }(window), QStringLiteral("gallery confirmation"));
                   }});
    pieces.append({QStringLiteral("badges"), QSize(640, 120), [](QWidget *window) {
                       // The using declarations that follow are local to this builder. The phone
                       // pieces use another DBadge from norvash::ui::phone, so widening their
                       // scope to the file would make the short name ambiguous there.
                       auto *row = new QHBoxLayout(window);
                       row->setContentsMargins(24, 24, 24, 24);
                       row->setSpacing(8);
                       using desktop::DBadge;
                       using desktop::DBadgeVariant;
                       row->addWidget(new DBadge(QStringLiteral("검토 필요"), DBadgeVariant::apricot));
                       row->addWidget(new DBadge(QStringLiteral("예정"), DBadgeVariant::neutral));
                       row->addWidget(new DBadge(QStringLiteral("메모"), DBadgeVariant::memo));
                       row->addWidget(new DBadge(QStringLiteral("확정됨"), DBadgeVariant::green));
                       row->addWidget(new DBadge(QStringLiteral("AI"), DBadgeVariant::violet, KitIcon::sparkle));
                       row->addWidget(new DBadge(QStringLiteral("강점 기록 없음"), DBadgeVariant::orange));
                       row->addWidget(new DBadge(QStringLiteral("근거 없음"), DBadgeVariant::red));
                       row->addStretch();
                   }});
    pieces.append({QStringLiteral("filter-chips"), QSize(560, 90), [](QWidget *window) {
                       auto *row = new QHBoxLayout(window);
                       row->setContentsMargins(24, 24, 24, 24);
                       row->setSpacing(8);
                       // The three chips cover different counts: 3, 0 and 12, so the picture shows
                       // a zero and a two-digit number as well as a single digit. The first one is
                       // also given a second callback, which the others leave out.
                       row->addWidget(new DFilterChip(QStringLiteral("검토 필요"), true, [] {}, std::nullopt, 3, std::nullopt, [] {}));
                       row->addWidget(new DFilterChip(QStringLiteral("미배정"), false, [] {}, std::nullopt, 0));
                       row->addWidget(new DFilterChip(QStringLiteral("상담"), false, [] {}, std::nullopt, 12));
                       row->addStretch();
                   }});
    pieces.append({QStringLiteral("list-cell"), QSize(520, 120), [](QWidget *window) {
                       auto *column = column_(window);
                       column->addWidget(new DesktopListCell(QStringLiteral("김민준"), QStringLiteral("3학년 2반 · 상담 기록 4건"),
                                                             nullptr, [] {}, true, true));
                       column->addStretch();
                   }});
    pieces.append({QStringLiteral("info-banner"), QSize(520, 140), [](QWidget *window) {
                       auto *column = column_(window);
                       column->addWidget(new desktop::InfoBanner(
                           QStringLiteral("학생 기록은 이 컴퓨터에 먼저 저장되고, 인터넷이 연결되면 서버와 맞춰져요.")));
                       column->addStretch();
                   }});
    pieces.append({QStringLiteral("select-row"), QSize(520, 100), [](QWidget *window) {
                       auto *column = column_(window);
                       column->addWidget(new DSelectRow(QStringLiteral("학년도"), QStringLiteral("2025학년도 1학기"), [] {}));
                       column->addStretch();
                   }});
    pieces.append({QStringLiteral("page-frame"), QSize(1280, 800), [](QWidget *window) {
                       auto *layout = new QVBoxLayout(window);
                       // The layout adds no margin of its own, because the frame gets its padding
                       // through the options below: 28 on the left and right, 0 on top and 24 at
                       // the bottom. A margin here would add to those figures.
                       layout->setContentsMargins(0, 0, 0, 0);
                       auto *content = new QWidget;
                       auto *column = new QVBoxLayout(content);
                       column->setSpacing(12);
                       column->addWidget(new desktop::InfoBanner(QStringLiteral("설정은 이 계정의 모든 기기에 함께 적용돼요.")));
                       auto *list = new QWidget;
                       auto *rows = new QVBoxLayout(list);
                       rows->setContentsMargins(0, 0, 0, 0);
                       // With no spacing and no margins the rows touch each other and the edges of
                       // the list widget, so they read as one block inside the card.
                       rows->setSpacing(0);
                       rows->addWidget(new DesktopListCell(QStringLiteral("알림"), QStringLiteral("상담 10분 전에 알려 줘요"), nullptr, [] {}, true));
                       rows->addWidget(new DesktopListCell(QStringLiteral("글자 크기"), QStringLiteral("3단계"), nullptr, [] {}, true));
                       rows->addWidget(new DesktopListCell(QStringLiteral("데이터 내려받기"), QStringLiteral("CSV 파일로 저장해요"), nullptr, [] {}, true, false));
                       column->addWidget(new desktop::DCard(list));
                       column->addWidget(new FootNote(QStringLiteral("바꾼 설정은 바로 저장돼요.")));
                       column->addStretch();
                       auto *add = new QPushButton(QStringLiteral("학생 추가"));
                       add->setProperty("dKind", QStringLiteral("filled"));
                       auto *exportButton = new QPushButton(QStringLiteral("내보내기"));
                       exportButton->setProperty("dKind", QStringLiteral("outlined"));
                       DesktopPageFrameOptions options;
                       options.subtitle = QStringLiteral("계정, 알림, 데이터를 관리해요");
                       // The array order, not the order of creation, is what the frame receives:
                       // the export button comes first although the add button was made before it.
                       options.actions = {exportButton, add};
                       options.padding = QMargins(28, 0, 28, 24);
                       layout->addWidget(new DesktopPageFrame(QStringLiteral("설정"), content, options));
                   }});
    // A fixed noon on 12 March 2025 stands in for the present, so the calendar pictures do not
    // change with the day they are made. Static storage lets the two calendar builders use the
    // clock without capturing it and keeps it alive for coroutines that outlast build.
    static VirtualClock pickerClock(QDateTime(QDate(2025, 3, 12), QTime(12, 0)));
    pieces.append({QStringLiteral("date-picker"), QSize(800, 720), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           // The three dates and the clock's 12 March all fall in the same month,
                           // so the picture does not depend on which of them the calendar opens
                           // at.
                           co_await showDCalendarPicker(w, QDate(2025, 3, 3), QDate(2025, 3, 20), QDate(2025, 3, 28), pickerClock);
                       }(window), QStringLiteral("gallery date picker"));
                   }});
    pieces.append({QStringLiteral("range-picker"), QSize(800, 760), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           // The chosen range of 5 to 14 March includes the clock's date of 12
                           // March, so the current day falls inside the range in this picture.
                           co_await showDCalendarRangePicker(w, QDate(2025, 3, 1), {QDate(2025, 3, 5), QDate(2025, 3, 14)},
                                                             QDate(2025, 6, 30), pickerClock);
                       }(window), QStringLiteral("gallery range picker"));
                   }});
    pieces.append({QStringLiteral("time-picker"), QSize(800, 760), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           // No clock is passed here, since the time shown comes from the fixed
                           // 14:30 argument.
                           co_await showDTimePicker(w, QTime(14, 30), QStringLiteral("상담 시작 시간"));
                       }(window), QStringLiteral("gallery time picker"));
                   }});
    pieces.append({QStringLiteral("select-search"), QSize(800, 800), [](QWidget *window) {
                       // The first entry has the value -1, which cannot collide with the loop's
                       // values of 0 to 11. The list ends up with 13 entries, and an entry's value
                       // is one less than its position.
                       QList<std::pair<int, QString>> options{{-1, QStringLiteral("학생 선택")}};
                       const QStringList names{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("박하준"),
                                               QStringLiteral("최지우"), QStringLiteral("정도윤"), QStringLiteral("강은우"),
                                               QStringLiteral("조시우"), QStringLiteral("윤지안"), QStringLiteral("장유나"),
                                               QStringLiteral("임하은"), QStringLiteral("한민서"), QStringLiteral("오서준")};
                       for (int i = 0; i < names.size(); ++i)
                           options.append({i, names[i]});
                       // The options are a local of the build function and are gone when it
                       // returns, so they are passed by value into the coroutine frame.
                       launchDetached([](QWidget *w, QList<std::pair<int, QString>> o) -> QCoro::Task<> {
                           // The 1 is an option value and not a list position. It matches
                           // names[1], 이서연, which sits in the third row because of the -1 entry at
                           // the top.
                           co_await showDSelect<int>(w, 1, o, QStringLiteral("학생"));
                       }(window, options), QStringLiteral("gallery select"));
                   }});
    pieces.append({QStringLiteral("ds-dialog-form"), QSize(800, 640), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           // The builder makes the body without a parent and hands it to the
                           // DsDialog it returns. The action callbacks are empty, so pressing one
                           // would run no code from this piece and would pass no int result back.
                           co_await showDsDialog<int>(w, [](ModalOverlay &) -> QWidget * {
                               auto *body = new QWidget;
                               auto *column = new QVBoxLayout(body);
                               column->setContentsMargins(0, 0, 0, 0);
                               column->setSpacing(16);
                               column->addWidget(new DsDialogField(QStringLiteral("학생"), QStringLiteral("김민준"), [] {}));
                               DsTextFieldOptions memo;
                               memo.hint = QStringLiteral("약속한 내용을 적어 주세요");
                               memo.maxLines = 3;
                               memo.minLines = 2;
                               column->addWidget(new DsTextField(QStringLiteral("약속"), QString(), memo));
                               column->addWidget(new DsCheckRow(true, QStringLiteral("다음 상담에서 확인하기"),
                                                                QStringLiteral("상담 전에 알림으로 알려 줘요"), [](bool) {}));
                               return new DsDialog(QStringLiteral("약속 추가"), body,
                                                   {new DsDialogAction(QStringLiteral("취소"), [] {}, DsDialogActionKind::assistive),
                                                    new DsDialogAction(QStringLiteral("저장"), [] {})},
                                                   DsDialogSize::medium);
                           });
                       }(window), QStringLiteral("gallery ds dialog"));
                   }});
    pieces.append({QStringLiteral("ds-confirmation"), QSize(800, 480), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           co_await showDsConfirmation(w, QStringLiteral("삭제"), QStringLiteral("이 약속을 지울까요? 지운 약속은 되돌릴 수 없어요."),
                                                       QStringLiteral("약속 삭제"), QStringLiteral("취소"), true);
                       }(window), QStringLiteral("gallery ds confirmation"));
                   }});
    pieces.append({QStringLiteral("phone-kit"), QSize(420, 1180), [](QWidget *window) {
                       using namespace norvash::ui::phone;
                       auto *layout = column(window, 16, 10);
                       // Replaces the 16 pixel margins just set by column but keeps its spacing of
                       // 10. The side margins go to zero so that the headers span the full width,
                       // and the nested body layout brings the 16 pixels back for the rest.
                       layout->setContentsMargins(0, 0, 0, 16);
                       layout->addWidget(new ScreenHeader(QStringLiteral("학생 정보"), [] {}, new GhostButton(QStringLiteral("편집"), [] {}, tokens::ink)));
                       layout->addWidget(new ScreenHeader(QStringLiteral("자료 가져오기"), [] {}, nullptr, HeaderLeadingIcon::close));
                       auto *body = new QVBoxLayout;
                       body->setContentsMargins(16, 0, 16, 0);
                       body->setSpacing(10);
                       // The nested layout has no parent until this call. Adding it here, after
                       // the two headers and before it is filled, fixes its place below them.
                       layout->addLayout(body);
                       auto *badges = new QHBoxLayout;
                       badges->setSpacing(6);
                       const std::pair<BadgeTone, QString> tones[] = {
                           {BadgeTone::apricot, QStringLiteral("검토 필요")}, {BadgeTone::blue, QStringLiteral("1학기")},
                           {BadgeTone::green, QStringLiteral("완료")},         {BadgeTone::orange, QStringLiteral("확인 필요")},
                           {BadgeTone::violet, QStringLiteral("AI 제안")},    {BadgeTone::neutral, QStringLiteral("취소")},
                           {BadgeTone::red, QStringLiteral("재시도 필요")}};
                       // Only the violet tone gets the sparkle icon, so in this row it appears on
                       // the AI 제안 badge alone. The explicit std::optional gives both branches of
                       // the conditional a common type.
                       for (const auto &[tone, label] : tones)
                           badges->addWidget(new DBadge(label, tone, tone == BadgeTone::violet ? std::optional<KitIcon>(KitIcon::sparkle) : std::nullopt));
                       badges->addStretch(1);
                       body->addLayout(badges);
                       body->addWidget(new PrimaryButton(QStringLiteral("분석 시작"), [] {}, KitIcon::sparkle));
                       // The three primary buttons differ in their trailing flags: the first keeps
                       // the defaults, this one passes true for both, and the next passes false
                       // for the first of them.
                       body->addWidget(new PrimaryButton(QStringLiteral("분석 중"), [] {}, KitIcon::sparkle, true, true));
                       body->addWidget(new PrimaryButton(QStringLiteral("내용을 먼저 입력해 주세요"), [] {}, std::nullopt, false));
                       body->addWidget(new SecondaryButton(QStringLiteral("파일 다시 고르기"), [] {}, KitIcon::chevronDown, 44));
                       body->addWidget(new GhostButton(QStringLiteral("나중에 할게요"), [] {}));
                       QList<QWidget *> chips;
                       const QStringList labels{QStringLiteral("전체"), QStringLiteral("학업"), QStringLiteral("교우"),
                                                QStringLiteral("진로"), QStringLiteral("기타")};
                       // Only index 1, 학업, is passed true. There are five chips against the grid's
                       // argument of 4, so they do not divide evenly.
                       for (int i = 0; i < labels.size(); ++i)
                           chips.append(new PillChip(labels[i], i == 1, [] {}, {.height = 36, .horizontalPadding = 8, .expand = true}));
                       body->addWidget(new EqualWidthChipGrid(4, chips));
                       auto *pills = new QHBoxLayout;
                       pills->addWidget(new PillChip(QStringLiteral("오늘"), true, [] {}, {.height = 40, .horizontalPadding = 15}));
                       pills->addWidget(new PillChip(QStringLiteral("이번 주"), false, [] {}, {.height = 40, .horizontalPadding = 15}));
                       pills->addStretch(1);
                       body->addLayout(pills);
                       body->addWidget(new SelectField(QStringLiteral("학기"), QStringLiteral("2025학년도 1학기"), [] {}));
                       body->addWidget(new InfoBanner(QStringLiteral("AI가 글을 쓰는 동안에는 편집할 수 없어요."), KitIcon::info, BadgeTone::blue));
                       body->addWidget(new InfoBanner(QStringLiteral("사진 속 글자를 읽어 기록으로 정리해요."), KitIcon::info, BadgeTone::neutral));
                       body->addWidget(new InfoBanner(QStringLiteral("초록 알림도 기본 모양으로 보여요."), KitIcon::info, BadgeTone::green));
                       auto *cardBody = new QLabel(QStringLiteral("김민준 · 3월 12일 상담"));
                       body->addWidget(new DCard(cardBody, QMargins(14, 14, 14, 14)));
                       layout->addStretch(1);
                   }});
    pieces.append({QStringLiteral("phone-picker-sheet"), QSize(420, 720), [](QWidget *window) {
                       using namespace norvash::ui::phone;
                       QList<PickerOption<int>> options;
                       const QStringList names{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("박하준"),
                                               QStringLiteral("최지우"), QStringLiteral("정도윤"), QStringLiteral("강은우"),
                                               QStringLiteral("조시우")};
                       // Values run from 0 to 6 in name order, and only the first option has a
                       // second text, so the list shows rows with and without one.
                       for (int i = 0; i < names.size(); ++i)
                           options.append({i, names[i], i == 0 ? std::optional<QString>(QStringLiteral("3학년 2반 1번")) : std::nullopt});
                       // The value 99 lies well outside 0 to 6, so it cannot be mistaken for a
                       // student. The same number has to appear in the set given to
                       // showPickerSheet below, because that is how the sheet is told about this
                       // option.
                       options.append({99, QStringLiteral("기록 삭제"), std::nullopt});
                       launchDetached([](QWidget *w, QList<PickerOption<int>> o) -> QCoro::Task<> {
                           // The title and the hint are named locals, so they live in the
                           // coroutine frame and stay valid for as long as the sheet is awaited.
                           // The task is then moved into the co_await, since sheet is an lvalue
                           // and is not used again.
                           const QString title = QStringLiteral("학생 선택");
                           const std::optional<QString> hint = QStringLiteral("이름으로 찾기");
                           auto sheet = showPickerSheet<int>(w, o, title, 1, {99}, hint);
                           co_await std::move(sheet);
                       }(window, options), QStringLiteral("gallery picker sheet"));
                   }});
    // A second fixed clock, set to 15 February 2015 and static for the same reasons as
    // pickerClock. It falls between the 10 and 24 February dates passed below, so all the dates in
    // this piece share one month.
    static VirtualClock sheetClock(QDateTime(QDate(2015, 2, 15), QTime(9, 0)));
    pieces.append({QStringLiteral("phone-date-sheet"), QSize(420, 720), [](QWidget *window) {
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           co_await norvash::ui::phone::showDateSheet(w, QDateTime(QDate(2015, 2, 2), QTime(0, 0)),
                                                                      QDateTime(QDate(2015, 2, 10), QTime(8, 30)),
                                                                      QDateTime(QDate(2015, 2, 24), QTime(0, 0)), sheetClock);
                       }(window), QStringLiteral("gallery date sheet"));
                   }});
    pieces.append({QStringLiteral("live-draft-preview"), QSize(420, 420), [](QWidget *window) {
                       auto *layout = column(window, 24, 12);
                       layout->addWidget(new norvash::ui::phone::InfoBanner(QStringLiteral("AI가 글을 쓰는 동안에는 편집할 수 없어요."),
                                                                            KitIcon::info, norvash::ui::phone::BadgeTone::blue));
                       // The picture shows a tail half faded in, so motion is on while it is built.
                       PlatformUi *still = &PlatformUi::current();
                       DesktopPlatformUi moving;
                       moving.setReduceMotion(false);
                       // The override points at a local object, so it must be undone before this
                       // function returns. An early return between here and the restoring call
                       // would leave the current PlatformUi dangling for the rest of the render.
                       PlatformUi::setCurrent(&moving);
                       const QString settled = QStringLiteral("민준이는 수업 시간에 스스로 질문을 만들어 친구들과 나누는 모습이 돋보였습니다. ");
                       // Built with the settled sentence alone and then given a longer text that
                       // starts with it, so the added words are the new tail. appText reads from
                       // the window, which is one reason renderPiece installs the theme before
                       // calling build.
                       auto *preview = new LiveDraftPreview(settled, appText(window).body(), QMargins(16, 16, 16, 16));
                       preview->setText(settled + QStringLiteral("특히 과학 탐구 활동에서 가설을 세우고"));
                       // Pausing first stops the running animation from advancing with real time,
                       // and setCurrentTime then puts it at an exact point. The fade is held at 90
                       // milliseconds and the cursor at 700, so the frame stays the same however
                       // long the window takes to appear.
                       preview->chunkAnimation()->pause();
                       preview->chunkAnimation()->setCurrentTime(90);
                       preview->cursorAnimation()->pause();
                       preview->cursorAnimation()->setCurrentTime(700);
                       // Puts back the reduced-motion object that renderPiece installed. The card
                       // below is therefore built under the same setting as the other pieces.
                       PlatformUi::setCurrent(still);
                       auto *box = new norvash::ui::phone::DCard(preview, QMargins(0, 0, 0, 0));
                       box->setFixedHeight(240);
                       layout->addWidget(box);
                       layout->addStretch(1);
                   }});
    return pieces;
}

} // namespace

// The list is built on the first call and kept, so the clocks and recipes are set up once.
// Returning by value is cheap, because QList shares its data until a copy is changed.
QList<GalleryPiece> galleryPieces()
{
    static const QList<GalleryPiece> pieces = buildPieces();
    return pieces;
}

// Returns the first piece whose name matches exactly, including case, or null for an unknown name,
// which callers must check. The pointer stays valid until the program exits because it points into
// a static list that is never modified. Searching the temporary returned by galleryPieces directly
// would tie it to a shorter-lived object.
const GalleryPiece *findPiece(const QString &name)
{
    static const QList<GalleryPiece> pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces)
        if (piece.name == name)
            return &piece;
    return nullptr;
}

// Builds the piece in a new window, shows it, grabs it and destroys it again, so no widgets carry
// over from one render to the next. The steps depend on their order: platform setting, then theme,
// then content, then showing, and the teardown must finish while the platform object still exists.
QImage renderPiece(const GalleryPiece &piece, AppFontSize size)
{
    registerAppFonts();
    // Pictures show the end state of every transition.
    DesktopPlatformUi still;
    still.setReduceMotion(true);
    // Set before the window is made, so widgets that read the motion setting in their constructors
    // already see it. The pointer refers to a local object and is cleared before this function
    // returns.
    PlatformUi::setCurrent(&still);
    auto window = std::make_unique<QWidget>();
    // The window has to appear for real, because the wait for exposure further down depends on it.
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
    window->resize(piece.windowSize);
    // Installed before build so that builders can read the theme from the window, as the live
    // draft piece does with appText. The call after build applies it again once the child widgets
    // exist.
    installAppTheme(window.get(), buildAppTheme(size));
    // Makes the window paint its own background from the palette, so gaps between widgets get the
    // theme's colour instead of being left unpainted.
    window->setAutoFillBackground(true);
    piece.build(window.get());
    installAppTheme(window.get(), buildAppTheme(size));
    // The result of the wait that follows is discarded, so if the window is not exposed in time
    // the render carries on and grabs whatever is there.
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // The hook is optional and runs after the window is shown, when the widgets have their final
    // sizes, but before the last events are handled, so changes it makes still reach the picture.
    if (piece.settle)
        piece.settle(window.get());
    // Handles the layout and paint work already queued, and the short wait then gives timers that
    // are about to fire a chance to run. Grabbing earlier could catch a half-finished layout.
    QApplication::processEvents();
    QTest::qWait(1);
    QImage image = window->grab().toImage();
    // Changes only the scale recorded in the image and leaves the pixels alone. On a display with
    // a ratio of 2, an 800 by 560 window still gives 1600 by 1120 pixels, now reported as that
    // size.
    image.setDevicePixelRatio(1);
    // Destroys the piece's widgets while the local PlatformUi is still installed, and the next
    // line handles events that this teardown posted. Clearing the pointer first would let that
    // code run without it.
    window.reset();
    QApplication::processEvents();
    // The pointer is cleared and not returned to its earlier value, so a caller that had its own
    // PlatformUi installed must set it again after rendering.
    PlatformUi::setCurrent(nullptr);
    return image;
}

// Returns the number of images written, or -1 at the first one that cannot be saved, leaving the
// earlier files in place. With the 30 pieces listed above and five steps each, a full run gives
// 150. The result of mkpath is not looked at, so a folder that could not be created shows up as a
// failed save.
int writeGallery(const QString &folder)
{
    QDir().mkpath(folder);
    int written = 0;
    const auto pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces) {
        // The steps 0 to 4 are cast straight to AppFontSize, so the loop relies on the enum having
        // those five values in order of size step.
        for (int step = 0; step < 5; ++step) {
            const QImage image = renderPiece(piece, static_cast<AppFontSize>(step));
            // File names count from 1 while the enum value counts from 0, so step 0 of typography
            // becomes typography-step1.png. The name is substituted before the number, so a piece
            // name must not contain a percent sign followed by a digit.
            const QString path = QDir(folder).filePath(QStringLiteral("%1-step%2.png").arg(piece.name).arg(step + 1));
            if (!image.save(path))
                return -1;
            ++written;
        }
    }
    return written;
}

} // namespace norvash::gallery
