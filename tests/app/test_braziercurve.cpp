// The curve editor on the offscreen platform: node editing with the mouse and keys, the curve's
// value at the play bar, the node file form and the drawing.
#include "braziercurve.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <QTextStream>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// 500 x 200 pixels: one pixel is 2 curve units across and 5 down.
constexpr int editorWidth = 500;
constexpr int editorHeight = 200;

// Sends the event synchronously, so a test can check the nodes on the next line without running
// the event loop. A release reports no button as held, since Qt's held set leaves out the button
// just released; other types report the left one, which makes a move count as a drag.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget *w, QPoint p) { sendMouse(w, QEvent::MouseButtonPress, p); }
void drag(QWidget *w, QPoint p) { sendMouse(w, QEvent::MouseMove, p); }
void doubleClick(QWidget *w, QPoint p) { sendMouse(w, QEvent::MouseButtonDblClick, p); }

// Calls the handler directly, so the editor needs neither keyboard focus nor an active window.
void pressKey(BrazierCurve *w, Qt::Key key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    w->keyPressEvent(&event);
}

class CurveEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        curve.resize(editorWidth, editorHeight);
        // The nodes below are written in this editor's pixels.
        curve.setFileSize(editorWidth, editorHeight);
        curve.show();
        QApplication::processEvents();
    }

    // Nodes given in pixels of the editor, as a project file holds them.
    void load(const QString &text)
    {
        QString copy = text;
        QTextStream stream(&copy);
        curve.loadNodes(&stream);
    }

    QString saved() const
    {
        QString text;
        QTextStream stream(&text);
        curve.saveNodes(&stream);
        stream.flush();
        return text;
    }

    double valueAt(double playBar)
    {
        curve.setPlayBarPos(playBar);
        return curve.getCurrentValue();
    }

    BrazierCurve curve;
};

} // namespace

TEST_F(CurveEditor, StartingCurveIsFlatAtMidHeight)
{
    curve.initNodePoints();
    ASSERT_EQ(curve.nodes().size(), 2u);
    EXPECT_EQ(curve.nodes()[0].x, 0);
    EXPECT_EQ(curve.nodes()[1].x, 1000);
    for (double pos : {0.0, 0.13, 0.5, 0.999, 1.0})
        EXPECT_NEAR(valueAt(pos), 0.5, 1e-9) << "play bar " << pos;
}

// The first editor of an efektor window is filled before it is ever resized: its width then
// counts 5 pixels less, which puts the right node a little past the right edge.
TEST(CurveEditorBeforeFirstResize, StartingNodesUseTheNarrowerWidth)
{
    BrazierCurve curve;
    curve.setGeometry(0, 70, 461, 141);
    curve.initNodePoints();
    ASSERT_EQ(curve.nodes().size(), 2u);
    EXPECT_NEAR(curve.nodes()[1].x, 1000.0 * 461 / 456, 1e-9);
    curve.setPlayBarPos(0.75);
    EXPECT_EQ(static_cast<int>(curve.getCurrentValue() * 127), 63);
}

TEST_F(CurveEditor, PressWithin34UnitsSelectsOtherwiseAddsACubicNode)
{
    struct Case
    {
        QPoint pixel;
        bool selects;
    };
    // The left node sits at pixel (0, 100), i.e. units (0, 500).
    const Case cases[] = {{{16, 100}, true},  {{17, 100}, false}, {{0, 106}, true},
                          {{0, 107}, false}, {{5, 94}, true},    {{250, 40}, false}};
    for (const Case &c : cases) {
        load("2\n0\n100\n1\n500\n100\n1\n");
        press(&curve, c.pixel);
        if (c.selects) {
            EXPECT_EQ(curve.nodes().size(), 2u) << c.pixel.x() << "," << c.pixel.y();
            EXPECT_EQ(curve.selectedNode(), 0);
        } else {
            ASSERT_EQ(curve.nodes().size(), 3u) << c.pixel.x() << "," << c.pixel.y();
            EXPECT_EQ(curve.selectedNode(), 1);
            EXPECT_EQ(curve.nodes()[1].x, 2.0 * c.pixel.x());
            EXPECT_EQ(curve.nodes()[1].y, 5.0 * c.pixel.y());
            EXPECT_EQ(curve.nodes()[1].type, magnet::math::CUBIC_SPLINE);
        }
    }
}

TEST_F(CurveEditor, EndNodesMoveOnlyVertically)
{
    load("2\n0\n100\n1\n500\n100\n1\n");
    press(&curve, {2, 100});
    drag(&curve, {60, 150});
    EXPECT_EQ(curve.nodes()[0].x, 0);
    EXPECT_EQ(curve.nodes()[0].y, 750);

    press(&curve, {499, 100});
    ASSERT_EQ(curve.selectedNode(), 1);
    drag(&curve, {380, 20});
    EXPECT_EQ(curve.nodes()[1].x, 1000);
    EXPECT_EQ(curve.nodes()[1].y, 100);
    EXPECT_EQ(curve.nodes().size(), 2u);
}

TEST_F(CurveEditor, DraggedNodeKeepsNinePixelsFromItsNeighbours)
{
    struct Case
    {
        int toX;
        int toY;
        int expectedPixelX;
        int expectedPixelY;
    };
    const Case cases[] = {{-400, 100, 9, 100},   {100, 100, 100, 100}, {480, 100, 300 - 9, 100},
                          {2000, 100, 300 - 9, 100}, {200, -50, 200, 1}, {200, 900, 200, 199}};
    for (const Case &c : cases) {
        load("3\n0\n100\n1\n200\n100\n1\n300\n100\n1\n");
        press(&curve, {200, 100});
        ASSERT_EQ(curve.selectedNode(), 1);
        drag(&curve, {c.toX, c.toY});
        ASSERT_EQ(curve.nodes().size(), 3u);
        EXPECT_EQ(curve.selectedNode(), 1);
        EXPECT_DOUBLE_EQ(curve.nodes()[1].x, 2.0 * c.expectedPixelX) << "drag to " << c.toX;
        EXPECT_DOUBLE_EQ(curve.nodes()[1].y, 5.0 * c.expectedPixelY) << "drag to " << c.toY;
        EXPECT_EQ(curve.nodes()[2].x, 1000) << "the last node goes back to the right edge";
    }
}

TEST_F(CurveEditor, DragStepsKeepUnselectedNodesInPlace)
{
    load("4\n0\n100\n1\n123\n37\n1\n250\n100\n1\n500\n163\n1\n");
    const auto before = curve.nodes();
    press(&curve, {250, 100});
    for (int step = 1; step <= 40; ++step)
        drag(&curve, {250 + step % 3, 100 - step % 5});
    for (int i : {0, 1, 3}) {
        EXPECT_DOUBLE_EQ(curve.nodes()[i].x, before[i].x) << "node " << i;
        EXPECT_DOUBLE_EQ(curve.nodes()[i].y, before[i].y) << "node " << i;
    }
}

TEST_F(CurveEditor, DoubleClickTogglesThePieceTypeExceptOnTheLastNode)
{
    load("3\n0\n100\n1\n250\n60\n1\n500\n100\n1\n");
    doubleClick(&curve, {250, 60});
    EXPECT_EQ(curve.nodes()[1].type, magnet::math::STRAIGHT_SPLINE);
    ASSERT_EQ(curve.splines().size(), 3u);
    EXPECT_EQ(curve.splines()[1].getType(), magnet::math::STRAIGHT_SPLINE);
    doubleClick(&curve, {250, 60});
    EXPECT_EQ(curve.nodes()[1].type, magnet::math::CUBIC_SPLINE);

    doubleClick(&curve, {499, 100});
    EXPECT_EQ(curve.nodes()[2].type, magnet::math::CUBIC_SPLINE);
    doubleClick(&curve, {1, 100});
    EXPECT_EQ(curve.nodes()[0].type, magnet::math::STRAIGHT_SPLINE);
}

TEST_F(CurveEditor, DeleteRemovesTheSelectedNodeOnlyWhenMoreThanTwoRemain)
{
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        load("3\n0\n100\n1\n250\n60\n1\n500\n100\n1\n");
        press(&curve, {250, 60});
        pressKey(&curve, key);
        ASSERT_EQ(curve.nodes().size(), 2u);
        EXPECT_EQ(curve.selectedNode(), -1);
        EXPECT_EQ(curve.nodes()[1].x, 1000);

        press(&curve, {0, 100});
        pressKey(&curve, key);
        EXPECT_EQ(curve.nodes().size(), 2u);
    }
    press(&curve, {0, 100});
    pressKey(&curve, Qt::Key_A);
    EXPECT_EQ(curve.nodes().size(), 2u);
}

TEST_F(CurveEditor, PlayBarBeyondTheLastNodeGivesOne)
{
    load("2\n0\n160\n1\n300\n40\n1\n");   // ends at x 600 of 1000
    // The ends lie at y 800 and 200, giving 0.2 and 0.8. Two nodes make a straight line even as a
    // cubic, hence 0.5 halfway at 0.3. The position 0.6 still belongs to the curve.
    EXPECT_NEAR(valueAt(0.0), 0.2, 1e-9);
    EXPECT_NEAR(valueAt(0.3), 0.5, 1e-9);
    EXPECT_NEAR(valueAt(0.6), 0.8, 1e-9);
    EXPECT_EQ(valueAt(0.61), 1.0);
    EXPECT_EQ(valueAt(0.95), 1.0);
}

TEST_F(CurveEditor, NodeTypes1101GiveACubicThenAStraightPiece)
{
    load("4\n0\n180\n1\n100\n20\n1\n300\n100\n0\n500\n20\n1\n");
    const auto splines = curve.splines();
    ASSERT_EQ(splines.size(), 3u);
    EXPECT_EQ(splines[0].getType(), magnet::math::CUBIC_SPLINE);
    EXPECT_EQ(splines[0].size(), 3u);
    EXPECT_EQ(splines[1].getType(), magnet::math::STRAIGHT_SPLINE);
    ASSERT_EQ(splines[1].size(), 2u);
    EXPECT_EQ(splines[1].getPoints()[0].first, 600);
    EXPECT_EQ(splines[1].getPoints()[1].first, 1000);
    EXPECT_EQ(splines[2].size(), 1u);

    // Through the nodes, and a straight line (y from 500 to 100 units) on the last piece.
    EXPECT_NEAR(valueAt(0.2), 0.9, 1e-9);
    EXPECT_NEAR(valueAt(0.6), 0.5, 1e-9);
    EXPECT_NEAR(valueAt(0.8), 0.7, 1e-9);
    EXPECT_NEAR(valueAt(0.9), 0.8, 1e-9);
    // The natural cubic through (0,900), (200,100), (600,500) overshoots past its middle node.
    EXPECT_GT(valueAt(0.3), 0.9);
}

// Whatever the editor's size, a file's pixels are those of the form's editor (461 x 141).
TEST(CurveEditorFile, NodesAreWrittenInPixelsOfTheFormsEditor)
{
    BrazierCurve curve;
    curve.resize(400, 100);
    curve.show();
    QApplication::processEvents();
    QString text = "3\n0\n50\n1\n200\n25\n0\n461\n50\n1\n";
    QTextStream in(&text);
    curve.loadNodes(&in);
    ASSERT_EQ(curve.nodes().size(), 3u);
    EXPECT_NEAR(curve.nodes()[1].x, 1000.0 * 200 / 461, 1e-9);
    EXPECT_NEAR(curve.nodes()[1].y, 1000.0 * 25 / 141, 1e-9);

    QString out;
    QTextStream stream(&out);
    curve.saveNodes(&stream);
    stream.flush();
    EXPECT_EQ(out, text);
}

TEST(CurveEditorFile, NodesSurviveASaveAndLoadWhileTheWindowWasNeverShown)
{
    BrazierCurve source, target;
    for (BrazierCurve *c : {&source, &target})
        c->setGeometry(0, 70, 461, 141);
    QString text = "3\n0\n70\n1\n173\n12\n0\n461\n100\n1\n";
    QTextStream in(&text);
    source.loadNodes(&in);
    QString out;
    QTextStream stream(&out);
    source.saveNodes(&stream);
    stream.flush();
    EXPECT_EQ(out, text);

    target.loadNodes(&source);
    ASSERT_EQ(target.nodes().size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(target.nodes()[i].x, source.nodes()[i].x, 1000.0 / 461) << "node " << i;
}

TEST_F(CurveEditor, UnknownNodeTypesAndShortRecordsAreMended)
{
    load("3\n0\n100\n7\n250\n50\n-2\n500\n100\n0\n");
    ASSERT_EQ(curve.nodes().size(), 3u);
    EXPECT_EQ(curve.nodes()[0].type, magnet::math::CUBIC_SPLINE);
    EXPECT_EQ(curve.nodes()[1].type, magnet::math::CUBIC_SPLINE);
    EXPECT_EQ(curve.nodes()[2].type, magnet::math::STRAIGHT_SPLINE);

    // A record cut short after one node cannot make a curve: the flat starting curve replaces it.
    load("5\n0\n40\n1\n");
    ASSERT_EQ(curve.nodes().size(), 2u);
    EXPECT_NEAR(valueAt(0.4), 0.5, 1e-9);
}

TEST_F(CurveEditor, DrawsSectionLinesCurveNodesAndPlayBar)
{
    load("2\n0\n100\n1\n500\n100\n1\n");
    QPalette palette = curve.palette();
    palette.setColor(curve.foregroundRole(), Qt::white);
    curve.setPalette(palette);
    curve.setSectionAmount(2);
    curve.setPlayBarPos(0.8);
    const QImage image = curve.grab().toImage();
    EXPECT_EQ(image.pixelColor(250, 30), QColor(60, 60, 80)) << "section line";
    EXPECT_EQ(image.pixelColor(125, 30), QColor(0, 0, 0)) << "background";
    EXPECT_EQ(image.pixelColor(125, 100), QColor(75, 75, 90)) << "curve";
    EXPECT_EQ(image.pixelColor(2, 98), QColor(75, 15, 30)) << "unselected node";
    EXPECT_NE(image.pixelColor(400, 30), QColor(0, 0, 0)) << "play bar";
}

// The timer thread reads the curve while the GUI thread rebuilds it.
TEST_F(CurveEditor, ValueStaysInRangeWhileTheCurveIsEdited)
{
    load("3\n0\n100\n1\n250\n60\n1\n500\n100\n1\n");
    std::atomic<bool> done{false};
    std::atomic<bool> outOfRange{false};
    std::thread reader([&] {
        for (int i = 0; !done.load(); ++i) {
            curve.setPlayBarPos((i % 1000) / 1000.0);
            const double v = curve.getCurrentValue();
            if (!(v >= 0.0 && v <= 1.0))
                outOfRange = true;
        }
    });
    for (int i = 0; i < 300; ++i) {
        press(&curve, {100 + i % 200, 20 + i % 150});
        drag(&curve, {110 + i % 200, 30 + i % 150});
        pressKey(&curve, Qt::Key_Delete);
    }
    done = true;
    reader.join();
    EXPECT_FALSE(outOfRange);
}
