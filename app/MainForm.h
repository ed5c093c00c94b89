#pragma once

// TMainFormClass: the tester's one window. The user picks an Orvane server, a
// track of the server's current playlist (whose attributes the grid shows),
// starts the seek test suite on that track and saves the results log.
//
// The window is the suite's sink: a running TTestingThread hands it one result
// event at a time (and waits until it is taken); the shared renderer makes the
// log's texts of it, which the window appends, and the run's end enables Start
// and Save again. The same events move the progress bar (redrawn a few times a
// second, not per event); Stop cuts the run off, closes the log with the
// interrupted line and offers Save at once. The web-service queries that fill the track list and
// the grid run on workers and hand their results back to the main thread, so the window repaints
// and takes input (and a run's lines keep coming) while a server is slow to answer; a newer query
// supersedes an older one, whose result is then dropped.
//
// The controls are public members, named as on the form, so that tools and
// tests can reach them; the window owns them.

#include "ContentDirectory.h"
#include "MediaTarget.h"
#include "ResultEvents.h"
#include "RunModel.h"
#include "RunProgress.h"
#include "WebService.h"
#include "WebServiceQueries.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QColor;
class QComboBox;
class QFileDialog;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QCheckBox;
class QPushButton;
class QTableWidget;
class QTextCursor;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TAnchorLayout;
class TTestingThread;

// --- helpers of the module ---------------------------------------------------

// Width of a grid column holding ATexts in the font of AMetrics: the widest
// text, at least 10 pixels, plus 12 pixels of cell margin.
int FitColumnWidth(const QFontMetrics &AMetrics, const QStringList &ATexts);

// Fonts of the window: Tahoma when installed, else the platform's sans serif;
// for the log Courier New when installed, else the platform's fixed font.
// Both 11 pixels high (8 points at 96 dots per inch), except a replacement of
// Tahoma that is too wide for the form's labels: that one is made smaller.
QFont FormFont();
QFont LogFont();

// --- the window ----------------------------------------------------------------

class TMainFormClass : public QMainWindow, public IResultSink {
  Q_OBJECT

public:
  // Whether the window's first activation runs the server selection. A window
  // that is shown only to display or measure something can do without it.
  enum class TFirstActivation { SelectServer, Nothing };

  // Largest web-service answer read; a larger one ends the query.
  static constexpr qint64 MaxWebServiceAnswer = WebService::MaxWebServiceAnswer;

  explicit TMainFormClass(TFirstActivation AFirstActivation = TFirstActivation::SelectServer,
                          QWidget *AParent = nullptr);
  ~TMainFormClass() override;

  // --- controls ----------------------------------------------------------------
  QLabel *RendererPrompt = nullptr;
  QLabel *Label1 = nullptr;
  QLabel *Label2 = nullptr;
  QLabel *Label3 = nullptr;
  QLineEdit *ServerId = nullptr;
  QPushButton *SelectServerBtn = nullptr;
  QComboBox *Tracks = nullptr;
  // The attribute grid. Its heading row ("Name", "Value") is the grid's fixed
  // row 0, shown as the table's header; the rows below are the table's rows.
  // AttrsRowCount/AttrsCell/SetAttrsCell address the grid with that row 0.
  QTableWidget *AttrsGrid = nullptr;
  QPushButton *StartTestBtn = nullptr;
  QCheckBox *ExtendedChecksBox = nullptr; // run section 7; remembered between starts
  QPushButton *SaveBtn = nullptr;
  QPlainTextEdit *LogMemo = nullptr;
  QPushButton *RefreshBtn = nullptr;
  QFileDialog *SaveReportDlg = nullptr;
  // The verdicts of the run so far (Pass, Warning, FAIL), under "Test Results:"
  // where they stay in view while the log scrolls; empty before the first run.
  // A count of Warning or FAIL lines is a link to the next such line.
  QLabel *RunCounts = nullptr;
  // Ends the run in progress (enabled only while one runs).
  QPushButton *StopTestBtn = nullptr;
  // The running transfer: a share of the announced length (per mille), or
  // busy while no length was announced; under it the test being run and the
  // bytes and rate of its transfer.
  QProgressBar *TransferBar = nullptr;
  QLabel *RunProgressText = nullptr;
  // Under the grid, shown while the last playlist or attributes query failed
  // or found no track: what went wrong, and a "Refresh" link that asks again.
  QLabel *QueryProblem = nullptr;

  // The Save dialog's file types; the text report is the default.
  static const QString TextFilter; // "Text files (*.txt)"
  static const QString HtmlFilter; // "HTML report (*.html)"
  static const QString HarFilter;  // "HAR file (*.har)"

  // --- the attribute grid --------------------------------------------------------
  // Rows in all, the heading row included.
  int AttrsRowCount() const;
  // At least 1 (the heading row stays).
  void SetAttrsRowCount(int ARowCount);
  QString AttrsCell(int ACol, int ARow) const;
  void SetAttrsCell(int ACol, int ARow, const QString &AText);
  // The second cell of the first row (heading included) whose first cell is
  // exactly AName, trimmed of blanks and control characters; empty when none.
  QString GetAttribute(const QString &AName) const;
  // The grid's rows (heading included) as the web-service client's attributes.
  WebService::TTrackAttributes GridAttributes() const;

  // --- web-service queries ---------------------------------------------------------
  // Whether a playlist or attributes query is still on its way.
  bool WebServiceBusy() const { return FPlaylistPending || FAttributesPending; }
  // Why the last playlist or attributes query read nothing or not everything
  // (empty when it read everything); also the tool tip of the list or grid.
  QString WebServiceProblem() const { return FWebServiceProblem; }
  // Bounds of the queries (tests lower them); the cancel flag is the window's.
  WebService::TQueryLimits QueryLimits;

  // --- server and results log ----------------------------------------------------
  // Host of the chosen server; empty when none is chosen.
  QString IpAddress() const { return FIpAddress; }
  // Shows AServerEntry in ServerId, keeps AIpAddress as the server's host and
  // reloads the playlist for it (an empty host empties the list and the grid).
  void SelectServer(const QString &AServerEntry, const QString &AIpAddress);
  // The log's lines as the report holds them (a last empty line is the place
  // for the next line, not a line of its own). Lines still on their way to
  // the view are put in first.
  QStringList LogLines();
  // Writes the log to AFileName; on failure shows the standard error box with
  // the file name and the reason, and leaves an existing file as it was.
  bool SaveReportTo(const QString &AFileName);
  // The writing part of SaveReportTo without the error box: each line ended by
  // CR LF, in the locale's encoding, no byte-order mark, through a temporary
  // file that replaces AFileName only when everything was written.
  static bool WriteReport(const QStringList &ALines, const QString &AFileName, QString *AError);
  // The run's HTML report (with the log as it stands) or its requests as a HAR
  // file, written whole or not at all; on failure the error box, as above.
  bool SaveHtmlReportTo(const QString &AFileName);
  bool SaveHarTo(const QString &AFileName);
  // The model of the last run, which the counts and the saved files read.
  const TRunModel &RunModel() const { return FRecorder.Model(); }
  // The test run in progress, if any (for status and for the end of the window).
  QThread *RunningTest() const;

  // --- IResultSink (main thread) ---------------------------------------------------
  // Appends the event's texts; the run's end calls SuiteFinished.
  void Take(const TResultEvent &AEvent) override;
  // One text of the results log (CR LF pairs make several lines).
  void AppendLogLine(const QString &AText);
  // The same for a verdict's line, shown in the colour of AKind (the text and
  // the saved report are the same as for any line).
  void AppendVerdictLine(const QString &AText, TVerdictKind AKind);
  // The colour a verdict's line is shown in.
  static QColor VerdictColor(TVerdictKind AKind);
  // The run has ended: Start and Save are enabled again.
  void SuiteFinished();
  // Moves the log's caret to the next line of a verdict of AKind after the
  // caret (from the top again after the last one) and shows it; false when
  // the log holds none. The counts' links call it.
  bool JumpToNextVerdict(TVerdictKind AKind);

  // --- a media server's directory ---------------------------------------------------
  // A media server that is no Orvane server shows its ContentDirectory as a
  // tree in place of the track list; selecting an item shows its fields and
  // resources in the grid, the chooser picks the resource Start tests.
  QTreeWidget *DirectoryTree = nullptr;
  QComboBox *Resources = nullptr;
  // What the last browse that failed (or was cut short) could not read; empty otherwise.
  QLabel *DirectoryNote = nullptr;
  // Bounds of each browse (tests lower them); the cancel flag is the window's.
  TBrowseOptions BrowseLimits;
  // Shows AServerEntry in ServerId and the directory of AService in the tree,
  // its root's children browsed at once.
  void SelectMediaServer(const QString &AServerEntry, const TDirectoryService &AService,
                         const QString &ADeviceName = QString());
  // Whether the tree (not the track list) is shown.
  bool DirectoryShown() const { return FDirectory.has_value(); }
  // Whether a browse is still on its way.
  bool DirectoryBusy() const { return !FBrowses.isEmpty(); }
  // Stops every browse on its way; the containers it was for can be opened again.
  void CancelBrowsing();
  // The object of the tree's current row; nullptr when none.
  const TDidlObject *CurrentObject() const;

signals:
  // A query's result has been shown and no other query is on its way.
  void WebServiceIdle();
  // A browse's result has been shown and no other browse is on its way.
  void DirectoryIdle();

public slots:
  void FormActivate();
  void SelectServerBtnClick();
  void LoadPlaylist();
  void TracksChange();
  void RefreshBtnClick();
  void StartTestBtnClick();
  void StopTestBtnClick();
  void SaveBtnClick();

protected:
  bool event(QEvent *AEvent) override;

private:
  void CreateControls();
  void FitAttrsColumns();
  void FlushLog();
  void PlaylistArrived(quint64 AQuery, const WebService::TPlaylistResult &AResult);
  void AttributesArrived(quint64 AQuery, const WebService::TAttributesResult &AResult);
  // AProblem as the tool tip of AControl and, with AWhat ("The playlist"), in QueryProblem.
  void ShowWebServiceProblem(QWidget *AControl, const QString &AWhat, const QString &AProblem);
  // ANote (plain text, empty: none) as the note of the playlist query
  // (APlaylist) or of the attributes query; QueryProblem shows the notes and
  // a Refresh link, and is hidden while there is none.
  void ShowQueryNote(bool APlaylist, const QString &ANote);
  void AppendPending(const QString &AText, std::optional<TVerdictKind> AKind);
  void ShowRunCounts();
  void ShowProgress();
  // The test thread has gone (whichever way its run ended).
  void RunThreadEnded();
  bool SaveFile(const QString &AFileName, const QByteArray &AData);
  void StartRun(const TMediaTarget &ATarget);

  // The directory (MainFormDirectory.cpp).
  void CreateDirectoryControls(QWidget *AClient);
  void ShowDirectory(bool AOn);
  void LoadDirectory();
  void BrowseChildren(QTreeWidgetItem *AItem);
  void BrowseArrived(quint64 ABrowse, const TBrowseResult &AResult);
  void DirectoryCollapsed(QTreeWidgetItem *AItem);
  void DirectoryItemChanged();
  void ShowObject(const TDidlObject &AObject);
  // The hand-over from the chosen resource to a run; empty when no testable
  // resource is chosen.
  std::optional<TMediaTarget> ChosenResourceTarget() const;

  TAnchorLayout *FLayout = nullptr;
  std::optional<TDirectoryService> FDirectory;
  QString FDirectoryDevice; // its friendly name, for the results
  // The objects the tree shows, each item holding its index here.
  QList<TDidlObject> FDirObjects;
  // What the reader noticed on the page each of FDirObjects came from (shared per page).
  QList<QList<TDirObservation>> FDirPageNotes;
  // Browses on their way, with the container item each one fills (nullptr: the root).
  QHash<quint64, QTreeWidgetItem *> FBrowses;
  quint64 FBrowseCount = 0;
  std::unique_ptr<TWebServiceQueries> FBrowseQueries;

  QString FIpAddress;
  bool FFirstTimeActivateDone = false;
  // Only so that closing the window during a run can detach and wait for it;
  // the thread deletes itself at the end of a run.
  QPointer<TTestingThread> FRunningTest;
  // The workers of the two kinds of query, and the number of the latest query
  // of each kind: only its result is shown.
  std::unique_ptr<TWebServiceQueries> FPlaylistQueries;
  std::unique_ptr<TWebServiceQueries> FAttributesQueries;
  quint64 FPlaylistQuery = 0;
  quint64 FAttributesQuery = 0;
  bool FPlaylistPending = false;
  bool FAttributesPending = false;
  QString FWebServiceProblem;
  QString FPlaylistNote;   // what QueryProblem says of the last playlist query
  QString FAttributesNote; // ... and of the last attributes query
  // Lines handed over but not yet in the view (each ended by LF), as runs of
  // lines of one colour (none: the view's own), and the timer that puts them
  // in: one insertion per run and one repaint per period, not one per line.
  struct TPendingRun {
    std::optional<TVerdictKind> Kind;
    QString Text;
  };
  QList<TPendingRun> FPendingLog;
  TRunRecorder FRecorder; // the last run
  QString FRunTrackName;  // the tested track's name as shown in the HTML report
  QTimer *FLogFlushTimer = nullptr;
  // Where the run stands, and the timer that shows it a few times a second.
  TRunProgress FProgress;
  QElapsedTimer FProgressClock;
  QTimer *FProgressTimer = nullptr;
  // Stop was pressed: the thread is cut off and on its way out.
  bool FStopping = false;
};
