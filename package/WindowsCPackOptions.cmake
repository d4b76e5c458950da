# Read by cpack for each generator: the installer carries the monitor alone; the ZIPs both
# components, one ZIP each.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_COMPONENTS_ALL monitor)
  set(CPACK_PACKAGE_FILE_NAME serial-monitor-${CPACK_PACKAGE_VERSION}-win64)
endif()
