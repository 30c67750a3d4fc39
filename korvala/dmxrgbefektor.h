#ifndef DMXRGBEFEKTOR_H
#define DMXRGBEFEKTOR_H

#include <QDialog>

namespace Ui {
class DMXRGBEfektor;
}

class ColorView;

// Lighting dialog with a strip of colour cells. Only the cell editing works; the other controls
// are laid out for later use and do nothing.
class DMXRGBEfektor : public QDialog
{
    Q_OBJECT

public:
    explicit DMXRGBEfektor(QWidget *parent = nullptr);
    ~DMXRGBEfektor() override;

    ColorView *colors() const;

private slots:
    void on_cellAmount_valueChanged(int value);

private:
    Ui::DMXRGBEfektor *ui;
};

#endif
