#include "meter.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int blockPitch = 6;  // pixels from one block to the next
constexpr int blockWidth = 4;
constexpr int blockHeight = 20;
} // namespace

Meter::Meter(QWidget *parent) : QProgressBar(parent) {}

// Empty at the bottom of the range, full at its top: with -50..0 dB the row rises with the
// level, and silence (or no input at all) leaves it dark.
int Meter::blockCount() const
{
    const int span = maximum() - minimum();
    if (span <= 0)
        return 0;
    const float fraction = static_cast<float>(std::clamp(value(), minimum(), maximum()) - minimum()) / static_cast<float>(span);
    return std::max(0, static_cast<int>(width() / blockPitch * fraction));
}

void Meter::setValue(int value)
{
    const int shownBlocks = blockCount();
    // With updates held, the progress bar's own synchronous repaint does nothing.
    const bool held = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    // A level below the range (no input: minus infinity dB, or far below) shows as the
    // range's bottom rather than leaving the last level standing.
    QProgressBar::setValue(std::clamp(value, minimum(), maximum()));
    setAttribute(Qt::WA_UpdatesDisabled, held);
    // Only the blocks that came or went: every repainted pixel also goes to the display.
    const int blocks = blockCount();
    if (blocks != shownBlocks) {
        const int first = std::min(blocks, shownBlocks), last = std::max(blocks, shownBlocks);
        update(QRect(blockPitch * first, 0, blockPitch * (last - first), std::max(blockHeight, height())));
    }
}

void Meter::setBackdrop(const QColor &colour)
{
    backdropColour = colour;
    // Opaque promises Qt that paintEvent() fills the whole widget, which an unset or translucent
    // colour cannot do.
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

void Meter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (testAttribute(Qt::WA_OpaquePaintEvent))
        painter.fillRect(rect(), backdropColour);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    const QColor block(40, 60, 150, 250);
    const int n = blockCount();
    for (int i = 0; i < n; ++i)
        painter.fillRect(blockPitch * i, 0, blockWidth, std::min(blockHeight, height()), block);
}
