// The whole program as its user meets it, against the simulated server in this
// test program's own network namespace: the window is created and shown as the
// program's main does, its first activation searches and opens the server
// selection, the server found is confirmed, the playlist and the chosen track's
// attributes load, Start runs the suite, Save writes the report through its
// file dialog. The saved bytes are compared with the expected report in data/;
// what differs from run to run is checked by the consistency of the counts and
// against the request heads the server received.
//
// OVT_E2E_ACTUAL_DIR=<folder> keeps a copy of each saved report there, for
// review when an expected report has to change.
//
// Addresses 127.0.7.1 to 127.0.7.20.

#include "MainForm.h"
#include "ProgramDriver.h"
#include "ReportPattern.h"
#include "SimServer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString DataPath(const QString &AName) {
  return QStringLiteral(OVT_E2E_DATA_DIR) + u'/' + AName;
}

QByteArray ReadFile(const QString &APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ExpectedReport(const QString &AName) {
  QStringList lines = QString::fromUtf8(ReadFile(DataPath(AName))).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

// The request heads the server received, as lines.
QList<QStringList> HeadsReceived(const TSimServer &ASim) {
  QList<QStringList> heads;
  for (const QByteArray &head : ASim.RecordedRequests()) {
    QStringList lines = QString::fromLatin1(head).split(u"\r\n"_s);
    while (!lines.isEmpty() && lines.last().isEmpty())
      lines.removeLast();
    heads.append(lines);
  }
  return heads;
}

void KeepActualReport(const QString &AName, const QByteArray &ABytes) {
  const QString folder = qEnvironmentVariable("OVT_E2E_ACTUAL_DIR");
  if (folder.isEmpty())
    return;
  QDir().mkpath(folder);
  QFile file(QDir(folder).filePath(AName));
  if (file.open(QIODevice::WriteOnly))
    file.write(ABytes);
}

// The playlist of data/tracks.txt as the track list shows it.
const QStringList PlaylistItems = {u"7101\u00a0Harbour Lights"_s, u"7102\u00a0Night Train"_s,
                                   u"7103\u00a0Short Interlude"_s};

struct TProgramCase {
  const char *Name;
  const char *Address;
  int Track; // index in the playlist
  const char *Key;
  const char *TrackName;
  const char *Duration;
  const char *FileSize;
  const char *ExpectedReport; // in data/
};

const TProgramCase ProgramCases[] = {
    {"WellBehavedTrack", "127.0.7.1", 0, "7101", "Harbour Lights", "271", "10840000",
     "well-behaved.txt"},
    {"TrackWithoutTimeSeek", "127.0.7.2", 1, "7102", "Night Train", "368.079", "14723160",
     "no-time-seek.txt"},
    {"TrackShorterThan180Seconds", "127.0.7.3", 2, "7103", "Short Interlude", "132.8", "5312000",
     "short-track.txt"},
};

void PrintTo(const TProgramCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class WholeProgram : public testing::TestWithParam<TProgramCase> {};

TEST_P(WholeProgram, FindsTheServerRunsTheSuiteAndSavesTheExpectedReport) {
  const TProgramCase &c = GetParam();
  const QString address = QLatin1String(c.Address);
  TSimServer sim(address, {u"--tracks"_s, DataPath(u"tracks.txt"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();

  // Start-up: the first activation opens the selection, which lists the one
  // server of this namespace; Select confirms it.
  TServerConfirmer confirmer;
  TMainFormClass form;
  form.show();
  ASSERT_TRUE(WaitUntil(
      // The list holds its placeholder items until the selected server's
      // playlist replaces them: wait for the server to be taken and its query.
      [&] { return confirmer.Done() && form.IpAddress() == address && !form.WebServiceBusy(); },
      60000))
      << "rows shown: " << confirmer.ShownRows().join(u" | "_s).toStdString()
      << "; web service: " << form.WebServiceProblem().toStdString();
  const QString entry = u"  Orvane Media Server on\u00a0"_s + address;
  EXPECT_EQ(confirmer.ShownRows(), QStringList({entry}));
  EXPECT_EQ(form.ServerId->text(), entry);
  EXPECT_EQ(form.IpAddress(), address);

  // The playlist, the chosen track and its attributes.
  QStringList items;
  for (int i = 0; i < form.Tracks->count(); ++i)
    items.append(form.Tracks->itemText(i));
  EXPECT_EQ(items, PlaylistItems);
  EXPECT_EQ(form.Tracks->currentIndex(), 0);
  if (c.Track != 0)
    ChooseTrack(form, c.Track);
  EXPECT_EQ(form.Tracks->currentText(), PlaylistItems.value(c.Track));
  const QList<QPair<QString, QString>> attributes = {{u"Key"_s, QLatin1String(c.Key)},
                                                     {u"Name"_s, QLatin1String(c.TrackName)},
                                                     {u"Artist"_s, u"Simon & Friends"_s},
                                                     {u"Album"_s, u"Loopback <Live> Sessions"_s},
                                                     {u"Media Type"_s, u"Audio"_s},
                                                     {u"Duration"_s, QLatin1String(c.Duration)},
                                                     {u"File Size"_s, QLatin1String(c.FileSize)},
                                                     {u"File Type"_s, u"mp3"_s},
                                                     {u"Bitrate"_s, u"320"_s}};
  EXPECT_EQ(AttributeRows(form), attributes);

  // The run: only the suite's own requests reach the server from here on.
  sim.ClearRecordedRequests();
  ASSERT_TRUE(RunWholeSuite(form, 240000)) << "the run did not end";
  EXPECT_TRUE(form.SaveBtn->isEnabled());

  QTemporaryDir folder;
  QString proposed;
  const QString path = SaveThroughDialog(form, folder.path(), &proposed);
  EXPECT_EQ(proposed, u"OV Seek Test Report"_s);
  ASSERT_EQ(path, folder.filePath(u"OV Seek Test Report.txt"_s));
  const QByteArray bytes = ReadFile(path);
  KeepActualReport(QLatin1String(c.ExpectedReport), bytes);

  QString fault;
  const QStringList lines = ReportLines(bytes, &fault);
  EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
  const QString difference =
      CompareWithExpected(ExpectedReport(QLatin1String(c.ExpectedReport)), lines);
  EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
  const QString counts = CheckTransferCounts(lines);
  EXPECT_TRUE(counts.isEmpty()) << counts.toStdString();
  // Every request the report shows went out as shown, and no other.
  EXPECT_EQ(RequestHeadsOf(lines), HeadsReceived(sim));
  // Nothing but the report is left in the folder.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({u"OV Seek Test Report.txt"_s}));
}

INSTANTIATE_TEST_SUITE_P(Tracks, WholeProgram, testing::ValuesIn(ProgramCases),
                         [](const testing::TestParamInfo<TProgramCase> &AInfo) {
                           return std::string(AInfo.param.Name);
                         });

} // namespace
