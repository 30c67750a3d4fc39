#include "braziercurve.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <algorithm>
#include <cmath>

BrazierCurve::BrazierCurve(QWidget *parent)
    : QLabel(parent)
{
    syncSize();
}

BrazierCurve::~BrazierCurve() = default;

void BrazierCurve::attachShape(CurveShape *attached)
{
    shape = attached ? attached : &ownShape;
    syncSize();
    shapeChanged();
}

void BrazierCurve::syncSize() const
{
    shape->setEditorSize(width(), height());
}

void BrazierCurve::shapeChanged()
{
    backgroundDirty = true;
    update();
}

void BrazierCurve::initNodePoints()
{
    syncSize();
    shape->initNodePoints();
    shapeChanged();
}

void BrazierCurve::addNode(int x, int y, Spline_type type)
{
    syncSize();
    shape->addNode(x, y, type);
}

void BrazierCurve::createSplines()
{
    shape->createSplines();
    shapeChanged();
}

void BrazierCurve::setSectionAmount(int amount)
{
    shape->setSectionAmount(amount);
    shapeChanged();
}

void BrazierCurve::saveNodes(QTextStream *stream) const
{
    syncSize();
    shape->saveNodes(stream);
}

void BrazierCurve::loadNodes(QTextStream *stream)
{
    syncSize();
    shape->loadNodes(stream);
    shapeChanged();
}

void BrazierCurve::loadNodes(const BrazierCurve *other)
{
    syncSize();
    other->syncSize();
    shape->loadNodes(*other->shape);
    shapeChanged();
}

void BrazierCurve::mousePressEvent(QMouseEvent *event)
{
    syncSize();
    const QPoint pos = event->position().toPoint();
    lastMouseX = pos.x();
    lastMouseY = pos.y();
    const int hit = shape->hitNode(static_cast<int>(shape->unitsX(pos.x())),
                                   static_cast<int>(shape->unitsY(pos.y())), selectWindow, false);
    shape->setSelectedNode(hit);
    if (hit < 0)
        shape->addNode(pos.x(), pos.y(), magnet::math::CUBIC_SPLINE);
    createSplines();
}

void BrazierCurve::mouseDoubleClickEvent(QMouseEvent *event)
{
    syncSize();
    const QPoint pos = event->position().toPoint();
    const int hit = shape->hitNode(static_cast<int>(shape->unitsX(pos.x())),
                                   static_cast<int>(shape->unitsY(pos.y())), toggleWindow, true);
    shape->toggleNodeType(hit);
    createSplines();
}

void BrazierCurve::mouseMoveEvent(QMouseEvent *event)
{
    syncSize();
    const QPoint pos = event->position().toPoint();
    const int dx = pos.x() - lastMouseX;
    const int dy = pos.y() - lastMouseY;
    lastMouseX = pos.x();
    lastMouseY = pos.y();
    const int count = static_cast<int>(shape->nodes().size());
    if (shape->selectedNode() < 0 || shape->selectedNode() >= count)
        return;
    shape->moveSelectedNode(dx, dy, neighbourGap);
    createSplines();
}

void BrazierCurve::mouseReleaseEvent(QMouseEvent *)
{
}

void BrazierCurve::keyPressEvent(QKeyEvent *event)
{
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (deleteKey)
        shape->deleteSelectedNode();
    createSplines();
}

void BrazierCurve::drawBackground()
{
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    background = std::make_unique<QPixmap>(w, h);
    background->fill(QColor(0, 0, 0));

    QPainter painter(background.get());
    painter.setPen(QPen(QColor(60, 60, 80), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int sections = shape->sectionAmount();
    for (int i = 1; i < sections; ++i) {
        const int x = static_cast<int>(static_cast<double>(w) * i / sections);
        painter.drawLine(x, 0, x, h);
    }

    const int resolution = CurveShape::resolution;
    std::vector<int> column(w);
    for (int k = 0; k < w; ++k) {
        const double c = shape->valueAt(std::trunc(resolution * static_cast<double>(k) / w));
        column[k] = std::clamp(static_cast<int>(h * c / resolution), 1, std::max(1, h - 1));
    }
    const QColor curveColor(75, 75, 90);
    painter.setPen(curveColor);
    painter.setBrush(curveColor);
    for (int m = 0; m + 1 < w; ++m)
        painter.drawLine(m, column[m], m + 1, column[m + 1]);

    const std::vector<CurveNode> &nodes = shape->nodes();
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        const QRect square(static_cast<int>(w * nodes[i].x / resolution - 5),
                           static_cast<int>(h * nodes[i].y / resolution - 5), 9, 9);
        painter.fillRect(square, i == shape->selectedNode() ? QColor(0, 120, 30) : QColor(75, 15, 30));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(square);
    }
    backgroundDirty = false;
}

void BrazierCurve::paintEvent(QPaintEvent *)
{
    if (backgroundDirty || !background || background->size() != size())
        drawBackground();
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    painter.drawPixmap(rect(), *background);
    painter.setOpacity(0.6);
    painter.setPen(palette().color(foregroundRole()));
    const int x = static_cast<int>(width() * playBarPos());
    painter.drawLine(x, 0, x, height());
}

void BrazierCurve::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    syncSize();
    shape->setLaidOut();
    backgroundDirty = true;
}
