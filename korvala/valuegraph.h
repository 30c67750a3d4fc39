#ifndef KORVALA_VALUEGRAPH_H
#define KORVALA_VALUEGRAPH_H

#include "stepmodel.h"

#include <QLabel>
#include <array>
#include <atomic>
#include <vector>

// Bar graph of the step values, edited by pressing or dragging the mouse over it.
class ValueGraph : public QLabel
{
public:
    explicit ValueGraph(QWidget *parent = nullptr);

    // The step store edits are copied into and changeStepAmount copies from.
    void attachSteps(StepValues *store) { steps = store; }
    void changeStepAmount(int newCount);
    void setHighlightedStep(int step);

    const std::vector<int> &values() const { return bars; }
    int count() const { return barCount; }
    int highlightedStep() const { return highlighted; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void editAt(QPointF pos);

    std::vector<int> bars{0};
    int barCount = 1;
    int maxValue = 127;
    int highlighted = 0;
    StepValues *steps = nullptr;
};

#endif
