# The JUCE modules, compiled once into one static library that every program and test
# links; linking the module targets directly would recompile them in each target.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELDRA_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)

set(KELDRA_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_processors juce_graphics juce_gui_basics juce_gui_extra)

add_library(keldra_juce STATIC)
set(_keldra_juce_public_defs
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_CHECK_MEMORY_LEAKS=0)
foreach(m IN LISTS KELDRA_JUCE_MODULES)
  list(APPEND _keldra_juce_public_defs JUCE_MODULE_AVAILABLE_${m}=1)
  target_link_libraries(keldra_juce PRIVATE juce::${m})
endforeach()
target_compile_definitions(keldra_juce PUBLIC ${_keldra_juce_public_defs})
target_include_directories(keldra_juce PUBLIC ${JUCE_MODULES_DIR})
# The config flags set JUCE's debug switch, which every user of the library must share.
target_link_libraries(keldra_juce PUBLIC
  juce::juce_recommended_config_flags PkgConfig::KELDRA_CODECS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
# JUCE's own sources warn under g++ 12; they are not ours to fix.
target_compile_options(keldra_juce PRIVATE -w)
# JUCE's FLAC reader widens samples by shifting negative values left; that finding is
# suppressed at run time (tests/ubsan.supp), which needs a recoverable check there. Any
# finding the suppressions do not name still halts the run.
if(KELDRA_SANITIZE MATCHES "undefined")
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
    TARGET_DIRECTORY keldra_juce PROPERTIES COMPILE_OPTIONS -fsanitize-recover=shift-base)
endif()
