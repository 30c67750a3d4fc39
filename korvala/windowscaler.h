// WindowScaler: lets a form laid out at fixed pixel positions grow and shrink with its
// window. It keeps every widget's geometry, font and icon size as the form made them for
// one size of the content and scales them with the content's size.
#ifndef WINDOWSCALER_H
#define WINDOWSCALER_H

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

class WindowScaler : public QObject
{
    Q_OBJECT

public:
    // content: the widget whose size the window gives (a main window's central widget);
    // baseSize: the size its children's geometries were made for.
    WindowScaler(QWidget *content, const QSize &baseSize);

    QSize baseSize() const { return base; }
    void rescale();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Item
    {
        QPointer<QWidget> widget;
        QRect geometry;
        QFont font;
        QSize iconSize;  // empty for a widget without an icon
    };

    QWidget *content;
    QSize base;
    std::vector<Item> items;
};

#endif
