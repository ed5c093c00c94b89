#include "SelectServerForm.h"

#include "ProgramSettings.h"
#include "VisibleText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

namespace {

constexpr QChar NoBreakSpace(0x00A0);
constexpr int RowHeight = 13;

// Rows of one fixed height, painted as the default drawing does: the text unchanged.
class TFixedRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override {
    return {QStyledItemDelegate::sizeHint(AOption, AIndex).width(), RowHeight};
  }
};

// The list box: a double-click anywhere in it (not only on a row) confirms.
// The base handler runs first, so a double-click on a row selects that row.
class TServerListBox : public QListWidget {
public:
  using QListWidget::QListWidget;
  std::function<void()> OnDblClick;

protected:
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override {
    QListWidget::mouseDoubleClickEvent(AEvent);
    if (OnDblClick)
      OnDblClick();
  }
};

// The item data role that holds a row's index into the search's records.
constexpr int RecordRole = Qt::UserRole;

QStringList SearchingRows(bool AAllMediaServers) {
  return {QString(),
          AAllMediaServers
              ? u"  Searching for Media Servers \u21D2 Please wait (about 20 seconds) .."_s
              : u"  Searching for Orvane Servers \u21D2 Please wait (about 20 seconds) .."_s};
}

QStringList NoServerRows(bool AAllMediaServers) {
  return {QString(),
          AAllMediaServers
              ? u"  No Media Servers were found \u21D2 Please check the following points:"_s
              : u"  No Orvane Servers were found \u21D2 Please check the following points:"_s,
          QString(),
          u"  a)  Enable Network Discovery in Windows Control Panel, Network & Sharing Center, "
          u"Advanced.."_s,
          u"  b)  Check that a Firewall is not blocking this application ( OstraneTrellis.Exe )"_s,
          u"  c)  Check that the Media Renderer is indeed running"_s};
}

} // namespace

TSelectServerDialog::TSelectServerDialog(QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  FMainWindow = AOwner ? AOwner->window() : nullptr;

  setWindowTitle(u"Select the OV Server to be analysed"_s);
  setFixedSize(510, 176);
  setSizeGripEnabled(false);
  QFont font(u"Tahoma"_s);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  OkBtn = new QPushButton(u"Select"_s, this);
  OkBtn->setObjectName(u"OkBtn"_s);
  OkBtn->setGeometry(340, 144, 75, 25);
  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mrOk); });

  CancelBtn = new QPushButton(u"Cancel"_s, this);
  CancelBtn->setObjectName(u"CancelBtn"_s);
  CancelBtn->setGeometry(427, 144, 75, 25);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });

  auto *list = new TServerListBox(this);
  list->OnDblClick = [this] { ListBoxDblClick(); };
  ListBox = list;
  ListBox->setObjectName(u"ListBox"_s);
  ListBox->setGeometry(8, 8, 494, 130);
  ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox->setUniformItemSizes(true);
  ListBox->setItemDelegate(new TFixedRowDelegate(ListBox));
  ListBox->setEnabled(false);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(u"ProgressBar"_s);
  ProgressBar->setGeometry(8, 148, 319, 17);
  ProgressBar->setRange(0, 0); // marquee
  ProgressBar->setTextVisible(false);
  ProgressBar->setFocusPolicy(Qt::StrongFocus);

  // In the marquee's place, shown once the search has ended.
  AllMediaServersBox = new QCheckBox(u"All media servers"_s, this);
  AllMediaServersBox->setObjectName(u"AllMediaServersBox"_s);
  AllMediaServersBox->setGeometry(8, 146, 319, 21);
  AllMediaServersBox->setChecked(ProgramSettings().value(AllMediaServersKey(), false).toBool());
  AllMediaServersBox->setVisible(false);
  connect(AllMediaServersBox, &QCheckBox::toggled, this,
          &TSelectServerDialog::AllMediaServersToggled);

  setTabOrder(OkBtn, CancelBtn);
  setTabOrder(CancelBtn, ListBox);
  setTabOrder(ListBox, ProgressBar);
  setTabOrder(ProgressBar, AllMediaServersBox);

  FormCreate();
}

TSelectServerDialog::~TSelectServerDialog() {
  FormDestroy();
}

void TSelectServerDialog::FormCreate() {
  ListBox->clear();
  ListBox->addItems(SearchingRows(AllMediaServersBox->isChecked()));
  FSearching = true;
  SetBusyCursor(true);
  OkBtn->setEnabled(false);
  CancelBtn->setEnabled(false);
  ProgressBar->setEnabled(true);
  ProgressBar->setVisible(true);
  // Every media server: the box chooses which of them are listed. The thread
  // deletes itself after its hand-over; the dialog keeps no reference.
  auto *search = new TWinApiSearchThread(this);
  search->SetScope(TServerScope::AllMediaServers);
  search->start();
}

void TSelectServerDialog::FormShow() {
  ProgressBar->setFocus();
}

void TSelectServerDialog::FormDestroy() {
  // Destroyed before the hand-over (not through its own controls): the search
  // skips the hand-over, but the cursors it set must not stay behind.
  if (FSearching)
    SetBusyCursor(false);
}

void TSelectServerDialog::ListBoxDblClick() {
  if (ListBox->isEnabled() && OkBtn->isEnabled())
    done(mrOk);
}

QString TSelectServerDialog::ServerEntry(const TServerRecord &AServer) {
  // Plain concatenation: a "%" in the description must stay as it is.
  return u"  "_s + AServer.Description + u" on"_s + NoBreakSpace + AServer.Host;
}

QString TSelectServerDialog::MediaServerEntry(const TServerRecord &AServer) {
  return u"  "_s + VisibleText(AServer.FriendlyName) + u" ("_s + VisibleText(AServer.ModelName) +
         u") on"_s + NoBreakSpace + VisibleText(AServer.Host);
}

QString TSelectServerDialog::AllMediaServersKey() {
  return u"AllMediaServers"_s;
}

void TSelectServerDialog::AddServers(const TSearchResult &AResult) {
  FServers.append(AResult.Servers);
  ShowServers();
}

void TSelectServerDialog::ShowServers() {
  ProgressBar->setEnabled(false);
  ProgressBar->setVisible(false);
  AllMediaServersBox->setVisible(true);
  SetBusyCursor(false);
  FSearching = false;
  CancelBtn->setEnabled(true);
  FillList();
  emit ServersShown();
}

void TSelectServerDialog::FillList() {
  const bool all = AllMediaServersBox->isChecked();
  ListBox->clear();
  for (qsizetype i = 0; i < FServers.size(); ++i) {
    const TServerRecord &server = FServers[i];
    if (!all && !server.IsOrvane())
      continue;
    auto *item = new QListWidgetItem(all ? MediaServerEntry(server) : ServerEntry(server));
    item->setData(RecordRole, QVariant::fromValue(i));
    ListBox->addItem(item);
  }
  if (ListBox->count() > 0) {
    OkBtn->setEnabled(true);
    ListBox->setEnabled(true);
    ListBox->setCurrentRow(0);
  } else {
    OkBtn->setEnabled(false);
    ListBox->setEnabled(false);
    ListBox->addItems(NoServerRows(all));
  }
}

void TSelectServerDialog::AllMediaServersToggled(bool AOn) {
  ProgramSettings().setValue(AllMediaServersKey(), AOn);
  if (!FSearching)
    FillList();
}

std::optional<TServerRecord> TSelectServerDialog::SelectedServer() const {
  const auto *item = ListBox->currentRow() >= 0 ? ListBox->item(ListBox->currentRow()) : nullptr;
  if (!item || !item->data(RecordRole).isValid())
    return std::nullopt;
  const qsizetype index = item->data(RecordRole).value<qsizetype>();
  if (index < 0 || index >= FServers.size())
    return std::nullopt;
  return FServers[index];
}

QString TSelectServerDialog::Server() const {
  const auto *item = ListBox->currentRow() >= 0 ? ListBox->item(ListBox->currentRow()) : nullptr;
  return item ? item->text() : QString();
}

QString TSelectServerDialog::IpAddr() const {
  const QString server = Server();
  const qsizetype at = server.indexOf(NoBreakSpace);
  return at < 0 ? QString() : server.mid(at + 1);
}

void TSelectServerDialog::SetBusyCursor(bool ABusy) {
  if (ABusy) {
    setCursor(Qt::WaitCursor);
    ListBox->setCursor(Qt::WaitCursor);
    if (FMainWindow)
      FMainWindow->setCursor(Qt::WaitCursor);
  } else {
    setCursor(Qt::ArrowCursor);
    ListBox->setCursor(Qt::ArrowCursor);
    if (FMainWindow)
      FMainWindow->unsetCursor();
  }
}

void TSelectServerDialog::showEvent(QShowEvent *AEvent) {
  QDialog::showEvent(AEvent);
  FormShow();
}

void TSelectServerDialog::closeEvent(QCloseEvent *AEvent) {
  // A close request from outside the dialog's controls (window manager, a
  // close() call) is refused: done() closes without passing through here.
  AEvent->ignore();
}

void TSelectServerDialog::keyPressEvent(QKeyEvent *AEvent) {
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    AEvent->accept();
    return;
  }
  QDialog::keyPressEvent(AEvent);
}

void TSelectServerDialog::reject() {
  // No button is bound to Esc and there is no close control: nothing but
  // CancelBtn cancels, and it calls done() itself.
}
