#include "mobile/navigation/PhoneScreenFrame.h"

#include "ui/Tokens.h"

#include <QFrame>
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
    const int index = box->indexOf(section);
    box->insertWidget(index, fresh);
    box->removeWidget(section);
    section->hide();
    section->setParent(nullptr);
    section->deleteLater();
    section = fresh;
}

} // namespace norvash::mobile
