// "Open recording...": an SDS archive written for the test, shown in the trace view, and the PPSD
// of the span shown once a response is given.
#include "dataformats/miniseedrecordheader.h"
#include "support/libmseedpeer.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"
#include "ui/common/noise/recordingtab.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Samples per second for each channel the test writes, so three hours of a channel hold 3 * 3600 *
// 20 = 216000 samples.
constexpr int kRate = 20;
constexpr int64_t kStart = 1772323200; // 2026-03-01 00:00:00 UTC

// Writes one channel of one day as the archive path expects it: year, network, station, then the
// channel with ".D". 1 March 2026 is day 31 + 28 + 1 = 60, hence "2026.060" in the file name,
// which has to agree with kStart.
void writeDay(const QString& root, const char* channel, int hours, unsigned seed) {
    QByteArray bytes;
    for (auto& record : libmseedpeer::pack("SIM01", "", channel, libmseedpeer::hptimeOf(kStart, 0, kRate), kRate,
                                           libmseedpeer::randomSignal(size_t(hours) * 3600 * kRate, 3000, seed))) {
        // The records are packed without a network code, so the codes are written into each header
        // before its bytes are appended.
        MiniseedRecordHeader::writeCodes(record, "XX", "SIM01", "", channel);
        bytes.append(reinterpret_cast<const char*>(record.data()), int(record.size()));
    }
    const QString folder = root + QStringLiteral("/2026/XX/SIM01/%1.D").arg(channel);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/XX.SIM01..%1.D.2026.060").arg(channel));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class RecordingTabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheTracesAndThePpsdOfTheSpanShown() {
        QTemporaryDir root;
        writeDay(root.path(), "HHZ", 3, 1);
        writeDay(root.path(), "HHN", 3, 2);
        RecordingTab tab({root.path()});
        tab.resize(1000, 800);
        tab.show();
        // The spy is attached after the tab is built and shown, so this relies on the loading
        // being reported later from the event loop.
        QSignalSpy loaded(&tab, &RecordingTab::loaded);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(tab.channels().size(), size_t(2));
        QCOMPARE(tab.statusText(), QString("2 channel(s) from 2 file(s)."));
        auto* traces = tab.findChild<DataStreamWidget*>("traces");
        QCOMPARE(traces->channelViews().size(), 2);
        QCOMPARE(traces->channelGroup()->channel(0)->size(), 3 * 3600 * kRate);

        // Without a response the PPSD is refused, saying why.
        QSignalSpy failed(&tab, &RecordingTab::failed);
        tab.computePpsd();
        // The refusal comes within the call itself, as nothing is waited for here.
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0][0].toString().contains("no response"), qPrintable(failed[0][0].toString()));

        tab.setResponseChoice(ResponseChoice{QString(), 1e9});
        // HHZ was written first but stands at index 1, after HHN. The status text below confirms
        // which channel was used.
        tab.setChannelIndex(1);
        QSignalSpy computed(&tab, &RecordingTab::ppsdComputed);
        tab.computePpsd();
        QVERIFY(computed.wait(20000));
        // One-hour windows stepped by half an hour fit five times into three hours: they start at
        // 0:00, 0:30, 1:00, 1:30 and 2:00.
        QCOMPARE(tab.statistics()->windows, 5);
        QVERIFY(!tab.picture().isNull());
        QVERIFY2(tab.statusText().startsWith("PPSD of XX.SIM01..HHZ: 5 one-hour windows from 2026-03-01 00:00"), qPrintable(tab.statusText()));
    }

    void saysWhenThereIsNothingToRead() {
        QTemporaryDir root;
        RecordingTab tab({root.path()});
        QSignalSpy failed(&tab, &RecordingTab::failed);
        QVERIFY(failed.wait(10000));
        QVERIFY2(failed[0][0].toString().startsWith("No miniSEED files in"), qPrintable(failed[0][0].toString()));

        // More than a tab holds (a sparse file: nothing is read): refused before reading.
        QFile big(root.filePath("big.mseed"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte above the limit, the smallest size that has to be refused.
        QVERIFY(big.resize(RecordingTab::kLargestRecording + 1));
        big.close();
        // The tab takes the path of a single file here, where the other cases give it a folder.
        RecordingTab tooBig({big.fileName()});
        QSignalSpy refused(&tooBig, &RecordingTab::failed);
        QVERIFY(refused.wait(10000));
        QVERIFY2(refused[0][0].toString().contains("more than the 1024 MiB a tab shows"), qPrintable(refused[0][0].toString()));
    }
};

QTEST_MAIN(RecordingTabTest)
#include "tst_recordingtab.moc"
