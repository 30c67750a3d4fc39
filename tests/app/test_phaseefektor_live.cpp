// Function, step and curve efektors on the real engine: a click track on a private JACK server drives
// the meter, and the MIDI monitor receives the efektors' messages at their rates.
#include "apprig.h"
#include "support/kind_models.h"
#include "audiointerface.h"
#include "curveefektor.h"
#include "phaseefektor.h"
#include "session.h"
#include "stepefektor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

constexpr int beatNote = 65;
constexpr int functionController = 21;
constexpr int stepController = 22;
constexpr int curveController = 23;

bool isControlChange(const rig::MidiMessage &m, int controller)
{
    return m.bytes.size() == 3 && m.bytes[0] == 0xB0 && m.bytes[1] == controller;
}

bool isBeatNote(const rig::MidiMessage &m)
{
    return m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[1] == beatNote && m.bytes[2] > 0;
}

} // namespace

TEST(EfektorsOnTheEngine, FunctionAndCurveSend32AndStepOneMessagePerBeat)
{
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.startOnClickTrack(120, 30));
    Session &session = rig.session();
    session.enableMidiNoteOutput(1);

    QWidget list;
    PhaseEfektor function(kindModel<FunctionModel>(&session, functionController), &list);
    function.unpark();   // its scene is entered
    emit function.findChild<QComboBox *>("meterComboBox")->activated(1);
    function.findChild<QSlider *>("waveformSlider")->setValue(1);
    function.on_enabledCheckBox_clicked(true);

    StepEfektor step(kindModel<StepModel>(&session, stepController), &session, &list);
    step.unpark();   // its scene is entered
    step.findChild<QDial *>("stepsDial")->setValue(4);
    step.findChild<QRadioButton *>("beatRadio")->click();
    step.findChild<QPushButton *>("noteButton")->click();
    step.on_enabledCheckBox_clicked(true);

    // A new curve efektor plays its flat curve (value 63) over one beat.
    curveEfektor curve(kindModel<CurveModel>(&session, curveController), &session, &list);
    curve.unpark();   // its scene is entered
    curve.findChild<QCheckBox *>("enabledCheckBox")->click();

    int beatNotes = 0;
    ASSERT_TRUE(apptest::waitFor([&] {
        for (const rig::MidiMessage &m : rig.midi().takeNew())
            beatNotes += isBeatNote(m);
        return beatNotes >= 2;
    }, 15)) << "the meter never locked on the click track";

    // Measured against the engine's own beat phase, so that the tracker's tempo does not matter.
    auto beatPhase = [&] {
        double bar = 0, beat = 0, tatum = 0;
        tc_get_meter_phases(session.getEngine(), &bar, &beat, &tatum);
        return beat;
    };
    apptest::spin(2.0);
    rig.midi().takeNew();
    const double from = beatPhase();
    apptest::spin(3.0);
    const double to = beatPhase();
    int functionMessages = 0, stepMessages = 0, curveMessages = 0, curveOff63 = 0;
    for (const rig::MidiMessage &m : rig.midi().takeNew()) {
        functionMessages += isControlChange(m, functionController);
        stepMessages += isControlChange(m, stepController);
        if (isControlChange(m, curveController)) {
            curveMessages++;
            curveOff63 += m.bytes[2] != 63;
        }
    }
    const double beats = to - from;
    ASSERT_GT(beats, 4.0) << "the meter stalled";
    // While the tracker refines its estimate the phase may step back a little and subdivision
    // points come round again, so the counts run a few percent above the phase advance.
    EXPECT_NEAR(functionMessages, 32 * beats, 0.12 * 32 * beats) << "over " << beats << " beats";
    EXPECT_NEAR(curveMessages, 32 * beats, 0.12 * 32 * beats) << "over " << beats << " beats";
    EXPECT_EQ(curveOff63, 0);
    EXPECT_NEAR(stepMessages, beats, 2) << "over " << beats << " beats";
}
