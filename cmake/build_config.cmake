# The program's fixed addresses and release key. Left empty, they describe the local release server of
# the demo and the tests, whose keys are generated on this machine; a release build must name all three.
set(RELEASE_ORIGIN "" CACHE STRING "Origin of the release server, https://host[:port]")
set(WEB_ORIGIN "" CACHE STRING "Origin of the web pages for the terms and the privacy policy")
set(RELEASE_PUBLIC_KEY "" CACHE STRING "The release minisign public key: base64 of the whole key file's text")
option(NORVETH_RELEASE "Configure a release build: no local defaults" OFF)
set(NORVETH_KEYS_DIR "${CMAKE_BINARY_DIR}/keys" CACHE PATH "Where the test keys and certificates are made")

set(NORVETH_LOCAL_ORIGIN "https://localhost:8443")

if(NORVETH_RELEASE)
  foreach(name RELEASE_ORIGIN WEB_ORIGIN RELEASE_PUBLIC_KEY)
    if("${${name}}" STREQUAL "")
      message(FATAL_ERROR "A release build must set ${name} explicitly (-D${name}=...).")
    endif()
  endforeach()
endif()

# A value that is given is checked now, not when a built program first meets the release server.
function(norveth_check_setting rule name)
  if(NOT "${${name}}" STREQUAL "")
    execute_process(
      COMMAND python3 "${CMAKE_SOURCE_DIR}/script/lib/settings.py" ${rule} ${name} "${${name}}"
      RESULT_VARIABLE fault ERROR_VARIABLE message ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT fault EQUAL 0)
      message(FATAL_ERROR "${message}")
    endif()
  endif()
endfunction()
norveth_check_setting(origin RELEASE_ORIGIN)
norveth_check_setting(origin WEB_ORIGIN)
norveth_check_setting(public-key RELEASE_PUBLIC_KEY)

# Test keys and certificates: made once per build folder, never committed. A release build without
# tests needs none.
if(NOT NORVETH_RELEASE OR BUILD_TESTING)
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/script/make-test-keys" "${NORVETH_KEYS_DIR}"
    RESULT_VARIABLE keys_result)
  if(NOT keys_result EQUAL 0)
    message(FATAL_ERROR "Could not make the test keys in ${NORVETH_KEYS_DIR}")
  endif()
endif()

set(effective_release_origin "${RELEASE_ORIGIN}")
set(effective_web_origin "${WEB_ORIGIN}")
set(effective_public_key "${RELEASE_PUBLIC_KEY}")
if(effective_release_origin STREQUAL "")
  set(effective_release_origin "${NORVETH_LOCAL_ORIGIN}")
endif()
if(effective_web_origin STREQUAL "")
  set(effective_web_origin "${NORVETH_LOCAL_ORIGIN}")
endif()
if(effective_public_key STREQUAL "")
  execute_process(COMMAND base64 -w0 "${NORVETH_KEYS_DIR}/minisign.pub"
                  OUTPUT_VARIABLE effective_public_key RESULT_VARIABLE base64_result)
  if(NOT base64_result EQUAL 0)
    message(FATAL_ERROR "Could not read the test release key ${NORVETH_KEYS_DIR}/minisign.pub")
  endif()
endif()

foreach(value effective_release_origin effective_web_origin effective_public_key)
  if("${${value}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${value} must not contain quotes or backslashes")
  endif()
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_config.h" @ONLY)
