# What `cmake --install` puts on a system: the shared library (librheo.so.1.0.5, its SONAME link
# librheo.so.1 and the development link librheo.so), the public headers, the user tools rheo and
# rheo-devsim with their man pages, docs/ and a bash completion, a pkg-config file and a CMake
# package (find_package(rheo) -> rheo::rheo), and the panel's systemd user unit with its settings.
# DESTDIR and the prefix (CMAKE_INSTALL_PREFIX, or --prefix at install time) are honoured; the
# CMake package and the tools' library search path are relative to the installation, so a
# relocated tree still works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RHEO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rheo)
set(RHEO_PACKAGE_BUILD_DIR ${PROJECT_BINARY_DIR}/package)

set_target_properties(rheo_shared PROPERTIES EXPORT_NAME rheo)
install(TARGETS rheo_shared EXPORT rheoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/rheo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")

# The command-line host finds the library next to it, wherever the tree was installed.
set_target_properties(rheo PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS rheo rheo-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# Their man pages, the documentation folder and rheo's bash completion.
install(FILES ${PROJECT_SOURCE_DIR}/man/rheo.1 ${PROJECT_SOURCE_DIR}/man/rheo-devsim.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rheo
  COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/rheo-completion.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME rheo COMPONENT tools)

# The panel as a systemd user service, with its settings file, where rheo serve is built.
if(RHEO_HAVE_SERVE)
  set(RHEO_SERVE_BIN ${CMAKE_INSTALL_FULL_BINDIR}/rheo)
  set(RHEO_SERVE_ENV_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/rheo/serve.env)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/rheo-serve.service.in
    ${PROJECT_BINARY_DIR}/packaging/rheo-serve.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/rheo-serve.service
    DESTINATION lib/systemd/user COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/serve.env
    DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/rheo COMPONENT tools)
endif()

install(EXPORT rheoTargets NAMESPACE rheo:: DESTINATION ${RHEO_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rheoConfig.cmake.in
  ${RHEO_PACKAGE_BUILD_DIR}/rheoConfig.cmake INSTALL_DESTINATION ${RHEO_PACKAGE_DIR})
# SameMajorVersion: 1.x hosts keep working; the file also refuses a package built for another
# pointer size.
write_basic_package_version_file(${RHEO_PACKAGE_BUILD_DIR}/rheoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${RHEO_PACKAGE_BUILD_DIR}/rheoConfig.cmake
              ${RHEO_PACKAGE_BUILD_DIR}/rheoConfigVersion.cmake
  DESTINATION ${RHEO_PACKAGE_DIR} COMPONENT development)

# rheo.pc is written at install time, so that it names the prefix actually installed to.
set(rheo_pc_code "
  set(RHEO_PC_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(RHEO_PC_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(RHEO_PC_VERSION \"${PROJECT_VERSION}\")
  set(RHEO_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/rheo.pc.in\")
  set(RHEO_PC_OUTPUT \"${RHEO_PACKAGE_BUILD_DIR}/rheo.pc\")
")
string(APPEND rheo_pc_code [[
  set(RHEO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${RHEO_PC_INSTALL_${kind}}")
      set(RHEO_PC_${kind} "${RHEO_PC_INSTALL_${kind}}")
    else()
      set(RHEO_PC_${kind} "\${prefix}/${RHEO_PC_INSTALL_${kind}}")
    endif()
  endforeach()
  configure_file("${RHEO_PC_TEMPLATE}" "${RHEO_PC_OUTPUT}" @ONLY)
  if(IS_ABSOLUTE "${RHEO_PC_INSTALL_LIBDIR}")
    set(pkgconfig_dir "${RHEO_PC_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(pkgconfig_dir "${CMAKE_INSTALL_PREFIX}/${RHEO_PC_INSTALL_LIBDIR}/pkgconfig")
  endif()
  file(INSTALL DESTINATION "${pkgconfig_dir}" TYPE FILE FILES "${RHEO_PC_OUTPUT}")
]])
install(CODE "${rheo_pc_code}" COMPONENT development)
