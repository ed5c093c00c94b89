#pragma once

// TSelectServerDialog: the modal window in which the user picks the Orvane
// server (or any media server) to be tested.
//
// Creating it starts a search for every media server (TWinApiSearchThread).
// While the search runs the dialog shows a waiting text, a marquee and an
// hourglass cursor and offers nothing to operate; it cannot be closed (no close
// control, Esc does nothing, close requests are refused). When the search hands
// its records over, it shows one row per server (its entry, formatted here)
// with the first selected, or a list of hints when nothing was found. Only its
// two buttons (or Enter / a double-click on the list, which confirm) close it.
//
// Which servers are listed: the Orvane ones, or with the box "All media
// servers" (shown in the marquee's place once the search has ended; its state
// is remembered in the program's settings) every media server found. Toggling
// it lists the same search's records anew; it runs no search.
//
// Use: create it with the main window as owner, exec(), and when that yields
// mrOk read SelectedServer() (the record: host, URLs, IsOrvane()) and Server()
// (the row's text); then delete it. Every opening runs a new search.

#include "SearchThread.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <optional>

class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;

class TSelectServerDialog : public QDialog, public ISearchReceiver {
  Q_OBJECT

public:
  // The results exec() yields.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  // Sets up the searching state and starts the search (FormCreate).
  explicit TSelectServerDialog(QWidget *AOwner);
  ~TSelectServerDialog() override;

  // The text of the selected row (a whole server entry), or an empty text.
  QString Server() const;
  // The host piece of Server(): everything behind its first U+00A0; empty when
  // there is no selected row or no U+00A0 in it. The row's text as shown: a
  // description that holds U+00A0, or a host shown escaped, makes it differ
  // from the host; SelectedServer() has the host itself.
  QString IpAddr() const;

  // The record of the selected row (taken from the row's data, not its text);
  // empty when no server row is selected.
  std::optional<TServerRecord> SelectedServer() const;

  // The row of a server: "  %s on%s%s" from its description, U+00A0 and its
  // host (both as found, unchanged; the host empty when its document was not read).
  static QString ServerEntry(const TServerRecord &AServer);
  // The row of a server in the list of every media server: "  NAME (MODEL) on"
  // U+00A0 HOST, each text as visible escapes and cut (no line breaks or
  // controls from the server).
  static QString MediaServerEntry(const TServerRecord &AServer);

  // The settings key of the box "All media servers".
  static QString AllMediaServersKey();

  // True until the search has handed its list over.
  bool IsSearching() const { return FSearching; }

signals:
  // The search's result is on screen (the dialog left the searching state).
  void ServersShown();

protected:
  void AddServers(const TSearchResult &AResult) override;

  void showEvent(QShowEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;
  void keyPressEvent(QKeyEvent *AEvent) override;

public slots:
  // Only the dialog's own buttons end it; a reject() from elsewhere (Esc, a
  // close request) is refused.
  void reject() override;

private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void ListBoxDblClick();
  // Leaves the searching state and shows the list (once per search).
  void ShowServers();
  // The rows of the servers the box selects, the first one selected, or the
  // hints when there is none.
  void FillList();
  void AllMediaServersToggled(bool AOn);
  void SetBusyCursor(bool ABusy);

  // Every record of the search; only the main thread touches them (the
  // hand-over, ISearchReceiver::AddServers, runs there).
  QList<TServerRecord> FServers;
  bool FSearching = false;
  QPointer<QWidget> FMainWindow;

  QPushButton *OkBtn = nullptr;
  QPushButton *CancelBtn = nullptr;
  QListWidget *ListBox = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QCheckBox *AllMediaServersBox = nullptr;
};
