// The track list and the attribute grid, filled from a web service: the
// simulated Orvane server for the real documents and its faults, a small
// server with fixed documents for the odd ones, and bounded answers.
// Addresses 127.0.3.1 to 127.0.3.29.

#include "AppTestSupport.h"
#include "CannedHttpServer.h"
#include "FormTestSupport.h"
#include "MainForm.h"
#include "SimServer.h"
#include "TrickleServer.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using TRows = QList<std::pair<QString, QString>>;

const QStringList DemoTracks = {
    u"3001|Audio|1000000|200|well-behaved|First Song"_s,
    u"3002|Video|2000000|245.5|well-behaved|Rock & Roll <Live>"_s,
    u"3003|audio|3000|180|well-behaved|Third"_s,
};

QStringList SimArgs(const QStringList &ATracks, const QStringList &AMore = {}) {
  QStringList args{u"--no-ssdp"_s};
  for (const QString &track : ATracks)
    args << u"--track"_s << track;
  return args + AMore;
}

QStringList Items(const TForm &AForm) {
  QStringList items;
  for (int i = 0; i < AForm.Tracks->count(); ++i)
    items.append(AForm.Tracks->itemText(i));
  return items;
}

// The grid's rows below the heading.
TRows Rows(const TForm &AForm) {
  TRows rows;
  for (int row = 1; row < AForm.AttrsRowCount(); ++row)
    rows.append({AForm.AttrsCell(0, row), AForm.AttrsCell(1, row)});
  return rows;
}

// Request lines of the heads that reached the web-service port.
QList<QByteArray> WebServiceRequests(const TSimServer &ASim) {
  QList<QByteArray> lines;
  for (const auto &[port, head] : ASim.RecordedRequestsWithPort())
    if (port == 52199)
      lines.append(head.left(head.indexOf("\r\n")));
  return lines;
}

QList<QByteArray> RequestLines(const QList<QByteArray> &AHeads) {
  QList<QByteArray> lines;
  for (const QByteArray &head : AHeads)
    lines.append(head.left(head.indexOf("\r\n")));
  return lines;
}

TRows FirstTrackRows() {
  return {{u"Key"_s, u"3001"_s},
          {u"Name"_s, u"First Song"_s},
          {u"Artist"_s, u"Simon & Friends"_s},
          {u"Album"_s, u"Loopback <Live> Sessions"_s},
          {u"Media Type"_s, u"Audio"_s},
          {u"Duration"_s, u"200"_s},
          {u"File Size"_s, u"1000000"_s},
          {u"File Type"_s, u"mp3"_s},
          {u"Bitrate"_s, u"40"_s}};
}

// Waits until the window's queries have shown their results.
bool Idle(const TForm &AForm) {
  return WaitUntil([&] { return !AForm.WebServiceBusy(); }, 60000);
}

// Picks item AIndex of the track list the way a user does, with the keyboard,
// and waits for its attributes.
void PickTrack(TForm &AForm, int AIndex) {
  AForm.Tracks->setFocus();
  while (AForm.Tracks->currentIndex() != AIndex) {
    const auto key = AForm.Tracks->currentIndex() < AIndex ? Qt::Key_Down : Qt::Key_Up;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(AForm.Tracks, &press);
    EXPECT_TRUE(Idle(AForm));
  }
}

TEST(Playlist, FillsTheListSelectsTheFirstTrackAndShowsItsAttributes) {
  TSimServer sim(u"127.0.3.1"_s, SimArgs(DemoTracks));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  Orvane Media Server on\u00a0127.0.3.1"_s, u"127.0.3.1"_s);
  ASSERT_TRUE(Idle(form));

  EXPECT_EQ(form.ServerId->text(), u"  Orvane Media Server on\u00a0127.0.3.1"_s);
  EXPECT_EQ(form.IpAddress(), u"127.0.3.1"_s);
  // Items as in the answer: key, no-break space, name; entities not decoded.
  EXPECT_EQ(Items(form),
            QStringList({u"3001\u00a0First Song"_s, u"3002\u00a0Rock &amp; Roll &lt;Live&gt;"_s,
                         u"3003\u00a0Third"_s}));
  EXPECT_EQ(form.Tracks->currentIndex(), 0);
  EXPECT_EQ(form.AttrsCell(0, 0), u"Name"_s);
  EXPECT_EQ(form.AttrsCell(1, 0), u"Value"_s);
  EXPECT_EQ(Rows(form), FirstTrackRows());
  EXPECT_EQ(WebServiceRequests(sim),
            QList<QByteArray>({"GET /OVWS/v1/Playback/Playlist?Zone=-1 HTTP/1.1",
                               "GET /OVWS/v1/File/GetInfo?File=3001 HTTP/1.1"}));

  // Each column fits its widest text, the heading included.
  const QFontMetrics metrics(form.AttrsGrid->font());
  for (int col = 0; col < 2; ++col) {
    QStringList texts;
    for (int row = 0; row < form.AttrsRowCount(); ++row)
      texts.append(form.AttrsCell(col, row));
    EXPECT_EQ(form.AttrsGrid->columnWidth(col), FitColumnWidth(metrics, texts));
  }
  EXPECT_EQ(form.AttrsGrid->columnWidth(1),
            metrics.horizontalAdvance(u"Loopback <Live> Sessions"_s) + 12);
}

TEST(Playlist, PickingAnotherTrackReloadsTheGridAndRefreshRebuildsBoth) {
  TSimServer sim(u"127.0.3.2"_s, SimArgs(DemoTracks));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.2"_s);
  ASSERT_TRUE(Idle(form));
  ASSERT_EQ(form.Tracks->count(), 3);
  sim.ClearRecordedRequests();

  PickTrack(form, 1);
  EXPECT_EQ(WebServiceRequests(sim),
            QList<QByteArray>({"GET /OVWS/v1/File/GetInfo?File=3002 HTTP/1.1"}));
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"3002"_s);
  EXPECT_EQ(form.GetAttribute(u"Media Type"_s), u"Video"_s);
  EXPECT_EQ(form.GetAttribute(u"Duration"_s), u"245.5"_s);
  // The same name, undecoded in the list, is decoded in the grid.
  EXPECT_EQ(Rows(form).value(1), std::pair(u"Name"_s, u"Rock & Roll <Live>"_s));
  EXPECT_EQ(Rows(form).size(), 9);

  PickTrack(form, 2);
  EXPECT_EQ(form.GetAttribute(u"Media Type"_s), u"audio"_s);

  sim.ClearRecordedRequests();
  form.RefreshBtn->click();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.Tracks->count(), 3);
  EXPECT_EQ(form.Tracks->currentIndex(), 0);
  EXPECT_EQ(Rows(form), FirstTrackRows());
  EXPECT_EQ(WebServiceRequests(sim),
            QList<QByteArray>({"GET /OVWS/v1/Playback/Playlist?Zone=-1 HTTP/1.1",
                               "GET /OVWS/v1/File/GetInfo?File=3001 HTTP/1.1"}));
}

TEST(Playlist, WithoutAServerNoRequestIsMade) {
  TSimServer sim(u"127.0.3.3"_s, SimArgs(DemoTracks));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.3"_s);
  ASSERT_TRUE(Idle(form));
  ASSERT_EQ(form.Tracks->count(), 3);
  sim.ClearRecordedRequests();

  form.SelectServer(u"  <none>"_s, QString());
  ASSERT_TRUE(Idle(form));
  form.RefreshBtn->click();
  ASSERT_TRUE(Idle(form));
  form.TracksChange();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.ServerId->text(), u"  <none>"_s);
  EXPECT_EQ(form.Tracks->count(), 0);
  EXPECT_EQ(form.Tracks->currentIndex(), -1);
  EXPECT_EQ(form.AttrsRowCount(), 1);
  EXPECT_EQ(form.AttrsCell(0, 0), u"Name"_s);
  EXPECT_TRUE(sim.RecordedRequests().isEmpty());
}

struct TFaultCase {
  const char *Address;
  const char *Fault;
};

TEST(Playlist, AnAnswerOtherThan200OrAnEmptyPlaylistLeavesOnlyTheHeading) {
  const TFaultCase cases[] = {
      {"127.0.3.4", "status-204"},
      {"127.0.3.5", "status-500"},
      {"127.0.3.6", "empty-playlist"},
  };
  for (const auto &c : cases) {
    TSimServer sim(QLatin1String(c.Address),
                   SimArgs(DemoTracks, {u"--ws-fault"_s, QLatin1String(c.Fault)}));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    TForm form(NoSelection);
    form.SelectServer(u"  server"_s, QLatin1String(c.Address));
    ASSERT_TRUE(Idle(form));
    EXPECT_EQ(form.Tracks->count(), 0) << c.Fault;
    EXPECT_EQ(form.Tracks->currentIndex(), -1) << c.Fault;
    EXPECT_EQ(form.AttrsRowCount(), 1) << c.Fault;
    EXPECT_EQ(WebServiceRequests(sim).size(), 1) << c.Fault; // the playlist only
    // The window says what failed, in view, and offers to ask again.
    ASSERT_TRUE(form.QueryProblem->isVisibleTo(&form)) << c.Fault;
    const QString note = form.QueryProblem->text();
    // An empty playlist too: "the answer lists no track".
    EXPECT_TRUE(note.startsWith(u"The playlist could not be read: "_s)) << note.toStdString();
    EXPECT_TRUE(note.endsWith(u" <a href=\"refresh\">Refresh</a>"_s)) << note.toStdString();
    emit form.QueryProblem->linkActivated(u"refresh"_s);
    ASSERT_TRUE(Idle(form));
    EXPECT_EQ(WebServiceRequests(sim).size(), 2) << c.Fault;
    EXPECT_TRUE(form.QueryProblem->isVisibleTo(&form)) << c.Fault;
  }
}

TEST(Playlist, ATruncatedAnswerKeepsTheTracksReadBeforeTheCut) {
  QStringList tracks;
  for (int i = 0; i < 10; ++i)
    tracks.append(u"%1|Audio|100000|200|well-behaved|Track %1"_s.arg(4000 + i));
  TForm complete(NoSelection);
  {
    TSimServer sim(u"127.0.3.7"_s, SimArgs(tracks));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    complete.SelectServer(u"  server"_s, u"127.0.3.7"_s);
    ASSERT_TRUE(Idle(complete));
  }
  TSimServer sim(u"127.0.3.8"_s, SimArgs(tracks, {u"--ws-fault"_s, u"truncated"_s}));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.8"_s);
  ASSERT_TRUE(Idle(form));

  const QStringList all = Items(complete);
  const QStringList read = Items(form);
  ASSERT_EQ(all.size(), 10);
  EXPECT_GT(read.size(), 0);
  EXPECT_LT(read.size(), all.size());
  EXPECT_EQ(read, all.mid(0, read.size()));
  // The grid shows what was read of the first track's (equally cut) answer.
  EXPECT_GT(form.AttrsRowCount(), 1);
  EXPECT_LT(form.AttrsRowCount(), complete.AttrsRowCount());
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"4000"_s);
}

TEST(Playlist, ASlowServerEndsTheQueryAtTheReadTimeOut) {
  TSimServer sim(u"127.0.3.9"_s, SimArgs(DemoTracks, {u"--ws-fault"_s, u"slow"_s}));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  QElapsedTimer clock;
  clock.start();
  form.SelectServer(u"  server"_s, u"127.0.3.9"_s);
  ASSERT_TRUE(Idle(form));
  RecordProperty("seconds_until_the_query_gave_up",
                 QString::number(clock.elapsed() / 1000.0).toStdString());
  // The answer stalls midway for longer than the read time-out: the request
  // fails, nothing of it is used.
  EXPECT_EQ(form.Tracks->count(), 0);
  EXPECT_EQ(form.AttrsRowCount(), 1);
  EXPECT_EQ(WebServiceRequests(sim).size(), 1);
}

TEST(Playlist, AKeyWithABlankAndCrLfReachesTheServerPercentEncoded) {
  TSimServer sim(u"127.0.3.10"_s,
                 SimArgs({u"a b\r\nc#&?/|Audio|1000000|200|well-behaved|Odd Key"_s}));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.10"_s);
  ASSERT_TRUE(Idle(form));
  // The key's entity is decoded, as every text of the answer is.
  ASSERT_EQ(Items(form), QStringList({u"a b\r\nc#&?/\u00a0Odd Key"_s}));
  const QList<QByteArray> requests = WebServiceRequests(sim);
  ASSERT_EQ(requests.size(), 2);
  // The key as the list holds it, every byte outside the unreserved set encoded.
  EXPECT_EQ(requests[1], "GET /OVWS/v1/File/GetInfo?File=a%20b%0D%0Ac%23%26%3F%2F HTTP/1.1");
  // The server knows the track by that key: its attributes fill the grid.
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"a b\r\nc#&?/"_s);
}

// Documents the simulated server does not make: odd playlists and attribute
// answers, served by a small server with fixed answers.
TEST(Playlist, OddDocumentsAreReadFieldByField) {
  TCannedHttpServer server(u"127.0.3.11"_s, 52199);
  ASSERT_TRUE(server.IsListening());
  server.SetDocument(
      "/OVWS/v1/Playback/Playlist",
      "<?xml version=\"1.0\"?>\r\n<!-- the current zone -->\r\n<Response>"
      "<Item><Field Name=\"Key\">  77</Field><Field Name=\"Name\">Leading blanks</Field></Item>"
      "<Item><Field Name=\"Name\">Orphan</Field></Item>"
      "<Item><Field Name=\"Key\">1</Field><Field Name=\"Key\">2</Field>"
      "<Field Name=\"Name\">Two keys</Field></Item>"
      "<deep><x:Field Name=\"Key\">9</x:Field><a><b><Field Name=\"Name\">A &amp; B</Field></b></a>"
      "</deep><Field name=\"Key\">lower-case attribute</Field><Fields Name=\"Name\">no</Fields>"
      "</Response>");
  server.SetDocument("/OVWS/v1/File/GetInfo",
                     "<Response><Item><Field Name=\"Key\">77</Field><Field>no name</Field>"
                     "<Field Name=\"\">empty name</Field>"
                     "<Field Name=\"Artist\">A &amp; B &#38; C</Field>"
                     "<Field Name=\"Artist\">again</Field>"
                     "<ns:Field Name=\"Media Type\">Audio</ns:Field>"
                     "<Field Name=\"Note &amp; more\">x&lt;y&gt;\x01</Field>"
                     "<Fields Name=\"Other\">not a field</Fields></Item></Response>");
  TForm form(NoSelection);
  form.SelectServer(u"  server"_s, u"127.0.3.11"_s);
  ASSERT_TRUE(Idle(form));

  EXPECT_EQ(Items(form), QStringList({u"  77\u00a0Leading blanks"_s, u"\u00a0Orphan"_s,
                                      u"2\u00a0Two keys"_s, u"9\u00a0A &amp; B"_s}));
  const TRows expectedRows = {{u"Key"_s, u"77"_s},
                              {u"Artist"_s, u"A & B &#38; C"_s},
                              {u"Artist"_s, u"again"_s},
                              {u"Media Type"_s, u"Audio"_s},
                              {u"Note &amp; more"_s, u"x<y>?"_s}};
  EXPECT_EQ(Rows(form), expectedRows);
  // The key's blanks are trimmed; the no-break space never reaches the URL.
  EXPECT_EQ(RequestLines(server.Requests()),
            QList<QByteArray>({"GET /OVWS/v1/Playback/Playlist?Zone=-1 HTTP/1.1",
                               "GET /OVWS/v1/File/GetInfo?File=77 HTTP/1.1"}));

  PickTrack(form, 1); // no key at all
  PickTrack(form, 2); // the second of two keys
  EXPECT_EQ(RequestLines(server.Requests()).mid(2),
            QList<QByteArray>({"GET /OVWS/v1/File/GetInfo?File= HTTP/1.1",
                               "GET /OVWS/v1/File/GetInfo?File=2 HTTP/1.1"}));
}

TEST(Playlist, AnAnswerBeyondSixteenMebibytesOrWithoutEndIsRefused) {
  const QByteArray item =
      "<Item><Field Name=\"Key\">1</Field><Field Name=\"Name\">n</Field></Item>";
  const qint64 fits = item.size() * 10000; // well below the limit
  const qint64 tooLarge = TMainFormClass::MaxWebServiceAnswer + 1024 * 1024;
  const qint64 endless = 4 * TMainFormClass::MaxWebServiceAnswer; // "endless" within bounds
  struct TCase {
    const char *Address;
    QByteArray Head;
    qint64 Limit;
    int Items;
  };
  const auto head = [](qint64 ALength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" +
           (ALength >= 0 ? "Content-Length: " + QByteArray::number(ALength) + "\r\n"
                         : QByteArray()) +
           "Connection: close\r\n\r\n";
  };
  const TCase cases[] = {
      {"127.0.3.12", head(fits), fits, 10000},
      {"127.0.3.13", head(tooLarge), tooLarge, 0},
      {"127.0.3.14", head(-1), endless, 0},
  };
  for (const auto &c : cases) {
    TCannedHttpServer server(QLatin1String(c.Address), 52199);
    ASSERT_TRUE(server.IsListening());
    server.SetStream("/OVWS/v1/Playback/Playlist", c.Head, item, c.Limit);
    TForm form(NoSelection);
    form.SelectServer(u"  server"_s, QLatin1String(c.Address));
    ASSERT_TRUE(Idle(form));
    EXPECT_EQ(form.Tracks->count(), c.Items) << c.Address;
    if (c.Items == 0) {
      // The client stopped reading near the limit, long before the server's end.
      EXPECT_LT(server.StreamedBytes(), c.Limit) << c.Address;
      EXPECT_EQ(form.AttrsRowCount(), 1);
    }
  }
}

// A web service that trickles its playlist (one byte every 200 ms) keeps the
// window usable: the query runs on a worker, an event posted to the main
// thread is handled while it runs, Refresh and a new server supersede it, and
// the result shown is the one of the last query.
TEST(Playlist, ATricklingWebServiceLeavesTheWindowResponsive) {
  const QByteArray playlist = "<Response><Field Name=\"Key\">T1</Field>"
                              "<Field Name=\"Name\">Slow</Field></Response>";
  TTrickleServer server(u"127.0.3.41"_s, 52199, playlist, 200);
  ASSERT_TRUE(server.IsListening());
  TForm form(NoSelection);
  form.show();
  form.SelectServer(u"  server"_s, u"127.0.3.41"_s);
  EXPECT_TRUE(form.WebServiceBusy());

  // An event posted now is handled while the query is still on its way.
  bool handled = false;
  bool busyWhenHandled = false;
  QMetaObject::invokeMethod(
      &form,
      [&] {
        handled = true;
        busyWhenHandled = form.WebServiceBusy();
        form.repaint();
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(WaitUntil([&] { return handled; }, 10000));
  EXPECT_TRUE(busyWhenHandled);
  EXPECT_LT(server.Sent(), playlist.size());

  // Refresh supersedes the running query; only its result counts.
  form.RefreshBtn->click();
  EXPECT_TRUE(form.WebServiceBusy());
  ASSERT_TRUE(WaitUntil([&] { return server.Requests() == 2; }, 10000));
  server.Release();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(Items(form), QStringList({u"T1\u00a0Slow"_s}));
  EXPECT_EQ(form.Tracks->currentIndex(), 0);
}

// A small answer is bounded by the query's deadline, not by a body rate: a
// playlist trickled far below the client's least rate (one byte every 20 ms,
// 50 bytes/s against 256 bytes/s over four read time-outs of 500 ms) but well
// within the deadline is read whole, and the window says nothing is wrong.
TEST(Playlist, APlaylistSlowerThanTheBodyRateButWithinTheDeadlineIsReadWhole) {
  // About 280 bytes: some 5.6 s, longer than the rate's window of 2 s.
  const QByteArray playlist = "<Response><Field Name=\"Key\">T1</Field>" + QByteArray(200, ' ') +
                              "<Field Name=\"Name\">Slow</Field></Response>";
  TTrickleServer server(u"127.0.3.44"_s, 52199, playlist, 20);
  ASSERT_TRUE(server.IsListening());
  TForm form(NoSelection);
  form.QueryLimits.ReadTimeout = 500;
  form.SelectServer(u"  server"_s, u"127.0.3.44"_s);
  ASSERT_TRUE(WaitUntil([&] { return form.Tracks->count() > 0 || !form.WebServiceBusy(); }, 60000));
  EXPECT_EQ(form.WebServiceProblem(), QString());
  // The name is the answer's last field: the whole answer was read.
  EXPECT_EQ(Items(form), QStringList({u"T1\u00a0Slow"_s}));
}

TEST(Playlist, AWebServiceThatTricklesPastTheDeadlineIsEndedWithItsFigures) {
  QByteArray playlist = "<Response><Field Name=\"Key\">T1</Field><Field Name=\"Name\">n</Field>";
  playlist += QByteArray(1000, ' ') + "</Response>";
  TTrickleServer server(u"127.0.3.42"_s, 52199, playlist, 100);
  ASSERT_TRUE(server.IsListening());
  TForm form(NoSelection);
  form.QueryLimits.Deadline = 1500;
  form.SelectServer(u"  server"_s, u"127.0.3.42"_s);
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.Tracks->count(), 0);
  EXPECT_EQ(form.Tracks->currentIndex(), -1);
  const QString problem = form.WebServiceProblem();
  EXPECT_TRUE(problem.startsWith(u"no complete answer within the deadline of 1500 ms ("_s))
      << problem.toStdString();
  EXPECT_TRUE(problem.endsWith(u" bytes received)"_s)) << problem.toStdString();
  EXPECT_EQ(form.Tracks->toolTip(), problem);
  ASSERT_TRUE(WaitUntil([&] { return server.ClientLeft(); }, 10000));
}

TEST(Playlist, ClosingTheWindowDuringAQueryEndsItAndDropsItsResult) {
  const QByteArray playlist = "<Response><Field Name=\"Key\">T1</Field>"
                              "<Field Name=\"Name\">Slow</Field></Response>";
  TTrickleServer server(u"127.0.3.43"_s, 52199, playlist, 200);
  ASSERT_TRUE(server.IsListening());
  auto *form = new TForm(NoSelection);
  form->show();
  form->SelectServer(u"  server"_s, u"127.0.3.43"_s);
  ASSERT_TRUE(WaitUntil([&] { return server.Sent() > 0; }, 10000));
  delete form; // cancels the query and waits for its worker
  // The client went away before the answer was out; nothing reaches the
  // window that is gone (events still queued are dropped with it).
  ASSERT_TRUE(WaitUntil([&] { return server.ClientLeft(); }, 10000));
  EXPECT_LT(server.Sent(), playlist.size());
  WaitUntil([] { return false; }, 100);
}

} // namespace
