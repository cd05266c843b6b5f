# Libraries of each fuzz target, as ORV_FUZZ_LIBS_<name>.

# Vehicle-structure parser, seeded by the test-side structure writer.
add_library(orv_fuzz_vehicle_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/VehicleStructureWriter.cpp)
target_include_directories(orv_fuzz_vehicle_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording)
set(ORV_FUZZ_LIBS_fuzz_vehicle_structure orv_app_viewer_recording orv_fuzz_vehicle_writer)

# DBC reader, seeded with the corpus databases.
set(ORV_FUZZ_LIBS_fuzz_dbc_reader orv_app_viewer_formats)

# Intel HEX reader on arbitrary bytes; what it loads is saved and read back.
set(ORV_FUZZ_LIBS_fuzz_hex orv_app_module)

# Memory INI file parsing on arbitrary text; what it keeps is written out and parsed again.
set(ORV_FUZZ_LIBS_fuzz_vcl_inifile vcl)

# Number and date parsers and formatters on arbitrary text.
set(ORV_FUZZ_LIBS_fuzz_vcl_convert vcl)

# Registry file parser on arbitrary bytes.
set(ORV_FUZZ_LIBS_fuzz_win_registry win)

# The bus driver's ISO 15765-2 and J1939 reassembly on arbitrary frames.
set(ORV_FUZZ_LIBS_fuzz_sevrik_codecs sevrik_codecs)
set(ORV_FUZZ_LIBS_fuzz_sevrik_flexray sevrik_codecs)

# MDF reader, seeded by the test-side MDF fixture writer (ORV_MDF_WRITE_SEEDS=<folder>).
add_library(orv_fuzz_mdf_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/mdf/MdfFixtureWriter.cpp)
target_include_directories(orv_fuzz_mdf_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/mdf)
set(ORV_FUZZ_LIBS_fuzz_mdf_reader orv_app_viewer_formats orv_fuzz_mdf_writer)

# Opening a logger recording from arbitrary bytes, seeded by the test-side recording writer.
add_library(orv_fuzz_yvd_writer STATIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/yvd/YvdFixtureWriter.cpp)
target_include_directories(orv_fuzz_yvd_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/recording/yvd)
target_link_libraries(orv_fuzz_yvd_writer PUBLIC orv_fuzz_vehicle_writer)
set(ORV_FUZZ_LIBS_fuzz_yvd_open orv_app_viewer_recording orv_fuzz_yvd_writer)

# Picture loaders (BMP, JPEG, PNG) of the component model on arbitrary bytes.
set(ORV_FUZZ_LIBS_fuzz_vcl_pictures vcl)

# The interface firmware's host link on arbitrary write sequences, with the tick stepped by hand.
set(ORV_FUZZ_LIBS_fuzz_yarrin_hostlink yarrin_firmware)
# Its configuration loader over arbitrary page-7 images.
set(ORV_FUZZ_LIBS_fuzz_yarrin_loader yarrin_firmware)
# Its diagnostic engine on arbitrary ECU answers.
set(ORV_FUZZ_LIBS_fuzz_yarrin_answers yarrin_firmware)

# The diagnostic library's settings readers: device information texts and rate texts.
set(ORV_FUZZ_LIBS_fuzz_halcomb_settings halcomb_settings)

# Container reader on arbitrary bytes, seeded with containers the writer makes; what it loads
# is written back and read again.
set(ORV_FUZZ_LIBS_fuzz_ccs_reader orv_app_viewer_formats)

# The formula language (compile, check, evaluate) on arbitrary text.
set(ORV_FUZZ_LIBS_fuzz_ccs_formula orv_app_viewer_formats)

# The logger library's controller-image HEX reader on arbitrary bytes.
set(ORV_FUZZ_LIBS_fuzz_gorvale_hex gorvale_hex)

# PIN reader, seeded by the test-side PIN fixture writer (ORV_PIN_WRITE_SEEDS=<folder>).
add_library(orv_fuzz_pin_writer STATIC
  ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/pin/PinFixtureWriter.cpp)
target_include_directories(orv_fuzz_pin_writer PUBLIC ${CMAKE_SOURCE_DIR}/tests/app/viewer/formats/pin)
set(ORV_FUZZ_LIBS_fuzz_pin_reader orv_app_viewer_formats orv_fuzz_pin_writer)

# The main window's library callbacks on arbitrary frames, and adapter start-up on arbitrary
# devices.ini text.
set(ORV_FUZZ_LIBS_fuzz_module_start orv_app_mainwindow)

# The diagnostic request engine's answer decoding on arbitrary answers.
set(ORV_FUZZ_LIBS_fuzz_halcomb_answers halcomb_settings)

# The logger pass-through library's reply parsing on arbitrary logger answers.
add_library(orv_fuzz_wendlow_link INTERFACE)
target_include_directories(orv_fuzz_wendlow_link INTERFACE ${CMAKE_SOURCE_DIR}/tests/libs/devices/passthru)
set(ORV_FUZZ_LIBS_fuzz_wendlow_replies wendlow_frames orv_fuzz_wendlow_link)
# The logger library on arbitrary device replies and firmware files (loaded by handle).
set(ORV_FUZZ_LIBS_fuzz_gorvale_device win usb sim_logger orv_records)
# The gateway library on arbitrary device replies and image files (loaded by handle).
set(ORV_FUZZ_LIBS_fuzz_ambrett_device win usb orv_records)
# The main window's creation on arbitrary configuration files and its reply decodes.
set(ORV_FUZZ_LIBS_fuzz_main_window orv_app_mainwindow)
# The module replies of the reprogramming run and the node scan; USB device names and registry texts.
set(ORV_FUZZ_LIBS_fuzz_module_maintenance orv_app_mainwindow)

# The security library's section lookup on arbitrary images: a found record lies inside them.
set(ORV_FUZZ_LIBS_fuzz_toldrum_sections toldrum_sections)
# Calibration samples, read-back points and measurement frames; conversion-table and per-device files.
set(ORV_FUZZ_LIBS_fuzz_calibration_frames orv_app_calibration)
set(ORV_FUZZ_LIBS_fuzz_conv_files orv_app_calibration)
set(ORV_FUZZ_LIBS_fuzz_calibration_readback orv_app_calibration)
# The channel-group decodes on arbitrary reply bytes and the CAN ID check on arbitrary texts.
set(ORV_FUZZ_LIBS_fuzz_channel_replies orv_app_mainwindow)

# The scope's CSV and MAT data-file loaders on arbitrary bytes.
set(ORV_FUZZ_LIBS_fuzz_scope_data_files orv_app_viewer_export)

# Configuration import on arbitrary database text: nothing may be written outside the tables folder.
set(ORV_FUZZ_LIBS_fuzz_config_import orv_app_mainwindow)
set(ORV_FUZZ_LIBS_fuzz_browser_map browser)
# Scope templates (.yst) read and applied to a scope frame.
set(ORV_FUZZ_LIBS_fuzz_scope_template orv_app_viewer_scope)
# The scope's binary signal-definitions reader (.ysd) on arbitrary bytes.
set(ORV_FUZZ_LIBS_fuzz_signal_definitions orv_app_viewer_scope)
