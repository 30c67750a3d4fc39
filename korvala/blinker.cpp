#include "blinker.h"

#include <QPainter>

namespace {
// Drift mode eases the shade into this band, one step per poll.
constexpr double driftLow = 0.35;
constexpr double driftHigh = 0.45;
constexpr double driftStep = 0.003;
// Between flashes the level colour is darkened by this much more than the grey shade, so
// the flash is a jump, not a step in a fade.
constexpr int dimmingBetweenFlashes = 150;
} // namespace

Blinker::Blinker(QWidget *parent)
    : QWidget(parent), follow(true), phase(0.0), colour(145, 145, 145, 255), radius(6.0)
{
    lateFlashEnd.setSingleShot(true);
    lateFlashEnd.setInterval(flashMs + flashGraceMs);
    connect(&lateFlashEnd, &QTimer::timeout, this, [this] {
        endFlash();
        update();
    });
}

void Blinker::startFlash()
{
    flashing = true;
    sinceTick.start();
    lateFlashEnd.start();
}

// A timer stopped before it is due costs no wake-up.
void Blinker::endFlash()
{
    flashing = false;
    lateFlashEnd.stop();
}

void Blinker::setFlashColour(const QColor &colour)
{
    levelColour = colour;
    update();
}

QColor Blinker::fillColour() const
{
    if (!levelColour.isValid())
        return colour.darker(darkeningFactor());
    if (isFlashing())
        return levelColour;
    return levelColour.darker(darkeningFactor() + dimmingBetweenFlashes);
}

void Blinker::setPhase(double blinkPhase)
{
    const QRgb shown = fillColour().rgba();
    if (flashing && sinceTick.elapsed() >= flashMs)
        endFlash();
    // A phase that went back is a new tick (the poll rarely lands on the tick itself).
    if (follow && levelColour.isValid() && blinkPhase < phase) {
        startFlash();
        update();
    }
    if (follow)
        phase = blinkPhase;
    else if (phase < driftLow)
        phase += driftStep;
    else if (phase > driftHigh)
        phase -= driftStep;
    // The fill is all that is drawn, and every repaint is a trip to the display server:
    // it waits until the painted colour really changes (never during a flash, which
    // shows the level colour whatever the phase).
    if (fillColour().rgba() != shown)
        update();
}

int Blinker::darkeningFactor() const
{
    return static_cast<int>((phase * 2 + 1) * 100);
}

void Blinker::setBackdrop(const QColor &colour)
{
    backdropColour = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    faces.clear();
    update();
}

const QImage &Blinker::face(const QColor &fill)
{
    const qreal ratio = devicePixelRatioF();
    if (facesSize != size() || facesRatio != ratio || faces.size() >= maxFaces) {
        faces.clear();
        facesSize = size();
        facesRatio = ratio;
    }
    const auto kept = faces.constFind(fill.rgba());
    if (kept != faces.constEnd())
        return *kept;
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(testAttribute(Qt::WA_OpaquePaintEvent) ? backdropColour : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius, Qt::AbsoluteSize);
    return *faces.insert(fill.rgba(), image);
}

void Blinker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), face(fillColour()));
}
