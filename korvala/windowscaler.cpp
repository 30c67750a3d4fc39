/*
 * Records the layout of all widgets below a content widget once, then recomputes it from that
 * record whenever the content is resized. Starting from the recorded values keeps rounding errors
 * from piling up over many resizes.
 */
#include "windowscaler.h"

#include <QAbstractButton>
#include <QEvent>

#include <algorithm>
#include <cmath>

WindowScaler::WindowScaler(QWidget *content, const QSize &baseSize)
    : QObject(content), content(content), base(baseSize)
{
    // The search is recursive and happens only here, so the form must be complete by now; widgets
    // added later are not scaled.
    for (QWidget *widget : content->findChildren<QWidget *>()) {
        Item item{widget, widget->geometry(), widget->font(), QSize()};
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !button->icon().isNull())
            item.iconSize = button->iconSize();
        items.push_back(item);
    }
    content->installEventFilter(this);
}

bool WindowScaler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == content && event->type() == QEvent::Resize)
        rescale();
    return QObject::eventFilter(watched, event);
}

void WindowScaler::rescale()
{
    // A base without width or height would make the factors below divide by zero.
    if (base.isEmpty())
        return;
    const double sx = double(content->width()) / base.width();
    const double sy = double(content->height()) / base.height();
    // Text grows with the lesser stretch, so that it still fits its widget.
    const double fontScale = std::min(sx, sy);
    auto scaled = [](int value, double factor) { return int(std::lround(value * factor)); };
    for (const Item &item : items) {
        // The QPointer turns null when its widget has been deleted.
        if (!item.widget)
            continue;
        const QRect &g = item.geometry;
        // Edges, not sizes, are scaled, so that neighbours still meet.
        const int left = scaled(g.left(), sx), top = scaled(g.top(), sy);
        // Uses left + width because QRect::right() is one less. At factor 1.5, a widget from 5 to
        // 15 spans 8 to 23, and a neighbour starting at 15 also starts at 23.
        const int right = scaled(g.left() + g.width(), sx), bottom = scaled(g.top() + g.height(), sy);
        item.widget->setGeometry(left, top, right - left, bottom - top);
        QFont font = item.font;
        // pixelSize is -1 for a font sized in points.
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, scaled(font.pixelSize(), fontScale)));
        else
            font.setPointSizeF(std::max(1.0, font.pointSizeF() * fontScale));
        item.widget->setFont(font);
        if (!item.iconSize.isEmpty()) {
            // The cast holds because the constructor records an icon size for buttons only.
            static_cast<QAbstractButton *>(item.widget.data())
                ->setIconSize(QSize(scaled(item.iconSize.width(), fontScale), scaled(item.iconSize.height(), fontScale)));
        }
    }
}
