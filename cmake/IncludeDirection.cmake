# Fails when a source below the main window includes one of its headers: the module services,
# the calibration managers and the viewer are used by the window and never use it.
#   cmake -DAPP_DIR=<source>/app -P IncludeDirection.cmake
set(offenders)
foreach(layer calibration module viewer)
  file(GLOB_RECURSE sources ${APP_DIR}/${layer}/*.h ${APP_DIR}/${layer}/*.cpp)
  foreach(src IN LISTS sources)
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([./]*)mainwindow/")
    if(lines)
      file(RELATIVE_PATH rel ${APP_DIR} ${src})
      list(APPEND offenders "${rel}: ${lines}")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "Headers of app/mainwindow included below it:\n  ${text}")
endif()
message(STATUS "No source below app/mainwindow includes it")
