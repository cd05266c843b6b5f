# Libraries of each benchmark, as ORV_BENCH_LIBS_<name>.
set(ORV_BENCH_LIBS_bench_viewer_fast_functions orv_app_viewer_recording)
set(ORV_BENCH_LIBS_bench_dbc orv_app_viewer_formats)
set(ORV_BENCH_LIBS_bench_hex orv_app_module)

# Run-time number texts against std::to_chars.
set(ORV_BENCH_LIBS_bench_vcl_numbers vcl)

# The process clock, locks and message queue.
set(ORV_BENCH_LIBS_bench_win_clock win)

# The bus driver through its exports (loaded at run time, so built before the benchmark runs).
set(ORV_BENCH_LIBS_bench_sevrik win vbus sim_module canlib_standin orv_records)
cmake_language(DEFER CALL add_dependencies bench_sevrik Sevrik canlib32)

# MDF reading against a plain sequential read; the file's structure comes from the test-side
# MDF fixture writer.
add_library(orv_bench_mdf_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/mdf/MdfFixtureWriter.cpp)
target_include_directories(orv_bench_mdf_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/mdf)
set(ORV_BENCH_LIBS_bench_mdf orv_app_viewer_formats orv_bench_mdf_writer)

# Opening a 1 GB synthetic logger recording: first open (working copy, index, statistics), reopen.
add_library(orv_bench_yvd_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/yvd/YvdFixtureWriter.cpp
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/VehicleStructureWriter.cpp)
target_include_directories(orv_bench_yvd_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/yvd
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording)
set(ORV_BENCH_LIBS_bench_yvd_open orv_app_viewer_recording orv_bench_yvd_writer)
set(ORV_BENCH_LIBS_bench_yvd_signalset orv_app_viewer_recording orv_bench_yvd_writer)

# MDF writing (3.20, 4.11, merged) against dd, range reads of the signal set and value caches.
set(ORV_BENCH_LIBS_bench_mdf_writer orv_app_viewer_formats orv_bench_mdf_writer)

# The pass-through, PCAN-USB and ControlCAN families through the exports, on their stand-ins.
set(ORV_BENCH_LIBS_bench_sevrik_adapters win vbus sim_ecu passthru_standin pcan_standin
  controlcan_standin softing_standin cando_standin vector_standin komodo_standin orv_records)
cmake_language(DEFER CALL add_dependencies bench_sevrik_adapters Sevrik passthru PCAN_USB ControlCAN canusb CANdo vcndrvms komodo)

# Calculated signals: history methods over value caches, formula evaluation, container load and
# save.
set(ORV_BENCH_LIBS_bench_ccs orv_app_viewer_formats)

# The scope chart: drawing many series, and live channels through pins and series.
set(ORV_BENCH_LIBS_bench_scope_chart orv_app_viewer_scope)
# The scope frame's redraw of 100 items of 10^7 samples from a synthetic summary set.
set(ORV_BENCH_LIBS_bench_scope_frame orv_app_viewer_scope)

# Round trips through the logger library and records through the thermocouple-module library,
# both on the simulated USB backend (loaded at run time, so built before the benchmark runs).
set(ORV_BENCH_LIBS_bench_usb_devices win usb sim_logger sim_thermo sim_module orv_records)
cmake_language(DEFER CALL add_dependencies bench_usb_devices Gorvale Lintorn)

# PIN range reads of a generated 10^7-record channel against a plain read; live AddSample.
add_library(orv_bench_pin_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/pin/PinFixtureWriter.cpp)
target_include_directories(orv_bench_pin_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/pin)
set(ORV_BENCH_LIBS_bench_pin orv_app_viewer_formats orv_bench_pin_writer)

# The interface firmware: round trips with the module on type 4 against the bare bus, and a full
# page-7 parse against reading the same bytes.
set(ORV_BENCH_LIBS_bench_yarrin yarrin_firmware vbus sim_module sim_ecu canlib_standin)
cmake_language(DEFER CALL add_dependencies bench_yarrin canlib32)
# Round trips through the logger's pass-through library against the simulated logger, beside the
# bare transfers through Gorvale (both loaded at run time).
set(ORV_BENCH_LIBS_bench_wendlow win usb vbus sim_logger orv_records)
cmake_language(DEFER CALL add_dependencies bench_wendlow Wendlow Gorvale)
# Exports (CSV from MDF, MAT formats) against a plain write and scipy.io.savemat.
set(ORV_BENCH_LIBS_bench_export orv_app_viewer_export orv_bench_mdf_writer)
# YVD items to MDF 3.20 and MF4 against dd copying the recording.
set(ORV_BENCH_LIBS_bench_yvd_mdf orv_app_viewer_export orv_bench_yvd_writer)
# 250 YVD items extracted into point-cache files against a sequential read of the recording.
set(ORV_BENCH_LIBS_bench_yvd_extract orv_app_viewer_export orv_bench_yvd_writer)

# Measurement frames into the live channel signals of a scope tab, against the bare conversion.
set(ORV_BENCH_LIBS_bench_calibration_signals orv_app_calibration_signals)

# The track overlay on a 20,000-point fixture circuit: load against a plain read of its positions,
# indexed crossings against the plain loop.
add_library(orv_bench_track_fixtures STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/scope/TrackFixtures.cpp)
target_include_directories(orv_bench_track_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/scope)
target_link_libraries(orv_bench_track_fixtures PUBLIC orv_bench_mdf_writer orv_bench_yvd_writer)
set(ORV_BENCH_LIBS_bench_track_overlay orv_app_viewer_scope orv_bench_track_fixtures)

# The signal importer's tree of every corpus database, built and filtered, against a plain read.
set(ORV_BENCH_LIBS_bench_signal_importer orv_app_viewer_workspace)
