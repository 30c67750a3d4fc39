#ifndef KORVALA_VALUEGRAPH_H
#define KORVALA_VALUEGRAPH_H

#include <QLabel>
#include <array>
#include <atomic>
#include <vector>

// The step values of a step efektor. The timer thread reads them while the GUI thread edits
// them or changes the step count, so they live in a fixed array that never moves: the first
// `stepCount` entries are in use.
struct StepValues
{
    static constexpr int capacity = 48;

    StepValues()
    {
        for (std::atomic<int> &v : value)
            v.store(0, std::memory_order_relaxed);
    }
    int get(int step) const { return value[step].load(std::memory_order_relaxed); }
    void set(int step, int v) { value[step].store(v, std::memory_order_relaxed); }

    std::array<std::atomic<int>, capacity> value;
};

// Bar graph of the step values, edited by pressing or dragging the mouse over it.
class ValueGraph : public QLabel
{
public:
    explicit ValueGraph(QWidget *parent = nullptr);

    // The step store edits are copied into and ChangeStepAmount copies from.
    void AttachSteps(StepValues *store) { steps = store; }
    void ChangeStepAmount(int newCount);
    void SetHighlightedStep(int step);

    const std::vector<int> &Values() const { return values; }
    int Count() const { return count; }
    int HighlightedStep() const { return highlightedStep; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void editAt(QPointF pos);

    std::vector<int> values{0};
    int count = 1;
    int maxValue = 127;
    int highlightedStep = 0;
    StepValues *steps = nullptr;
};

#endif
