# Writes the header that pins the SHA-256 of the shipped content index.
# Usage: cmake -DINDEX=<protected-index.json> -DOUTPUT=<header> -P WriteIndexPin.cmake
if(EXISTS "${INDEX}")
  file(SHA256 "${INDEX}" digest)
else()
  message(FATAL_ERROR "content index ${INDEX} was not generated")
endif()
set(text "#pragma once\n// Generated at build time from the shipped protected-index.json.\n#define TAMSEL_BUNDLED_INDEX_SHA256 \"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
