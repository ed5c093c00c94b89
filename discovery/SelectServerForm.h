#pragma once

// TSelectServerDialog: the modal window in which the user picks the Orvane
// server to be tested.
//
// Creating it starts a search (TWinApiSearchThread). While the search runs the
// dialog shows a waiting text, a marquee and an hourglass cursor and offers
// nothing to operate; it cannot be closed (no close control, Esc does nothing,
// close requests are refused). When the search hands its records over, it shows
// one row per server (its entry, formatted here) with the first selected, or a list of hints when
// nothing was found. Only its two buttons (or Enter / a double-click on the list, which confirm)
// close it.
//
// Use: create it with the main window as owner, exec(), and when that yields
// mrOk read Server() and IpAddr(); then delete it. Every opening runs a new search.

#include "SearchThread.h"

#include <QDialog>
#include <QMutex>
#include <QPointer>
#include <QStringList>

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
  // there is no selected row or no U+00A0 in it.
  QString IpAddr() const;

  // The row of a server: "  %s on%s%s" from its description, U+00A0 and its
  // host (both as found, unchanged; the host empty when its document was not read).
  static QString ServerEntry(const TServerRecord &AServer);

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
  void ShowServers();
  void SetBusyCursor(bool ABusy);

  // Held while handed-over entries are appended and shown. The hand-over runs
  // on the main thread (ISearchReceiver::AddServers), so it never waits; it
  // marks the one critical section of the dialog, and no other code takes it.
  QMutex FCriticalSection;
  QList<TServerRecord> FServers;
  bool FSearching = false;
  QPointer<QWidget> FMainWindow;

  QPushButton *OkBtn = nullptr;
  QPushButton *CancelBtn = nullptr;
  QListWidget *ListBox = nullptr;
  QProgressBar *ProgressBar = nullptr;
};
