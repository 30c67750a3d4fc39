#include "curveshape.h"

#include "projectrecord.h"

#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// Pixel positions are truncated; the small bias keeps a node that sits exactly on a pixel from
// dropping to the pixel before it through rounding of the unit conversion.
constexpr double truncationBias = 1e-9;

// The bias points away from zero, so 99.9999999999 becomes 100 and -99.9999999999 becomes -100,
// while 99.5 still becomes 99.
int truncatePixel(double pixel)
{
    return static_cast<int>(pixel + (pixel >= 0 ? truncationBias : -truncationBias));
}

Spline_type nodeTypeFromFile(int type)
{
    return type == magnet::math::STRAIGHT_SPLINE ? magnet::math::STRAIGHT_SPLINE
                                                 : magnet::math::CUBIC_SPLINE;
}

} // namespace

void CurveShape::setEditorSize(int w, int h)
{
    editorWidth = w;
    editorHeight = h;
}

void CurveShape::setFileSize(int w, int h)
{
    fileWidth = std::max(1, w);
    fileHeight = std::max(1, h);
}

// The lower bound of 1 keeps an editor of width 0 from causing a division by zero. At the form
// width, pixel 461 gives 1000 units.
double CurveShape::unitsX(double pixel) const
{
    return resolution * (pixel / std::max(1, width()));
}

double CurveShape::unitsY(double pixel) const
{
    return resolution * (pixel / std::max(1, height()));
}

int CurveShape::pixelX(double units) const
{
    return truncatePixel(units / resolution * width());
}

int CurveShape::pixelY(double units) const
{
    return truncatePixel(height() * units / resolution);
}

void CurveShape::initNodePoints()
{
    addNode(0, static_cast<int>(height() * 0.5), magnet::math::CUBIC_SPLINE);
    addNode(width(), static_cast<int>(height() * 0.5), magnet::math::CUBIC_SPLINE);
    createSplines();
}

// Keeps the nodes sorted: a new node goes behind every node with an equal or smaller x.
int CurveShape::insertNode(const CurveNode &node)
{
    std::lock_guard<std::mutex> lock(curveLock);
    auto at = std::upper_bound(curveNodes.begin(), curveNodes.end(), node.x,
                               [](double x, const CurveNode &n) { return x < n.x; });
    const auto inserted = curveNodes.insert(at, node);
    return static_cast<int>(inserted - curveNodes.begin());
}

void CurveShape::addNode(int x, int y, Spline_type type)
{
    const int effectiveWidth = std::max(1, laidOut ? width() : width() - 5);
    const CurveNode node{resolution * (static_cast<double>(x) / effectiveWidth), unitsY(y), type};
    selected = insertNode(node);
}

void CurveShape::rebuildSplines()
{
    std::lock_guard<std::mutex> lock(curveLock);
    splinePieces.clear();
    if (!curveNodes.empty()) {
        magnet::math::Spline current;
        current.setType(curveNodes.front().type);
        Spline_type previousType = curveNodes.front().type;
        for (const CurveNode &node : curveNodes) {
            if (node.type != previousType) {
                current.addPoint(node.x, node.y);
                splinePieces.push_back(current);
                current = magnet::math::Spline();
                current.setType(node.type);
                previousType = node.type;
            }
            current.addPoint(node.x, node.y);
        }
        splinePieces.push_back(current);
    }
    // Generated here, under the lock, so that evaluation never changes a spline later.
    for (magnet::math::Spline &spline : splinePieces) {
        if (spline.size() >= 2)
            spline.generate();
    }
    for (int ux = 0; ux <= resolution; ++ux)
        valueTable[ux] = std::clamp(1.0 - curveAt(ux) / resolution, 0.0, 1.0);
}

void CurveShape::createSplines()
{
    rebuildSplines();
    if (changed)
        changed();
}

std::vector<magnet::math::Spline> CurveShape::splines() const
{
    std::lock_guard<std::mutex> lock(curveLock);
    return splinePieces;
}

double CurveShape::curveAt(double ux)
{
    for (magnet::math::Spline &spline : splinePieces) {
        if (spline.size() < 2)
            continue;
        const auto &points = spline.getPoints();
        if (points.front().first <= ux && ux <= points.back().first)
            return spline(ux);
    }
    return 0.0;
}

double CurveShape::valueAt(double ux)
{
    std::lock_guard<std::mutex> lock(curveLock);
    return curveAt(ux);
}

double CurveShape::getCurrentValue()
{
    const double ux = std::trunc(resolution * playBarPos());
    return std::clamp(1.0 - valueAt(ux) / resolution, 0.0, 1.0);
}

void CurveShape::setSectionAmount(int amount)
{
    sections = std::max(1, amount);
}

// A file holds node positions in pixels of the editor at the file size (the form's).
void CurveShape::saveNodes(QTextStream *stream) const
{
    *stream << static_cast<int>(curveNodes.size()) << '\n';
    for (const CurveNode &node : curveNodes) {
        *stream << static_cast<int>(std::lround(node.x / resolution * fileWidth)) << '\n'
                << static_cast<int>(std::lround(node.y / resolution * fileHeight)) << '\n'
                << static_cast<int>(node.type) << '\n';
    }
}

// Node positions in a file are pixels of the editor at the file size, read back with that
// full width (not with the narrower width addNode uses before the first layout): otherwise
// every save and load of a window never shown would stretch the curve.
void CurveShape::loadNodes(QTextStream *stream)
{
    RecordReader in(stream);
    const int count = in.integer(0, INT_MAX, "number of curve nodes");
    std::vector<CurveNode> loaded;
    for (int i = 0; i < count && in.ok(); ++i) {
        const int x = in.integer(INT_MIN, INT_MAX, "node x");
        const int y = in.integer(INT_MIN, INT_MAX, "node y");
        const int type = in.integer(INT_MIN, INT_MAX, "node type");
        if (!in.ok())
            break;
        if (type != magnet::math::STRAIGHT_SPLINE && type != magnet::math::CUBIC_SPLINE)
            in.correct(QStringLiteral("node type %1 set to 1 (cubic)").arg(type));
        loaded.push_back({std::clamp(resolution * (double(x) / fileWidth), 0.0, double(resolution)),
                          std::clamp(resolution * (double(y) / fileHeight), 0.0, double(resolution)),
                          nodeTypeFromFile(type)});
    }
    {
        std::lock_guard<std::mutex> lock(curveLock);
        curveNodes.clear();
    }
    selected = -1;
    // Fewer than two nodes make no curve: the flat starting curve takes their place.
    if (loaded.size() < 2) {
        initNodePoints();
        if (in.ok())
            in.correct(QStringLiteral("curve of %1 node(s) replaced by the start curve").arg(count));
        return;
    }
    for (const CurveNode &node : loaded)
        selected = insertNode(node);
    createSplines();
}

void CurveShape::loadNodes(const CurveShape &other)
{
    std::vector<CurveNode> copied;
    for (const CurveNode &node : other.curveNodes) {
        const int px = truncatePixel(width() * node.x / resolution);
        const int py = truncatePixel(height() * node.y / resolution);
        copied.push_back({unitsX(px), unitsY(py), node.type});
    }
    {
        std::lock_guard<std::mutex> lock(curveLock);
        curveNodes.clear();
    }
    for (const CurveNode &node : copied)
        selected = insertNode(node);
    createSplines();
}

void CurveShape::saveExactNodes(QTextStream *stream) const
{
    *stream << static_cast<int>(curveNodes.size()) << '\n';
    for (const CurveNode &node : curveNodes)
        *stream << QString::number(node.x, 'g', 17) << '\n'
                << QString::number(node.y, 'g', 17) << '\n'
                << static_cast<int>(node.type) << '\n';
}

void CurveShape::loadExactNodes(QTextStream *stream)
{
    RecordReader in(stream);
    const int count = in.integer(0, INT_MAX, "number of curve nodes");
    std::vector<CurveNode> loaded;
    for (int i = 0; i < count && in.ok(); ++i) {
        const double x = in.real(-1e9, 1e9, "node x");
        const double y = in.real(-1e9, 1e9, "node y");
        const int type = in.integer(INT_MIN, INT_MAX, "node type");
        if (in.ok())
            loaded.push_back({x, y, nodeTypeFromFile(type)});
    }
    if (loaded.size() < 2)
        return;   // no curve: keep the one there is
    {
        std::lock_guard<std::mutex> lock(curveLock);
        curveNodes = loaded;
    }
    selected = -1;
    createSplines();
}

int CurveShape::hitNode(int ux, int uy, int window, bool skipLast) const
{
    const int last = static_cast<int>(curveNodes.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        if (skipLast && i == last)
            continue;
        const CurveNode &n = curveNodes[i];
        if (ux - window < n.x && n.x < ux + window && uy - window < n.y && n.y < uy + window)
            return i;
    }
    return -1;
}

void CurveShape::toggleNodeType(int node)
{
    if (node < 0 || node >= static_cast<int>(curveNodes.size()))
        return;
    std::lock_guard<std::mutex> lock(curveLock);
    CurveNode &n = curveNodes[node];
    n.type = n.type == magnet::math::CUBIC_SPLINE ? magnet::math::STRAIGHT_SPLINE
                                                  : magnet::math::CUBIC_SPLINE;
}

void CurveShape::moveSelectedNode(int dx, int dy, int neighbourGap)
{
    const int count = static_cast<int>(curveNodes.size());
    if (selected < 0 || selected >= count)
        return;

    const int w = width();
    const int h = height();
    std::vector<std::pair<int, int>> pixels;
    for (const CurveNode &node : curveNodes)
        pixels.emplace_back(pixelX(node.x), pixelY(node.y));

    std::pair<int, int> &moved = pixels[selected];
    int px = std::clamp(moved.first + dx, 1, std::max(1, w - 1));
    if (selected > 0)
        px = std::max(px, pixels[selected - 1].first + neighbourGap);
    if (selected < count - 1)
        px = std::min(px, pixels[selected + 1].first - neighbourGap);
    moved = {px, std::clamp(moved.second + dy, 1, std::max(1, h - 1))};
    pixels.front().first = 0;
    pixels.back().first = w;

    std::vector<std::pair<CurveNode, bool>> rebuilt;
    for (int i = 0; i < count; ++i)
        rebuilt.push_back({{unitsX(pixels[i].first), unitsY(pixels[i].second), curveNodes[i].type}, i == selected});
    std::stable_sort(rebuilt.begin(), rebuilt.end(),
                     [](const auto &a, const auto &b) { return a.first.x < b.first.x; });
    std::lock_guard<std::mutex> lock(curveLock);
    for (int i = 0; i < count; ++i) {
        curveNodes[i] = rebuilt[i].first;
        if (rebuilt[i].second)
            selected = i;
    }
}

void CurveShape::deleteSelectedNode()
{
    if (selected >= 0 && selected < static_cast<int>(curveNodes.size()) && curveNodes.size() > 2) {
        std::lock_guard<std::mutex> lock(curveLock);
        curveNodes.erase(curveNodes.begin() + selected);
    }
    selected = -1;
}
