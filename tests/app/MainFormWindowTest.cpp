// The main window itself: controls, layout and anchoring, fonts, tab order,
// the Start command on an empty grid, the results log and saving the report.

#include "AppTestSupport.h"
#include "FormTestSupport.h"
#include "MainForm.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

void WriteFile(const QString &APath, const QByteArray &AData) {
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(AData);
}

struct TControlCase {
  const char *Name;
  QRect Design;
  QRect Grown; // after growing the client area by 200 x 200
  QString Text;
};

TEST(MainWindow, HasEveryControlAtItsPlaceAndKeepsItsAnchorsOnResize) {
  TForm form(NoSelection);
  form.show();
  // Showing the form and laying it out happen later in the event loop, so the test waits up to
  // 2000 ms for the design client size; when the wait fails, the streamed width and height show
  // the size that was reached.
  ASSERT_TRUE(WaitUntil([&] { return form.centralWidget()->size() == QSize(1060, 684); }, 2000))
      << form.centralWidget()->width() << "x" << form.centralWidget()->height();
  EXPECT_EQ(form.windowTitle(), u"OV Server Tester"_s);
  EXPECT_FALSE(form.windowIcon().isNull());

  // Controls to the right of x = 892 move with the right edge and stretched ones widen: a
  // 200-pixel growth takes SelectServerBtn from x 916 to 1116 and ServerId from width 762 to 962.
  // Only LogMemo and SaveBtn also follow the bottom edge, so LogMemo's height goes from 308 to 508
  // and SaveBtn's y from 642 to 842.
  const TControlCase cases[] = {
      {"RendererPrompt", {24, 21, 98, 13}, {24, 21, 98, 13}, u"Selected OV Server:"_s},
      {"Label1", {24, 53, 74, 13}, {24, 53, 74, 13}, u"Selected Track:"_s},
      {"Label2", {24, 82, 81, 13}, {24, 82, 81, 13}, u"Track Attributes:"_s},
      {"Label3", {24, 360, 63, 13}, {24, 360, 63, 13}, u"Test Results:"_s},
      {"ServerId", {130, 18, 762, 21}, {130, 18, 962, 21}, u"  <none>"_s},
      {"SelectServerBtn", {916, 16, 120, 25}, {1116, 16, 120, 25}, u"Select OV Server.."_s},
      {"Tracks", {130, 50, 762, 21}, {130, 50, 962, 21}, {}},
      {"AttrsGrid", {130, 82, 762, 255}, {130, 82, 962, 255}, {}},
      {"StartTestBtn", {916, 356, 120, 25}, {1116, 356, 120, 25}, u"Start the Test.."_s},
      {"SaveBtn", {916, 642, 120, 25}, {1116, 842, 120, 25}, u"Save the Results.."_s},
      {"LogMemo", {130, 357, 762, 308}, {130, 357, 962, 508}, {}},
      {"RefreshBtn", {916, 48, 120, 25}, {1116, 48, 120, 25}, u"Refresh Playlist.."_s},
  };
  for (const auto &c : cases) {
    const auto *widget = form.findChild<QWidget *>(QLatin1String(c.Name));
    ASSERT_NE(widget, nullptr) << c.Name;
    // Labels are checked against their own size hint rather than a fixed size, so a different font
    // still passes. QRect::right() is x + width - 1, so a right edge of at most 128 keeps each
    // label clear of the controls that start at x = 130.
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
      // Labels fit their text at their place, and end before the controls
      // beside them.
      EXPECT_EQ(label->text(), c.Text) << c.Name;
      EXPECT_EQ(label->geometry(), QRect(c.Design.topLeft(), label->sizeHint())) << c.Name;
      EXPECT_LE(label->geometry().right(), 128) << c.Name;
    } else {
      // Every control that is not a label must sit exactly at its design rectangle.
      EXPECT_EQ(widget->geometry(), c.Design) << c.Name;
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
      EXPECT_EQ(button->text(), c.Text) << c.Name;
      EXPECT_TRUE(button->isEnabled()) << c.Name;
    }
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget)) {
      EXPECT_EQ(edit->text(), c.Text) << c.Name;
      EXPECT_TRUE(edit->isReadOnly());
    }
  }

  // 1260 x 884 is the design size 1060 x 684 grown by 200 in each direction, which is the growth
  // the Grown column assumes.
  form.resize(1260, 884);
  ASSERT_TRUE(WaitUntil([&] { return form.centralWidget()->size() == QSize(1260, 884); }, 2000));
  for (const auto &c : cases) {
    const auto *widget = form.findChild<QWidget *>(QLatin1String(c.Name));
    // Labels keep their top-left corner and size hint when the window grows, so only their
    // position is taken from the table.
    const QRect grown = qobject_cast<const QLabel *>(widget)
                            ? QRect(c.Grown.topLeft(), widget->sizeHint())
                            : c.Grown;
    EXPECT_EQ(widget->geometry(), grown) << c.Name;
  }

  // Shrinking gives the stretched controls back their width; nothing goes negative.
  form.resize(300, 200);
  ASSERT_TRUE(WaitUntil([&] { return form.centralWidget()->size() == QSize(300, 200); }, 2000));
  // Shrinking to 300 x 200 removes 760 pixels of width and 484 of height. LogMemo's width becomes
  // 762 - 760 = 2, while its height, 308 - 484, would be negative and is held at 0. SaveBtn moves
  // to x 916 - 760 = 156 and y 642 - 484 = 158.
  EXPECT_EQ(form.LogMemo->geometry(), QRect(130, 357, 2, 0));
  EXPECT_EQ(form.SaveBtn->geometry(), QRect(156, 158, 120, 25));
}

TEST(MainWindow, InitialContentsOfListGridAndLog) {
  TForm form(NoSelection);
  EXPECT_EQ(form.ServerId->text(), u"  <none>"_s);
  // With NoSelection no server is chosen, so the address is empty while the label shows the
  // placeholder.
  EXPECT_EQ(form.IpAddress(), QString());

  ASSERT_EQ(form.Tracks->count(), 3);
  EXPECT_EQ(form.Tracks->itemText(0), u"1"_s);
  EXPECT_EQ(form.Tracks->itemText(1), u"2"_s);
  EXPECT_EQ(form.Tracks->itemText(2), u"3"_s);
  EXPECT_FALSE(form.Tracks->isEditable());
  EXPECT_EQ(form.Tracks->palette().color(QPalette::Base), QColor(Qt::white));

  QTableWidget *grid = form.AttrsGrid;
  EXPECT_EQ(grid->columnCount(), 2);
  // The row count includes the heading row that holds "Name" and "Value"; the Start test below
  // treats a count of one as the heading row alone.
  EXPECT_EQ(form.AttrsRowCount(), 3);
  EXPECT_EQ(form.AttrsCell(0, 0), u"Name"_s);
  EXPECT_EQ(form.AttrsCell(1, 0), u"Value"_s);
  EXPECT_TRUE(grid->horizontalHeader()->isVisibleTo(grid));
  EXPECT_FALSE(grid->verticalHeader()->isVisibleTo(grid)); // no fixed column
  EXPECT_EQ(grid->horizontalHeader()->sizeHint().height(), 18);
  // Rows and the header are both 18 pixels high, and the two columns start at 100 and 106 pixels
  // wide.
  EXPECT_EQ(grid->rowHeight(0), 18);
  EXPECT_EQ(grid->rowHeight(1), 18);
  EXPECT_EQ(grid->columnWidth(0), 100);
  EXPECT_EQ(grid->columnWidth(1), 106);
  EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
  EXPECT_TRUE(grid->showGrid());
  EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

  EXPECT_FALSE(form.LogMemo->isReadOnly());
  EXPECT_TRUE(form.LogMemo->toPlainText().isEmpty());
  EXPECT_EQ(form.LogMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form.LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(MainWindow, FontsAreTahomaAndCourierNewOrThePlatformsOwn) {
  TForm form(NoSelection);
  // The expected families are chosen the same way the form must choose them: Tahoma or Courier New
  // when installed, otherwise the platform's general or fixed system font.
  const QStringList families = QFontDatabase::families();
  const QString sans = families.contains(u"Tahoma"_s)
                           ? u"Tahoma"_s
                           : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  const QString fixed = families.contains(u"Courier New"_s)
                            ? u"Courier New"_s
                            : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  EXPECT_EQ(form.font().family(), sans);
  // Tahoma at 11 pixels; a wider replacement as large as the labels allow.
  if (sans == u"Tahoma"_s) {
    EXPECT_EQ(form.font().pixelSize(), 11);
  } else {
    EXPECT_LE(form.font().pixelSize(), 11);
    EXPECT_GE(form.font().pixelSize(), 9);
    QFont larger = form.font();
    larger.setPixelSize(form.font().pixelSize() + 1);
    if (larger.pixelSize() <= 11) {
      EXPECT_GT(QFontMetrics(larger).horizontalAdvance(u"Selected OV Server:"_s), 104);
    }
  }
  EXPECT_EQ(form.StartTestBtn->font().family(), sans);
  EXPECT_EQ(form.AttrsGrid->font().family(), sans);
  EXPECT_EQ(form.LogMemo->font().family(), fixed);
  EXPECT_EQ(form.LogMemo->font().pixelSize(), 11);
  // One width for every character, as drawn: some monospaced fonts (Noto Sans
  // Mono) are not flagged fixed-pitch although their Latin glyphs are one width.
  const QFontMetrics log(form.LogMemo->font());
  // Four narrow and four wide glyphs must measure the same width, which checks the log font by how
  // it draws rather than by its flags.
  EXPECT_EQ(log.horizontalAdvance(u"iiii"_s), log.horizontalAdvance(u"MMMM"_s));
}

TEST(MainWindow, TabOrderFollowsTheForm) {
  TForm form(NoSelection);
  const QList<QWidget *> expected = {form.ServerId,  form.SelectServerBtn, form.Tracks,
                                     form.AttrsGrid, form.StartTestBtn,    form.SaveBtn,
                                     form.LogMemo,   form.RefreshBtn};
  // Walk the focus chain from ServerId and keep the controls that take focus.
  QList<QWidget *> order;
  QWidget *widget = form.ServerId;
  // The focus chain is circular, so the walk stops after 200 steps even if some expected control
  // is never reached; EXPECT_EQ then reports the shorter order.
  for (int guard = 0; guard < 200 && order.size() < expected.size(); ++guard) {
    // Controls outside the expected list, such as the window itself or the grid's inner widgets,
    // are skipped, and a control already seen is not added again.
    if (expected.contains(widget) && !order.contains(widget))
      order.append(widget);
    widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(order, expected);
  for (QWidget *control : expected)
    EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
  EXPECT_EQ(form.RendererPrompt->focusPolicy(), Qt::NoFocus);
}

TEST(StartCommand, WithOnlyTheHeadingRowClearsTheLogAndDoesNothingElse) {
  TForm form(NoSelection);
  // With only the heading row left, there are no attributes to run a test on.
  form.SetAttrsRowCount(1);
  form.AppendLogLine(u"left over from before"_s);
  form.LogMemo->appendPlainText(u"typed by the user"_s);
  // The click clears both the appended line and the text typed straight into the memo. It starts
  // no test, so both buttons stay enabled and no test object exists.
  form.StartTestBtn->click();
  EXPECT_TRUE(form.LogMemo->toPlainText().isEmpty());
  EXPECT_TRUE(form.LogLines().isEmpty());
  EXPECT_TRUE(form.StartTestBtn->isEnabled());
  EXPECT_TRUE(form.SaveBtn->isEnabled());
  EXPECT_EQ(form.RunningTest(), nullptr);
}

TEST(ResultsLog, EachTextIsALineAndCrLfStartsANewOne) {
  TForm form(NoSelection);
  form.show();
  // Each text becomes at least one line. "a\r\nb" gives "a" and "b", "tail\r\n" gives "tail" and
  // an empty line, "cr\rlf\nx" gives "cr", "lf" and "x", and the non-ASCII text is kept unchanged.
  const QStringList texts = {u"first"_s,    u""_s,          u"a\r\nb"_s,
                             u"tail\r\n"_s, u"cr\rlf\nx"_s, u"key\u00a0name \u21d2 \u00fc"_s};
  for (const QString &text : texts)
    form.AppendLogLine(text);
  // A server's bare CR or LF starts a line too: the view can keep neither
  // inside a line, and the saved report must have the view's lines.
  const QStringList expected = {
      u"first"_s, u""_s,   u"a"_s,  u"b"_s, u"tail"_s,
      u""_s,      u"cr"_s, u"lf"_s, u"x"_s, u"key\u00a0name \u21d2 \u00fc"_s};
  // The lines reach the view by themselves, shortly after they were handed over.
  EXPECT_TRUE(WaitUntil(
      [&] { return form.LogMemo->toPlainText().split(u'\n').size() == expected.size() + 1; },
      2000));
  // The document separates blocks with QChar::ParagraphSeparator. The trailing separator shows
  // that the last line is also closed, leaving an empty block after it.
  EXPECT_EQ(form.LogMemo->document()->toRawText(),
            expected.join(QChar::ParagraphSeparator) + QChar::ParagraphSeparator);
  EXPECT_EQ(form.LogLines(), expected);

  // A line typed by the user without a line break is not joined by the next one.
  form.LogMemo->moveCursor(QTextCursor::End);
  // The typed text is left without a line break at the end of the log.
  form.LogMemo->insertPlainText(u"typed"_s);
  form.AppendLogLine(u"appended"_s);
  // The first 10 lines are skipped; the typed text and the appended line must come out as two
  // separate lines.
  EXPECT_EQ(form.LogLines().mid(expected.size()), QStringList({u"typed"_s, u"appended"_s}));
}

TEST(SaveReport, WritesEachLineWithCrLfWithoutByteOrderMark) {
  QTemporaryDir dir;
  TForm form(NoSelection);
  for (const QString &text : {u"Ostrane"_s, u""_s, u"a\r\nb"_s, u"Gr\u00f6\u00dfe"_s})
    form.AppendLogLine(text);
  const QString path = dir.filePath(u"report.txt"_s);
  ASSERT_TRUE(form.SaveReportTo(path));
  // Qt takes the locale's encoding on Linux to be UTF-8.
  EXPECT_EQ(ReadFile(path), QByteArray("Ostrane\r\n\r\na\r\nb\r\nGr\xC3\xB6\xC3\x9F"
                                       "e\r\n"));
  // After saving, the folder holds only the report, with no temporary or backup file beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({u"report.txt"_s}));

  // An empty log gives an empty file; the log itself stays as it was.
  const QStringList before = form.LogLines();
  // Clearing the memo empties what the report is made from, so the same path is overwritten with
  // zero bytes.
  form.LogMemo->clear();
  ASSERT_TRUE(form.SaveReportTo(path));
  EXPECT_EQ(ReadFile(path), QByteArray());
}

TEST(SaveReport, TheDialogProposesTheNameAndAddsTheExtension) {
  QTemporaryDir dir;
  TForm form(NoSelection);
  form.AppendLogLine(u"one line"_s);
  QFileDialog *dialog = form.SaveReportDlg;
  EXPECT_EQ(dialog->windowTitle(), u"Save Renderer Report"_s);
  // The text report first and chosen; the HTML report and the HAR file beside it.
  EXPECT_EQ(dialog->nameFilters(), QStringList({u"Text files (*.txt)"_s, u"HTML report (*.html)"_s,
                                                u"HAR file (*.har)"_s}));
  EXPECT_EQ(dialog->selectedNameFilter(), u"Text files (*.txt)"_s);
  EXPECT_EQ(dialog->defaultSuffix(), u"txt"_s);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // The dialog itself asks before it replaces an existing file.
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));

  QString proposed;
  // The first lambda picks which modal window to act on and the second acts on it; Done() is
  // checked after the click to confirm that the handler actually ran.
  TModalDriver driver([&](QWidget *w) { return w == dialog; },
                      [&](QWidget *) {
                        // The proposed name is read from the dialog's own file-name field before
                        // it is overwritten; if no child by that name exists, proposed stays empty
                        // and the later check fails.
                        if (const auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s))
                          proposed = edit->text();
                        dialog->setDirectory(dir.path());
                        // Typed by the user: no extension.
                        dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(u"My Report"_s);
                        // Accepting through the dialog's own slot lets it append the default
                        // suffix, which is how "My Report" is saved as "My Report.txt".
                        QMetaObject::invokeMethod(dialog, "accept");
                        return true;
                      });
  form.SaveBtn->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(proposed, u"OV Seek Test Report"_s);
  EXPECT_EQ(ReadFile(dir.filePath(u"My Report.txt"_s)), QByteArray("one line\r\n"));
}

TEST(SaveReport, ReplacingAFileAsksFirstAndCancellingWritesNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"old.txt"_s);
  WriteFile(path, "old report\r\n");
  TForm form(NoSelection);
  form.AppendLogLine(u"new report"_s);
  QFileDialog *dialog = form.SaveReportDlg;

  // The first pass declines the replacement and the second accepts it, so the file must change
  // only on the second pass.
  for (const bool replace : {false, true}) {
    QString question;
    TModalDriver chooser([&](QWidget *w) { return w == dialog; },
                         [&](QWidget *) {
                           dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(path);
                           QMetaObject::invokeMethod(dialog, "accept");
                           return true;
                         });
    TModalDriver asker([&](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
                       [&](QWidget *w) {
                         auto *box = qobject_cast<QMessageBox *>(w);
                         question = box->text();
                         box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                         // After No, the file dialog is still open and SaveBtn->click() would not
                         // return; rejecting it 50 ms later ends the dialog and the click.
                         if (!replace) // the file dialog stays open: leave it
                           QTimer::singleShot(50, dialog, &QFileDialog::reject);
                         return true;
                       });
    form.SaveBtn->click();
    EXPECT_TRUE(asker.Done());
    EXPECT_TRUE(question.contains(u"old.txt"_s)) << question.toStdString();
    EXPECT_EQ(ReadFile(path),
              replace ? QByteArray("new report\r\n") : QByteArray("old report\r\n"));
  }

  // Cancel: nothing is written anywhere.
  TModalDriver canceller([&](QWidget *w) { return w == dialog; },
                         [&](QWidget *) {
                           dialog->reject();
                           return true;
                         });
  // The log is emptied before cancelling, so any write would leave an empty file instead of "new
  // report".
  form.LogMemo->clear();
  form.SaveBtn->click();
  EXPECT_TRUE(canceller.Done());
  EXPECT_EQ(ReadFile(path), QByteArray("new report\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({u"old.txt"_s}));
}

TEST(SaveReport, AFailedWriteShowsTheErrorAndKeepsTheOldFileAndTheLog) {
  QTemporaryDir dir;
  const QString existing = dir.filePath(u"kept.txt"_s);
  const QByteArray oldReport = "the old report\r\n";
  WriteFile(existing, oldReport);

  TForm form(NoSelection);
  // 2000 lines of about 40 characters each make a report far larger than the 4096 bytes the first
  // case allows.
  for (int i = 0; i < 2000; ++i)
    form.AppendLogLine(u"line %1 of a report that no longer fits"_s.arg(i));
  const QStringList log = form.LogLines();

  struct TCase {
    QString Path;
    QString Reason; // part of the error text
    bool LimitSize;
  };
  const TCase cases[] = {
      {existing, u"too large"_s, true}, // the disk runs full
      {dir.filePath(u"no such folder/report.txt"_s), u"No such file"_s, false}, // cannot create
  };
  for (const auto &c : cases) {
    // The first case passes a limit of 4096 and the second passes 0. For each case, the helper
    // reports whether the save succeeded, whether a critical box was answered, and what text that
    // box showed.
    const TFailedSave save =
        SaveAnsweringErrorBox([&] { return form.SaveReportTo(c.Path); }, c.LimitSize ? 4096 : 0);
    EXPECT_FALSE(save.Saved);
    EXPECT_TRUE(save.Answered);
    EXPECT_TRUE(save.Critical);
    // The error must name the path in the platform's own separators and give the reason for the
    // failure.
    EXPECT_TRUE(save.Shown.contains(QDir::toNativeSeparators(c.Path))) << save.Shown.toStdString();
    EXPECT_TRUE(save.Shown.contains(c.Reason, Qt::CaseInsensitive)) << save.Shown.toStdString();
    // A failed save must leave the existing report byte for byte as it was, add no file to the
    // folder and leave the log lines unchanged.
    EXPECT_EQ(ReadFile(existing), oldReport);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({u"kept.txt"_s}));
    EXPECT_EQ(form.LogLines(), log);
  }
}

} // namespace
