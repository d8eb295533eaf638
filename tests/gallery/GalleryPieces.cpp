#include "gallery/GalleryPieces.h"

#include "ui/AppTheme.h"
#include "ui/BrandMark.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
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

QVBoxLayout *column(QWidget *window, int margin = 24, int spacing = 16)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QPushButton *kindButton(const QString &text, const char *kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("dKind", QString::fromLatin1(kind));
    return button;
}

const char *roleNames[] = {"pageTitle", "screenTitle", "sectionTitle", "itemTitle", "body", "reading", "bodyMuted",
                           "controlLabel", "caption", "badge", "tab", "button", "option"};

QList<GalleryPiece> buildPieces()
{
    QList<GalleryPiece> pieces;
    pieces.append({QStringLiteral("typography"), QSize(760, 900), [](QWidget *window) {
                       auto *layout = column(window, 24, 6);
                       for (int role = 0; role < textRoleCount; ++role) {
                           auto *text = new KoreanWordText(QString::fromLatin1(roleNames[role]) + QStringLiteral(" 학생 기록을 확인해 주세요"),
                                                           static_cast<TextRole>(role), window);
                           layout->addWidget(text);
                       }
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
                       layout->addWidget(kindButton(QStringLiteral("더 보기"), "text", window), 0, Qt::AlignLeft);
                   }});
    pieces.append({QStringLiteral("snack"), QSize(640, 160), [](QWidget *window) {
                       showErrorSnack(window, QStringLiteral("저장하지 못했어요. 네트워크 연결을 확인해 주세요."), [] {});
                   }});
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
    pieces.append({QStringLiteral("pressable"), QSize(280, 100), [](QWidget *window) {
                       auto *layout = column(window);
                       auto *label = new KoreanWordText(QStringLiteral("눌러서 열기"), TextRole::controlLabel);
                       label->setContentsMargins(12, 8, 12, 8);
                       layout->addWidget(new Pressable(label, [] {}, 0.97, false, window));
                   }});
    return pieces;
}

} // namespace

QList<GalleryPiece> galleryPieces()
{
    static const QList<GalleryPiece> pieces = buildPieces();
    return pieces;
}

const GalleryPiece *findPiece(const QString &name)
{
    static const QList<GalleryPiece> pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces)
        if (piece.name == name)
            return &piece;
    return nullptr;
}

QImage renderPiece(const GalleryPiece &piece, AppFontSize size)
{
    registerAppFonts();
    auto window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
    window->resize(piece.windowSize);
    installAppTheme(window.get(), buildAppTheme(size));
    window->setAutoFillBackground(true);
    piece.build(window.get());
    installAppTheme(window.get(), buildAppTheme(size));
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    QTest::qWait(1);
    QImage image = window->grab().toImage();
    image.setDevicePixelRatio(1);
    return image;
}

int writeGallery(const QString &folder)
{
    QDir().mkpath(folder);
    int written = 0;
    const auto pieces = galleryPieces();
    for (const GalleryPiece &piece : pieces) {
        for (int step = 0; step < 5; ++step) {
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
