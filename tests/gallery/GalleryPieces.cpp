/*
 * Holds the catalogue of kit samples and renders them to PNG files, one image per piece and
 * text-size step. The catalogue pairs a name and a window size with a function that fills a
 * window; those functions run later, once per render, so each call must make fresh widgets.
 * Rendering swaps in a platform object with reduced motion, themes a new window, lets the piece
 * build into it, lets the event loop run, grabs the picture and then clears the platform object.
 * That object is shared by the whole process, so renders must run one after another, with a
 * QApplication alive.
 */
#include "gallery/GalleryPieces.h"

#include "ui/AppTheme.h"
#include "ui/BrandMark.h"
#include "ui/DModal.h"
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
#include <QVBoxLayout>

#include <memory>

namespace norvash::gallery {

namespace {

// Passing the window to the constructor installs the layout on it. A widget holds one layout at a
// time, so call this once per window and add nested layouts to the one returned.
QVBoxLayout *column(QWidget *window, int margin = 24, int spacing = 16)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Same margins as the defaults of column, but the spacing stays whatever the style gives. The
// separate name matters to the callers: they store the result in a local called column, and inside
// that declaration the name already means the new variable, so a call to the function column could
// not compile there.
QVBoxLayout *column_(QWidget *window)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    return layout;
}

// The kind travels as the dynamic property dKind on a plain QPushButton, and is set here before
// the window is shown. It is read as Latin-1, so keep it plain ASCII.
QPushButton *kindButton(const QString &text, const char *kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("dKind", QString::fromLatin1(kind));
    return button;
}

// Indexed by the numeric value of TextRole, so the order here must follow that enum. There are 13
// names; textRoleCount must not exceed that, or the typography loop reads past the end of the
// array.
const char *roleNames[] = {"pageTitle", "screenTitle", "sectionTitle", "itemTitle", "body", "reading", "bodyMuted",
                           "controlLabel", "caption", "badge", "tab", "button", "option"};

// Makes the whole catalogue. Nothing is drawn here: each lambda is only stored, and runs after
// this function has returned, so it must not hold references to locals. The names become file
// names and must stay unique, or a later piece would overwrite an earlier one's images.
QList<GalleryPiece> buildPieces()
{
    QList<GalleryPiece> pieces;
    // A spacing of 6 instead of 16 is used to stack one sample line per text role in the 900 pixel
    // window.
    pieces.append({QStringLiteral("typography"), QSize(760, 900), [](QWidget *window) {
                       auto *layout = column(window, 24, 6);
                       for (int role = 0; role < textRoleCount; ++role) {
                           auto *text = new KoreanWordText(QString::fromLatin1(roleNames[role]) + QStringLiteral(" 학생 기록을 확인해 주세요"),
                                                           static_cast<TextRole>(role), window);
                           layout->addWidget(text);
                       }
                       layout->addStretch();
                   }});
    // At 360 wide, the margins of 24 on each side leave 360 - 48 = 312 pixels for text. The first
    // sentence mixes digits, Latin letters, brackets and Korean, so line breaks between different
    // scripts show up.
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
                       layout->addWidget(kindButton(QStringLiteral("더 보기"), "text", window), 0, Qt::AlignLeft);
                   }});
    // No layout is made: the window is handed over bare, and what appears in it comes from
    // showErrorSnack. The empty callback does nothing when invoked.
    pieces.append({QStringLiteral("snack"), QSize(640, 160), [](QWidget *window) {
                       showErrorSnack(window, QStringLiteral("저장하지 못했어요. 네트워크 연결을 확인해 주세요."), [] {});
                   }});
    // The object names tell the two switches apart for a lookup with findChild, since they are of
    // the same type.
    pieces.append({QStringLiteral("switch"), QSize(200, 80), [](QWidget *window) {
                       auto *layout = new QHBoxLayout(window);
                       layout->setContentsMargins(24, 24, 24, 24);
                       layout->setSpacing(24);
                       auto *on = new DSSwitch(true, [](bool) {}, window);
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
                       layout->addWidget(small, 0, Qt::AlignTop);
                       layout->addWidget(large, 0, Qt::AlignTop);
                       layout->addStretch();
                   }});
    // The label is made without a parent and handed to the Pressable, which is itself a child of
    // the window. Its own contents margins put space around the text, inside the pressable.
    pieces.append({QStringLiteral("pressable"), QSize(280, 100), [](QWidget *window) {
                       auto *layout = column(window);
                       auto *label = new KoreanWordText(QStringLiteral("눌러서 열기"), TextRole::controlLabel);
                       label->setContentsMargins(12, 8, 12, 8);
                       layout->addWidget(new Pressable(label, [] {}, 0.97, false, window));
                   }});
    // One table drives four pieces that differ only in name and size, so a new modal size needs
    // just a new row here.
    const std::pair<const char *, DModalSize> sizes[] = {{"modal-small", DModalSize::small},
                                                         {"modal-medium", DModalSize::medium},
                                                         {"modal-large", DModalSize::large},
                                                         {"modal-xlarge", DModalSize::xlarge}};
    for (const auto &[name, size] : sizes) {
        // A plain copy, because name and size are structured bindings, which a lambda cannot
        // capture before C++20. The lambda keeps its own value, as the table is gone by the time
        // the piece is built.
        const DModalSize modalSize = size;
        pieces.append({QString::fromLatin1(name), QSize(800, 560), [modalSize](QWidget *window) {
                           DModalOptions options;
                           options.size = modalSize;
                           options.subtitle = QStringLiteral("바꾼 내용은 저장해야 반영돼요.");
                           // Has no parent yet; it reaches the modal as the first member of
                           // DModalParts below.
                           auto *body = new KoreanWordText(
                               QStringLiteral("학생 기록을 확인하고 필요한 내용을 고쳐 주세요. 2025학년도 1학기 상담 기록(AI 초안)을 함께 볼 수 있어요."),
                               TextRole::body);
                           // The build function is not a coroutine and cannot await the modal, so
                           // a detached coroutine opens it and the build returns. Window, options
                           // and body go in as parameters, not captures: parameters are copied
                           // into the coroutine frame, while captures would stay in the temporary
                           // lambda, which is destroyed at the end of this statement although the
                           // coroutine may still be suspended.
                           launchDetached([](QWidget *w, DModalOptions o, QWidget *b) -> QCoro::Task<> {
                               co_await showDModalAny(w, QStringLiteral("상담 기록 고치기"), [b, w](ModalOverlay &) {
                                   return DModalParts{b, {dAssistiveButton(w, QStringLiteral("취소")),
                                                          dFilledButton(QStringLiteral("저장"), [] {})},
                                                      nullptr};
                               }, o);
                           }(window, options, body), QStringLiteral("gallery modal"));
                       }});
    }
    pieces.append({QStringLiteral("confirmation"), QSize(800, 480), [](QWidget *window) {
                       // Uses the same pattern as the modals above: the window is a parameter, so
                       // that the pointer lives in the coroutine frame while the dialog is open.
                       // The answer of the dialog is ignored.
                       launchDetached([](QWidget *w) -> QCoro::Task<> {
                           co_await showDConfirmModal(w, QStringLiteral("삭제"), QStringLiteral("이 기록을 휴지통으로 옮길까요?"),
                                                      QStringLiteral("기록 삭제"), true);
                       }(window), QStringLiteral("gallery confirmation"));
                   }});
    pieces.append({QStringLiteral("badges"), QSize(640, 120), [](QWidget *window) {
                       auto *row = new QHBoxLayout(window);
                       row->setContentsMargins(24, 24, 24, 24);
                       row->setSpacing(8);
                       using desktop::DBadge;
                       using desktop::DBadgeVariant;
                       // The seven badges use seven different variants, and the violet one also
                       // carries an icon. They are made without a parent; adding them to a layout
                       // already installed on the window makes them its children.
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
                       // The three chips pass 3, 0 and 12, so zero, one digit and two digits are
                       // covered. Only the first chip is created with true and with a second
                       // callback at the end.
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
                       // Zero margins let the frame reach the window's edges; its inner space
                       // comes from options.padding further down.
                       auto *layout = new QVBoxLayout(window);
                       layout->setContentsMargins(0, 0, 0, 0);
                       auto *content = new QWidget;
                       // From here on this local hides the helper function column within the
                       // lambda, so the helper cannot be called below.
                       auto *column = new QVBoxLayout(content);
                       column->setSpacing(12);
                       column->addWidget(new desktop::InfoBanner(QStringLiteral("설정은 이 계정의 모든 기기에 함께 적용돼요.")));
                       auto *list = new QWidget;
                       auto *rows = new QVBoxLayout(list);
                       rows->setContentsMargins(0, 0, 0, 0);
                       rows->setSpacing(0);
                       // The three rows sit in a layout without spacing or margins, so they touch
                       // each other and the card's content edge. The last one passes an extra
                       // false that the other two leave at its default.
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
                       // Both buttons are still without a parent here and go to the page frame
                       // through the options. They must therefore not be given to another layout
                       // as well.
                       options.actions = {exportButton, add};
                       options.padding = QMargins(28, 0, 28, 24);
                       layout->addWidget(new DesktopPageFrame(QStringLiteral("설정"), content, options));
                   }});
    return pieces;
}

} // namespace

// The list is built on the first call and kept for the rest of the process. Callers get a QList
// copy, which shares its data until someone changes it, so repeated calls are cheap.
QList<GalleryPiece> galleryPieces()
{
    static const QList<GalleryPiece> pieces = buildPieces();
    return pieces;
}

// Compares names exactly, case included, and returns null when none matches, so the result must be
// checked.
const GalleryPiece *findPiece(const QString &name)
{
    // Static, because the function returns a pointer into this list. A local copy would be gone on
    // return; this one keeps the pointer valid until the process ends.
    static const QList<GalleryPiece> pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces)
        if (piece.name == name)
            return &piece;
    return nullptr;
}

QImage renderPiece(const GalleryPiece &piece, AppFontSize size)
{
    registerAppFonts();
    // Pictures show the end state of every transition.
    DesktopPlatformUi still;
    still.setReduceMotion(true);
    // From here on the process-wide pointer refers to a local object, so it has to be cleared
    // before the function returns.
    PlatformUi::setCurrent(&still);
    auto window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
    window->resize(piece.windowSize);
    // The theme is installed twice with the same size: here on the empty window, so that the piece
    // is built inside a themed one, and again after the build, when its child widgets exist.
    installAppTheme(window.get(), buildAppTheme(size));
    window->setAutoFillBackground(true);
    piece.build(window.get());
    installAppTheme(window.get(), buildAppTheme(size));
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // The result of the wait above is dropped on purpose of going on: grab renders the widget
    // itself, so a window that is not exposed in time still yields a picture.
    QApplication::processEvents();
    // Gives work that was queued by the events just handled another short turn before the picture
    // is taken.
    QTest::qWait(1);
    QImage image = window->grab().toImage();
    // Changes only the ratio stored with the image; the pixels stay as they were grabbed.
    image.setDevicePixelRatio(1);
    // The window goes first, and the events its end leaves behind are handled next, all while the
    // platform object is still current. Clearing the pointer earlier would let widgets being torn
    // down meet a null one.
    window.reset();
    QApplication::processEvents();
    PlatformUi::setCurrent(nullptr);
    return image;
}

// Gives 20 pieces times 5 steps, so 100 on full success. The first image that cannot be saved ends
// the run with -1, and files written before it stay on disk.
int writeGallery(const QString &folder)
{
    // The result is not looked at: a folder that could not be made shows up as the first save
    // failing.
    QDir().mkpath(folder);
    int written = 0;
    const auto pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces) {
        for (int step = 0; step < 5; ++step) {
            // The cast relies on the five AppFontSize values being 0 to 4 in order. File names
            // count from one, so step 0 of typography becomes typography-step1.png.
            const QImage image = renderPiece(piece, static_cast<AppFontSize>(step));
            const QString path = QDir(folder).filePath(QStringLiteral("%1-step%2.png").arg(piece.name).arg(step + 1));
            if (!image.save(path))
                return -1;
            ++written;
        }
    }
    return written;
}

} // namespace norvash::gallery
