#ifndef KORVALA_BRAZIERCURVE_H
#define KORVALA_BRAZIERCURVE_H

#include "spline.h"

#include <QLabel>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QPixmap;
class QTextStream;

using magnet::math::Spline_type;

// Curve editor of the curve efektor. Nodes are kept in curve units (0..1000 across the full width
// and height, y growing downwards); the curve's value at a point is 1 - y / 1000.
//
// Threads: the GUI thread edits and draws; the timer thread only calls SetPlayBarPos and
// GetCurrentValue. curveLock makes GetCurrentValue exclusive with every change of the nodes or
// splines.
class BrazierCurve : public QLabel
{
public:
    struct CurveNode
    {
        double x;
        double y;
        Spline_type type;
    };

    explicit BrazierCurve(QWidget *parent = nullptr);
    ~BrazierCurve() override;

    void InitNodePoints();
    // Pixel position; before the first resize the width counts 5 pixels less.
    void AddNode(int x, int y, Spline_type type);
    void CreateSplines();
    double GetCurrentValue();
    void SetPlayBarPos(double pos) { playBarPos.store(pos, std::memory_order_relaxed); }
    double PlayBarPos() const { return playBarPos.load(std::memory_order_relaxed); }
    void SetSectionAmount(int amount);
    int SectionAmount() const { return sections; }
    void SaveNodes(QTextStream *stream) const;
    void LoadNodes(QTextStream *stream);
    void LoadNodes(const BrazierCurve *other);

    const std::vector<CurveNode> &Nodes() const { return nodes; }
    int SelectedNode() const { return selected; }
    // A copy of the curve pieces, taken under the lock.
    std::vector<magnet::math::Spline> Splines() const;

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

    int insertNode(const CurveNode &node);
    int hitNode(int ux, int uy, int window, bool skipLast) const;
    double unitsX(double pixel) const;
    double unitsY(double pixel) const;
    int pixelX(double units) const;
    int pixelY(double units) const;
    double curveAt(double ux);
    void DrawBackground();

    bool backgroundDirty = true;
    std::unique_ptr<QPixmap> background;
    int selected = -1;
    int lastMouseX = 0;
    int lastMouseY = 0;
    int sections = 4;
    std::vector<magnet::math::Spline> splines;
    std::vector<CurveNode> nodes;
    std::atomic<double> playBarPos{0.0};
    bool firstResizePending = true;
    const int resolution = 1000;
    mutable std::mutex curveLock;
};

#endif
