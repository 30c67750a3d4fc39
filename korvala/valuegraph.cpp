#include "valuegraph.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

ValueGraph::ValueGraph(QWidget *parent)
    : QLabel(parent)
{
}

void ValueGraph::changeStepAmount(int newCount)
{
    newCount = std::clamp(newCount, 1, StepValues::capacity);
    bars.assign(newCount, 0);
    if (steps) {
        for (int i = 0; i < newCount; ++i)
            bars[i] = steps->get(i);
    }
    barCount = newCount;
    highlighted = std::min(highlighted, barCount - 1);
    update();
}

void ValueGraph::setHighlightedStep(int step)
{
    highlighted = step;
    update();
}

void ValueGraph::mousePressEvent(QMouseEvent *event)
{
    editAt(event->position());
}

void ValueGraph::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking on, moves arrive without a button held; those must not edit.
    if (event->buttons() != Qt::NoButton)
        editAt(event->position());
}

// Column and value in single precision, truncated, as the graph is drawn.
void ValueGraph::editAt(QPointF pos)
{
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    const float x = static_cast<float>(pos.x());
    const float y = static_cast<float>(pos.y());

    int column;
    if (x < 0)
        column = 0;
    else if (x >= w)
        column = barCount - 1;
    else
        column = std::min(barCount - 1, static_cast<int>(x / (w / barCount)));

    const float c = h - y;
    int value;
    if (c < 0)
        value = 0;
    else if (c >= h)
        value = maxValue;
    else
        value = std::min(maxValue, static_cast<int>(c / (h / maxValue)));

    bars[column] = value;
    update();
    if (steps) {
        for (int i = 0; i < barCount; ++i)
            steps->set(i, bars[i]);
    }
}

void ValueGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(1.0);
    const double w = width();
    const double h = height();
    painter.fillRect(rect(), QColor(10, 15, 30));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < barCount; ++i) {
        const double barHeight = bars[i] * h / maxValue;
        const QColor colour = i == highlighted ? QColor(160, 170, 220, 250) : QColor(30, 60, 150, 250);
        painter.setBrush(colour);
        painter.drawRect(QRectF(i * w / barCount, h - barHeight, w / barCount, barHeight));
    }
}
