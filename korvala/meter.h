// Meter: a progress bar painted as a row of small blocks, one per 6 pixels of the
// fraction of its range. With the range -50..0 dB the row grows with the magnitude.
#ifndef METER_H
#define METER_H

#include <QProgressBar>

class Meter : public QProgressBar
{
    Q_OBJECT

public:
    explicit Meter(QWidget *parent = nullptr);

    // Number of blocks the current value paints at the current width.
    int blockCount() const;

public slots:
    // Hides QProgressBar::setValue, which repaints at every new value: the meter repaints
    // only when the number of blocks changes. Values outside the range are ignored, as there.
    void setValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif
