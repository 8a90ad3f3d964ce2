// The set-up wizard's slides, states, buttons and clean-up, on the real
// program (od-window) with the real window object, playlist and engine: the
// scene (scenes/wizard.qml) presses the buttons and reports what changed.
// Each scenario is a CTest entry of its own (the bars run in real time).

#include "common/odtestenvironment.h"
#include "common/odwindowscene.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// Runs the set-up wizard's scenes as scenarios and checks the JSON reports they emit. Each test
// slot calls run() with a scenario name. run() starts an ODWindowScene on wizard.qml with the test
// environment, waits for a "done" event and keeps every report in m_reports. state, stateKeys,
// indexes and of then filter m_reports by its "event" field, and stateKey names each state report
// "slide.state". init makes a fresh environment for each slot, so a slot must call run before it
// queries anything. kListening is the text that both the output test (2.1) and the microphone
// playback (3.2) show.
const QString kListening = QStringLiteral("Listen for sound from your\nchosen output");

// Joins the integer fields as "slide.state": slide 3 with state 1 gives "3.1". A report lacking
// either field yields 0 there, so a report without both gives "0.0".
QString stateKey(const QJsonObject& state)
{
    return QStringLiteral("%1.%2").arg(state.value(QStringLiteral("slide")).toInt())
        .arg(state.value(QStringLiteral("state")).toInt());
}

// Returns the named sub-object of a report, or an empty object when it is absent. A missing part
// therefore reads as shown, enabled and running all false, so a check like !part(x,
// "right")...shown also holds when "right" is not reported at all.
QJsonObject part(const QJsonObject& state, const char* name)
{
    return state.value(QLatin1String(name)).toObject();
}

} // namespace

class TestSetupWizard : public QObject
{
    Q_OBJECT

private slots:
    // Each slot gets a new environment. m_reports is cleared here because run leaves it untouched
    // when the scene fails to start.
    void init();
    // The scene is released before the environment whose process environment it was started with.
    void cleanup();
    // Expects the full sequence with no refusals: the test sound played twice (2.1, 2.2 twice),
    // two recordings (3.1 to 3.3 twice), then 4.0.
    void walk();
    void leave();
    void leavePlayback();
    void closeOutput();
    void closeRecord();
    void skip();
    void noCopy();

private:
    // Runs a scenario to its end and returns every report.
    QList<QJsonObject> run(const QString& scenario, const QStringList& extra = {});
    // The first state report of slide.state.
    QJsonObject state(const QString& key) const;
    // Keys of all state reports in report order, duplicates kept, so repeated takes appear as
    // repeated keys.
    QStringList stateKeys() const;
    // Reports of one event in order, with the index of each among all reports.
    QList<int> indexes(const QString& event) const;
    // Same filter as indexes, returning the reports themselves in order.
    QList<QJsonObject> of(const QString& event) const;

    // Recreated in init and released in cleanup.
    std::unique_ptr<ODTestEnvironment> m_environment;
    // Created in run, so it is null until a slot calls run.
    std::unique_ptr<ODWindowScene> m_scene;
    // Every report of the last run, in the order the scene emitted them; the index helpers rely on
    // this order.
    QList<QJsonObject> m_reports;
};

void TestSetupWizard::init()
{
    m_environment = std::make_unique<ODTestEnvironment>();
    QVERIFY(m_environment->isValid());
    m_reports.clear();
}

void TestSetupWizard::cleanup()
{
    m_scene.reset();
    m_environment.reset();
}

// m_scene is assigned before start, so a later m_scene->output() is valid even when start fails
// and an empty list comes back. The scene's output is printed when no "done" arrives within 90000
// ms or when any "error" report was seen.
QList<QJsonObject> TestSetupWizard::run(const QString& scenario, const QStringList& extra)
{
    m_scene = std::make_unique<ODWindowScene>(m_environment->processEnvironment());
    if (!m_scene->start(QStringLiteral(OD_TEST_SCENES_DIR "/wizard.qml"), QStringList{scenario} + extra))
        return {};
    // An empty result from waitForEvent counts as a timeout.
    const bool ended = !m_scene->waitForEvent(QStringLiteral("done"), 90000).isEmpty();
    m_reports = m_scene->events();
    if (!ended || !m_scene->events(QStringLiteral("error")).isEmpty())
        qWarning().noquote() << m_scene->output();
    return m_reports;
}

// Returns the first match, so for "2.1", which walk reaches twice, this is the first take. It
// returns an empty object when the key never appears, so indexOf on that result finds no real
// report.
QJsonObject TestSetupWizard::state(const QString& key) const
{
    for (const QJsonObject& report : m_reports) {
        if (report.value(QStringLiteral("event")).toString() == QLatin1String("state") && stateKey(report) == key)
            return report;
    }
    return {};
}

QStringList TestSetupWizard::stateKeys() const
{
    QStringList keys;
    for (const QJsonObject& report : of(QStringLiteral("state")))
        keys << stateKey(report);
    return keys;
}

// Positions in m_reports let a test assert that one event came before another.
QList<int> TestSetupWizard::indexes(const QString& event) const
{
    QList<int> found;
    for (int i = 0; i < m_reports.size(); ++i) {
        if (m_reports.at(i).value(QStringLiteral("event")).toString() == event)
            found << i;
    }
    return found;
}

QList<QJsonObject> TestSetupWizard::of(const QString& event) const
{
    QList<QJsonObject> found;
    for (int i : indexes(event))
        found << m_reports.at(i);
    return found;
}

void TestSetupWizard::walk()
{
    run(QStringLiteral("walk"));
    QVERIFY2(of(QStringLiteral("refused")).isEmpty(), qPrintable(m_scene->output()));
    // Hook and row checks below rely on this exact order.
    QCOMPARE(stateKeys(), QStringList({"2.0", "2.1", "2.2", "2.1", "2.2", "3.0", "3.1", "3.2", "3.3", "3.1", "3.2",
                                       "3.3", "4.0"}));

    // Slide 1, with the exit steps of every slide run first.
    const QJsonObject first = of(QStringLiteral("completion")).value(0);
    QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("Let's do a sound check"));
    QCOMPARE(first.value(QStringLiteral("text")).toString(),
             QStringLiteral("First things first, let\u2019s start by testing your sound"));
    QCOMPARE(part(first, "right").value(QStringLiteral("text")).toString(), QStringLiteral("Start"));
    QVERIFY(part(first, "skip").value(QStringLiteral("shown")).toBool());
    QVERIFY(!part(first, "test").value(QStringLiteral("shown")).toBool());
    // The index of the first completion report is the reference point: the recorder and
    // single-track clean-ups must come before it.
    const int completion = indexes(QStringLiteral("completion")).value(0);
    QVERIFY(indexes(QStringLiteral("memoryRecorder")).value(0) < completion);
    QCOMPARE(of(QStringLiteral("memoryRecorder")).value(0).value(QStringLiteral("on")).toBool(), false);
    QVERIFY(indexes(QStringLiteral("singleTrackMode")).value(0) < completion);

    // Slide 2: the default output on 0 and 1, then the playlist strip alone monitored.
    QCOMPARE(of(QStringLiteral("analytics")).value(0),
             QJsonObject({{"event", "analytics"}, {"category", "onboarding"}, {"name", "sound_check"}, {"label", "start"}}));
    // Five mixer calls are expected in this order: output selected, monitoring, microphone
    // connected, device chosen, monitoring again.
    const QList<QJsonObject> mixer = of(QStringLiteral("mixer"));
    QCOMPARE(mixer.value(0), QJsonObject({{"event", "mixer"}, {"call", "handleOutputDeviceSelected"},
                                          {"device", "Spk44"}, {"left", 0}, {"right", 1}}));
    QCOMPARE(mixer.value(1).value(QStringLiteral("call")).toString(), QStringLiteral("updateMonitoring"));
    // Three flags with only the third set, which the comment above calls the playlist strip alone.
    QCOMPARE(mixer.value(1).value(QStringLiteral("monitoring")).toArray(), QJsonArray({false, false, true}));

    const QJsonObject ready = state(QStringLiteral("2.0"));
    QCOMPARE(ready.value(QStringLiteral("title")).toString(), QStringLiteral("Check your sound output"));
    QCOMPARE(ready.value(QStringLiteral("text")).toString(),
             QStringLiteral("Choose how you would like to hear sound during your broadcast"));
    QCOMPARE(part(ready, "test").value(QStringLiteral("text")).toString(), QStringLiteral("Test sound output"));
    QVERIFY(!part(ready, "right").value(QStringLiteral("shown")).toBool());

    // The test sound: added once at row 0, played in single-track mode for its length.
    const QList<QJsonObject> rows = of(QStringLiteral("rows"));
    // Only two row-count reports exist, though the sound plays twice: 1 after the add, 0 after the
    // removal on "Save".
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value(QStringLiteral("rows")).toInt(), 1);
    QCOMPARE(rows.at(0).value(QStringLiteral("row0")).toString(), QStringLiteral("audiocheck.mp3"));
    // The copy in the user's runtime folder, at index 0, once.
    const QString added = QStringLiteral("***Playlist::addItem(") + m_environment->runtimeDir()
        + QStringLiteral("/audiocheck.mp3, index 0)");
    // The exact add line appears once, and no other add line appears, so the second play adds
    // nothing.
    QCOMPARE(m_scene->output().count(added), 1);
    QCOMPARE(m_scene->output().count(QStringLiteral("***Playlist::addItem(")), 1);
    QCOMPARE(rows.at(1).value(QStringLiteral("rows")).toInt(), 0);
    const QJsonObject playing = state(QStringLiteral("2.1"));
    QCOMPARE(playing.value(QStringLiteral("text")).toString(), kListening);
    QCOMPARE(playing.value(QStringLiteral("icon")).toString(), QStringLiteral("images/setup_listening.png"));
    QCOMPARE(part(playing, "test").value(QStringLiteral("text")).toString(), QStringLiteral("Playing test sound"));
    QVERIFY(!part(playing, "test").value(QStringLiteral("enabled")).toBool());
    QVERIFY(!playing.value(QStringLiteral("fieldEnabled")).toBool());
    QCOMPARE(playing.value(QStringLiteral("field")).toString(), QStringLiteral("Spk44"));
    // Its length is read once it is added: the bar takes it then.
    const QList<QJsonObject> read = of(QStringLiteral("rowRead"));
    QVERIFY(!read.isEmpty());
    // The bar's duration in ms is the reported duration in seconds times 1000, rounded: 2.5 s
    // gives 2500. At least 2000 ms keeps the sound long enough to be played.
    QCOMPARE(read.first().value(QStringLiteral("test")).toInt(),
             qRound(read.first().value(QStringLiteral("duration")).toDouble() * 1000));
    QVERIFY(read.first().value(QStringLiteral("test")).toInt() >= 2000);
    // Report 0 is the clean-up before completion, so report 1 is the switch-on for the test sound.
    QCOMPARE(of(QStringLiteral("singleTrackMode")).value(1).value(QStringLiteral("on")).toBool(), true);

    const QJsonObject heard = state(QStringLiteral("2.2"));
    QCOMPARE(heard.value(QStringLiteral("text")).toString(),
             QStringLiteral("Did you hear sound? If not, try changing the volume of your output device or select a "
                            "different device below"));
    QCOMPARE(part(heard, "test").value(QStringLiteral("text")).toString(), QStringLiteral("Test sound output again"));
    QVERIFY(part(heard, "test").value(QStringLiteral("enabled")).toBool());
    QCOMPARE(part(heard, "right").value(QStringLiteral("text")).toString(), QStringLiteral("Save"));
    QVERIFY(part(heard, "right").value(QStringLiteral("shown")).toBool());

    // "Save": the row goes and single-track mode ends before the microphone slide.
    const int removed = indexes(QStringLiteral("rows")).at(1);
    // m_reports.indexOf finds the 3.0 report's position so that the removal can be shown to
    // precede it.
    const int micSlide = m_reports.indexOf(state(QStringLiteral("3.0")));
    QVERIFY(removed < micSlide);
    QCOMPARE(of(QStringLiteral("singleTrackMode")).last().value(QStringLiteral("on")).toBool(), false);

    // Slide 3: the default microphone on 0 and 1 for 'Mic', the playlist strip alone monitored.
    QCOMPARE(mixer.value(2), QJsonObject({{"event", "mixer"}, {"call", "connectTo"}, {"strip", "Mic"},
                                          {"device", "Mic44"}, {"left", 0}, {"right", 1}}));
    // The inputs reopen as after a choice in the strip's own menu.
    QCOMPARE(mixer.value(3), QJsonObject({{"event", "mixer"}, {"call", "deviceChosen"}, {"strip", "Mic"}}));
    QCOMPARE(mixer.value(4).value(QStringLiteral("monitoring")).toArray(), QJsonArray({false, false, true}));
    // No further mixer call happens anywhere in the walk.
    QCOMPARE(mixer.size(), 5);
    const QJsonObject mic = state(QStringLiteral("3.0"));
    QCOMPARE(mic.value(QStringLiteral("title")).toString(), QStringLiteral("Check your microphone"));
    QCOMPARE(mic.value(QStringLiteral("text")).toString(),
             QStringLiteral("Select the microphone that you want to use, then let's test it works"));
    QCOMPARE(part(mic, "record").value(QStringLiteral("text")).toString(), QStringLiteral("Test your microphone"));
    QVERIFY(part(mic, "record").value(QStringLiteral("shown")).toBool());
    QVERIFY(!part(mic, "playback").value(QStringLiteral("shown")).toBool());
    QVERIFY(!part(mic, "test").value(QStringLiteral("shown")).toBool());

    const QJsonObject recording = state(QStringLiteral("3.1"));
    QCOMPARE(recording.value(QStringLiteral("text")).toString(), QStringLiteral("Speak into the mic whilst we\nrecord a sample"));
    QCOMPARE(part(recording, "record").value(QStringLiteral("text")).toString(), QStringLiteral("Recording"));
    QVERIFY(!part(recording, "record").value(QStringLiteral("enabled")).toBool());
    // The recording bar runs for 5000 ms, and the playback bar below for the same.
    QCOMPARE(part(recording, "record").value(QStringLiteral("duration")).toInt(), 5000);
    QCOMPARE(recording.value(QStringLiteral("icon")).toString(), QStringLiteral("images/setup_speaking.png"));
    QVERIFY(!recording.value(QStringLiteral("fieldEnabled")).toBool());
    QCOMPARE(recording.value(QStringLiteral("field")).toString(), QStringLiteral("Mic44"));

    const QJsonObject listening = state(QStringLiteral("3.2"));
    QCOMPARE(listening.value(QStringLiteral("text")).toString(), kListening);
    QVERIFY(!part(listening, "record").value(QStringLiteral("shown")).toBool());
    QVERIFY(part(listening, "playback").value(QStringLiteral("shown")).toBool());
    QVERIFY(part(listening, "playback").value(QStringLiteral("running")).toBool());
    QVERIFY(!part(listening, "playback").value(QStringLiteral("enabled")).toBool());
    QCOMPARE(part(listening, "playback").value(QStringLiteral("text")).toString(), QStringLiteral("Playing test sound"));
    QCOMPARE(part(listening, "playback").value(QStringLiteral("duration")).toInt(), 5000);
    QVERIFY(!listening.value(QStringLiteral("fieldEnabled")).toBool());

    const QJsonObject again = state(QStringLiteral("3.3"));
    QCOMPARE(again.value(QStringLiteral("text")).toString(),
             QStringLiteral("Did you hear sound? If not try speaking louder, check your microphone is on, or select a "
                            "different device"));
    QCOMPARE(part(again, "record").value(QStringLiteral("text")).toString(), QStringLiteral("Test your microphone again"));
    QVERIFY(part(again, "record").value(QStringLiteral("shown")).toBool());
    QVERIFY(!part(again, "playback").value(QStringLiteral("shown")).toBool());
    QVERIFY(part(again, "right").value(QStringLiteral("shown")).toBool());

    // Record, play back, record again, play back again; off when the slide is left.
    QList<QString> recorder;
    // Flattens recorder and playback reports into one sequence of "on", "off" and "playback" in
    // report order.
    for (const QJsonObject& report : m_reports) {
        const QString event = report.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("memoryRecorder"))
            recorder << (report.value(QStringLiteral("on")).toBool() ? "on" : "off");
        else if (event == QLatin1String("memoryPlayback"))
            recorder << QStringLiteral("playback");
    }
    // Creation's clean-up, slide 2's exit (nothing to switch off there is still switched off), the takes, slide 3's exit.
    QCOMPARE(recorder, QList<QString>({"off", "on", "playback", "on", "playback", "off"}));
    // Every playback report carries state 2.
    for (const QJsonObject& playback : of(QStringLiteral("memoryPlayback")))
        QCOMPARE(playback.value(QStringLiteral("state")).toInt(), 2);

    const QJsonObject done = state(QStringLiteral("4.0"));
    QCOMPARE(done.value(QStringLiteral("title")).toString(), QStringLiteral("Sound check complete!"));
    QCOMPARE(done.value(QStringLiteral("text")).toString(),
             QStringLiteral("Now you\u2019ve tested your output and microphone are working, let\u2019s try broadcasting"));
    QCOMPARE(part(done, "right").value(QStringLiteral("text")).toString(), QStringLiteral("Done"));
    QVERIFY(!part(done, "record").value(QStringLiteral("shown")).toBool());
    // "Done" closes the wizard and its window.
    QCOMPARE(of(QStringLiteral("wizardClose")).size(), 1);
    QCOMPARE(of(QStringLiteral("closing")).size(), 1);
    // The only analytics report is the "start" one, so "Done" sends none.
    QCOMPARE(of(QStringLiteral("analytics")).size(), 1);
}

void TestSetupWizard::leave()
{
    // Each slide is left mid-action, during the test sound and during recording.
    run(QStringLiteral("leave"));
    // Neither slide went on to its next state after it was left.
    QCOMPARE(stateKeys(), QStringList({"2.0", "2.1", "3.0", "3.1", "4.0"}));
    // The row is still added then removed, and the removal precedes slide 3.
    const QList<QJsonObject> rows = of(QStringLiteral("rows"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.last().value(QStringLiteral("rows")).toInt(), 0);
    QVERIFY(indexes(QStringLiteral("rows")).last() < m_reports.indexOf(state(QStringLiteral("3.0"))));
    QCOMPARE(of(QStringLiteral("singleTrackMode")).last().value(QStringLiteral("on")).toBool(), false);
    // The slide was left while recording, so nothing was played back.
    QVERIFY(of(QStringLiteral("memoryPlayback")).isEmpty());
    const QJsonObject off = of(QStringLiteral("memoryRecorder")).last();
    QCOMPARE(off.value(QStringLiteral("on")).toBool(), false);
    // The recorder is switched off before slide 4 is reported.
    QVERIFY(indexes(QStringLiteral("memoryRecorder")).last() < m_reports.indexOf(state(QStringLiteral("4.0"))));
    QCOMPARE(part(state(QStringLiteral("4.0")), "playback").value(QStringLiteral("shown")).toBool(), false);
}

void TestSetupWizard::leavePlayback()
{
    // The extra "mono" argument is passed to the scene along with the scenario, giving a
    // one-channel microphone.
    run(QStringLiteral("leavePlayback"), {QStringLiteral("mono")});
    QCOMPARE(stateKeys(), QStringList({"2.0", "2.1", "2.2", "3.0", "3.1", "3.2", "4.0"}));
    // A one-channel default microphone: channel 0 twice.
    const QList<QJsonObject> mixer = of(QStringLiteral("mixer"));
    QCOMPARE(mixer.value(2), QJsonObject({{"event", "mixer"}, {"call", "connectTo"}, {"strip", "Mic"},
                                          {"device", "Mono Mic"}, {"left", 0}, {"right", 0}}));
    // Exactly one playback ran before the slide was left, and the recorder still ends off.
    QCOMPARE(of(QStringLiteral("memoryPlayback")).size(), 1);
    QCOMPARE(of(QStringLiteral("memoryRecorder")).last().value(QStringLiteral("on")).toBool(), false);
    const QJsonObject left = state(QStringLiteral("4.0"));
    QVERIFY(!part(left, "playback").value(QStringLiteral("shown")).toBool());
    QVERIFY(!part(left, "record").value(QStringLiteral("shown")).toBool());
}

void TestSetupWizard::closeOutput()
{
    // The window is closed during state 2.1, so no later state is reached.
    run(QStringLiteral("closeOutput"));
    // Closed from outside while the test sound plays: the clean-up of "Skip" ran
    // before anything else saw the window close.
    const QJsonObject closing = of(QStringLiteral("closing")).value(0);
    // The playlist was already empty when the closing report was taken.
    QCOMPARE(closing.value(QStringLiteral("rows")).toInt(), 0);
    QCOMPARE(stateKeys(), QStringList({"2.0", "2.1"}));
    QCOMPARE(of(QStringLiteral("rows")).last().value(QStringLiteral("rows")).toInt(), 0);
    QCOMPARE(of(QStringLiteral("singleTrackMode")).last().value(QStringLiteral("on")).toBool(), false);
    QCOMPARE(of(QStringLiteral("memoryRecorder")).last().value(QStringLiteral("on")).toBool(), false);
    // Single-track mode was switched off before the closing report.
    QVERIFY(indexes(QStringLiteral("singleTrackMode")).last() < indexes(QStringLiteral("closing")).value(0));
    // Closing is no skip.
    QCOMPARE(of(QStringLiteral("analytics")).size(), 1);
    // Stopped, with nothing left to play.
    QCOMPARE(of(QStringLiteral("playlistState")).last().value(QStringLiteral("state")).toInt(), 1);
}

void TestSetupWizard::closeRecord()
{
    run(QStringLiteral("closeRecord"));
    // Closed while recording at 3.1.
    QCOMPARE(stateKeys(), QStringList({"2.0", "2.1", "2.2", "3.0", "3.1"}));
    QVERIFY(of(QStringLiteral("memoryPlayback")).isEmpty());
    // The last recorder report is off and precedes closing. The one before it must be the "on" of
    // the interrupted take, which requires at least two recorder reports.
    const QList<int> recorder = indexes(QStringLiteral("memoryRecorder"));
    QCOMPARE(m_reports.at(recorder.last()).value(QStringLiteral("on")).toBool(), false);
    QVERIFY(recorder.last() < indexes(QStringLiteral("closing")).value(0));
    QVERIFY(m_reports.at(recorder.at(recorder.size() - 2)).value(QStringLiteral("on")).toBool());
}

void TestSetupWizard::skip()
{
    run(QStringLiteral("skip"));
    // Exactly one analytics report, labelled "skip", with no "start".
    QCOMPARE(of(QStringLiteral("analytics")),
             QList<QJsonObject>({QJsonObject({{"event", "analytics"}, {"category", "onboarding"},
                                              {"name", "sound_check"}, {"label", "skip"}})}));
    // No output chosen, no row added, the memory recorder off, closed.
    QVERIFY(of(QStringLiteral("mixer")).isEmpty());
    QVERIFY(of(QStringLiteral("rows")).isEmpty());
    // No state report at all: the wizard closes from slide 1.
    QVERIFY(stateKeys().isEmpty());
    // Any recorder reports must be off; the loop also passes when there are none.
    for (const QJsonObject& recorder : of(QStringLiteral("memoryRecorder")))
        QCOMPARE(recorder.value(QStringLiteral("on")).toBool(), false);
    QCOMPARE(of(QStringLiteral("wizardClose")).size(), 1);
    QCOMPARE(of(QStringLiteral("closing")).size(), 1);
}

void TestSetupWizard::noCopy()
{
    // Something that is no file of the user's holds the copy's name: nothing
    // is added or played, and the slide stays ready for another try.
    QVERIFY(QDir().mkpath(m_environment->runtimeDir() + QStringLiteral("/audiocheck.mp3")));
    run(QStringLiteral("noCopy"));
    QVERIFY2(of(QStringLiteral("refused")).isEmpty(), qPrintable(m_scene->output()));
    QVERIFY(of(QStringLiteral("rows")).isEmpty());
    // No add line at all, and the scene logs that no file was written.
    QCOMPARE(m_scene->output().count(QStringLiteral("***Playlist::addItem(")), 0);
    QVERIFY(m_scene->output().contains(QStringLiteral("[SetupWizard] no sound-check file was written")));
    QCOMPARE(stateKeys(), QStringList({"2.0"}));
    // The "after" report is taken once the failed try is over: still slide 2 state 0, the test
    // button enabled and idle, no "Save", and an empty playlist.
    const QJsonObject after = of(QStringLiteral("after")).value(0);
    QCOMPARE(stateKey(after), QStringLiteral("2.0"));
    QCOMPARE(part(after, "test").value(QStringLiteral("text")).toString(), QStringLiteral("Test sound output"));
    QVERIFY(part(after, "test").value(QStringLiteral("enabled")).toBool());
    QVERIFY(!part(after, "test").value(QStringLiteral("running")).toBool());
    QVERIFY(!part(after, "right").value(QStringLiteral("shown")).toBool());
    QCOMPARE(after.value(QStringLiteral("rows")).toInt(), 0);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestSetupWizard)

#include "tst_setupwizard.moc"
