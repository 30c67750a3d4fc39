#include "colorview.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int liveUpdateMs = 10;
}

ColorView::ColorView(QWidget *parent)
    : QWidget(parent), timer(new QTimer(this))
{
    values.resize(3);
}

ColorView::~ColorView()
{
    delete chooser;
}

void ColorView::initialize()
{
    notInitialized = false;
    selected = 1;
    if (!chooser) {
        chooser = new QColorDialog();
        chooser->setOption(QColorDialog::DontUseNativeDialog);
    }
    colors.assign(1, newCellColor());
    cellTotal = 1;
    update();
}

void ColorView::setCellAmount(int cell_amount)
{
    cell_amount = std::clamp(cell_amount, 1, maxCells);
    colors.resize(cell_amount, newCellColor());
    cellTotal = cell_amount;
    update();
}

QColor ColorView::getColor(int cell) const
{
    if (cell < 0 || cell >= cellTotal || cell >= static_cast<int>(colors.size()))
        return QColor(0, 0, 0);
    return colors[cell];
}

std::vector<unsigned char> *ColorView::getValues()
{
    const QColor first = getColor(0);
    values = {static_cast<unsigned char>(first.red()), static_cast<unsigned char>(first.green()),
              static_cast<unsigned char>(first.blue())};
    return &values;
}

bool ColorView::liveUpdateRunning() const
{
    return timer->isActive();
}

void ColorView::mousePressEvent(QMouseEvent *event)
{
    if (notInitialized)
        return;
    const float cellWidth = static_cast<float>(width()) / cellTotal;
    const int cell = static_cast<int>(static_cast<float>(event->position().x()) / cellWidth);
    selected = std::clamp(cell, 0, cellTotal - 1);
    // The chooser opens at the cell's colour, so that the first live update keeps it.
    chooser->setCurrentColor(getColor(selected));
    chooser->show();
    connect(timer, &QTimer::timeout, this, &ColorView::updateColor, Qt::UniqueConnection);
    timer->start(liveUpdateMs);
}

void ColorView::updateColor()
{
    if (!chooser || !chooser->isVisible()) {
        timer->stop();
        return;
    }
    if (selected >= 0 && selected < static_cast<int>(colors.size()))
        colors[selected] = chooser->currentColor();
    update();
}

void ColorView::paintEvent(QPaintEvent *)
{
    if (notInitialized)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(1.0);
    painter.fillRect(rect(), QColor(10, 15, 30));
    const double cellWidth = static_cast<double>(width()) / cellTotal;
    const double h = height();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < cellTotal; ++i) {
        painter.setBrush(QColor(60, 170, 60, 250));
        painter.drawRect(QRectF(i * cellWidth, 0, cellWidth, h));
        painter.setBrush(getColor(i));
        painter.drawRect(QRectF(i * cellWidth + 5, 5, cellWidth - 10, h - 10));
    }
}
