// The run's verdicts at a glance and its reports for others: verdict lines in
// the colours of their kinds (text and saved report unchanged), the counts of
// the run beside the log, and the Save dialog's HTML report and HAR file.
// Addresses 127.0.3.45 to 127.0.3.46.

#include "AppTestSupport.h"
#include "FormTestSupport.h"
#include "LogTextRenderer.h"
#include "MainForm.h"
#include "SimServer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The kind a log line's text says it is ("Test result: FAIL ( ..."); none for
// other lines, measurements included.
std::optional<TVerdictKind> KindOfLine(const QString &ALine) {
  for (const TVerdictKind kind :
       {TVerdictKind::Pass, TVerdictKind::Warning, TVerdictKind::Fail, TVerdictKind::Information})
    if (ALine.startsWith(u"Test result: "_s + TLogTextRenderer::KindText(kind) + u" ( "_s))
      return kind;
  return std::nullopt;
}

// Saves through the real dialog: chooses the file type at AFilterIndex as a
// user does (the combo's activation), types AName without extension, accepts.
// Returns the name the dialog proposed.
QString SaveThroughTheDialog(TForm &AForm, const QString &ADir, int AFilterIndex,
                             const QString &AName) {
  QFileDialog *dialog = AForm.SaveReportDlg;
  QString proposed;
  QString selectedAtOpen;
  TModalDriver driver([&](QWidget *w) { return w == dialog; },
                      [&](QWidget *) {
                        selectedAtOpen = dialog->selectedNameFilter();
                        proposed = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->text();
                        dialog->setDirectory(ADir);
                        auto *types = dialog->findChild<QComboBox *>(u"fileTypeCombo"_s);
                        if (!types)
                          return false;
                        types->setCurrentIndex(AFilterIndex);
                        emit types->activated(AFilterIndex);
                        emit types->textActivated(types->itemText(AFilterIndex));
                        dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(AName);
                        QMetaObject::invokeMethod(dialog, "accept");
                        return true;
                      });
  AForm.SaveBtn->click();
  EXPECT_TRUE(driver.Done());
  // Whatever was chosen the last time, the text report is the default.
  EXPECT_EQ(selectedAtOpen, TForm::TextFilter);
  return proposed;
}

int ShownCount(const QString &AHtml, const QString &AId) {
  const QRegularExpression element(u"<span class=\"n\" id=\"%1\">(\\d+)</span>"_s.arg(AId));
  const QRegularExpressionMatch match = element.match(AHtml);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

TEST(RunReports, VerdictsInColourCountedAndSavedAsTextHtmlAndHar) {
  TSimServer sim(u"127.0.3.45"_s,
                 {u"--no-ssdp"_s, u"--track"_s,
                  u"4501|Audio|10000000|250|no-content-features,no-time-seek|Mixed"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.show();
  form.SelectServer(u"  server"_s, u"127.0.3.45"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  ASSERT_EQ(form.GetAttribute(u"Media Type"_s), u"Audio"_s);
  form.StartTestBtn->click();
  EXPECT_TRUE(form.RunCounts->text().isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return form.StartTestBtn->isEnabled(); }, 240000));
  const QStringList lines = form.LogLines();
  ASSERT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);

  // Every line of the view: a verdict's in its kind's colour, every other
  // line in the view's own (no colour set).
  int counts[4] = {0, 0, 0, 0};
  QStringList shownLines;
  for (QTextBlock block = form.LogMemo->document()->begin(); block.isValid();
       block = block.next()) {
    const QString text = block.text();
    shownLines.append(text);
    const std::optional<TVerdictKind> kind = KindOfLine(text);
    if (kind)
      ++counts[int(*kind)];
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const QTextCharFormat format = fragment.fragment().charFormat();
      if (kind)
        EXPECT_EQ(format.foreground().color(), TForm::VerdictColor(*kind)) << text.toStdString();
      else
        EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << text.toStdString();
    }
  }
  EXPECT_GT(counts[int(TVerdictKind::Fail)], 0);
  EXPECT_GT(counts[int(TVerdictKind::Warning)], 0);
  EXPECT_GT(counts[int(TVerdictKind::Pass)], 0);
  // Four colours, told apart.
  QSet<QRgb> colours;
  for (const TVerdictKind kind :
       {TVerdictKind::Pass, TVerdictKind::Warning, TVerdictKind::Fail, TVerdictKind::Information})
    colours.insert(TForm::VerdictColor(kind).rgb());
  EXPECT_EQ(colours.size(), 4);

  // The text is the events' text: the verdict lines are the verdicts, in order.
  // The run's verdicts by kind, as the report and the counts beside the log
  // take them (a skip's line is coloured as a Warning but is no verdict).
  QStringList verdictLines, verdictTexts;
  int verdicts[4] = {0, 0, 0, 0};
  for (const QString &line : lines)
    if (KindOfLine(line))
      verdictLines.append(line);
  for (const TVerdictEvent &verdict : form.RunModel().GeneralVerdicts) {
    verdictTexts.append(TLogTextRenderer::VerdictText(verdict));
    ++verdicts[int(verdict.Kind)];
  }
  for (const TTestResult &test : form.RunModel().Tests) {
    for (const QString &line : test.VerdictLines)
      if (line.startsWith(u"Test result: "_s) && KindOfLine(line))
        verdictTexts.append(line);
    for (const TVerdictEvent &verdict : test.Verdicts)
      ++verdicts[int(verdict.Kind)];
  }
  // (The model keeps the verdicts outside the tests apart from the tests'.)
  verdictLines.sort();
  verdictTexts.sort();
  EXPECT_EQ(verdictLines, verdictTexts);
  shownLines.removeLast(); // the empty place for the next line
  EXPECT_EQ(shownLines, lines);

  // The counts of the run beside the log, in the room under "Test Results:".
  const QString shown = form.RunCounts->text();
  for (const TVerdictKind kind : {TVerdictKind::Pass, TVerdictKind::Warning, TVerdictKind::Fail}) {
    const QString count =
        u"%1: %2<"_s.arg(TLogTextRenderer::KindText(kind)).arg(verdicts[int(kind)]);
    EXPECT_TRUE(shown.contains(count)) << shown.toStdString() << " lacks " << count.toStdString();
  }
  EXPECT_TRUE(form.RunCounts->isVisible());
  const QRect place = form.RunCounts->geometry();
  EXPECT_GE(place.top(), form.Label3->geometry().bottom());
  EXPECT_LE(place.right(), form.LogMemo->geometry().left());
  EXPECT_GE(place.height(), form.RunCounts->sizeHint().height());

  // Saved through the dialog: the text report as it always was, the HTML
  // report and the HAR file of the same run.
  QTemporaryDir dir;
  EXPECT_EQ(SaveThroughTheDialog(form, dir.path(), 0, u"Run"_s), u"OV Seek Test Report"_s);
  EXPECT_EQ(ReadFile(dir.filePath(u"Run.txt"_s)), (lines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8());

  SaveThroughTheDialog(form, dir.path(), 1, u"Run"_s);
  const QString page = QString::fromUtf8(ReadFile(dir.filePath(u"Run.html"_s)));
  EXPECT_TRUE(page.startsWith(u"<!DOCTYPE html>"_s)) << page.left(60).toStdString();
  EXPECT_EQ(ShownCount(page, u"count-pass"_s), verdicts[int(TVerdictKind::Pass)]);
  EXPECT_EQ(ShownCount(page, u"count-warning"_s), verdicts[int(TVerdictKind::Warning)]);
  EXPECT_EQ(ShownCount(page, u"count-fail"_s), verdicts[int(TVerdictKind::Fail)]);
  EXPECT_EQ(verdicts[int(TVerdictKind::Fail)], counts[int(TVerdictKind::Fail)]);
  EXPECT_TRUE(page.contains(u"OV Server Tester"_s));
  EXPECT_TRUE(page.contains(lines.last()));

  SaveThroughTheDialog(form, dir.path(), 2, u"Run"_s);
  const QJsonObject log =
      QJsonDocument::fromJson(ReadFile(dir.filePath(u"Run.har"_s))).object()[u"log"_s].toObject();
  EXPECT_EQ(log[u"version"_s].toString(), u"1.2"_s);
  EXPECT_EQ(log[u"creator"_s][u"name"_s].toString(), u"OV Server Tester"_s);
  qsizetype exchanges = form.RunModel().GeneralExchanges.size();
  for (const TTestResult &test : form.RunModel().Tests)
    exchanges += test.Exchanges.size();
  // One entry per request the server received on its media port.
  qsizetype mediaRequests = 0;
  for (const auto &[port, head] : sim.RecordedRequestsWithPort())
    mediaRequests += port == 52100;
  EXPECT_EQ(exchanges, mediaRequests);
  EXPECT_EQ(log[u"entries"_s].toArray().size(), exchanges);

  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            QStringList({u"Run.har"_s, u"Run.html"_s, u"Run.txt"_s}));
}

TEST(RunReports, CountsFollowTheRunAndAFailedSaveKeepsTheOldFile) {
  TForm form(NoSelection);
  form.show();
  // The counts change with each verdict, long before the run ends.
  const auto verdict = [](TVerdictKind AKind) {
    TVerdictEvent event;
    event.Kind = AKind;
    event.Text = u"checked"_s;
    return TResultEvent(event);
  };
  form.Take(TRunStartedEvent{});
  form.Take(verdict(TVerdictKind::Pass));
  form.Take(verdict(TVerdictKind::Fail));
  form.Take(verdict(TVerdictKind::Pass));
  EXPECT_TRUE(form.RunCounts->text().contains(u"Pass: 2<"_s))
      << form.RunCounts->text().toStdString();
  EXPECT_TRUE(form.RunCounts->text().contains(u"Warning: 0<"_s));
  EXPECT_TRUE(form.RunCounts->text().contains(u"FAIL: 1<"_s));
  form.Take(verdict(TVerdictKind::Warning));
  form.Take(verdict(TVerdictKind::Information));
  EXPECT_TRUE(form.RunCounts->text().contains(u"Warning: 1<"_s));
  for (int i = 0; i < 3000; ++i)
    form.AppendLogLine(u"line %1 of a log that no longer fits"_s.arg(i));
  const QStringList log = form.LogLines();

  QTemporaryDir dir;
  const QByteArray old = "the old file\n";
  struct TCase {
    QString Path;
    bool Html;
    QString Reason;
    bool LimitSize;
  };
  const TCase cases[] = {
      {dir.filePath(u"kept.html"_s), true, u"too large"_s, true}, // the disk runs full
      {dir.filePath(u"kept.har"_s), false, u"too large"_s, true},
      {dir.filePath(u"no such folder/run.html"_s), true, u"No such file"_s, false},
      {dir.filePath(u"no such folder/run.har"_s), false, u"No such file"_s, false},
  };
  for (const TCase &c : cases) {
    if (c.LimitSize) {
      QFile file(c.Path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(old);
    }
    // 64 bytes: less than the smallest HTML or HAR file.
    const TFailedSave save = SaveAnsweringErrorBox(
        [&] { return c.Html ? form.SaveHtmlReportTo(c.Path) : form.SaveHarTo(c.Path); },
        c.LimitSize ? 64 : 0);
    EXPECT_FALSE(save.Saved) << c.Path.toStdString();
    EXPECT_TRUE(save.Answered);
    EXPECT_TRUE(save.Critical);
    EXPECT_TRUE(save.Shown.contains(QDir::toNativeSeparators(c.Path))) << save.Shown.toStdString();
    EXPECT_TRUE(save.Shown.contains(c.Reason, Qt::CaseInsensitive)) << save.Shown.toStdString();
    if (c.LimitSize) {
      EXPECT_EQ(ReadFile(c.Path), old);
    }
    EXPECT_EQ(form.LogLines(), log);
  }
  // No temporary file is left.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({u"kept.har"_s, u"kept.html"_s}));
}
