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
  return TTrafficEvent::TKind::Status;
}

TExchangeTimings TimingsOf(const THttpTimings &ATimings) {
  return {ATimings.NameLookup, ATimings.Connect, ATimings.PreTransfer, ATimings.FirstByte,
          ATimings.Total};
}
