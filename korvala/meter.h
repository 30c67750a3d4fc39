// Meter: a progress bar painted as a row of small blocks, one per 6 pixels of the
// fraction of its range from its minimum: with the range -50..0 dB the row is empty at
// -50 dB and below, full at 0 dB.
#ifndef METER_H
#define METER_H

#include <QColor>
#include <QProgressBar>

class Meter : public QProgressBar
{
    Q_OBJECT
    // The colour the parent shows behind the meter (set by the style sheet). With it the
    // meter fills its background itself and is opaque, so a new level repaints the meter
    // alone instead of the styled frames under it. Unset: only the blocks are painted.
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop)

public:
    explicit Meter(QWidget *parent = nullptr);

    // Number of blocks the current value paints at the current width.
    int blockCount() const;

    QColor backdrop() const { return backdropColour; }
    void setBackdrop(const QColor &colour);

public slots:
    // Hides QProgressBar::setValue, which repaints at every new value: the meter repaints
    // only when the number of blocks changes. Values outside the range are held to it.
    void setValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor backdropColour;
};

#endif
