#pragma once

#include "SimContext.h"

#include <string>
#include <thread>

namespace ovsim {

// Answers UPnP searches until a stop is requested. Returns false (with
// AError) when the multicast socket cannot be set up.
class TSsdpResponder {
public:
  explicit TSsdpResponder(TSimContext &AContext) : FContext(AContext) {}
  ~TSsdpResponder() { Join(); }
  bool Open(std::string &AError);
  void Start();
  void Join();

private:
  void Run();
  TSimContext &FContext;
  int FSocket = -1;
  int FReplySocket = -1;
  std::thread FThread;
};

} // namespace ovsim
