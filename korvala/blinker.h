// Blinker: one meter level's phase as a rounded square that flashes at each tick and
// darkens over the period. In drift mode (silence) it eases to a steady middle tone.
#ifndef BLINKER_H
#define BLINKER_H

#include <QColor>
#include <QWidget>

class Blinker : public QWidget
{
    Q_OBJECT

public:
    explicit Blinker(QWidget *parent = nullptr);

    // True: the shade follows setPhase; false: drift mode.
    bool follow;

    double getPhase() const { return phase; }
    // Darkening factor in QColor::darker's sense: 100 at a tick, towards 300 before the next.
    int darkeningFactor() const;

public slots:
    void setPhase(double blinkPhase);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double phase;
    QColor colour;
    double radius;
};

#endif
