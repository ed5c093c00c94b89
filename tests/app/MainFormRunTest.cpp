// From the grid to a test run: Start builds the target from the loaded
// attributes and the suite runs against the simulated server's media; the
// duration verdict; saving a run's log; closing the window during a run; and
// the start-up, whose first activation opens the server selection.
// Addresses 127.0.3.31 to 127.0.3.60.

#include "AppTestSupport.h"
#include "FormTestSupport.h"
#include "MainForm.h"
#include "SelectServerForm.h"
#include "SimServer.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QStringList SimArgs(const QString &ATrack) {
  return {u"--no-ssdp"_s, u"--track"_s, ATrack};
}

QList<QByteArray> MediaRequestLines(const TSimServer &ASim) {
  QList<QByteArray> lines;
  for (const auto &[port, head] : ASim.RecordedRequestsWithPort())
    if (port == 52100)
      lines.append(head.left(head.indexOf("\r\n")));
  return lines;
}

// Presses Start and waits for the run's end (Start enabled again).
void RunSuite(TForm &AForm, int ATimeoutMs) {
  AForm.StartTestBtn->click();
  EXPECT_FALSE(AForm.StartTestBtn->isEnabled());
  EXPECT_FALSE(AForm.SaveBtn->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return AForm.StartTestBtn->isEnabled(); }, ATimeoutMs));
  EXPECT_TRUE(AForm.SaveBtn->isEnabled());
}

TEST(TestRun, ADurationBelowTheMinimumTerminatesTheSuite) {
  TSimServer sim(u"127.0.3.31"_s, SimArgs(u"3101|Audio|1000000|179.99|well-behaved|Short"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.show();
  form.SelectServer(u"  server"_s, u"127.0.3.31"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  ASSERT_EQ(form.GetAttribute(u"Duration"_s), u"179.99"_s);
  form.AppendLogLine(u"an earlier run"_s);

  RunSuite(form, 20000);
  const QStringList lines = form.LogLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), u"Ostrane OV Server Tester: Starting Test Suite"_s);
  EXPECT_TRUE(
      lines.contains(u"Test parameters: Server URL: http://127.0.3.31:52100/Music/F3101"_s));
  EXPECT_TRUE(lines.contains(u"Test parameters: Media duration: 179.99 seconds"_s));
  const QStringList end = {
      u"Test result: FAIL ( Media duration [179 seconds] below minimum needed [180 seconds] )"_s,
      u"Test result: Information ( Test suite terminated )"_s};
  EXPECT_EQ(lines.mid(lines.size() - 2), end);
  EXPECT_FALSE(lines.contains(u"an earlier run"_s));
  EXPECT_FALSE(lines.contains(u"2. Establish capabilities"_s));
  EXPECT_TRUE(MediaRequestLines(sim).isEmpty());
}

TEST(TestRun, StartRunsTheWholeSuiteAgainstTheTracksMediaAndTheLogCanBeSaved) {
  TSimServer sim(u"127.0.3.32"_s, SimArgs(u"3201|Audio|3000000|180|well-behaved|Long Enough"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.show();
  form.SelectServer(u"  server"_s, u"127.0.3.32"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  ASSERT_EQ(form.GetAttribute(u"Media Type"_s), u"Audio"_s);

  RunSuite(form, 240000);
  const QStringList lines = form.LogLines();
  EXPECT_TRUE(
      lines.contains(u"Test parameters: Server URL: http://127.0.3.32:52100/Music/F3201"_s));
  EXPECT_TRUE(lines.contains(u"Test parameters: Media duration: 180.00 seconds"_s));
  // The driver's landmarks, in order.
  const QStringList landmarks = {u"Ostrane OV Server Tester: Starting Test Suite"_s,
                                 u"1. Information on track to be tested"_s,
                                 u"Test result: Pass ( Test parameters OK )"_s,
                                 u"Test result: Information ( Test suite started )"_s,
                                 u"2. Establish capabilities"_s,
                                 u"3. Forward and Backward Seek outside the transcoder buffer"_s,
                                 u"4. Backward and Forward Seek inside the transcoder buffer"_s,
                                 u"5. Test time based seek"_s,
                                 u"6. Test transcoding of the full track"_s,
                                 u"Test result: Information ( Test suite Completed )"_s};
  qsizetype from = 0;
  for (const QString &landmark : landmarks) {
    const qsizetype at = lines.indexOf(landmark, from);
    EXPECT_GE(at, from) << landmark.toStdString();
    if (at >= 0)
      from = at + 1;
  }
  EXPECT_EQ(lines.last(), landmarks.last());
  // Every media request went to the track's media URL.
  const QList<QByteArray> media = MediaRequestLines(sim);
  EXPECT_GE(media.size(), 12);
  for (const QByteArray &line : media)
    EXPECT_TRUE(line.endsWith(" /Music/F3201 HTTP/1.1")) << line.toStdString();

  // The log as it stands is the report.
  QTemporaryDir dir;
  const QString path = dir.filePath(u"run.txt"_s);
  ASSERT_TRUE(form.SaveReportTo(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), (lines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8());
}

TEST(TestRun, TheMediaUrlCarriesAnOddKeyPercentEncoded) {
  TSimServer sim(u"127.0.3.33"_s, SimArgs(u"a b\r\n#?|Audio|1000000|100|well-behaved|Odd"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.33"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  ASSERT_EQ(form.GetAttribute(u"Key"_s), u"a b\r\n#?"_s);
  RunSuite(form, 20000);
  EXPECT_TRUE(form.LogLines().contains(
      u"Test parameters: Server URL: http://127.0.3.33:52100/Music/Fa%20b%0D%0A%23%3F"_s));
}

TEST(TestRun, ClosingTheWindowDuringARunEndsItCleanly) {
  // Every body stalls, so the run is still busy when the window goes.
  TSimServer sim(u"127.0.3.34"_s, SimArgs(u"3401|Audio|5000000|300|stall-body|Slow"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  auto *form = new TForm(NoSelection);
  form->show();
  form->SelectServer(u"  server"_s, u"127.0.3.34"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form->WebServiceBusy(); }, 60000));
  form->StartTestBtn->click();
  QPointer<QThread> run = form->RunningTest();
  ASSERT_FALSE(run.isNull());
  ASSERT_TRUE(
      WaitUntil([&] { return form->LogLines().contains(u"2. Establish capabilities"_s); }, 20000));
  EXPECT_FALSE(form->StartTestBtn->isEnabled());

  form->close();
  delete form;
  // The run has ended with the window; nothing of it arrives later.
  EXPECT_TRUE(run.isNull() || run->isFinished());
  WaitUntil([] { return false; }, 300);
  EXPECT_TRUE(run.isNull());
}

// Drives the server selection dialog when it is shown: waits for the search's
// end, then confirms the first server or cancels.
class TSelectionDriver : public TModalDriver {
public:
  explicit TSelectionDriver(bool AConfirm)
      : TModalDriver([](QWidget *w) { return qobject_cast<TSelectServerDialog *>(w) != nullptr; },
                     [AConfirm](QWidget *w) {
                       auto *dialog = qobject_cast<TSelectServerDialog *>(w);
                       if (dialog->IsSearching())
                         return false;
                       const char *name = AConfirm ? "OkBtn" : "CancelBtn";
                       auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
                       if (!button || !button->isEnabled())
                         return false;
                       button->click();
                       return true;
                     }) {}
};

TEST(StartUp, TheFirstActivationSelectsAServerAndFillsThePlaylist) {
  TSimServer sim(u"127.0.3.51"_s,
                 {u"--track"_s, u"5101|Audio|1000000|200|well-behaved|Found Song"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TSelectionDriver driver(true);
  TForm form;
  form.show();
  // The list holds its placeholder items until the server's playlist replaces them.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return driver.Done() && form.IpAddress() == u"127.0.3.51"_s && !form.WebServiceBusy();
      },
      30000));
  EXPECT_EQ(form.ServerId->text(), u"  Orvane Media Server on\u00a0127.0.3.51"_s);
  EXPECT_EQ(form.IpAddress(), u"127.0.3.51"_s);
  EXPECT_EQ(form.Tracks->itemText(0), u"5101\u00a0Found Song"_s);
  EXPECT_EQ(form.GetAttribute(u"Name"_s), u"Value"_s); // the heading row comes first
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"5101"_s);

  // Later activations do not open the dialog again.
  form.hide();
  form.show();
  form.activateWindow();
  WaitUntil([] { return false; }, 300);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(form.ServerId->text(), u"  Orvane Media Server on\u00a0127.0.3.51"_s);
}

// What the window shows keeps its fixed form; what it sends comes from the
// records behind it: the host from the chosen server's record (its
// description holds the separator U+00A0), the key from the track's item
// (the key holds U+00A0 too).
TEST(StartUp, TheHostAndTheKeyComeFromTheRecordsNotFromTheShownTexts) {
  TSimServer sim(u"127.0.3.53"_s, {u"--description"_s, u"Orvane\u00A0Box"_s, u"--track"_s,
                                   u"k\u00A0one|Audio|1000000|200|well-behaved|Spaced Key"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TSelectionDriver driver(true);
  TForm form;
  form.show();
  ASSERT_TRUE(WaitUntil(
      [&] { return driver.Done() && !form.IpAddress().isEmpty() && !form.WebServiceBusy(); },
      30000));
  EXPECT_EQ(form.ServerId->text(), u"  Orvane\u00A0Box on\u00a0127.0.3.53"_s);
  EXPECT_EQ(form.IpAddress(), u"127.0.3.53"_s);
  ASSERT_EQ(form.Tracks->count(), 1);
  EXPECT_EQ(form.Tracks->itemText(0), u"k\u00a0one\u00a0Spaced Key"_s);
  // The whole key reached the server, which answered with the track's attributes.
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"k\u00a0one"_s);
  bool asked = false;
  for (const QByteArray &request : sim.RecordedRequests())
    asked = asked || request.startsWith("GET /OVWS/v1/File/GetInfo?File=k%C2%A0one HTTP/1.1");
  EXPECT_TRUE(asked);
}

TEST(StartUp, CancellingTheSelectionLeavesNoServerAndTheButtonOpensItAgain) {
  TSimServer sim(u"127.0.3.52"_s,
                 {u"--track"_s, u"5201|Audio|1000000|200|well-behaved|Found Song"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  {
    TSelectionDriver cancel(false);
    TForm form;
    form.show();
    ASSERT_TRUE(
        WaitUntil([&] { return cancel.Done() && !QApplication::activeModalWidget(); }, 30000));
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(form.ServerId->text(), u"  <none>"_s);
    EXPECT_EQ(form.IpAddress(), QString());
    EXPECT_EQ(form.Tracks->count(), 0);
    EXPECT_EQ(form.Tracks->currentIndex(), -1);
    EXPECT_EQ(form.AttrsRowCount(), 1);
    for (const QByteArray &request : sim.RecordedRequests())
      EXPECT_FALSE(request.contains("/OVWS/")) << request.toStdString();

    // The button opens the dialog again, with a new search.
    TSelectionDriver confirm(true);
    form.SelectServerBtn->click();
    EXPECT_TRUE(confirm.Done());
    EXPECT_EQ(form.IpAddress(), u"127.0.3.52"_s);
    EXPECT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 30000));
    EXPECT_EQ(form.Tracks->count(), 1);
  }
}

} // namespace
