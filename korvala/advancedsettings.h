// AdvancedSettings: which input channels of the open audio device are mixed to mono.
#ifndef ADVANCEDSETTINGS_H
#define ADVANCEDSETTINGS_H

#include <QDialog>

#include <vector>

class Session;
class QTreeWidgetItem;
namespace Ui {
class AdvancedSettings;
}

class AdvancedSettings : public QDialog
{
    Q_OBJECT

public:
    AdvancedSettings(QWidget *parent, Session *session);
    ~AdvancedSettings() override;

    // Shows the channels of the stream that is open now.
    void setSelectedAudioDevice(int index);
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_channelList_itemChanged(QTreeWidgetItem *item, int column);

private:
    Session *session;
    int selectedAudioDevice;
    Ui::AdvancedSettings *ui;
    bool updating;
    std::vector<char> openedChannels;
};

#endif
