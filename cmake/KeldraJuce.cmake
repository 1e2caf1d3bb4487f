# The JUCE modules, compiled once into one static library that every program and test
# links; linking the module targets directly would recompile them in each target.
if(WIN32)
  # Debian's JUCE package lives in the build machine's tree, outside the target's root.
  find_package(JUCE CONFIG REQUIRED PATHS /usr/lib/x86_64-linux-gnu/cmake NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
else()
  find_package(JUCE CONFIG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELDRA_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)
endif()

set(KELDRA_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_processors juce_graphics juce_gui_basics juce_gui_extra)

add_library(keldra_juce STATIC)
# Only pelgrin's side is built for Windows, and it writes WAV files alone.
if(WIN32)
  set(_keldra_codecs 0)
else()
  set(_keldra_codecs 1)
endif()
set(_keldra_juce_public_defs
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_USE_FLAC=${_keldra_codecs}
  JUCE_USE_OGGVORBIS=${_keldra_codecs}
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_CHECK_MEMORY_LEAKS=0)
foreach(m IN LISTS KELDRA_JUCE_MODULES)
  list(APPEND _keldra_juce_public_defs JUCE_MODULE_AVAILABLE_${m}=1)
  target_link_libraries(keldra_juce PRIVATE juce::${m})
endforeach()
target_compile_definitions(keldra_juce PUBLIC ${_keldra_juce_public_defs})
# A plug-in built on this library (the test instrument) defines the switch itself.
target_compile_definitions(keldra_juce PRIVATE JUCE_STANDALONE_APPLICATION=0 INTERFACE
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:KELDRA_JUCE_DEFINES_APPLICATION>>>:JUCE_STANDALONE_APPLICATION=0>)
target_include_directories(keldra_juce PUBLIC ${JUCE_MODULES_DIR})
# The config flags set JUCE's debug switch, which every user of the library must share.
target_link_libraries(keldra_juce PUBLIC juce::juce_recommended_config_flags)
if(WIN32)
  # JUCE's support defines its image libraries for Linux only: they come from the target's
  # libraries that scripts/setup builds, with a header of ours before libjpeg's, for this
  # library and every other user of JUCE's graphics module (the test instruments compile
  # their own). juce_core links a bare `z`, found in the same folder by every target.
  set(_keldra_image_includes ${CMAKE_CURRENT_LIST_DIR}/mingw ${KELDRA_WINDOWS_PREFIX}/include)
  set(_keldra_image_libraries
    ${KELDRA_WINDOWS_PREFIX}/lib/libpng16.a ${KELDRA_WINDOWS_PREFIX}/lib/libjpeg.a ${KELDRA_WINDOWS_PREFIX}/lib/libz.a)
  target_include_directories(keldra_juce PRIVATE ${_keldra_image_includes})
  link_directories(${KELDRA_WINDOWS_PREFIX}/lib)
  target_link_libraries(keldra_juce PUBLIC ${_keldra_image_libraries})
  target_include_directories(juce_graphics INTERFACE ${_keldra_image_includes})
  target_link_libraries(juce_graphics INTERFACE ${_keldra_image_libraries})
else()
  target_link_libraries(keldra_juce PUBLIC PkgConfig::KELDRA_CODECS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
# JUCE's own sources warn under g++ 12; they are not ours to fix.
target_compile_options(keldra_juce PRIVATE -w)
# Third-party code, compiled as in the normal build in the sanitizer build too (its objects
# then come from the normal build's compiler cache; see KeldraSanitizers.cmake).
keldra_without_sanitizers(keldra_juce)
