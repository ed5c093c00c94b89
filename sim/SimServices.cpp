/*
 * Every head that was read, even in part, is recorded for its port before its status is checked,
 * so oversized and cut-off heads still show up in the record.
 */
#include "SimServices.h"

#include "SimResponse.h"

namespace ovsim {

bool ReadServedRequest(TSimContext &AContext, TFd &AConnection, const std::string &AService,
                       std::uint16_t APort, const std::string &APeer, TRequest &ARequest) {
  std::string raw;
  const THeadStatus status = ReadRequestHead(AConnection.Get(), raw);
  if (!raw.empty())
    AContext.Log.Record(APort, raw);
  if (status == THeadStatus::hsTooLarge) {
    AContext.Log.Line(AService + " " + APeer + " request head over 64 KiB -> 431");
    SendStatus(AConnection.Get(), 431, false);
    return false;
  }
  // Any status other than complete ends the connection without an answer.
  if (status != THeadStatus::hsComplete)
    return false;
  if (!ParseRequest(raw, ARequest)) {
    AContext.Log.Line(AService + " " + APeer + " malformed request -> 400");
    SendStatus(AConnection.Get(), 400, false);
    LingeringClose(AConnection);
    return false;
  }
  return true;
}

} // namespace ovsim
