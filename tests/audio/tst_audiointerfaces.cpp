// What the device-layer base classes do on their own: the error pair with its
// default texts, the manager's map of open inputs (an input's `closed` signal
// takes it out), and the reports that reach the notification sink.

#include "audio/iaudioinput.h"
#include "audio/iaudiointerfacemanager.h"
#include "audio/iaudionotificationsink.h"
#include "audio/iaudiooutput.h"
#include "audio/odaudiotypes.h"

#include <QtTest>

#include <memory>

namespace {

// Counts device-list notifications and records each delivered buffer, so the tests can check what
// reached the sink.
class RecordingSink : public IAudioNotificationSink
{
public:
    void availableDevicesChanged() override { ++devicesChanged; }
    void handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName) override
    {
        deliveries.append(deviceName);
        // Only the frame count of the most recent buffer is kept.
        lastFrames = buffer.getNumberOfFrames();
    }

    int devicesChanged = 0;
    QStringList deliveries;
    quint64 lastFrames = 0;
};

// The least a capture input does: it closes (sends `closed`) when deleted.
class SketchInput : public IAudioInput
{
    Q_OBJECT
public:
    using IAudioInput::IAudioInput;
    // Emitting closed from the destructor is how the manager learns that a tracked input is gone.
    ~SketchInput() override { emit closed(m_deviceName); }
    int getBufferSizeInFrames() override { return 512; }
    void reset() override { }
    // Lets the tests call handleAudioInput from outside the class.
    void deliver(ODAudioBuffer& buffer) { handleAudioInput(buffer); }
};

class SketchOutput : public IAudioOutput
{
    Q_OBJECT
public:
    using IAudioOutput::IAudioOutput;
    int getSampleRate() override { return 48000; }
    int getNumberOfChannels() override { return 2; }
    void playAudioBuffer(const short*, int) override { }
    void reset() override { }
};

class SketchManager : public IAudioInterfaceManager
{
    Q_OBJECT
public:
    using IAudioInterfaceManager::IAudioInterfaceManager;
    bool isInitialized() const override { return true; }
    void getInputDevices(QList<AudioDeviceInfo>&) override { }
    void getOutputDevices(QList<AudioDeviceInfo>&) override { }
    // The buffer size and channel list are ignored; trackAudioInput records the input so that
    // getAudioInput and openInputCount can see it.
    IAudioInput* createAudioInput(QString deviceName, int, QList<int>) override
    {
        auto* input = new SketchInput(m_sink, deviceName);
        trackAudioInput(input);
        return input;
    }
    // Outputs are not tracked, so deleting one never touches the input map.
    IAudioOutput* createAudioOutput(QString deviceName, int, int, int) override
    {
        return new SketchOutput(m_sink, deviceName);
    }
    void reloadDevices() override { reportAvailableDevicesChanged(); }
    void setSystemDefaultOutputDevice(QString) override { }
    void resetSystemDefaultOutputDevice() override { }
    // Exposes the size of the input map so the tests can check how many inputs are open.
    int openInputCount() const { return m_audioInputMap.size(); }
};

} // namespace

class TestAudioInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void freshObjectsReportNoError();
    void registeredErrorReplacesBothTexts_data();
    void registeredErrorReplacesBothTexts();
    void outputWithoutBufferSizeControlRefuses();
    void deletedInputLeavesTheManagersMap();
    void inputNotInTheMapChangesNothing();
    void reportsReachTheSink();
};

void TestAudioInterfaces::freshObjectsReportNoError()
{
    // A null sink is passed because this test checks only the error texts.
    SketchInput input(nullptr, QStringLiteral("Mic"));
    // The non-empty start value shows that getReasonForLastError overwrites userFriendly with an
    // empty string rather than leaving it alone.
    QString userFriendly = QStringLiteral("x");
    QString technical;
    QVERIFY(!input.isErrorRaised());
    input.getReasonForLastError(userFriendly, technical);
    QCOMPARE(userFriendly, QString());
    // The default technical text names the reporting base class, so the input and the output are
    // expected to give different strings.
    QCOMPARE(technical, QStringLiteral("No error has been reported to IAudioInput"));

    SketchOutput output(nullptr, QStringLiteral("Speakers"));
    QVERIFY(!output.isErrorRaised());
    output.getReasonForLastError(userFriendly, technical);
    QCOMPARE(userFriendly, QString());
    QCOMPARE(technical, QStringLiteral("No error has been reported to IAudioOutput"));
}

void TestAudioInterfaces::registeredErrorReplacesBothTexts_data()
{
    QTest::addColumn<QByteArray>("userFriendly");
    QTest::addColumn<QByteArray>("technical");
    QTest::addColumn<bool>("nullUserFriendly");
    QTest::addColumn<bool>("nullTechnical");

    QTest::newRow("both texts") << QByteArray("Failed to open input device") << QByteArray("Invalid channel index to open")
                                << false << false;
    QTest::newRow("UTF-8") << QByteArray("Gerät nicht gefunden") << QByteArray("Périphérique absent") << false << false;
    // Passing nullptr for both texts should still raise the error, with both strings empty;
    // QString::fromUtf8 of a null QByteArray gives the empty QString that the comparison expects.
    QTest::newRow("null pointers give empty texts") << QByteArray() << QByteArray() << true << true;
}

void TestAudioInterfaces::registeredErrorReplacesBothTexts()
{
    QFETCH(QByteArray, userFriendly);
    QFETCH(QByteArray, technical);
    QFETCH(bool, nullUserFriendly);
    QFETCH(bool, nullTechnical);

    SketchInput input(nullptr, QStringLiteral("Mic"));
    SketchOutput output(nullptr, QStringLiteral("Speakers"));
    // Both objects are driven through their shared ODAudioErrorReporter base, so one set of checks
    // covers the input and the output.
    for (ODAudioErrorReporter* reporter : { static_cast<ODAudioErrorReporter*>(&input),
             static_cast<ODAudioErrorReporter*>(&output) }) {
        reporter->registerError(nullUserFriendly ? nullptr : userFriendly.constData(),
            nullTechnical ? nullptr : technical.constData());
        QVERIFY(reporter->isErrorRaised());
        QString gotUserFriendly;
        QString gotTechnical;
        reporter->getReasonForLastError(gotUserFriendly, gotTechnical);
        QCOMPARE(gotUserFriendly, QString::fromUtf8(userFriendly));
        QCOMPARE(gotTechnical, QString::fromUtf8(technical));
    }
}

void TestAudioInterfaces::outputWithoutBufferSizeControlRefuses()
{
    SketchOutput output(nullptr, QStringLiteral("Speakers"));
    // SketchOutput does not override setBufferSizeInFrames, so this checks the base class's
    // default, which is expected to refuse.
    QVERIFY(!output.setBufferSizeInFrames(256));
}

void TestAudioInterfaces::deletedInputLeavesTheManagersMap()
{
    RecordingSink sink;
    SketchManager manager(&sink);
    // The unique_ptrs own the inputs; the manager only keeps them in its map through
    // trackAudioInput, so deleting an input must not leave a dangling entry.
    std::unique_ptr<IAudioInput> mic(manager.createAudioInput(QStringLiteral("Mic"), 20, { 0, 1 }));
    std::unique_ptr<IAudioInput> line(manager.createAudioInput(QStringLiteral("Line In"), 20, {}));
    QCOMPARE(manager.getAudioInput(QStringLiteral("Mic")), mic.get());
    QCOMPARE(manager.openInputCount(), 2);

    // ignoreMessage has to be set before the reset that prints the message, and matching it
    // confirms that the removal branch ran.
    QTest::ignoreMessage(QtDebugMsg, "handleAudioInputDeviceClosed (removing from m_audioInputMap): Mic");
    // Deleting runs ~SketchInput, which emits closed("Mic"), and the manager drops that entry
    // while "Line In" stays.
    mic.reset();
    QCOMPARE(manager.getAudioInput(QStringLiteral("Mic")), nullptr);
    QCOMPARE(manager.getAudioInput(QStringLiteral("Line In")), line.get());
    QCOMPARE(manager.openInputCount(), 1);
}

void TestAudioInterfaces::inputNotInTheMapChangesNothing()
{
    RecordingSink sink;
    SketchManager manager(&sink);
    std::unique_ptr<IAudioInput> tracked(manager.createAudioInput(QStringLiteral("Mic"), 20, {}));
    // This input is built directly, not through createAudioInput, so it is never tracked and its
    // closed signal is connected by hand.
    auto* stray = new SketchInput(&sink, QStringLiteral("Stray"));
    // The string-based connect resolves at run time, so it needs handleAudioInputDeviceClosed to
    // be a slot on the manager.
    connect(stray, SIGNAL(closed(QString)), &manager, SLOT(handleAudioInputDeviceClosed(QString)));

    QTest::ignoreMessage(QtDebugMsg, "handleAudioInputDeviceClosed (NOT in m_audioInputMap so not removing): Stray");
    // The destructor emits closed("Stray"), and because the name is not in the map, the count
    // stays at 1 and "Mic" is untouched.
    delete stray;
    QCOMPARE(manager.openInputCount(), 1);
    QCOMPARE(manager.getAudioInput(QStringLiteral("Mic")), tracked.get());
}

void TestAudioInterfaces::reportsReachTheSink()
{
    RecordingSink sink;
    SketchManager manager(&sink);
    // reloadDevices in SketchManager only calls reportAvailableDevicesChanged, so exactly one sink
    // notification is expected.
    QTest::ignoreMessage(QtDebugMsg, "IAudioInterfaceManager::reportAvailableDevicesChanged");
    manager.reloadDevices();
    QCOMPARE(sink.devicesChanged, 1);

    std::unique_ptr<IAudioInput> input(manager.createAudioInput(QStringLiteral("Mic"), 20, {}));
    // Eight zeroed shorts hold 4 frames of 2 channels, which matches the 4 frames checked through
    // getNumberOfFrames below.
    const short samples[8] = {};
    ODAudioBuffer buffer(samples, 4, 44100, 2, nullptr);
    // createAudioInput here always builds a SketchInput, so the downcast reaches deliver, which
    // forwards the buffer to the sink under the input's device name.
    static_cast<SketchInput*>(input.get())->deliver(buffer);
    QCOMPARE(sink.deliveries, QStringList { QStringLiteral("Mic") });
    QCOMPARE(sink.lastFrames, quint64(4));
}

// Runs the tests without a GUI application; the moc include that follows is needed because the
// Q_OBJECT classes are declared in this .cpp.
QTEST_GUILESS_MAIN(TestAudioInterfaces)
#include "tst_audiointerfaces.moc"
