# Installs the runnable folder MOVARA_INSTALL_FROM into CMAKE_INSTALL_PREFIX
# (run by `cmake --install`, or with -P and both variables set).
#
# The recorder reads and writes its files beside its executable, so the
# installed folder holds the user's data as well as the program: every
# program file is copied over an older one, while the files the recorder
# writes there (settings, accounts, lists, hot keys, bookmarks, the states
# to restore at the next start, the recordings "Record" and "RecSection",
# the event log "WebViewer/LOG") are never copied, overwritten or removed, even when the runnable folder has
# some from a run in place. The installed folder is private (0700).

if(NOT MOVARA_INSTALL_FROM OR NOT IS_DIRECTORY "${MOVARA_INSTALL_FROM}")
  message(FATAL_ERROR "InstallRecorder: no runnable folder (MOVARA_INSTALL_FROM)")
endif()
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${prefix}")

file(INSTALL "${MOVARA_INSTALL_FROM}/" DESTINATION "${prefix}" USE_SOURCE_PERMISSIONS
  # Data files written beside the executable.
  REGEX "^${MOVARA_INSTALL_FROM}/(Config\\.txt|Config\\.key|Account\\.uas|DiskInfo\\.txt|mail\\.txt|alarm\\.txt|Schedule\\.txt|HotKey\\.txt|OSDKey\\.txt|bookmark\\.txt|Restore\\.txt|QRDS\\.txt|IPStatus\\.ini)$" EXCLUDE
  REGEX "^${MOVARA_INSTALL_FROM}/LensSeeker/IPStatus\\.ini$" EXCLUDE
  # Recordings and the event log.
  REGEX "^${MOVARA_INSTALL_FROM}/(Record|RecSection|WebViewer/LOG|alarm)$" EXCLUDE
  # What an atomic save leaves for a moment.
  REGEX "\\.tmp$" EXCLUDE)
file(CHMOD "${prefix}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
