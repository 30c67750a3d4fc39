// The step efektor's bar graph on the offscreen platform: mouse editing and drawing.
#include "valuegraph.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Takes a position in the widget's own coordinates. The left button is given as held for every
// type, so a move counts as a drag. The event is handled before the call returns, so values can be
// checked at once.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF pos)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class Graph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graph.attachSteps(&store);
        graph.resize(320, 127);
        graph.changeStepAmount(8);
        graph.show();
        QApplication::processEvents();
    }
    StepValues store;
    ValueGraph graph;
};

} // namespace

TEST_F(Graph, DragFromTopLeftToBottomRight)
{
    sendMouse(&graph, QEvent::MouseButtonPress, {0, 0});
    sendMouse(&graph, QEvent::MouseMove, {319, 126});

    const std::vector<int> expected{127, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(graph.values(), expected);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(store.get(i), expected[i]) << "the efektor's steps follow the graph, column " << i;
}

TEST_F(Graph, DragAcrossColumnsDrawsAFallingLine)
{
    sendMouse(&graph, QEvent::MouseButtonPress, {20, 0});
    for (int column = 1; column < 8; ++column)
        sendMouse(&graph, QEvent::MouseMove, {40.0 * column + 20, 18.0 * column});
    const std::vector<int> &values = graph.values();
    EXPECT_EQ(values.front(), 127);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(values[i], 127 - 18 * i) << "column " << i;
}

TEST_F(Graph, PointerOutsideTheWidgetEditsTheNearestColumnAndLimit)
{
    struct Case
    {
        QPointF pos;
        int column;
        int value;
    };
    const Case cases[] = {{{-30, 200}, 0, 0}, {{500, -40}, 7, 127}, {{40, 63.5}, 1, 63}, {{319.9, 126}, 7, 1}};
    for (const Case &c : cases) {
        sendMouse(&graph, QEvent::MouseButtonPress, c.pos);
        EXPECT_EQ(graph.values()[c.column], c.value) << c.pos.x() << "," << c.pos.y();
    }
}

TEST_F(Graph, ChangingTheCountTakesTheStepsFromTheEfektor)
{
    for (int i = 0; i < 8; ++i)
        store.set(i, 10 * i);
    graph.changeStepAmount(3);
    EXPECT_EQ(graph.values(), (std::vector<int>{0, 10, 20}));
}

TEST_F(Graph, HighlightedStepIsDrawnLighter)
{
    for (int i = 0; i < 8; ++i)
        store.set(i, 127);
    graph.changeStepAmount(8);
    graph.setHighlightedStep(2);
    const QImage image = graph.grab().toImage();
    const QColor highlighted = image.pixelColor(2 * 40 + 20, 60);
    const QColor other = image.pixelColor(5 * 40 + 20, 60);
    EXPECT_GT(highlighted.blue(), 200);
    EXPECT_GT(highlighted.red(), 140);
    EXPECT_LT(other.red(), 50);
    EXPECT_GT(other.blue(), 130);

    store.set(4, 0);
    graph.changeStepAmount(8);
    EXPECT_EQ(graph.grab().toImage().pixelColor(4 * 40 + 20, 60), QColor(10, 15, 30)) << "empty column";
}
