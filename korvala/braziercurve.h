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
// the shape as on screen. Without AttachShape it edits a shape of its own.
class BrazierCurve : public QLabel
{
public:
    using CurveNode = CurveShape::CurveNode;

    explicit BrazierCurve(QWidget *parent = nullptr);
    ~BrazierCurve() override;

    void AttachShape(CurveShape *shape);
    CurveShape *Shape() const { return shape; }

    void InitNodePoints();
    // Pixel position; before the first resize the width counts 5 pixels less.
    void AddNode(int x, int y, Spline_type type);
    void CreateSplines();
    double GetCurrentValue() { return shape->GetCurrentValue(); }
    void SetPlayBarPos(double pos) { shape->SetPlayBarPos(pos); }
    double PlayBarPos() const { return shape->PlayBarPos(); }
    void SetSectionAmount(int amount);
    int SectionAmount() const { return shape->SectionAmount(); }
    void SaveNodes(QTextStream *stream) const;
    void LoadNodes(QTextStream *stream);
    void LoadNodes(const BrazierCurve *other);

    const std::vector<CurveNode> &Nodes() const { return shape->Nodes(); }
    int SelectedNode() const { return shape->SelectedNode(); }
    std::vector<magnet::math::Spline> Splines() const { return shape->Splines(); }

    // The editor size the pixels of SaveNodes and LoadNodes refer to (the form's by default).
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

    void DrawBackground();
    void shapeChanged();

    CurveShape ownShape;
    CurveShape *shape = &ownShape;
    bool backgroundDirty = true;
    std::unique_ptr<QPixmap> background;
    int lastMouseX = 0;
    int lastMouseY = 0;
};

#endif
