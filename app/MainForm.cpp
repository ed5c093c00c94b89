#include "MainForm.h"

#include "AnchorLayout.h"
#include "AppIcon.h"
#include "BatchSummary.h"
#include "HarExport.h"
#include "HtmlReport.h"
#include "LogTextRenderer.h"
#include "ProgramSettings.h"
#include "ReportText.h"
#include "SelectServerForm.h"
#include "TestingThread.h"
#include "WholeFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The track list's item data: the key (trimmed as it goes on the wire) under
// Qt::UserRole, the name as the answer stated it under this role.
constexpr int TrackNameRole = Qt::UserRole + 1;

// How long lines handed to the log may wait before they are shown.
constexpr int LogFlushMilliseconds = 50;
// How often the progress bar and its text are redrawn during a run: a few
// times a second, however many steps a transfer makes.
constexpr int ProgressMilliseconds = 250;
// The progress bar's scale: parts per thousand of the announced length (a
// length in bytes may not fit the bar's int).
constexpr int ProgressScale = 1000;

// The grid's heading row is the table's header; a header's natural height
// depends on the style, the grid's rows are 18 pixels high, its heading too.
class TGridHeader : public QHeaderView {
public:
  explicit TGridHeader(QWidget *AParent) : QHeaderView(Qt::Horizontal, AParent) {}
  QSize sizeHint() const override {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(18);
    return size;
  }
};

// A font of the family AFamily when it is installed, else AFallback; 11 pixels high.
QFont PickFont(const QString &AFamily, QFontDatabase::SystemFont AFallback) {
  QFont font = QFontDatabase::families().contains(AFamily) ? QFont(AFamily)
                                                           : QFontDatabase::systemFont(AFallback);
  font.setPixelSize(11);
  return font;
}

// The form's positions were laid out for Tahoma's widths: its longest label
// ends 8 pixels before the edit beside it. A wider replacement font is made
// smaller (down to 9 pixels) until that label fits its place again.
constexpr int LongestLabelRoom = 130 - 24 - 2;

} // namespace

// --- helpers of the module ---------------------------------------------------

int FitColumnWidth(const QFontMetrics &AMetrics, const QStringList &ATexts) {
  int widest = 10;
  for (const QString &text : ATexts)
    widest = std::max(widest, AMetrics.horizontalAdvance(text));
  return widest + 12;
}

QFont FormFont() {
  QFont font = PickFont(u"Tahoma"_s, QFontDatabase::GeneralFont);
  if (font.family() == u"Tahoma"_s)
    return font;
  while (font.pixelSize() > 9 &&
         QFontMetrics(font).horizontalAdvance(u"Selected OV Server:"_s) > LongestLabelRoom)
    font.setPixelSize(font.pixelSize() - 1);
  return font;
}

QFont LogFont() {
  return PickFont(u"Courier New"_s, QFontDatabase::FixedFont);
}

// --- the window ----------------------------------------------------------------

const QString TMainFormClass::TextFilter = u"Text files (*.txt)"_s;
const QString TMainFormClass::HtmlFilter = u"HTML report (*.html)"_s;
const QString TMainFormClass::HarFilter = u"HAR file (*.har)"_s;

TMainFormClass::TMainFormClass(TFirstActivation AFirstActivation, QWidget *AParent)
    : QMainWindow(AParent), FFirstTimeActivateDone(AFirstActivation == TFirstActivation::Nothing) {
  setObjectName(u"MainFormClass"_s);
  setWindowTitle(u"OV Server Tester"_s);
  setWindowIcon(MakeAppIcon());
  setFont(FormFont());
  CreateControls();
  FPlaylistQueries = std::make_unique<TWebServiceQueries>(this);
  FAttributesQueries = std::make_unique<TWebServiceQueries>(this);
  FBrowseQueries = std::make_unique<TWebServiceQueries>(this);

  FLogFlushTimer = new QTimer(this);
  FLogFlushTimer->setSingleShot(true);
  FLogFlushTimer->setInterval(LogFlushMilliseconds);
  connect(FLogFlushTimer, &QTimer::timeout, this, &TMainFormClass::FlushLog);

  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(ProgressMilliseconds);
  connect(FProgressTimer, &QTimer::timeout, this, &TMainFormClass::ShowProgress);
  FProgressClock.start();

  resize(1060, 684);
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TMainFormClass::~TMainFormClass() {
  // Queries still on their way are cancelled and their workers awaited (each
  // ends within about a second); results still queued are dropped with the
  // window's events.
  FPlaylistQueries->CancelAll();
  FAttributesQueries->CancelAll();
  FBrowseQueries->CancelAll();
  FPlaylistQueries.reset();
  FAttributesQueries.reset();
  FBrowseQueries.reset();
  // A run still in progress must not reach the widgets once they are gone:
  // detach it (it then writes nowhere and ends soon), wait for it and free it.
  if (TTestingThread *thread = FRunningTest.data()) {
    disconnect(thread, nullptr, this, nullptr);
    thread->Detach();
    thread->wait();
    delete thread;
  }
}

namespace {

// The pieces of the window that take more than a few settings, each made as
// CreateControls places it.

QComboBox *NewTracks(QWidget *AClient) {
  auto *tracks = new QComboBox(AClient);
  tracks->setObjectName(u"Tracks"_s);
  tracks->setEditable(false);
  tracks->addItems({u"1"_s, u"2"_s, u"3"_s});
  tracks->setCurrentIndex(-1);
  QPalette palette = tracks->palette();
  palette.setColor(QPalette::Button, Qt::white);
  palette.setColor(QPalette::Base, Qt::white);
  tracks->setPalette(palette);
  return tracks;
}

QTableWidget *NewAttrsGrid(QWidget *AClient) {
  auto *grid = new QTableWidget(2, 2, AClient);
  grid->setObjectName(u"AttrsGrid"_s);
  grid->setHorizontalHeader(new TGridHeader(grid));
  grid->setHorizontalHeaderLabels({u"Name"_s, u"Value"_s});
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setMinimumSectionSize(1);
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView *header = grid->horizontalHeader();
  header->setMinimumSectionSize(1);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid->setColumnWidth(0, 100);
  grid->setColumnWidth(1, 106);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setShowGrid(true);
  grid->setWordWrap(false);
  return grid;
}

QPlainTextEdit *NewLogMemo(QWidget *AClient) {
  auto *memo = new QPlainTextEdit(AClient);
  memo->setObjectName(u"LogMemo"_s);
  memo->setFont(LogFont());
  memo->setReadOnly(false);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setTabChangesFocus(true);
  // An undo history of every appended line would only cost memory: the log
  // is appended to by the program, the user's edits are small.
  memo->setUndoRedoEnabled(false);
  return memo;
}

const QString ExtendedChecksKey = u"ExtendedChecks"_s;

} // namespace

void TMainFormClass::CreateControls() {
  using A = TAnchorLayout::TAnchor;
  auto *client = new QWidget(this);
  client->setObjectName(u"ClientArea"_s);
  setCentralWidget(client);
  auto *layout = new TAnchorLayout(client, QSize(1060, 684));
  FLayout = layout;

  const auto label = [&](QLabel *&AField, const char *AName, const QString &AText, QRect ARect) {
    AField = new QLabel(AText, client);
    AField->setObjectName(QLatin1String(AName));
    AField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Labels fit their text, whatever the font makes of it.
    layout->AddAnchored(AField, ARect, A::Left | A::Top, true);
  };
  label(RendererPrompt, "RendererPrompt", u"Selected OV Server:"_s, {24, 21, 98, 13});
  label(Label1, "Label1", u"Selected Track:"_s, {24, 53, 74, 13});
  label(Label2, "Label2", u"Track Attributes:"_s, {24, 82, 81, 13});
  label(Label3, "Label3", u"Test Results:"_s, {24, 360, 63, 13});

  ServerId = new QLineEdit(u"  <none>"_s, client);
  ServerId->setObjectName(u"ServerId"_s);
  ServerId->setReadOnly(true);
  layout->AddAnchored(ServerId, {130, 18, 762, 21}, A::Left | A::Top | A::Right);

  const auto button = [&](QPushButton *&AField, const char *AName, const QString &AText,
                          QRect ARect, TAnchorLayout::TAnchors AAnchors) {
    AField = new QPushButton(AText, client);
    AField->setObjectName(QLatin1String(AName));
    AField->setAutoDefault(false);
    layout->AddAnchored(AField, ARect, AAnchors);
  };
  button(SelectServerBtn, "SelectServerBtn", u"Select OV Server.."_s, {916, 16, 120, 25},
         A::Top | A::Right);

  Tracks = NewTracks(client);
  layout->AddAnchored(Tracks, {130, 50, 762, 21}, A::Left | A::Top | A::Right);

  AttrsGrid = NewAttrsGrid(client);
  layout->AddAnchored(AttrsGrid, {130, 82, 762, 255}, A::Left | A::Top | A::Right);

  button(StartTestBtn, "StartTestBtn", u"Start the Test.."_s, {916, 356, 120, 25},
         A::Top | A::Right);
  button(SaveBtn, "SaveBtn", u"Save the Results.."_s, {916, 642, 120, 25}, A::Right | A::Bottom);

  // Section 7 of the suite, remembered between starts of the program.
  ExtendedChecksBox = new QCheckBox(u"Extended checks"_s, client);
  ExtendedChecksBox->setObjectName(u"ExtendedChecksBox"_s);
  ExtendedChecksBox->setChecked(ProgramSettings().value(ExtendedChecksKey, false).toBool());
  connect(ExtendedChecksBox, &QCheckBox::toggled, this,
          [](bool AOn) { ProgramSettings().setValue(ExtendedChecksKey, AOn); });
  layout->AddAnchored(ExtendedChecksBox, {916, 388, 120, 21}, A::Top | A::Right);

  button(StopTestBtn, "StopTestBtn", u"Stop the Test"_s, {916, 416, 120, 25}, A::Top | A::Right);
  StopTestBtn->setEnabled(false);
  TransferBar = new QProgressBar(client);
  TransferBar->setObjectName(u"TransferBar"_s);
  TransferBar->setRange(0, ProgressScale);
  TransferBar->setValue(0);
  TransferBar->setTextVisible(false);
  layout->AddAnchored(TransferBar, {916, 450, 120, 14}, A::Top | A::Right);
  RunProgressText = new QLabel(client);
  RunProgressText->setObjectName(u"RunProgressText"_s);
  RunProgressText->setTextFormat(Qt::PlainText);
  RunProgressText->setWordWrap(true);
  RunProgressText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->AddAnchored(RunProgressText, {916, 468, 120, 100}, A::Top | A::Right);

  LogMemo = NewLogMemo(client);
  layout->AddAnchored(LogMemo, {130, 357, 762, 308}, A::Left | A::Top | A::Right | A::Bottom);

  button(RefreshBtn, "RefreshBtn", u"Refresh Playlist.."_s, {916, 48, 120, 25}, A::Top | A::Right);

  QueryProblem = new QLabel(client);
  QueryProblem->setObjectName(u"QueryProblem"_s);
  QueryProblem->setTextFormat(Qt::RichText);
  QueryProblem->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QueryProblem->hide();
  connect(QueryProblem, &QLabel::linkActivated, this, &TMainFormClass::RefreshBtnClick);
  layout->AddAnchored(QueryProblem, {130, 338, 762, 18}, A::Left | A::Top | A::Right);

  // In the free room under "Test Results:", beside the log.
  RunCounts = new QLabel(client);
  RunCounts->setObjectName(u"RunCounts"_s);
  RunCounts->setTextFormat(Qt::RichText);
  RunCounts->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  RunCounts->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(RunCounts, &QLabel::linkActivated, this, [this](const QString &ALink) {
    JumpToNextVerdict(ALink == u"fail"_s ? TVerdictKind::Fail : TVerdictKind::Warning);
  });
  layout->AddAnchored(RunCounts, {24, 382, 100, 48}, A::Left | A::Top);

  CreateDirectoryControls(client);

  SaveReportDlg = new QFileDialog(this, u"Save Renderer Report"_s);
  SaveReportDlg->setObjectName(u"SaveReportDlg"_s);
  SaveReportDlg->setAcceptMode(QFileDialog::AcceptSave);
  SaveReportDlg->setFileMode(QFileDialog::AnyFile);
  SaveReportDlg->setNameFilters({TextFilter, HtmlFilter, HarFilter});
  SaveReportDlg->selectNameFilter(TextFilter);
  SaveReportDlg->setDefaultSuffix(u"txt"_s);
  // A name typed without extension gets the one of the chosen file type.
  connect(SaveReportDlg, &QFileDialog::filterSelected, this, [this](const QString &AFilter) {
    SaveReportDlg->setDefaultSuffix(AFilter == HtmlFilter  ? u"html"_s
                                    : AFilter == HarFilter ? u"har"_s
                                                           : u"txt"_s);
  });
  SaveReportDlg->setOption(QFileDialog::DontConfirmOverwrite, false);
  SaveReportDlg->setSizeGripEnabled(true);

  setTabOrder(ServerId, SelectServerBtn);
  setTabOrder(SelectServerBtn, Tracks);
  setTabOrder(Tracks, AttrsGrid);
  setTabOrder(AttrsGrid, StartTestBtn);
  setTabOrder(StartTestBtn, ExtendedChecksBox);
  setTabOrder(ExtendedChecksBox, StopTestBtn);
  setTabOrder(StopTestBtn, SaveBtn);
  setTabOrder(SaveBtn, LogMemo);
  setTabOrder(LogMemo, RefreshBtn);

  connect(SelectServerBtn, &QPushButton::clicked, this, &TMainFormClass::SelectServerBtnClick);
  // activated: only the user's choice counts as a change, not a selection made
  // by the program.
  connect(Tracks, &QComboBox::activated, this, &TMainFormClass::TracksChange);
  connect(StartTestBtn, &QPushButton::clicked, this, &TMainFormClass::StartTestBtnClick);
  connect(StopTestBtn, &QPushButton::clicked, this, &TMainFormClass::StopTestBtnClick);
  connect(SaveBtn, &QPushButton::clicked, this, &TMainFormClass::SaveBtnClick);
  connect(RefreshBtn, &QPushButton::clicked, this, &TMainFormClass::RefreshBtnClick);
}

// --- the attribute grid --------------------------------------------------------

int TMainFormClass::AttrsRowCount() const {
  return AttrsGrid->rowCount() + 1;
}

void TMainFormClass::SetAttrsRowCount(int ARowCount) {
  AttrsGrid->setRowCount(std::max(1, ARowCount) - 1);
}

QString TMainFormClass::AttrsCell(int ACol, int ARow) const {
  const QTableWidgetItem *item =
      ARow == 0 ? AttrsGrid->horizontalHeaderItem(ACol) : AttrsGrid->item(ARow - 1, ACol);
  return item ? item->text() : QString();
}

void TMainFormClass::SetAttrsCell(int ACol, int ARow, const QString &AText) {
  if (ACol < 0 || ACol >= AttrsGrid->columnCount() || ARow < 0 || ARow >= AttrsRowCount())
    return;
  QTableWidgetItem *item =
      ARow == 0 ? AttrsGrid->horizontalHeaderItem(ACol) : AttrsGrid->item(ARow - 1, ACol);
  if (item) {
    item->setText(AText);
    return;
  }
  item = new QTableWidgetItem(AText);
  if (ARow == 0)
    AttrsGrid->setHorizontalHeaderItem(ACol, item);
  else
    AttrsGrid->setItem(ARow - 1, ACol, item);
}

QString TMainFormClass::GetAttribute(const QString &AName) const {
  return WebService::AttributeValue(GridAttributes(), AName);
}

WebService::TTrackAttributes TMainFormClass::GridAttributes() const {
  WebService::TTrackAttributes attributes;
  const int rows = AttrsRowCount();
  attributes.reserve(rows);
  for (int row = 0; row < rows; ++row)
    attributes.append({AttrsCell(0, row), AttrsCell(1, row)});
  return attributes;
}

void TMainFormClass::FitAttrsColumns() {
  const QFontMetrics metrics(AttrsGrid->font());
  const int rows = AttrsRowCount();
  for (int col = 0; col < AttrsGrid->columnCount(); ++col) {
    QStringList texts;
    texts.reserve(rows);
    for (int row = 0; row < rows; ++row)
      texts.append(AttrsCell(col, row));
    AttrsGrid->setColumnWidth(col, FitColumnWidth(metrics, texts));
  }
}

// --- server selection ------------------------------------------------------------

bool TMainFormClass::event(QEvent *AEvent) {
  if (AEvent->type() == QEvent::WindowActivate)
    FormActivate();
  return QMainWindow::event(AEvent);
}

void TMainFormClass::FormActivate() {
  if (FFirstTimeActivateDone)
    return;
  // Marked before the selection runs: the dialog's closing activates this
  // window again. The selection itself runs from the event loop, not inside
  // the activation event, so its modal loop does not nest in it.
  FFirstTimeActivateDone = true;
  QTimer::singleShot(0, this, &TMainFormClass::SelectServerBtnClick);
}

void TMainFormClass::SelectServerBtnClick() {
  QString entry = u"  <none>"_s;
  QString host;
  std::optional<TDirectoryService> directory;
  QString deviceName;
  {
    const auto dialog = std::make_unique<TSelectServerDialog>(this);
    if (dialog->exec() == TSelectServerDialog::mrOk) {
      // The row's text is what ServerId shows; the host comes from the row's
      // record, never cut back out of that text (a description or a name may
      // hold the separator, and the list of every media server shows the
      // host escaped and cut).
      entry = dialog->Server();
      const std::optional<TServerRecord> server = dialog->SelectedServer();
      if (server)
        host = server->Host;
      // Any other media server is browsed through its ContentDirectory.
      if (server && !server->IsOrvane() && !server->ContentDirectory.ControlUrl.isEmpty())
        directory = TDirectoryService{server->DocumentUrl, server->ContentDirectory.ControlUrl,
                                      server->ContentDirectory.ServiceType};
      if (server)
        deviceName = server->FriendlyName;
    }
  }
  if (directory)
    SelectMediaServer(entry, *directory, deviceName);
  else
    SelectServer(entry, host);
}

void TMainFormClass::SelectServer(const QString &AServerEntry, const QString &AIpAddress) {
  ShowDirectory(false);
  ServerId->setText(AServerEntry);
  FIpAddress = AIpAddress;
  LoadPlaylist();
}

// --- playlist and track attributes ----------------------------------------------

void TMainFormClass::RefreshBtnClick() {
  if (DirectoryShown())
    LoadDirectory();
  else
    LoadPlaylist();
}

void TMainFormClass::LoadPlaylist() {
  ShowQueryNote(true, {});
  Tracks->clear();
  SetAttrsRowCount(1);
  // This query supersedes every earlier one, of either kind.
  const quint64 query = ++FPlaylistQuery;
  ++FAttributesQuery;
  FAttributesPending = false;
  FPlaylistQueries->CancelAll();
  FAttributesQueries->CancelAll();

  // No server, no request: the list is empty at once.
  if (FIpAddress.isEmpty()) {
    PlaylistArrived(query, {});
    return;
  }
  FPlaylistPending = true;
  FPlaylistQueries->Start<WebService::TPlaylistResult>(
      [host = FIpAddress, limits = QueryLimits](const std::atomic<bool> &ACancel) {
        WebService::TQueryLimits bounds = limits;
        bounds.Cancel = &ACancel;
        return WebService::ReadPlaylist(host, bounds);
      },
      [this, query](const WebService::TPlaylistResult &AResult) {
        PlaylistArrived(query, AResult);
      });
}

void TMainFormClass::PlaylistArrived(quint64 AQuery, const WebService::TPlaylistResult &AResult) {
  if (AQuery != FPlaylistQuery)
    return;
  FPlaylistPending = false;
  // Every failure (refused, timed out, too large, cut off, not 200) leaves
  // the list with what was read before it; the reason is the list's tool tip.
  // The item's text is the list's fixed form (key, U+00A0, name); its key and
  // name stay beside it as data, so a key that holds U+00A0 is never cut.
  for (const WebService::TPlaylistItem &item : AResult.Items) {
    Tracks->addItem(item.ItemText(), WebService::TrimControls(item.Key));
    Tracks->setItemData(Tracks->count() - 1, item.Name, TrackNameRole);
  }
  ShowWebServiceProblem(Tracks, u"The playlist"_s,
                        FIpAddress.isEmpty() ? QString() : AResult.Problem);

  if (Tracks->count() == 0) {
    Tracks->setCurrentIndex(-1);
  } else {
    Tracks->setCurrentIndex(0);
    TracksChange();
  }
  if (!WebServiceBusy())
    emit WebServiceIdle();
}

void TMainFormClass::TracksChange() {
  SetAttrsRowCount(1);
  SetAttrsCell(0, 0, u"Name"_s);
  SetAttrsCell(1, 0, u"Value"_s);
  const quint64 query = ++FAttributesQuery;
  FAttributesQueries->CancelAll();

  if (FIpAddress.isEmpty()) {
    AttributesArrived(query, {});
    return;
  }
  FitAttrsColumns();
  const QString key = Tracks->currentIndex() >= 0 ? Tracks->currentData().toString() : QString();
  FAttributesPending = true;
  FAttributesQueries->Start<WebService::TAttributesResult>(
      [host = FIpAddress, key, limits = QueryLimits](const std::atomic<bool> &ACancel) {
        WebService::TQueryLimits bounds = limits;
        bounds.Cancel = &ACancel;
        return WebService::ReadTrackAttributes(host, key, bounds);
      },
      [this, query](const WebService::TAttributesResult &AResult) {
        AttributesArrived(query, AResult);
      });
}

void TMainFormClass::AttributesArrived(quint64 AQuery,
                                       const WebService::TAttributesResult &AResult) {
  if (AQuery != FAttributesQuery)
    return;
  FAttributesPending = false;
  // As for the playlist: a failure keeps the rows read so far.
  ShowWebServiceProblem(AttrsGrid, u"The track's attributes"_s,
                        FIpAddress.isEmpty() ? QString() : AResult.Problem);
  for (const auto &[name, value] : AResult.Items) {
    const int row = AttrsRowCount();
    SetAttrsRowCount(row + 1);
    SetAttrsCell(0, row, name);
    SetAttrsCell(1, row, value);
  }
  FitAttrsColumns();
  if (!WebServiceBusy())
    emit WebServiceIdle();
}

void TMainFormClass::ShowWebServiceProblem(QWidget *AControl, const QString &AWhat,
                                           const QString &AProblem) {
  FWebServiceProblem = AProblem;
  AControl->setToolTip(AProblem);
  ShowQueryNote(AControl == Tracks, AProblem.isEmpty()
                                        ? QString()
                                        : u"%1 could not be read: %2."_s.arg(AWhat, AProblem));
}

void TMainFormClass::ShowQueryNote(bool APlaylist, const QString &ANote) {
  (APlaylist ? FPlaylistNote : FAttributesNote) = ANote;
  // A new playlist query starts over: its track's attributes are asked again.
  if (APlaylist)
    FAttributesNote.clear();
  QStringList notes;
  for (const QString &note : {FPlaylistNote, FAttributesNote})
    if (!note.isEmpty())
      notes += note;
  // The notes may quote the server (already with visible escapes); as rich
  // text they are escaped too, so they can never become markup.
  QueryProblem->setText(notes.isEmpty() ? QString()
                                        : notes.join(u' ').toHtmlEscaped() +
                                              u" <a href=\"refresh\">Refresh</a>"_s);
  QueryProblem->setToolTip(notes.join(u'\n'));
  QueryProblem->setVisible(!notes.isEmpty());
}

// --- start a test run -----------------------------------------------------------

void TMainFormClass::StartTestBtnClick() {
  FPendingLog.clear();
  FLogFlushTimer->stop();
  LogMemo->clear();
  FRecorder = TRunRecorder();
  // The track list keeps the name's bytes; the HTML report shows it decoded.
  FRunTrackName = Tracks->currentIndex() >= 0
                      ? WebService::DisplayName(Tracks->currentData(TrackNameRole).toString())
                      : QString();
  RunCounts->clear();
  FProgress = TRunProgress();
  ShowProgress();
  if (DirectoryShown()) {
    if (const std::optional<TMediaTarget> target = ChosenResourceTarget())
      StartRun(*target);
    return;
  }
  if (AttrsRowCount() <= 1)
    return;
  const WebService::TTestTarget track = WebService::TestTargetOf(FIpAddress, GridAttributes());
  StartRun(OrvaneTarget(track.Url, track.Duration, FIpAddress));
}

void TMainFormClass::StartRun(const TMediaTarget &ATarget) {
  StartTestBtn->setEnabled(false);
  SaveBtn->setEnabled(false);
  const bool extended = ExtendedChecksBox->isChecked();
  ProgramSettings().setValue(ExtendedChecksKey, extended);
  TSuiteOptions options;
  if (extended)
    options.Checks = ExtendedGroupNames();
  FRunningTest = TTestingThread::Create(this, ATarget, options);
  // The thread deletes itself once its run is over: not before the event loop
  // runs again, so this connection is made in time.
  connect(FRunningTest, &QObject::destroyed, this, &TMainFormClass::RunThreadEnded);
  FStopping = false;
  StopTestBtn->setEnabled(true);
}

void TMainFormClass::StopTestBtnClick() {
  TTestingThread *thread = FRunningTest.data();
  if (!thread || FStopping || !StopTestBtn->isEnabled())
    return;
  FStopping = true;
  StopTestBtn->setEnabled(false);
  // The request in flight is cancelled and nothing more of the run reaches
  // the window; the thread ends on its own (RunThreadEnded enables Start, so
  // that two runs never share the server). The log is closed as the runner
  // closes an interrupted run's report, and Save is offered at once.
  thread->Detach();
  FProgressTimer->stop();
  ShowProgress();
  // The run's model ends as interrupted, and the log with its line.
  if (!FRecorder.Model().End) {
    FRecorder.Interrupt();
    AppendLogLine(FRecorder.Model().Lines.last());
  }
  FlushLog();
  SaveBtn->setEnabled(true);
}

void TMainFormClass::RunThreadEnded() {
  FRunningTest.clear();
  FProgressTimer->stop();
  StopTestBtn->setEnabled(false);
  if (FStopping) {
    FStopping = false;
    StartTestBtn->setEnabled(true);
  }
}

QThread *TMainFormClass::RunningTest() const {
  return FRunningTest.data();
}

void TMainFormClass::Take(const TResultEvent &AEvent) {
  // The verdict's line (and a skip's, which is a Warning) in its colour.
  std::optional<TVerdictKind> kind;
  if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent)) {
    kind = verdict->Kind;
  } else if (const auto *finished = std::get_if<TTestFinishedEvent>(&AEvent);
             finished && finished->Outcome == TTestOutcome::Skipped) {
    kind = TVerdictKind::Warning;
  }
  for (const QString &text : TLogTextRenderer::Render(AEvent))
    AppendPending(text, kind);
  FRecorder.Take(AEvent);
  // Drawn by the progress timer while the run goes on, not per event.
  FProgress.Take(AEvent, FProgressClock.elapsed());
  if (std::holds_alternative<TRunStartedEvent>(AEvent))
    FProgressTimer->start();
  if (kind && std::holds_alternative<TVerdictEvent>(AEvent))
    ShowRunCounts();
  if (std::holds_alternative<TRunFinishedEvent>(AEvent))
    SuiteFinished();
}

void TMainFormClass::ShowRunCounts() {
  const TRunCounts counts = FRecorder.Model().Counts();
  const auto count = [&counts](TVerdictKind AKind) {
    const QString shown = u"<span style=\"color:%1\">%2: %3</span>"_s.arg(
        VerdictColor(AKind).name(), TLogTextRenderer::KindText(AKind),
        QString::number(counts.Of(AKind)));
    // A problem counted is a link to its next line in the log.
    if (AKind == TVerdictKind::Pass || counts.Of(AKind) == 0)
      return shown;
    return u"<a href=\"%1\">%2</a>"_s.arg(AKind == TVerdictKind::Fail ? u"fail"_s : u"warning"_s,
                                          shown);
  };
  RunCounts->setText(count(TVerdictKind::Pass) + u"<br>"_s + count(TVerdictKind::Warning) +
                     u"<br>"_s + count(TVerdictKind::Fail));
}

QColor TMainFormClass::VerdictColor(TVerdictKind AKind) {
  switch (AKind) {
  case TVerdictKind::Fail:
    return QColor(0xC0, 0x10, 0x10);
  case TVerdictKind::Warning:
    return QColor(0xB8, 0x6E, 0x00);
  case TVerdictKind::Pass:
    return QColor(0x1E, 0x7B, 0x34);
  case TVerdictKind::Information:
    break;
  }
  return QColor(0x70, 0x70, 0x78);
}

void TMainFormClass::AppendLogLine(const QString &AText) {
  AppendPending(AText, std::nullopt);
}

void TMainFormClass::AppendVerdictLine(const QString &AText, TVerdictKind AKind) {
  AppendPending(AText, AKind);
}

void TMainFormClass::AppendPending(const QString &AText, std::optional<TVerdictKind> AKind) {
  // Inserting into a shown text view costs far more per call than per
  // character, so the lines of a burst are collected and go into the view's
  // document together, at most one timer period later (and at once whenever
  // the log is read or the run ends); lines of one colour in one piece.
  if (FPendingLog.isEmpty() || FPendingLog.last().Kind != AKind)
    FPendingLog.append({AKind, QString()});
  QString &text = FPendingLog.last().Text;
  text += SplitLogText(AText).join(u'\n');
  text += u'\n';
  if (!FLogFlushTimer->isActive())
    FLogFlushTimer->start();
}

void TMainFormClass::FlushLog() {
  FLogFlushTimer->stop();
  if (FPendingLog.isEmpty())
    return;
  // The view follows the end of the log while the caret is there; a caret the
  // user (or a count's link) put on a line stays there.
  const bool follow = LogMemo->textCursor().atEnd();
  QTextCursor cursor(LogMemo->document());
  cursor.movePosition(QTextCursor::End);
  // The log's last line is the empty place for the next one; after an edit by
  // the user it may hold text, which the new lines must not join.
  if (!cursor.block().text().isEmpty())
    cursor.insertBlock();
  // Colour only: the text is the same, whatever the format.
  for (const TPendingRun &run : std::as_const(FPendingLog)) {
    QTextCharFormat format;
    if (run.Kind)
      format.setForeground(VerdictColor(*run.Kind));
    const int first = cursor.blockNumber();
    cursor.insertText(run.Text, format);
    // A verdict's lines are marked with their kind (the state travels with the
    // line through edits), so that the counts' links find them.
    if (run.Kind)
      for (QTextBlock block = LogMemo->document()->findBlockByNumber(first);
           block.isValid() && block.blockNumber() < cursor.blockNumber(); block = block.next())
        if (!block.text().isEmpty())
          block.setUserState(int(*run.Kind) + 1);
  }
  FPendingLog.clear();
  if (!follow)
    return;
  QTextCursor caret = LogMemo->textCursor();
  caret.movePosition(QTextCursor::End);
  LogMemo->setTextCursor(caret);
  LogMemo->ensureCursorVisible();
}

void TMainFormClass::SuiteFinished() {
  FlushLog();
  FProgressTimer->stop();
  ShowProgress();
  StopTestBtn->setEnabled(false);
  StartTestBtn->setEnabled(true);
  SaveBtn->setEnabled(true);
}

void TMainFormClass::ShowProgress() {
  if (!FProgress.HasTest()) {
    TransferBar->setRange(0, ProgressScale);
    TransferBar->setValue(0);
    RunProgressText->clear();
    return;
  }
  const qint64 now = FProgressClock.elapsed();
  QString text = FProgress.Number() + u' ' + FProgress.Title();
  if (!FProgress.HasTransfer()) {
    TransferBar->setRange(0, ProgressScale);
    TransferBar->setValue(0);
  } else {
    const qint64 received = FProgress.Received();
    const qint64 expected = FProgress.Expected();
    const double rate = FProgress.Rate(now);
    const QString rateText = rate > 0 ? ByteCountText(qint64(rate)) + u"/s"_s : QString();
    if (expected > 0) {
      TransferBar->setRange(0, ProgressScale);
      TransferBar->setValue(
          int(std::clamp(double(received) / double(expected), 0.0, 1.0) * ProgressScale));
      text += u"\n"_s + ByteCountText(received) + u" of "_s + ByteCountText(expected);
    } else {
      // No length announced: the bar only says that bytes are coming.
      TransferBar->setRange(0, FProgress.Receiving() ? 0 : ProgressScale);
      TransferBar->setValue(FProgress.Receiving() ? 0 : ProgressScale);
      text += u"\n"_s + ByteCountText(received);
    }
    if (!rateText.isEmpty())
      text += u"\n"_s + rateText;
  }
  if (RunProgressText->text() != text)
    RunProgressText->setText(text);
}

bool TMainFormClass::JumpToNextVerdict(TVerdictKind AKind) {
  FlushLog();
  QTextDocument *document = LogMemo->document();
  const int mark = int(AKind) + 1;
  const QTextBlock current = LogMemo->textCursor().block();
  // From the line after the caret to the end, then from the top.
  QTextBlock found;
  for (QTextBlock block = current.next(); block.isValid() && !found.isValid(); block = block.next())
    if (block.userState() == mark)
      found = block;
  for (QTextBlock block = document->begin(); !found.isValid() && block.isValid();
       block = block.next()) {
    if (block.userState() == mark)
      found = block;
    if (block == current)
      break;
  }
  if (!found.isValid())
    return false;
  QTextCursor caret(found);
  LogMemo->setTextCursor(caret);
  LogMemo->centerCursor();
  LogMemo->setFocus(Qt::OtherFocusReason);
  return true;
}

// --- save the report ------------------------------------------------------------

QStringList TMainFormClass::LogLines() {
  FlushLog();
  // The raw text keeps no-break spaces as they are; blocks are separated by
  // U+2029.
  QString text = LogMemo->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

bool TMainFormClass::WriteReport(const QStringList &ALines, const QString &AFileName,
                                 QString *AError) {
  // Nothing replaces the old file unless every byte has reached the new one.
  const std::optional<TWriteFailure> failure = WriteWholeFile(AFileName, ReportBytes(ALines));
  if (!failure)
    return true;
  if (AError)
    *AError = (failure->Step == TWriteFailure::TStep::Create ? u"Cannot create file \"%1\". %2"_s
                                                             : u"Cannot write file \"%1\". %2"_s)
                  .arg(QDir::toNativeSeparators(AFileName), failure->Reason);
  return false;
}

bool TMainFormClass::SaveReportTo(const QString &AFileName) {
  QString message;
  if (WriteReport(LogLines(), AFileName, &message))
    return true;
  QMessageBox::critical(this, QCoreApplication::applicationName(), message);
  return false;
}

bool TMainFormClass::SaveFile(const QString &AFileName, const QByteArray &AData) {
  const std::optional<TWriteFailure> failure = WriteWholeFile(AFileName, AData);
  if (!failure)
    return true;
  QString error = WriteFailureText(AFileName, *failure);
  error[0] = error[0].toUpper();
  QMessageBox::critical(this, QCoreApplication::applicationName(), error);
  return false;
}

bool TMainFormClass::SaveHtmlReportTo(const QString &AFileName) {
  return SaveFile(AFileName, HtmlReport(FRecorder.Model(), LogLines(),
                                        {u"OV Server Tester"_s, QStringLiteral(OVT_VERSION),
                                         QDateTime::currentDateTimeUtc(), FRunTrackName}));
}

bool TMainFormClass::SaveHarTo(const QString &AFileName) {
  return SaveFile(AFileName, HarExport(FRecorder.Model(),
                                       {u"OV Server Tester"_s, QStringLiteral(OVT_VERSION)}));
}

void TMainFormClass::SaveBtnClick() {
  // The text report is the default each time.
  SaveReportDlg->selectNameFilter(TextFilter);
  SaveReportDlg->setDefaultSuffix(u"txt"_s);
  SaveReportDlg->selectFile(u"OV Seek Test Report"_s);
  if (SaveReportDlg->exec() != QDialog::Accepted)
    return;
  const QStringList files = SaveReportDlg->selectedFiles();
  if (files.isEmpty())
    return;
  const QString filter = SaveReportDlg->selectedNameFilter();
  if (filter == HtmlFilter)
    SaveHtmlReportTo(files.first());
  else if (filter == HarFilter)
    SaveHarTo(files.first());
  else
    SaveReportTo(files.first());
}
