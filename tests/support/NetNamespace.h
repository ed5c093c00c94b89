#pragma once

#include <string>

// Moves the calling process into a private network namespace of its own, with
// only a loopback interface that is up and multicast-capable. Must be called
// before any thread is started. As root only the network namespace is made;
// otherwise a user namespace that maps the caller to root comes first.
// Returns an empty string on success, else the reason.
std::string EnterPrivateNetworkNamespace();
