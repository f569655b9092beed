# What `cmake --install` puts where, by component:
#   programs     lumbrisk, lumbrisk-render, lumbrisk-play, songc (each room
#                installs its own program)
#   library      liblumbrisk.so.<soversion>
#   development  lumbrisk.h, liblumbrisk.a, the liblumbrisk.so link,
#                lumbrisk.pc and the CMake package (lumbrisk::lumbrisk)
#   songs        the song sources
#   docs         README, CHANGELOG, licence, the format and unit references
#   manual       the manual pages
#   completion   bash completions
include(GNUInstallDirs)

# ---- The public library ---------------------------------------------------
# One file holds the C interface and everything under it: the objects of
# lumbrisk_api, of every library of this project it links (found by walking
# its links, so a new room is picked up), and of the built-in song.
function(lumbrisk_collect_library_rooms out)
  set(pending lumbrisk_api lumbrisk_builtin_song)
  set(rooms "")
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target MATCHES "::|\\$<")
      continue()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY" OR target IN_LIST rooms)
      continue()
    endif()
    list(APPEND rooms ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${rooms} PARENT_SCOPE)
endfunction()

# The sanitizer and fuzz builds are for testing; Windows gets the programs.
if(NOT WIN32 AND NOT LUMBRISK_SANITIZE AND NOT LUMBRISK_FUZZ)
  set(LUMBRISK_LIBRARY ON)
else()
  set(LUMBRISK_LIBRARY OFF)
endif()

if(LUMBRISK_LIBRARY)
  lumbrisk_collect_library_rooms(rooms)
  set(objects "")
  foreach(room ${rooms})
    # Position-independent for the shared library; hidden, so that only the
    # functions lumbrisk.h marks LUMBRISK_API are exported.
    set_target_properties(${room} PROPERTIES POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    list(APPEND objects $<TARGET_OBJECTS:${room}>)
  endforeach()
  message(STATUS "liblumbrisk is made of: ${rooms}")

  if(PROJECT_VERSION_MAJOR EQUAL 0)
    # Before 1.0 every minor release may change the interface.
    set(soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  else()
    set(soversion ${PROJECT_VERSION_MAJOR})
  endif()

  add_library(lumbrisk_shared SHARED ${objects})
  add_library(lumbrisk_static STATIC ${objects})
  set_target_properties(lumbrisk_shared PROPERTIES OUTPUT_NAME lumbrisk EXPORT_NAME lumbrisk
    VERSION ${PROJECT_VERSION} SOVERSION ${soversion} LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  set_target_properties(lumbrisk_static PROPERTIES OUTPUT_NAME lumbrisk
    EXPORT_NAME lumbrisk_static LINKER_LANGUAGE CXX ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  # The version script also hides what the C++ library's headers instantiate;
  # nothing may be left undefined.
  target_link_options(lumbrisk_shared PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/lumbrisk.map -Wl,--no-undefined)
  set_property(TARGET lumbrisk_shared APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/lumbrisk.map)
  # A program in C that links the static library links the C++ runtime too
  # (as lumbrisk.pc's Libs.private says).
  target_link_libraries(lumbrisk_static INTERFACE stdc++ m)
  foreach(library lumbrisk_shared lumbrisk_static)
    target_link_libraries(${library} PRIVATE Threads::Threads)
    target_include_directories(${library} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endforeach()

  install(TARGETS lumbrisk_shared EXPORT lumbriskTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
      NAMELINK_COMPONENT development
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(TARGETS lumbrisk_static EXPORT lumbriskTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/api/lumbrisk.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

  # pkg-config: paths relative to the file itself, so that an install under
  # any prefix (cmake --install --prefix) finds its own files.
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(LUMBRISK_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lumbrisk.pc.in ${CMAKE_BINARY_DIR}/lumbrisk.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lumbrisk.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

  # The CMake package: lumbrisk::lumbrisk (shared), lumbrisk::lumbrisk_static.
  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lumbrisk)
  install(EXPORT lumbriskTargets NAMESPACE lumbrisk:: DESTINATION ${cmake_dir}
    COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lumbriskConfig.cmake.in
    ${CMAKE_BINARY_DIR}/lumbriskConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/lumbriskConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/lumbriskConfig.cmake
    ${CMAKE_BINARY_DIR}/lumbriskConfigVersion.cmake DESTINATION ${cmake_dir} COMPONENT development)
endif()

# ---- Songs and documents ---------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/song/lumbrisk.song ${PROJECT_SOURCE_DIR}/song/player_test.song
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lumbrisk/song COMPONENT songs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/docs/song-format.md ${PROJECT_SOURCE_DIR}/docs/song.md
  ${PROJECT_SOURCE_DIR}/docs/units.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
# Debian's place for the licence; elsewhere the file keeps its name.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
endif()

# ---- Manual pages and completions (Unix) -----------------------------------
if(NOT WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
  find_program(LUMBRISK_GZIP gzip REQUIRED)
  set(pages lumbrisk.1 lumbrisk-render.1 lumbrisk-play.1 songc.1 lumbrisk-song.5)
  set(compressed "")
  foreach(page ${pages})
    # The pages carry the version and its release date.
    set(source ${CMAKE_BINARY_DIR}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${source} @ONLY)
    set(out ${source}.gz)
    # -n: no name or time stamp inside, so the package is reproducible.
    add_custom_command(OUTPUT ${out}
      COMMAND ${LUMBRISK_GZIP} -9n -c ${source} > ${out}
      DEPENDS ${source} COMMENT "Compressing ${page}")
    list(APPEND compressed ${out})
    string(REGEX MATCH "[0-9]$" section ${page})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT manual)
  endforeach()
  # Debian's changelog of a package made here (the project's own is CHANGELOG.md).
  set(debian_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${debian_changelog}
    COMMAND ${LUMBRISK_GZIP} -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${debian_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
  add_custom_target(lumbrisk_manual ALL DEPENDS ${compressed} ${debian_changelog})
  install(FILES ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

  foreach(command lumbrisk lumbrisk-render lumbrisk-play songc)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/bash-completion/lumbrisk
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command}
      COMPONENT completion)
  endforeach()
endif()
