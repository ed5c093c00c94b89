/*
 * Turns what the HTTP client reports into result events: a traffic kind from the client's kind,
 * its five timings in the same order, and an exchange event built from the client's state once a
 * request has ended. ExchangeOf reads every value from AClient at the moment it is called.
 */
#include "ClientEvents.h"

TTrafficEvent::TKind TrafficKindOf(THttpTraffic AKind) {
  switch (AKind) {
  case THttpTraffic::RequestHead:
    return TTrafficEvent::TKind::RequestHead;
  case THttpTraffic::ResponseHead:
    return TTrafficEvent::TKind::ResponseHead;
  case THttpTraffic::Status:
    break;
  }
  // Status, and any value the switch does not name, falls through to here.
  return TTrafficEvent::TKind::Status;
}

TExchangeTimings TimingsOf(const THttpTimings &ATimings) {
  return {ATimings.NameLookup, ATimings.Connect, ATimings.PreTransfer, ATimings.FirstByte,
          ATimings.Total};
}

TExchangeEvent ExchangeOf(const THttpClient &AClient, const QString &AMethod, const QString &AUrl,
                          const QDateTime &AStarted, bool ADone) {
  TExchangeEvent exchange;
  exchange.Started = AStarted;
  exchange.Method = AMethod;
  exchange.Url = AUrl;
  exchange.RequestHead = AClient.RequestHead();
  exchange.ResponseHead = AClient.ResponseHead();
  exchange.StatusCode = AClient.StatusCode();
  exchange.StatusLine = AClient.StatusLine();
  exchange.Timings = TimingsOf(AClient.Timings());
  exchange.BodyBytes = AClient.BodyBytes();
  exchange.CutOff = AClient.CutOff();
  exchange.BeyondLength = AClient.BodyBeyondLength();
  // Only an unfinished request carries the client's error. A completed one keeps an empty Error,
  // which later checks such as the byte-length comparison take to mean the exchange finished.
  if (!ADone)
    exchange.Error = AClient.ErrorMessage();
  return exchange;
}
