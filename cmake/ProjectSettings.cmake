# Build settings shared by every target of the project: link ovt_settings.
add_library(ovt_settings INTERFACE)
# The language: C++20 without compiler extensions (CMAKE_CXX_EXTENSIONS is off).
target_compile_features(ovt_settings INTERFACE cxx_std_20)
target_compile_options(ovt_settings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -pedantic -Wnon-virtual-dtor -Woverloaded-virtual
                                 -Wold-style-cast>)
target_compile_definitions(ovt_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH)

# Warnings as errors: CI builds with it, so a change that warns does not land.
option(OVT_WERROR "Treat compiler warnings as errors" OFF)
if(OVT_WERROR)
  target_compile_options(ovt_settings INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()

# ASan + UBSan for the "sanitize" preset.
option(OVT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(OVT_SANITIZE)
  target_compile_options(ovt_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ovt_settings INTERFACE -fsanitize=address,undefined)
endif()

# ThreadSanitizer for the "tsan" preset: the tests that start threads are built
# and run under it (it cannot be combined with AddressSanitizer). Qt and libcurl
# are not instrumented; tests/tsan.supp says which of their internals are
# suppressed and why.
option(OVT_TSAN "Build with ThreadSanitizer" OFF)
if(OVT_TSAN)
  if(OVT_SANITIZE)
    message(FATAL_ERROR "OVT_TSAN and OVT_SANITIZE exclude each other")
  endif()
  target_compile_options(ovt_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ovt_settings INTERFACE -fsanitize=thread)
endif()
