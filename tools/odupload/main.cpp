// Sends one file through UploadManager as the recordings window would, with
// the file standing in for the recording of the given uid. Prints each report
// of the upload as one line, then the process's memory figures, so that a
// script can judge both what was sent and what it cost.
//
//   odupload --url URL --file PATH [--uid UID] [--max-duration SECONDS]
//            [--field KEY=VALUE]... [--header NAME=VALUE]...

#include "recordings/uploadmanager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// VmRSS and VmHWM of this process, in kB; -1 when unknown.
void readMemory(qint64& rssKb, qint64& peakKb)
{
    // Both figures start at -1, so a missing status file or a missing key leaves that figure at
    // -1.
    rssKb = peakKb = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Squeezing the whitespace turns a line such as "VmRSS:   1234 kB" into "VmRSS:", "1234"
        // and "kB", so the number is always the second field.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Blank lines, including the one after the final newline, give fewer than two fields and
        // are passed over.
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == "VmRSS:")
            rssKb = fields.at(1).toLongLong();
        else if (fields.at(0) == "VmHWM:")
            peakKb = fields.at(1).toLongLong();
    }
}

// Makes VmHWM start again from the current resident size (Linux 4.0 on).
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opens and exactly the one byte is written.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Splits each KEY=VALUE at its first '=', so "a=b=c" gives key "a" with value "b=c", and "a" alone
// gives an empty value. A repeated key keeps its last value.
QVariantMap pairs(const QStringList& values)
{
    QVariantMap map;
    for (const QString& value : values)
        map.insert(value.section(QLatin1Char('='), 0, 0), value.section(QLatin1Char('='), 1));
    return map;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Uploads a file as a recording and reports what happened."));
    parser.addHelpOption();
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("Upload address."), QStringLiteral("url"));
    const QCommandLineOption fileOption(
        QStringLiteral("file"), QStringLiteral("File to send."), QStringLiteral("path"));
    const QCommandLineOption uidOption(
        QStringLiteral("uid"), QStringLiteral("Broadcast uid."), QStringLiteral("uid"), QStringLiteral("odupload"));
    const QCommandLineOption maxDurationOption(QStringLiteral("max-duration"),
        QStringLiteral("Seconds the service takes (default 43200)."), QStringLiteral("seconds"),
        QStringLiteral("43200"));
    const QCommandLineOption fieldOption(
        QStringLiteral("field"), QStringLiteral("A form field, KEY=VALUE."), QStringLiteral("field"));
    const QCommandLineOption headerOption(
        QStringLiteral("header"), QStringLiteral("A request header, NAME=VALUE."), QStringLiteral("header"));
    parser.addOptions({ urlOption, fileOption, uidOption, maxDurationOption, fieldOption, headerOption });
    parser.process(app);
    // Exit code 2 marks a usage fault, apart from 1 for an upload that did not succeed.
    if (!parser.isSet(urlOption) || !parser.isSet(fileOption)) {
        std::fprintf(stderr, "odupload: --url and --file are required\n");
        return 2;
    }

    const QString uid = parser.value(uidOption);
    const QString path = QFileInfo(parser.value(fileOption)).absoluteFilePath();
    QTextStream out(stdout);
    bool failed = false;
    bool succeeded = false;

    UploadManager manager;
    // The finder answers only for the chosen uid and reports NoRecord for any other. The uid and
    // path it captures are declared before the manager, so they outlive it.
    manager.setRecordingFileFinder([&uid, &path](const QString& wanted, QString& filename) {
        if (wanted != uid)
            return ODRecordingFileLookup::NoRecord;
        filename = path;
        return ODRecordingFileLookup::Found;
    });
    // An error only marks failure and prints a line. Quitting is left to uploadFinished.
    QObject::connect(&manager, &UploadManager::uploadError, [&out, &failed](QString, QString error, QString technical) {
        failed = true;
        out << "error\t" << error << "\t" << technical << Qt::endl;
    });
    QObject::connect(&manager, &UploadManager::uploadFinished,
        [&out, &failed, &succeeded](QString, QString md5, int seconds, int bytes) {
            out << "finished\t" << md5 << "\t" << seconds << "\t" << bytes << Qt::endl;
            // Success needs uploadFinished with no error reported before it.
            succeeded = !failed;
            QCoreApplication::quit();
        });

    qint64 rssBefore, peakBefore, rssAfter, peakAfter;
    // Resetting before the first reading makes peakAfter cover only the upload. If the reset
    // fails, the peak spans the whole process, and peak_reset=no says so.
    const bool peakReset = resetPeakMemory();
    readMemory(rssBefore, peakBefore);
    // A max-duration that is not a number becomes 0 through toInt.
    manager.upload(uid, parser.value(urlOption), pairs(parser.values(fieldOption)), pairs(parser.values(headerOption)),
        parser.value(maxDurationOption).toInt());
    // The event loop runs only while the upload is still going. An upload that has already ended
    // skips it.
    if (manager.isUploading(uid))
        app.exec();
    readMemory(rssAfter, peakAfter);

    // growth_kb is the peak over the starting resident size: rssBefore 20000 and peakAfter 52000
    // give 32000.
    out << "memory\trss_before_kb=" << rssBefore << "\tpeak_after_kb=" << peakAfter << "\trss_after_kb=" << rssAfter
        << "\tpeak_reset=" << (peakReset ? "yes" : "no") << "\tgrowth_kb=" << (peakAfter - rssBefore) << Qt::endl;
    return succeeded ? 0 : 1;
}
