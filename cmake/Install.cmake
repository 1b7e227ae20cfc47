# What a host gets. After `cmake --install`, it runs scripts/setup.sh of the target directory.

include(CMakePackageConfigHelpers)

# Where /var/packages/Orvexa-Server/target leads. It does not move with the install prefix.
set(TARNWELL_TARGET_DIR /volume1/Orvexa-Server)

# Builds all that is installed, and nothing else.
add_custom_target(tarnwell_installed)
add_dependencies(tarnwell_installed tarnwell)

install(TARGETS tarnwell)
install(DIRECTORY src/include/zarvtarnwell TYPE INCLUDE FILES_MATCHING PATTERN *.h)
foreach(folder os package sdk)
  if(EXISTS ${PROJECT_SOURCE_DIR}/platform/${folder})
    install(DIRECTORY platform/${folder}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarvtarnwell/platform
            FILES_MATCHING PATTERN *.h)
  endif()
endforeach()

# A sanitized library only loads into a program that has the sanitizers too.
if(TARNWELL_SANITIZE)
  set(TARNWELL_USER_LINK_OPTIONS -fsanitize=address,undefined)
endif()
configure_file(cmake/tarnwell.pc.in tarnwell.pc @ONLY)
configure_file(cmake/tarnwellConfig.cmake.in tarnwellConfig.cmake @ONLY)
write_basic_package_version_file(tarnwellConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnwell.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/tarnwellConfig.cmake
              ${PROJECT_BINARY_DIR}/tarnwellConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwell)

install(PROGRAMS platform/setup/setup.sh DESTINATION ${TARNWELL_TARGET_DIR}/scripts)
install(DIRECTORY platform/setup/setup.d DESTINATION ${TARNWELL_TARGET_DIR}/scripts)
install(DIRECTORY platform/setup/tmpfiles.d DESTINATION /usr/lib)
