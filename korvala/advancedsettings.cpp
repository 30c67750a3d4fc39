#include "advancedsettings.h"

#include "audiointerface.h"
#include "session.h"
#include "ui_advancedsettings.h"

AdvancedSettings::AdvancedSettings(QWidget *parent, Session *session)
    : QDialog(parent), session(session), selectedAudioDevice(-1), ui(new Ui::AdvancedSettings), updating(false)
{
    ui->setupUi(this);
}

AdvancedSettings::~AdvancedSettings()
{
    delete ui;
}

void AdvancedSettings::setSelectedAudioDevice(int index)
{
    updating = true;
    selectedAudioDevice = index;
    ui->channelList->clear();
    AudioInterface *audio = session->getAudioInterface();
    const std::vector<char> flags = audio ? audio->getCurrentChannels() : std::vector<char>();
    for (size_t i = 0; i < flags.size(); ++i) {
        auto *item = new QTreeWidgetItem(ui->channelList, QStringList(QString::number(i + 1)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, flags[i] ? Qt::Checked : Qt::Unchecked);
    }
    updating = false;
}

// Each opening remembers the channels in force, for Cancel.
void AdvancedSettings::showEvent(QShowEvent *event)
{
    AudioInterface *audio = session->getAudioInterface();
    openedChannels = audio ? audio->getCurrentChannels() : std::vector<char>();
    QDialog::showEvent(event);
}

// Cancel, Escape and the title bar's close: the channels as they were when it opened, if
// the stream is still the one they belong to.
void AdvancedSettings::reject()
{
    AudioInterface *audio = session->getAudioInterface();
    if (audio && audio->getCurrentChannels().size() == openedChannels.size() &&
        audio->getCurrentChannels() != openedChannels) {
        for (std::size_t i = 0; i < openedChannels.size(); ++i)
            audio->toggleChannel(static_cast<int>(i), openedChannels[i]);
        setSelectedAudioDevice(selectedAudioDevice);
    }
    QDialog::reject();
}

void AdvancedSettings::on_channelList_itemChanged(QTreeWidgetItem *item, int)
{
    if (updating)
        return;
    const int row = ui->channelList->indexOfTopLevelItem(item);
    AudioInterface *audio = session->getAudioInterface();
    if (audio && row >= 0)
        audio->toggleChannel(row, item->checkState(0) == Qt::Checked ? 1 : 0);
}
