#ifndef COLORVIEW_H
#define COLORVIEW_H

#include "abstractvalue.h"

#include <QColor>
#include <QWidget>
#include <vector>

class QColorDialog;
class QTimer;

// A strip of colour cells. Pressing a cell opens a colour chooser whose current colour is
// copied into the cell every 10 ms while the chooser is shown.
class ColorView : public QWidget, public AbstractValue
{
    Q_OBJECT

public:
    static constexpr int maxCells = 16;

    explicit ColorView(QWidget *parent = nullptr);
    ~ColorView() override;

    void initialize();
    void setCellAmount(int cell_amount);
    QColor getColor(int cell) const;
    std::vector<unsigned char> *getValues() override;

    int cellAmount() const { return cellTotal; }
    int selectedCell() const { return selected; }
    QColorDialog *colorDialog() const { return chooser; }
    bool liveUpdateRunning() const;

    QSize sizeHint() const override { return QSize(100, 30); }
    QSize minimumSizeHint() const override { return QSize(100, 30); }

public slots:
    void updateColor();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static QColor newCellColor() { return QColor(30, 30, 75); }

    int cellTotal = 1;
    bool notInitialized = true;
    int selected = 0;
    QColorDialog *chooser = nullptr;   // owned; a top-level window of its own
    std::vector<QColor> colors;
    QTimer *timer;
};

#endif
