# Each package's copyright file and its Static-Built-Using field, made at
# configure time from static-components.txt and the source releases dpkg
# reports for the libraries this build links, so both always name what is
# really inside the executables.
#   BRINDLECAP_DEB_ARCH  the Debian architecture whose libraries are linked
#                        (default: dpkg's own)
if(NOT BRINDLECAP_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE BRINDLECAP_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The source package and version of an installed binary package, as
# "source (= version)"; empty when it is not installed.
function(brindlecap_source_release binary out)
  foreach(name ${binary}:${BRINDLECAP_DEB_ARCH} ${binary})
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${name}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE release ERROR_QUIET)
    if(NOT failed AND release)
      set(${out} ${release} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/static-components.txt brindlecap_static_rows REGEX "^[^#]")
foreach(PACKAGE brindlecap ${sim_package})
  set(STATIC_LISTING "")
  set(LICENSE_PARAGRAPHS "")
  set(static_built_using "")
  set(licences "")
  foreach(row ${brindlecap_static_rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 binary)
    list(GET fields 2 licence)
    list(GET fields 3 holders)
    list(GET fields 4 carriers)
    string(REPLACE " " ";" carriers "${carriers}")
    if(NOT PACKAGE IN_LIST carriers)
      continue()
    endif()
    brindlecap_source_release(${binary} release)
    # A library whose development package is missing cannot have been
    # linked in.
    if(NOT release)
      message(STATUS "packaging: ${binary} is not installed; ${name} is left out of ${PACKAGE}'s copyright file")
      continue()
    endif()
    string(APPEND STATIC_LISTING " ${name}\n  source release: ${release}\n  copyright: ${holders}; licence: ${licence}\n")
    list(APPEND static_built_using "${release}")
    if(NOT licence IN_LIST licences)
      list(APPEND licences "${licence}")
      string(REPLACE " " "_" licence_file "${licence}")
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/licenses/${licence_file} text)
      string(APPEND LICENSE_PARAGRAPHS "\nLicense: ${licence}\n${text}")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" STATIC_LISTING "${STATIC_LISTING}")
  string(REGEX REPLACE "\n$" "" LICENSE_PARAGRAPHS "${LICENSE_PARAGRAPHS}")
  if(PACKAGE STREQUAL "brindlecap")
    set(STATIC_SUMMARY "brindlecap is one statically linked executable: it carries these\n components inside it.")
  else()
    set(STATIC_SUMMARY "brindlecap-camera-sim carries these components inside its executable\n (it links libcrypt, libstdc++, libgcc and the C library as shared\n libraries of their own packages).")
  endif()
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/copyright.in ${generated}/${PACKAGE}/copyright @ONLY)
  list(REMOVE_DUPLICATES static_built_using)
  list(JOIN static_built_using ", " static_built_using)
  # Read by scripts/package.sh, which writes it into the package's control
  # file: CPack's DEB generator cannot.
  file(WRITE ${generated}/${PACKAGE}/static-built-using "${static_built_using}\n")
endforeach()
