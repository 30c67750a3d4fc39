// Function, step and curve efektors in a project file: every record comes back as it was saved,
// in its scene and place.
#include "braziercurve.h"
#include "curveefektor.h"
#include "efektortestsupport.h"
#include "phaseefektor.h"
#include "projectrecord.h"
#include "stepefektor.h"
// The list's session runs no engine here; the simulated one keeps this program free of audio
// and MIDI.
#include "support/simulated_engine.h"

#include <QComboBox>
#include <QDial>
#include <QFile>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Choices for `ListFixture::add`; the casts after each call confirm which kind of efektor a value
// creates.
enum AddItem { AddFunction = 1, AddStep = 2, AddCurve = 3 };

// An unreadable file gives an empty array, and two of those compare equal. Both saves are
// therefore asserted before their bytes are compared.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString record(Efektor *efektor)
{
    QString text;
    QTextStream stream(&text);
    efektor->saveData(&stream);
    stream.flush();
    return text;
}

// Null when no child has both this name and this type; the callers use the result unchecked, so a
// renamed widget crashes the test.
template <typename T>
T *child(Efektor *efektor, const char *name)
{
    return efektor->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

TEST(KindsInAProjectFile, EveryRecordRoundTrips)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kinds.kep");
    const QString again = dir.filePath("again.kep");

    ListFixture saved;
    Efektor *function = saved.add(AddFunction);
    ASSERT_NE(dynamic_cast<PhaseEfektor *>(function), nullptr);
    child<QSlider>(function, "waveformSlider")->setValue(2);
    child<QDial>(function, "minDial")->setValue(30);
    child<QSpinBox>(function, "timeDividerBox")->setValue(3);
    emit child<QComboBox>(function, "meterComboBox")->activated(1);
    function->on_enabledCheckBox_clicked(true);

    saved.list->setSelectedScene(4);
    Efektor *step = saved.add(AddStep);
    ASSERT_NE(dynamic_cast<StepEfektor *>(step), nullptr);
    child<QDial>(step, "stepsDial")->setValue(5);
    child<QRadioButton>(step, "tatumRadio")->click();
    child<QDial>(step, "dividerDial")->setValue(7);
    child<QSpinBox>(step, "spinBox")->setValue(12);
    step->move(200, 150);

    Efektor *curve = saved.add(AddCurve);
    auto *curveKind = dynamic_cast<curveEfektor *>(curve);
    ASSERT_NE(curveKind, nullptr);
    QString nodes = "4\n0\n20\n1\n120\n100\n0\n300\n50\n1\n461\n130\n1\n";
    QTextStream nodeStream(&nodes);
    curveKind->curveDisplay()->loadNodes(&nodeStream);
    child<QDial>(curve, "speedDial")->setValue(9);
    child<QComboBox>(curve, "triggerBox")->setCurrentIndex(5);
    curve->on_enabledCheckBox_clicked(true);
    ASSERT_TRUE(saved.list->project().saveFile(path));

    ListFixture loaded;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ProjectStream stream(&file);
    const ProjectLoadReport report = loaded.list->project().load(stream);
    EXPECT_TRUE(report.clean()) << report.summary().toStdString();
    EXPECT_EQ(report.loaded, 3);

    const int scenes[] = {0, 3, 3};
    Efektor *originals[] = {function, step, curve};
    std::vector<Efektor *> found{loaded.list->sceneEfektors(0).at(0), loaded.list->sceneEfektors(3).at(0),
                                 loaded.list->sceneEfektors(3).at(1)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "efektor " << i << " in scene " << scenes[i]);
        EXPECT_EQ(found[i]->efektorType, originals[i]->efektorType);
        EXPECT_EQ(record(found[i]), record(originals[i]));
    }
    EXPECT_EQ(dynamic_cast<StepEfektor *>(found[1])->stepValues().size(), 5u);
    EXPECT_EQ(dynamic_cast<curveEfektor *>(found[2])->curveDisplay()->nodes().size(), 4u);

    ASSERT_TRUE(loaded.list->project().saveFile(again));
    EXPECT_EQ(fileBytes(again), fileBytes(path));
}
