# The Debian package, made by CPack (`cpack -G DEB` in the build tree;
# scripts/package does it): one package holding every install component,
# named lumbrisk_<version>_<architecture>.deb.

# The release date of this version, from its heading in CHANGELOG.md
# ("## [0.1.0] - 2026-12-13"), for the Debian changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
  REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(NOT release_heading MATCHES "([0-9]+)-([0-9]+)-([0-9]+)$")
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
set(LUMBRISK_RELEASE_DAY ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3})
set(year ${CMAKE_MATCH_1})
math(EXPR month "${CMAKE_MATCH_2} + 0")
math(EXPR day "${CMAKE_MATCH_3} + 0")
# Days since 1970-01-01 (the civil-calendar count), for the day of the week.
if(month LESS_EQUAL 2)
  math(EXPR y "${year} - 1")
  math(EXPR m "${month} + 9")
else()
  set(y ${year})
  math(EXPR m "${month} - 3")
endif()
math(EXPR era "${y} / 400")
math(EXPR yoe "${y} - ${era} * 400")
math(EXPR doy "(153 * ${m} + 2) / 5 + ${day} - 1")
math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
math(EXPR days "${era} * 146097 + ${doe} - 719468")
math(EXPR weekday "(${days} + 4) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday_name)
math(EXPR month_index "${month} - 1")
list(GET months ${month_index} month_name)
set(LUMBRISK_RELEASE_DATE "${weekday_name}, ${day} ${month_name} ${year} 12:00:00 +0000")

set(CPACK_PACKAGE_NAME lumbrisk)
set(CPACK_PACKAGE_VENDOR "the lumbrisk authors")
set(CPACK_PACKAGE_CONTACT "The lumbrisk authors <lumbrisk@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player that synthesizes its built-in song")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME lumbrisk_${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest (CPack
# indents it and marks the empty line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "lumbrisk carries one song as a compact data image and synthesizes it in
real time: wavetable and sample synthesizers and effects driven by a
pattern sequencer, streamed as 16-bit stereo at 44100 Hz.

The package holds the player (lumbrisk), the offline renderer
(lumbrisk-render), the song compiler (songc), the live player for song
authors (lumbrisk-play), the song sources, and the C library liblumbrisk
with its header, pkg-config file and CMake package.")
# Dependencies from the programs' and the library's links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared library's shlibs entry (what a package built against it depends
# on) and the ldconfig trigger, rather than CPack's ldconfig calls in scripts.
if(LUMBRISK_LIBRARY)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/shlibs
    "liblumbrisk ${soversion} lumbrisk (>= ${PROJECT_VERSION})\n")
  file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/shlibs ${CMAKE_BINARY_DIR}/debian/triggers)
endif()
include(CPack)
