/*
 * Builds the pieces that phone screens share: the back button, the white page, the scrolling body
 * and named sections that can be swapped. A screen keeps the section pointer that
 * phoneScreenSection() fills in and later hands the same pointer to replacePhoneSection(), which
 * moves it on to the new part. The white goes through the palette, which a plain widget paints
 * only with auto fill on.
 */
#include "mobile/navigation/PhoneScreenFrame.h"

#include "mobile/navigation/PhoneNavigator.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/Tokens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash::mobile {

namespace {

QPalette phoneWhite(const QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(tokens::white));
    return palette;
}

} // namespace

Pressable *phoneBackChevron(QWidget *screen)
{
    auto *backIcon = new QWidget;
    backIcon->setFixedSize(40, 48);
    auto *iconBox = new QHBoxLayout(backIcon);
    iconBox->setContentsMargins(0, 0, 0, 0);
    iconBox->addWidget(new KitIconView(KitIcon::chevronLeft, 24, QColor::fromRgba(tokens::ink)), 0, Qt::AlignCenter);
    // The chevron can be made before its screen is pushed, so the navigator is looked up at the
    // tap and not here.
    QPointer<QWidget> guarded(screen);
    auto *back = new Pressable(backIcon, [guarded] {
        if (PhoneNavigator *navigator = PhoneNavigator::of(guarded))
            navigator->back();
    }, 0.9, true);
    back->setObjectName(QStringLiteral("screen-header-leading"));
    back->setAccessibleName(QStringLiteral("뒤로"));
    return back;
}

void paintPhoneScreen(QWidget *screen)
{
    screen->setAutoFillBackground(true);
    screen->setPalette(phoneWhite(screen));
}

QScrollArea *phoneScrollArea(const QString &name, QVBoxLayout *&bodyColumn, QMargins margins, int spacing)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    paintPhoneScreen(body);
    bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(margins);
    bodyColumn->setSpacing(spacing);
    scroll->setWidget(body);
    // The viewport is a widget of its own behind the body, with its own background to paint.
    paintPhoneScreen(scroll->viewport());
    return scroll;
}

QVBoxLayout *phoneScreenSection(QWidget *&section, const QString &name, int spacing)
{
    section = new QWidget;
    section->setObjectName(name);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

void replacePhoneSection(QWidget *&section, QWidget *fresh, QVBoxLayout *box)
{
    // With the old part at index 2, the fresh one goes in at 2 and moves the old to 3, so the
    // neighbours keep their order.
    const int index = box->indexOf(section);
    box->insertWidget(index, fresh);
    box->removeWidget(section);
    section->hide();
    section->setParent(nullptr);
    section->deleteLater();
    section = fresh;
}

} // namespace norvash::mobile
