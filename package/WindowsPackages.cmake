# Windows packages, made by cpack in a Windows build folder (`cpack` there; docs/windows.md):
#  - serial-monitor-<version>-win64.zip: monitor.exe, monitor.com (its console face), portcat.exe,
#    the licence, the README and the docs, to unpack anywhere;
#  - serial-monitor-<version>-win64.exe: an NSIS installer of the same files into Program Files, with
#    the project's licence on its licence page, a Start menu shortcut "Serial Monitor" (monitor.exe
#    --choose: the window with its port dialog open), "Run Serial Monitor" on its last page (the
#    same), and an uninstaller that Apps & features lists; /S installs (and the uninstaller removes)
#    silently, /D=<folder> chooses the folder;
#  - serialportdriver-dev-<version>-win64.zip: the driver library's development files: headers, the
#    static library, the CMake package, and the DLL with its import library from a second build of
#    the library alone with BUILD_SHARED_LIBS=ON, named by SERIAL_WINDOWS_DLL_BUILD (without it, the
#    library of this build only).
# Install components: `monitor` (the programs and documents, for the ZIP and the installer) and
# `dev` (the library, from package/CMakeLists.txt).
install(TARGETS monitor monitor_console RUNTIME DESTINATION . COMPONENT monitor EXCLUDE_FROM_ALL)
# portcat is made in examples/, which comes after this folder: its rule is added at the end.
function(serial_install_portcat)
  if(TARGET portcat)
    install(TARGETS portcat RUNTIME DESTINATION . COMPONENT monitor EXCLUDE_FROM_ALL)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL serial_install_portcat)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT monitor EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT monitor EXCLUDE_FROM_ALL)
file(GLOB doc_files ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${doc_files} DESTINATION docs COMPONENT monitor EXCLUDE_FROM_ALL)
if(BUILD_SHARED_LIBS)
  # The DLL goes with the development files (the programs are linked statically and need none).
  install(TARGETS serialportdriver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
endif()
# The DLL build's development files join this build's (its own targets file beside this one's): the
# build folder named by SERIAL_WINDOWS_DLL_BUILD when configuring, else by that environment variable
# when packing.
set(SERIAL_WINDOWS_DLL_BUILD "" CACHE PATH
  "A build folder of the driver library as a DLL (BUILD_SHARED_LIBS=ON), whose files join the development ZIP")
if(NOT BUILD_SHARED_LIBS)
  install(CODE "
    set(dll_build \"${SERIAL_WINDOWS_DLL_BUILD}\")
    if(NOT dll_build)
      set(dll_build \"\$ENV{SERIAL_WINDOWS_DLL_BUILD}\")
    endif()
    if(dll_build)
      execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"\${dll_build}\" --component dev --strip
                              --prefix \"\${CMAKE_INSTALL_PREFIX}\" RESULT_VARIABLE result OUTPUT_QUIET)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"cannot install the DLL build \${dll_build}\")
      endif()
    endif()" COMPONENT dev)
endif()

set(CPACK_PACKAGE_NAME serial-monitor)
set(CPACK_PACKAGE_VENDOR "Serial Monitor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial Monitor: shows the bytes a serial device sends")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Serial Monitor")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Serial Monitor")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL monitor dev)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_MONITOR_FILE_NAME serial-monitor-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_DEV_FILE_NAME serialportdriver-dev-${PROJECT_VERSION}-win64)
set(CPACK_COMPONENT_MONITOR_DISPLAY_NAME "Serial Monitor")
set(CPACK_COMPONENT_MONITOR_REQUIRED ON)
set(CPACK_COMPONENT_MONITOR_HIDDEN ON)

# The installer: for every user, into Program Files (64-bit), its icon the program's own.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer (Debian's nsis has the amd64 stubs and plugins), so that it writes where the
# 64-bit programs it installs belong, and runs where only 64-bit Windows programs can.
# (Built on Windows itself, the installer is NSIS's default 32-bit one, which installs the same.)
if(CMAKE_HOST_UNIX)
  set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_SOURCE_DIR}/makensis-amd64)
endif()
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_PACKAGE_NAME "Serial Monitor")
set(CPACK_NSIS_DISPLAY_NAME "Serial Monitor ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALLED_ICON_NAME monitor.exe)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/monitor/win32/monitor.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/monitor/win32/monitor.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The licence page shows the project's licence.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# One component, always installed: no page to choose components (cpack leaves a value it finds set
# alone; an NSIS comment is a value that adds nothing).
set(CPACK_NSIS_PAGE_COMPONENTS "; no components page: the installer has one component")
# The last page's "Run Serial Monitor" starts what the Start menu's shortcut starts. (cpack writes
# the value into its configuration as it stands: NSIS's single quotes, doubled backslashes.)
set(CPACK_NSIS_INSTALLER_MUI_FINISHPAGE_RUN_CODE
  "!define MUI_FINISHPAGE_RUN '$INSTDIR\\\\monitor.exe'\n!define MUI_FINISHPAGE_RUN_PARAMETERS '--choose'")
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
  "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Serial Monitor.lnk' '$INSTDIR\\\\monitor.exe' '--choose' '$INSTDIR\\\\monitor.exe' 0")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Serial Monitor.lnk'")
# Which components each generator packs (the installer the monitor alone).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/WindowsCPackOptions.cmake)
include(CPack)
