#pragma once

// What the HTTP client reports, as result events: the kind of a traffic-log
// text and libcurl's timings of a request.

#include "HttpClient.h"
#include "ResultEvents.h"

TTrafficEvent::TKind TrafficKindOf(THttpTraffic AKind);
TExchangeTimings TimingsOf(const THttpTimings &ATimings);
