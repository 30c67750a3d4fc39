// The DMX dialogs on the offscreen platform: the colour cells of the RGB dialog.
#include "colorview.h"
#include "dmxmovementefektor.h"
#include "dmxrgbefektor.h"
// The application library links the engine; the dialogs never call it, and the simulated one
// keeps this program free of audio and MIDI.
#include "support/simulated_engine.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDial>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Shows the RGB dialog, turns its cell dial and presses into its ColorView, then checks the cells
// through the view's getters and through a grabbed picture. A painted cell takes three steps in
// order: a press selects it and opens the chooser, the chooser gets a colour, and UpdateColor()
// copies that colour into the cell. The tests call UpdateColor() themselves, so they need not wait
// for the live update. A cell nobody painted must still have the colour in newCell.
const QColor newCell(30, 30, 75);

// sendEvent() delivers at once instead of queueing, so the view has handled the press when this
// returns. The position is in the widget's own coordinates.
void pressAt(QWidget *widget, QPointF pos)
{
    QMouseEvent event(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Picks a colour for the cell under pos as the user does: press, choose, one live update.
void paintCell(ColorView *view, QPointF pos, const QColor &colour)
{
    pressAt(view, pos);
    view->colorDialog()->setCurrentColor(colour);
    view->updateColor();
}

class RgbDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog.show();
        QApplication::processEvents();
        view = dialog.colors();
    }
    void TearDown() override { view->colorDialog()->hide(); }

    void turnDial(int value) { dialog.findChild<QDial *>("cellAmount")->setValue(value); }
    QString dialLabel() { return dialog.findChild<QLabel *>("cellAmountLabel")->text(); }

    DMXRGBEfektor dialog;
    ColorView *view = nullptr;
};

} // namespace

TEST_F(RgbDialog, CellDialAddsNewCellsAndKeepsExistingColours)
{
    ASSERT_EQ(view->cellAmount(), 1);
    EXPECT_EQ(view->getColor(0), newCell);
    paintCell(view, {10, 10}, Qt::yellow);

    turnDial(4);
    EXPECT_EQ(dialLabel(), "4");
    EXPECT_EQ(view->cellAmount(), 4);
    EXPECT_EQ(view->getColor(0), QColor(Qt::yellow));
    for (int cell = 1; cell < 4; ++cell)
        EXPECT_EQ(view->getColor(cell), newCell) << "cell " << cell;

    paintCell(view, {view->width() * 0.3, 10}, Qt::cyan);
    EXPECT_EQ(view->selectedCell(), 1);
    turnDial(2);
    EXPECT_EQ(dialLabel(), "2");
    EXPECT_EQ(view->getColor(0), QColor(Qt::yellow));
    EXPECT_EQ(view->getColor(1), QColor(Qt::cyan));
    EXPECT_EQ(view->getColor(2), QColor(Qt::black)) << "beyond the cells";
}

TEST_F(RgbDialog, GetValuesGivesTheFirstCellsRedGreenBlue)
{
    paintCell(view, {5, 5}, QColor(255, 0, 0));
    const std::vector<unsigned char> *bytes = view->getValues();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, (std::vector<unsigned char>{255, 0, 0}));
}

TEST_F(RgbDialog, LiveUpdateStopsWithTheChooserAndResumesForTheNextCell)
{
    turnDial(2);
    pressAt(view, {10, 10});
    EXPECT_TRUE(view->colorDialog()->isVisible());
    EXPECT_TRUE(view->liveUpdateRunning());
    EXPECT_EQ(view->colorDialog()->currentColor(), newCell) << "opens at the cell's colour";

    view->colorDialog()->setCurrentColor(Qt::green);
    view->updateColor();
    view->colorDialog()->hide();
    view->updateColor();
    EXPECT_FALSE(view->liveUpdateRunning());
    view->colorDialog()->setCurrentColor(Qt::magenta);
    view->updateColor();
    EXPECT_EQ(view->getColor(0), QColor(Qt::green));

    pressAt(view, {view->width() - 1.0, 10});
    EXPECT_TRUE(view->liveUpdateRunning());
    view->colorDialog()->setCurrentColor(Qt::magenta);
    view->updateColor();
    EXPECT_EQ(view->getColor(1), QColor(Qt::magenta));
    EXPECT_EQ(view->getColor(0), QColor(Qt::green));
}

TEST_F(RgbDialog, CellsAreDrawnInTheirColoursInsideGreenFrames)
{
    turnDial(2);
    paintCell(view, {10, 10}, QColor(200, 0, 0));
    const QImage image = view->grab().toImage();
    // With two cells, a quarter and three quarters of the width are the cell centres, clear of the
    // frames.
    EXPECT_EQ(image.pixelColor(view->width() / 4, view->height() / 2), QColor(200, 0, 0));
    const QColor frame = image.pixelColor(2, view->height() / 2);
    // Limits instead of an exact colour leave room for a frame pixel blended with its
    // surroundings.
    EXPECT_GT(frame.green(), 150);
    EXPECT_LT(frame.red(), 80);
    EXPECT_EQ(image.pixelColor(view->width() * 3 / 4, view->height() / 2), newCell);
}

TEST(ColorViewBeforeInitialize, IgnoresTheMouseAndHasNoCells)
{
    ColorView view;
    view.resize(100, 30);
    pressAt(&view, {10, 10});
    EXPECT_EQ(view.colorDialog(), nullptr);
    EXPECT_EQ(view.getColor(0), QColor(Qt::black));
    EXPECT_EQ(*view.getValues(), (std::vector<unsigned char>{0, 0, 0}));
    EXPECT_EQ(view.sizeHint(), QSize(100, 30));
}

TEST(MovementDialog, HoldsItsControls)
{
    DMXMovementEfektor dialog;
    EXPECT_NE(dialog.findChild<QGraphicsView *>("graphicsView"), nullptr);
    EXPECT_EQ(dialog.findChild<QCheckBox *>("checkBox")->text(), "Enabled");
    EXPECT_EQ(dialog.findChild<QLabel *>("label")->text(), "4 Bar");
}
