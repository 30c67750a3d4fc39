// AdvancedSettings: which input channels of the open audio device are mixed to mono.
#ifndef ADVANCEDSETTINGS_H
#define ADVANCEDSETTINGS_H

#include <QDialog>

#include <vector>

class QTempocore;
class QTreeWidgetItem;
namespace Ui {
class AdvancedSettings;
}

class AdvancedSettings : public QDialog
{
    Q_OBJECT

public:
    AdvancedSettings(QWidget *parent, QTempocore *bridge);
    ~AdvancedSettings() override;

    // Shows the channels of the stream that is open now.
    void SetSelectedAudioDevice(int index);
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_channelList_itemChanged(QTreeWidgetItem *item, int column);

private:
    QTempocore *bridge;
    int selectedAudioDevice;
    Ui::AdvancedSettings *ui;
    bool updating;
    std::vector<char> openedChannels;
};

#endif
