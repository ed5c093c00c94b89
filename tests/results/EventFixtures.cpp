#include "EventFixtures.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QDateTime SampleStart(QDate(2026, 3, 14), QTime(9, 26, 53, 589), QTimeZone::utc());

} // namespace

TExchangeEvent SampleExchange(const QString &AMethod, const QString &AUrl, int AStatus,
                              const QByteArray &AExtraHeaders, qint64 ABodyBytes,
                              const TExchangeTimings &ATimings) {
  static int count = 0;
  TExchangeEvent exchange;
  exchange.Started = SampleStart.addSecs(++count);
  exchange.Method = AMethod;
  exchange.Url = AUrl;
  const QUrl url(AUrl);
  exchange.RequestHead = AMethod.toUtf8() + ' ' + url.path(QUrl::FullyEncoded).toUtf8() +
                         (url.hasQuery() ? '?' + url.query(QUrl::FullyEncoded).toUtf8() : "") +
                         " HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
                         "\r\nAccept: */*\r\n\r\n";
  if (AStatus != 0) {
    const QByteArray reason = AStatus == 206 ? "Partial Content" : AStatus == 200 ? "OK" : "Oops";
    exchange.StatusLine = u"HTTP/1.1 %1 "_s.arg(AStatus) + QString::fromLatin1(reason);
    exchange.ResponseHead =
        exchange.StatusLine.toUtf8() +
        "\r\nContent-Type: audio/mpeg\r\nContent-Length: " + QByteArray::number(ABodyBytes) +
        "\r\n" + AExtraHeaders + "\r\n";
  }
  exchange.StatusCode = AStatus;
  exchange.Timings = ATimings;
  exchange.BodyBytes = ABodyBytes;
  return exchange;
}

TRunModel ModelOf(const QList<TResultEvent> &AEvents) {
  TRunRecorder recorder;
  qint64 now = 0;
  for (const TResultEvent &event : AEvents) {
    recorder.Take(event, now);
    now += 10;
  }
  return recorder.Model();
}

TSampleRun SampleRun(bool AHostile) {
  TSampleRun run;
  const QString url = AHostile ? u"http://127.0.0.1:52100/MediaItems/1.mp3?name="_s +
                                     QString::fromLatin1(QUrl::toPercentEncoding(ScriptText))
                               : u"http://127.0.0.1:52100/MediaItems/1.mp3"_s;
  const QByteArray extra = AHostile ? "X-Title: " + ScriptText.toUtf8() +
                                          "\r\nX-Other: " + ImgText.toUtf8() + " & \x01\x1b\r\n"
                                    : QByteArray();
  const QString hostileText = AHostile ? u" "_s + ScriptText + u" & "_s + ImgText : QString();

  auto add = [&run](const TResultEvent &AEvent) {
    run.Events.append(AEvent);
    if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent)) {
      switch (verdict->Kind) {
      case TVerdictKind::Pass:
        ++run.Pass;
        break;
      case TVerdictKind::Warning:
        ++run.Warning;
        break;
      case TVerdictKind::Fail:
        ++run.Fail;
        break;
      case TVerdictKind::Information:
        ++run.Information;
        break;
      }
    }
    if (std::holds_alternative<TExchangeEvent>(AEvent))
      ++run.Exchanges;
  };

  add(TRunStartedEvent{url, 245.3, u"245.3"_s, 5000, 5000, SampleStart, {}, {}});
  add(TSectionStartedEvent{u"2"_s, u"Establish capabilities"_s});
  add(TTestStartedEvent{u"2.1"_s, u"Content length"_s, {u"Asks for the whole track."_s}, true});
  add(SampleExchange(u"HEAD"_s, url, 200, extra, 0, {0.0004, 0.0009, 0.0010, 0.0213, 0.0215}));
  add(TVerdictEvent{TVerdictKind::Pass, u"Content-Length present"_s, u"length"_s, {}, {}});
  add(TMeasurementEvent{u"Content size"_s, u"10840000 bytes"_s});
  add(TTestFinishedEvent{TTestOutcome::Passed, {}});

  add(TTestStartedEvent{u"2.2"_s, u"Range requests"_s + hostileText, {}, true});
  add(SampleExchange(u"GET"_s, url, 206, extra, 4 * 1024 * 1024,
                     {0.0003, 0.0008, 0.0009, 0.0400, 0.5400}));
  add(TVerdictEvent{
      TVerdictKind::Warning, u"Accept-Ranges missing"_s + hostileText, u"Accept-Ranges"_s, {}, {}});
  add(TVerdictEvent{TVerdictKind::Information, u"Server answers 206"_s, u"status"_s, {}, {}});
  add(TTestFinishedEvent{TTestOutcome::Warning, {}});

  add(TSectionStartedEvent{u"3"_s, u"Seek"_s});
  add(TTestStartedEvent{u"3.1"_s, u"Seek to the middle"_s, {}, true});
  add(SampleExchange(u"GET"_s, url, 206, extra, 2 * 1024 * 1024,
                     {0.0002, 0.0006, 0.0007, 0.1500, 0.4500}));
  add(TVerdictEvent{TVerdictKind::Fail,
                    u"Content-Range start 1000 instead of 5420000"_s + hostileText,
                    u"Content-Range-Start"_s, 5420000.0, 1000.0});
  add(TVerdictEvent{TVerdictKind::Fail, u"Second failure"_s, u"status"_s, {}, {}});
  add(TTestFinishedEvent{TTestOutcome::Failed, {}});

  add(TTestStartedEvent{u"3.2"_s, u"Seek by time"_s, {}, false});
  add(TVerdictEvent{TVerdictKind::Warning, u"Time seek not supported"_s, u"capability"_s, {}, {}});
  add(TTestFinishedEvent{TTestOutcome::Skipped, u"Time seek not supported"_s});

  add(TTestStartedEvent{u"3.3"_s, u"Closed early"_s, {}, true});
  TExchangeEvent failed = SampleExchange(u"GET"_s, url, 0, {}, 0, {0.0003, -1, -1, -1, 5.0});
  failed.Error = u"Connection refused"_s + hostileText;
  add(failed);
  add(TTestFinishedEvent{TTestOutcome::Failed, {}});
  add(TRunFinishedEvent{true});

  run.LogLines = {u"OV seek test"_s, QString(), u"URL: "_s + url,
                  u"Test result: FAIL ( Content-Range start 1000 instead of 5420000"_s +
                      hostileText + u" )"_s};
  if (AHostile)
    run.LogLines.append(u"HTTP/1.1 206 X-Title: \x01\x1b"_s + ScriptText);
  return run;
}

QStringList ForeignElements(const QString &AHtml) {
  static const QStringList ours = {
      u"html"_s, u"head"_s, u"meta"_s,    u"title"_s,   u"style"_s,   u"body"_s,    u"header"_s,
      u"h1"_s,   u"h2"_s,   u"h3"_s,      u"dl"_s,      u"dt"_s,      u"dd"_s,      u"ul"_s,
      u"li"_s,   u"span"_s, u"b"_s,       u"section"_s, u"table"_s,   u"thead"_s,   u"tbody"_s,
      u"tr"_s,   u"th"_s,   u"td"_s,      u"a"_s,       u"svg"_s,     u"g"_s,       u"rect"_s,
      u"line"_s, u"text"_s, u"article"_s, u"p"_s,       u"details"_s, u"summary"_s, u"pre"_s};
  const QRegularExpression tag(u"<([A-Za-z][A-Za-z0-9]*)"_s);
  QStringList foreign;
  for (auto it = tag.globalMatch(AHtml); it.hasNext();) {
    const QString name = it.next().captured(1);
    if (!ours.contains(name))
      foreign.append(name);
  }
  return foreign;
}
