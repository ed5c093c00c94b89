#pragma once

// Whether this test program was built with AddressSanitizer. Its shadow memory
// and quarantine make a process's resident size no measure of the program's
// own, and slow a simulator that generates tens of megabytes past a client's
// read time-out: the few checks that measure those run in the release build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UnderAddressSanitizer = true;
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif
