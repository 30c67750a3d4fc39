#ifndef KORVALA_BRAZIERCURVE_H
#define KORVALA_BRAZIERCURVE_H

#include "curveshape.h"

#include <QLabel>
#include <memory>
#include <vector>

class QPixmap;
class QTextStream;

// Curve editor of the curve efektor: draws a CurveShape and edits it with the mouse and keys.
// It keeps the shape's editor size equal to its own, so pixel positions mean the same in
// the shape as on screen. Without attachShape it edits a shape of its own.
class BrazierCurve : public QLabel
{
public:
    using CurveNode = CurveShape::CurveNode;

    explicit BrazierCurve(QWidget *parent = nullptr);
    ~BrazierCurve() override;

    void attachShape(CurveShape *shape);
    CurveShape *curveShape() const { return shape; }

    void initNodePoints();
    // Pixel position; before the first resize the width counts 5 pixels less.
    void addNode(int x, int y, Spline_type type);
    void createSplines();
    double getCurrentValue() { return shape->getCurrentValue(); }
    void setPlayBarPos(double pos) { shape->setPlayBarPos(pos); }
    double playBarPos() const { return shape->playBarPos(); }
    void setSectionAmount(int amount);
    int sectionAmount() const { return shape->sectionAmount(); }
    void saveNodes(QTextStream *stream) const;
    void loadNodes(QTextStream *stream);
    void loadNodes(const BrazierCurve *other);

    const std::vector<CurveNode> &nodes() const { return shape->nodes(); }
    int selectedNode() const { return shape->selectedNode(); }
    std::vector<magnet::math::Spline> splines() const { return shape->splines(); }

    // The editor size the pixels of saveNodes and loadNodes refer to (the form's by default).
    void setFileSize(int w, int h) { shape->setFileSize(w, h); }

    // Copies the editor's size into the shape.
    void syncSize() const;

    // Public so that the owning window can hand its keys on (node deletion).
    void keyPressEvent(QKeyEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int selectWindow = 34;       // curve units around a node that pick it
    static constexpr int toggleWindow = 32;       // the same for a double click
    static constexpr int neighbourGap = 9;        // pixels a dragged node keeps from its neighbours

    void drawBackground();
    void shapeChanged();

    CurveShape ownShape;
    CurveShape *shape = &ownShape;
    bool backgroundDirty = true;
    std::unique_ptr<QPixmap> background;
    int lastMouseX = 0;
    int lastMouseY = 0;
};

#endif
