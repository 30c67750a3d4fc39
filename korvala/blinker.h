// Blinker: one meter level's phase as a rounded square that flashes at each tick and
// darkens over the period. In drift mode (silence) it eases to a steady middle tone.
#ifndef BLINKER_H
#define BLINKER_H

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

class Blinker : public QWidget
{
    Q_OBJECT
    // The colour the parent shows behind the gauge (set by the style sheet). With it the
    // blinker paints its corners itself and is opaque, so a new shade repaints the blinker
    // alone instead of the styled frames under it. Unset: the corners stay transparent.
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop)
    // The level's own colour (set by the style sheet). With it each tick flashes in this
    // colour at full brightness for flashMs, and the rest of the period shows it dimmed, so
    // the flash stands out across a stage. Unset: the grey shade alone.
    Q_PROPERTY(QColor flashColour READ flashColour WRITE setFlashColour)

public:
    explicit Blinker(QWidget *parent = nullptr);

    // True: the shade follows setPhase; false: drift mode.
    bool follow;

    double getPhase() const { return phase; }
    // Darkening factor in QColor::darker's sense: 100 at a tick, towards 300 before the next.
    int darkeningFactor() const;

    QColor backdrop() const { return backdropColour; }
    void setBackdrop(const QColor &colour);

    // A tick's flash lasts until the first phase that comes at least flashMs after it, so
    // that its end is painted with a poll instead of waking the program between two. With
    // no phase coming (a stopped engine) it ends flashGraceMs later by itself.
    static constexpr int flashMs = 80;
    static constexpr int flashGraceMs = 60;
    QColor flashColour() const { return levelColour; }
    void setFlashColour(const QColor &colour);
    bool isFlashing() const { return flashing; }
    // What the rounded square is filled with now.
    QColor fillColour() const;

public slots:
    void setPhase(double blinkPhase);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void startFlash();
    void endFlash();
    // The gauge as painted in `fill`, drawn once and kept: a fade shows the same few dozen
    // shades period after period, and copying them costs less than drawing the rounded
    // square again. Kept for one size, pixel ratio and backdrop.
    const QImage &face(const QColor &fill);
    static constexpr int maxFaces = 64;

    double phase;
    QColor colour;
    double radius;
    QColor backdropColour;
    QColor levelColour;
    bool flashing = false;
    QElapsedTimer sinceTick;
    QTimer lateFlashEnd;
    QHash<QRgb, QImage> faces;
    QSize facesSize;
    qreal facesRatio = 0;
};

#endif
