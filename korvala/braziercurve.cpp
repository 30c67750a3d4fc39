/*
 * Edits and evaluates a curve of nodes joined by spline pieces, drawn in a label with a play bar
 * over it. Nodes are kept sorted by x in curve units, where resolution spans the widget and y
 * grows downwards. An edit changes `nodes` under curveLock and must be followed by CreateSplines,
 * which rebuilds the pieces and marks the cached background for redrawing; AddNode leaves that
 * call to its caller. GetCurrentValue evaluates the pieces under the same lock at the play bar's
 * position, so it never meets a half-built curve.
 */
#include "braziercurve.h"

#include "projectrecord.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Pixel positions are truncated; the small bias keeps a node that sits exactly on a pixel from
// dropping to the pixel before it through rounding of the unit conversion.
constexpr double truncationBias = 1e-9;

// For example 99.9999999999, meant as 100, gives 100 instead of 99; negative values are biased
// away from zero in the same way.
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

BrazierCurve::BrazierCurve(QWidget *parent)
    : QLabel(parent)
{
}

BrazierCurve::~BrazierCurve() = default;

// With a width of 200, pixel 50 is a quarter of resolution. The max avoids a division by zero
// while the widget has no width.
double BrazierCurve::unitsX(double pixel) const
{
    return resolution * (pixel / std::max(1, width()));
}

double BrazierCurve::unitsY(double pixel) const
{
    return resolution * (pixel / std::max(1, height()));
}

int BrazierCurve::pixelX(double units) const
{
    return truncatePixel(units / resolution * width());
}

int BrazierCurve::pixelY(double units) const
{
    return truncatePixel(height() * units / resolution);
}

// Makes a flat line at half height, a value of about 0.5. It adds to the nodes already there, so
// LoadNodes clears them first.
void BrazierCurve::InitNodePoints()
{
    backgroundDirty = true;
    AddNode(0, static_cast<int>(height() * 0.5), magnet::math::CUBIC_SPLINE);
    AddNode(width(), static_cast<int>(height() * 0.5), magnet::math::CUBIC_SPLINE);
    CreateSplines();
}

// Keeps the nodes sorted: a new node goes behind every node with an equal or smaller x.
int BrazierCurve::insertNode(const CurveNode &node)
{
    std::lock_guard<std::mutex> lock(curveLock);
    auto at = std::upper_bound(nodes.begin(), nodes.end(), node.x,
                               [](double x, const CurveNode &n) { return x < n.x; });
    const auto inserted = nodes.insert(at, node);
    return static_cast<int>(inserted - nodes.begin());
}

void BrazierCurve::AddNode(int x, int y, Spline_type type)
{
    const int effectiveWidth = std::max(1, firstResizePending ? width() - 5 : width());
    const CurveNode node{resolution * (static_cast<double>(x) / effectiveWidth), unitsY(y), type};
    selected = insertNode(node);
}

void BrazierCurve::CreateSplines()
{
    {
        std::lock_guard<std::mutex> lock(curveLock);
        splines.clear();
        if (!nodes.empty()) {
            magnet::math::Spline current;
            current.setType(nodes.front().type);
            Spline_type previousType = nodes.front().type;
            for (const CurveNode &node : nodes) {
                // The node where the type changes ends one piece and starts the next, so the curve
                // has no gap. Nodes at 0, 10, 20 and 30 typed cubic, cubic, straight, straight
                // give a cubic piece over 0, 10, 20 and a straight one over 20, 30.
                if (node.type != previousType) {
                    current.addPoint(node.x, node.y);
                    splines.push_back(current);
                    current = magnet::math::Spline();
                    current.setType(node.type);
                    previousType = node.type;
                }
                current.addPoint(node.x, node.y);
            }
            splines.push_back(current);
        }
        // Generated here, under the lock, so that evaluation never changes a spline later.
        for (magnet::math::Spline &spline : splines) {
            // A type change at the last node leaves a piece of one point, which is left alone here
            // and skipped in curveAt.
            if (spline.size() >= 2)
                spline.generate();
        }
    }
    backgroundDirty = true;
    update();
}

std::vector<magnet::math::Spline> BrazierCurve::Splines() const
{
    std::lock_guard<std::mutex> lock(curveLock);
    return splines;
}

// Value (in curve units) of the first piece that covers ux, 0 when none does. Caller holds the lock.
double BrazierCurve::curveAt(double ux)
{
    for (magnet::math::Spline &spline : splines) {
        if (spline.size() < 2)
            continue;
        const auto &points = spline.getPoints();
        if (points.front().first <= ux && ux <= points.back().first)
            return spline(ux);
    }
    return 0.0;
}

double BrazierCurve::GetCurrentValue()
{
    const double ux = std::trunc(resolution * PlayBarPos());
    double c;
    {
        std::lock_guard<std::mutex> lock(curveLock);
        c = curveAt(ux);
    }
    // y grows downwards, so the value is flipped: a curve a quarter of the way down gives 0.75. A
    // cubic piece can swing past its nodes, hence the clamp. A position that no piece covers has c
    // = 0 and gives 1.
    return std::clamp(1.0 - c / resolution, 0.0, 1.0);
}

void BrazierCurve::SetSectionAmount(int amount)
{
    sections = std::max(1, amount);
    backgroundDirty = true;
    update();
}

void BrazierCurve::SaveNodes(QTextStream *stream) const
{
    *stream << static_cast<int>(nodes.size()) << '\n';
    for (const CurveNode &node : nodes) {
        *stream << static_cast<int>(std::lround(node.x / resolution * width())) << '\n'
                << static_cast<int>(std::lround(node.y / resolution * height())) << '\n'
                << static_cast<int>(node.type) << '\n';
    }
}

// Node positions in a file were taken with the editor's full width, so they are read back with
// it too (not with the narrower width AddNode uses before the first resize): otherwise every
// save and load of a window never shown would stretch the curve.
void BrazierCurve::LoadNodes(QTextStream *stream)
{
    RecordReader in(stream);
    const int count = in.integer(0, INT_MAX, "number of curve nodes");
    std::vector<CurveNode> loaded;
    // Nothing is reserved for the count, so a huge number in a damaged file ends at the first
    // failed read instead of taking memory.
    for (int i = 0; i < count && in.ok(); ++i) {
        const int x = in.integer(INT_MIN, INT_MAX, "node x");
        const int y = in.integer(INT_MIN, INT_MAX, "node y");
        const int type = in.integer(INT_MIN, INT_MAX, "node type");
        if (!in.ok())
            break;
        if (type != magnet::math::STRAIGHT_SPLINE && type != magnet::math::CUBIC_SPLINE)
            in.correct(QStringLiteral("node type %1 set to 1 (cubic)").arg(type));
        loaded.push_back({std::clamp(unitsX(x), 0.0, double(resolution)),
                          std::clamp(unitsY(y), 0.0, double(resolution)), nodeTypeFromFile(type)});
    }
    {
        // The old splines stay until CreateSplines replaces them, so GetCurrentValue keeps
        // answering from the old curve meanwhile.
        std::lock_guard<std::mutex> lock(curveLock);
        nodes.clear();
    }
    selected = -1;
    // Fewer than two nodes make no curve: the flat starting curve takes their place.
    if (loaded.size() < 2) {
        InitNodePoints();
        if (in.ok())
            in.correct(QStringLiteral("curve of %1 node(s) replaced by the start curve").arg(count));
        return;
    }
    for (const CurveNode &node : loaded)
        selected = insertNode(node);
    CreateSplines();
}

// Units carry over between widgets of different sizes, but each position is cut to a whole pixel
// of this one: on a width of 200, 0.3337 of resolution is pixel 66.74, becomes 66 and is stored as
// 0.33. The nodes are collected before the clearing, so passing this same curve works.
void BrazierCurve::LoadNodes(const BrazierCurve *other)
{
    std::vector<CurveNode> copied;
    for (const CurveNode &node : other->nodes) {
        const int px = truncatePixel(width() * node.x / resolution);
        const int py = truncatePixel(height() * node.y / resolution);
        copied.push_back({unitsX(px), unitsY(py), node.type});
    }
    {
        std::lock_guard<std::mutex> lock(curveLock);
        nodes.clear();
    }
    for (const CurveNode &node : copied)
        selected = insertNode(node);
    CreateSplines();
}

// All values are in curve units. The window reaches that far to each side, its edge excluded, and
// of several nodes within reach the leftmost wins; -1 means none.
int BrazierCurve::hitNode(int ux, int uy, int window, bool skipLast) const
{
    const int last = static_cast<int>(nodes.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        if (skipLast && i == last)
            continue;
        const CurveNode &n = nodes[i];
        if (ux - window < n.x && n.x < ux + window && uy - window < n.y && n.y < uy + window)
            return i;
    }
    return -1;
}

void BrazierCurve::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    lastMouseX = pos.x();
    lastMouseY = pos.y();
    selected = hitNode(static_cast<int>(unitsX(pos.x())), static_cast<int>(unitsY(pos.y())),
                       selectWindow, false);
    if (selected < 0)
        AddNode(pos.x(), pos.y(), magnet::math::CUBIC_SPLINE);
    CreateSplines();
}

void BrazierCurve::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The last node is skipped because a node's type shapes the stretch after it, and nothing
    // follows the last one.
    const int hit = hitNode(static_cast<int>(unitsX(pos.x())), static_cast<int>(unitsY(pos.y())),
                            toggleWindow, true);
    if (hit >= 0) {
        std::lock_guard<std::mutex> lock(curveLock);
        CurveNode &node = nodes[hit];
        node.type = node.type == magnet::math::CUBIC_SPLINE ? magnet::math::STRAIGHT_SPLINE
                                                            : magnet::math::CUBIC_SPLINE;
    }
    CreateSplines();
}

void BrazierCurve::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int dx = pos.x() - lastMouseX;
    const int dy = pos.y() - lastMouseY;
    lastMouseX = pos.x();
    lastMouseY = pos.y();
    const int count = static_cast<int>(nodes.size());
    if (selected < 0 || selected >= count)
        return;

    const int w = width();
    const int h = height();
    std::vector<QPoint> pixels;
    // All nodes go to pixels and back on each mouse move, not just the dragged one, so
    // truncatePixel's bias matters here: without it untouched nodes could creep by a pixel at a
    // time.
    for (const CurveNode &node : nodes)
        pixels.emplace_back(pixelX(node.x), pixelY(node.y));

    QPoint &moved = pixels[selected];
    // A node between two others stays neighbourGap away from both: with a gap of 5 and neighbours
    // at 40 and 60 it moves between 45 and 55.
    int x = std::clamp(moved.x() + dx, 1, std::max(1, w - 1));
    if (selected > 0)
        x = std::max(x, pixels[selected - 1].x() + neighbourGap);
    if (selected < count - 1)
        x = std::min(x, pixels[selected + 1].x() - neighbourGap);
    moved = QPoint(x, std::clamp(moved.y() + dy, 1, std::max(1, h - 1)));
    // The end nodes are put back on the edges, so dragging moves them only up and down and the
    // curve spans the whole width.
    pixels.front().setX(0);
    pixels.back().setX(w);

    // Where neighbours stand closer than two gaps, the limits can put a node out of order. Sorting
    // restores the order that insertNode and CreateSplines rely on, and the flag finds the
    // selected node again.
    std::vector<std::pair<CurveNode, bool>> rebuilt;
    for (int i = 0; i < count; ++i)
        rebuilt.push_back({{unitsX(pixels[i].x()), unitsY(pixels[i].y()), nodes[i].type}, i == selected});
    std::stable_sort(rebuilt.begin(), rebuilt.end(),
                     [](const auto &a, const auto &b) { return a.first.x < b.first.x; });
    {
        std::lock_guard<std::mutex> lock(curveLock);
        for (int i = 0; i < count; ++i) {
            nodes[i] = rebuilt[i].first;
            if (rebuilt[i].second)
                selected = i;
        }
    }
    CreateSplines();
}

void BrazierCurve::mouseReleaseEvent(QMouseEvent *)
{
}

void BrazierCurve::keyPressEvent(QKeyEvent *event)
{
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Two nodes are the least a curve needs; with only two left the key just clears the selection.
    if (deleteKey && selected >= 0 && selected < static_cast<int>(nodes.size()) && nodes.size() > 2) {
        std::lock_guard<std::mutex> lock(curveLock);
        nodes.erase(nodes.begin() + selected);
    }
    if (deleteKey)
        selected = -1;
    CreateSplines();
}

void BrazierCurve::DrawBackground()
{
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    background = std::make_unique<QPixmap>(w, h);
    background->fill(QColor(0, 0, 0));

    QPainter painter(background.get());
    painter.setPen(QPen(QColor(60, 60, 80), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (int i = 1; i < sections; ++i) {
        const int x = static_cast<int>(static_cast<double>(w) * i / sections);
        painter.drawLine(x, 0, x, h);
    }

    std::vector<int> column(w);
    {
        std::lock_guard<std::mutex> lock(curveLock);
        for (int k = 0; k < w; ++k) {
            // Samples at the same truncated units as GetCurrentValue, so the drawn line follows
            // the values it returns. The clamp keeps the line off the widget's top row.
            const double c = curveAt(std::trunc(resolution * static_cast<double>(k) / w));
            column[k] = std::clamp(static_cast<int>(h * c / resolution), 1, std::max(1, h - 1));
        }
    }
    const QColor curveColor(75, 75, 90);
    painter.setPen(curveColor);
    painter.setBrush(curveColor);
    for (int m = 0; m + 1 < w; ++m)
        painter.drawLine(m, column[m], m + 1, column[m + 1]);

    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        const QRect square(static_cast<int>(w * nodes[i].x / resolution - 5),
                           static_cast<int>(h * nodes[i].y / resolution - 5), 9, 9);
        painter.fillRect(square, i == selected ? QColor(0, 120, 30) : QColor(75, 15, 30));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(square);
    }
    backgroundDirty = false;
}

void BrazierCurve::paintEvent(QPaintEvent *)
{
    // Grid, curve and nodes are redrawn only after a change or a resize; a moving play bar just
    // copies the pixmap.
    if (backgroundDirty || !background || background->size() != size())
        DrawBackground();
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    painter.drawPixmap(rect(), *background);
    painter.setOpacity(0.6);
    painter.setPen(palette().color(foregroundRole()));
    const int x = static_cast<int>(width() * PlayBarPos());
    painter.drawLine(x, 0, x, height());
}

void BrazierCurve::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    backgroundDirty = true;
    firstResizePending = false;
}
