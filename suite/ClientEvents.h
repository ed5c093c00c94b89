#pragma once

// What the HTTP client reports, as result events: the kind of a traffic-log
// text, libcurl's timings and the exchange of a request.

#include "HttpClient.h"
#include "ResultEvents.h"

TTrafficEvent::TKind TrafficKindOf(THttpTraffic AKind);
TExchangeTimings TimingsOf(const THttpTimings &ATimings);
// The exchange event of a request AClient has ended (ADone: it completed; if
// not, the event carries the client's error).
TExchangeEvent ExchangeOf(const THttpClient &AClient, const QString &AMethod, const QString &AUrl,
                          const QDateTime &AStarted, bool ADone);
