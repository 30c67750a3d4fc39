#ifndef KORVALA_CURVESHAPE_H
#define KORVALA_CURVESHAPE_H

#include "spline.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QTextStream;

using magnet::math::Spline_type;

// The drawn curve of a curve efektor: its nodes, the spline pieces through them and the play
// position. Nodes are kept in curve units (0..1000 across the full width and height, y growing
// downwards); the curve's value at a point is 1 - y / 1000. Pixel positions, which the project
// record and the editor's mouse use, are taken with the editor's size, which the editor keeps
// up to date (setEditorSize); without an editor it is the editor's size on its form.
//
// Threads: the GUI thread edits and reads; the timer thread only calls setPlayBarPos. The
// timer thread reads the curve's values as a table in its owner's settings snapshot: every
// change of the splines refreshes the table and calls `changed`, so that the owner publishes
// it. curveLock makes getCurrentValue exclusive with every change of the nodes or splines.
class CurveShape
{
public:
    struct CurveNode
    {
        double x;
        double y;
        Spline_type type;
    };

    // The curve editor's size on its form, before any layout.
    static constexpr int formWidth = 461;
    static constexpr int formHeight = 141;
    static constexpr int resolution = 1000;
    // The curve's value (0..1) at every whole curve unit 0..resolution, as getCurrentValue
    // gives it.
    using ValueTable = std::array<double, resolution + 1>;

    CurveShape() = default;
    CurveShape(const CurveShape &) = delete;
    CurveShape &operator=(const CurveShape &) = delete;

    void setEditorSize(int w, int h);
    // The editor size a file's node pixels refer to: the form's, whatever size the editor
    // has now, so that a file reads the same in every window and every version.
    void setFileSize(int w, int h);
    int width() const { return editorWidth; }
    int height() const { return editorHeight; }
    // Until the editor's first layout, addNode counts the width 5 pixels less.
    void setLaidOut() { laidOut = true; }
    bool isLaidOut() const { return laidOut; }

    void initNodePoints();
    void addNode(int x, int y, Spline_type type);   // pixel position
    void createSplines();
    double getCurrentValue();
    void setPlayBarPos(double pos) { playBarPosition.store(pos, std::memory_order_relaxed); }
    double playBarPos() const { return playBarPosition.load(std::memory_order_relaxed); }
    void setSectionAmount(int amount);
    int sectionAmount() const { return sections; }
    void saveNodes(QTextStream *stream) const;
    void loadNodes(QTextStream *stream);
    void loadNodes(const CurveShape &other);
    // The nodes in curve units, exact: what an undo step keeps of the curve, whatever the
    // editor's size.
    void saveExactNodes(QTextStream *stream) const;
    void loadExactNodes(QTextStream *stream);

    const std::vector<CurveNode> &nodes() const { return curveNodes; }
    int selectedNode() const { return selected; }
    void setSelectedNode(int node) { selected = node; }
    std::vector<magnet::math::Spline> splines() const;  // a copy, taken under the lock
    const ValueTable &values() const { return valueTable; }   // GUI thread
    // Called on the GUI thread after every change of the splines.
    std::function<void()> changed;

    // Editing in pixels of the editor, as its mouse and keys do.
    int hitNode(int ux, int uy, int window, bool skipLast) const;
    void toggleNodeType(int node);
    void moveSelectedNode(int dx, int dy, int neighbourGap);
    void deleteSelectedNode();

    double unitsX(double pixel) const;
    double unitsY(double pixel) const;
    int pixelX(double units) const;
    int pixelY(double units) const;
    // Value in curve units of the first piece that covers ux, 0 when none does; takes the lock.
    double valueAt(double ux);

private:
    int insertNode(const CurveNode &node);
    void rebuildSplines();
    double curveAt(double ux);   // caller holds the lock

    int editorWidth = formWidth;
    int editorHeight = formHeight;
    int fileWidth = formWidth;
    int fileHeight = formHeight;
    bool laidOut = false;
    int selected = -1;
    int sections = 4;
    std::vector<magnet::math::Spline> splinePieces;
    std::vector<CurveNode> curveNodes;
    ValueTable valueTable{};
    std::atomic<double> playBarPosition{0.0};
    mutable std::mutex curveLock;
};

#endif
