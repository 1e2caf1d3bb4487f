# The synthesis server as a static library, built from the source tree that
# scripts/setup unpacks into the cache, with the 24 standard unit-generator groups
# compiled in. The server's own audio drivers and its library start-up are left out:
# keldra_server_hooks (processor/CMakeLists.txt) supplies both, and this library links it.
set(KELDRA_SC_SOURCE "$ENV{HOME}/.cache/keldra/supercollider-3.13.0" CACHE PATH
    "Unpacked SuperCollider 3.13.0 sources (made by scripts/setup)")
if(DEFINED ENV{KELDRA_CACHE})
  set(KELDRA_SC_SOURCE "$ENV{KELDRA_CACHE}/supercollider-3.13.0" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${KELDRA_SC_SOURCE}/server/scsynth/SC_World.cpp")
  message(FATAL_ERROR "Server sources not found in ${KELDRA_SC_SOURCE}: run scripts/setup first")
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELDRA_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(KELDRA_FFTW REQUIRED IMPORTED_TARGET fftw3f)

set(SC ${KELDRA_SC_SOURCE})
set(SC_VERSION_MAJOR 3)
set(SC_VERSION_MINOR 13)
set(SC_VERSION_PATCH 0)
set(SC_VERSION_TWEAK "")
set(GIT_REF_TYPE "tag")
set(GIT_BRANCH_OR_TAG "Version-3.13.0")
set(GIT_COMMIT_HASH "debian")
configure_file(${SC}/common/SC_Version.hpp.in ${CMAKE_BINARY_DIR}/generated/SC_Version.hpp @ONLY)

# Corrections to the server's unit code and its real-time pool, for faults that a state can
# reach through a control value (a buffer number, a length) and that no check of the
# definition can decide: a patch series in cmake/server-patches, one patch per fault, each
# saying what is wrong, how it is reached and which test fails without it. The series is
# applied at configure time to copies of the files it touches, in the build tree, with no
# fuzz: a hunk that no longer applies (another revision of the sources) stops the configure
# with the patch's name rather than dropping its correction. The copies keep the source
# tree's folder name, so that the sanitizers' suppressions of the server's own findings
# (tests/*.supp) hold for them as for the originals.
find_program(KELDRA_PATCH patch REQUIRED)
set(KELDRA_SERVER_PATCHES ${CMAKE_CURRENT_LIST_DIR}/server-patches)
get_filename_component(_sc_folder_name ${SC} NAME)
set(KELDRA_SC_CORRECTED ${CMAKE_BINARY_DIR}/server-corrected/${_sc_folder_name})

# The series: one patch file name a line; blank lines and lines starting with # are skipped.
file(STRINGS ${KELDRA_SERVER_PATCHES}/series _sc_series REGEX "^[^#]")
list(TRANSFORM _sc_series STRIP)
list(FILTER _sc_series EXCLUDE REGEX "^$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELDRA_SERVER_PATCHES}/series)

# The plug-in headers include one another by their own folder, so the whole folder is copied.
file(GLOB _sc_patched_files RELATIVE ${SC} ${SC}/include/plugin_interface/*.h ${SC}/include/plugin_interface/*.hpp)
foreach(p IN LISTS _sc_series)
  if(NOT EXISTS ${KELDRA_SERVER_PATCHES}/${p})
    message(FATAL_ERROR "Server patch ${p}, listed in ${KELDRA_SERVER_PATCHES}/series, does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELDRA_SERVER_PATCHES}/${p})
  file(STRINGS ${KELDRA_SERVER_PATCHES}/${p} _targets REGEX "^\\+\\+\\+ b/")
  list(TRANSFORM _targets REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
  list(APPEND _sc_patched_files ${_targets})
endforeach()
list(REMOVE_DUPLICATES _sc_patched_files)

# The series runs over a fresh staging copy; only files whose content changes are rewritten
# into the compiled copy, so a reconfigure rebuilds nothing.
set(_sc_staging ${CMAKE_BINARY_DIR}/server-corrected/staging)
file(REMOVE_RECURSE ${_sc_staging})
foreach(f IN LISTS _sc_patched_files)
  if(NOT EXISTS ${SC}/${f})
    message(FATAL_ERROR "A server patch changes ${f}, which ${SC} does not hold")
  endif()
  get_filename_component(_dir ${_sc_staging}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  file(COPY_FILE ${SC}/${f} ${_sc_staging}/${f})
endforeach()
foreach(p IN LISTS _sc_series)
  execute_process(
    COMMAND ${KELDRA_PATCH} -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch --reject-file=-
            --input=${KELDRA_SERVER_PATCHES}/${p}
    WORKING_DIRECTORY ${_sc_staging} RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Server patch ${p} does not apply to ${SC}:\n${_output}")
  endif()
endforeach()
file(GLOB_RECURSE _sc_stale RELATIVE ${KELDRA_SC_CORRECTED} ${KELDRA_SC_CORRECTED}/*)
list(REMOVE_ITEM _sc_stale ${_sc_patched_files})
list(TRANSFORM _sc_stale PREPEND ${KELDRA_SC_CORRECTED}/)
if(_sc_stale)
  file(REMOVE ${_sc_stale})
endif()
foreach(f IN LISTS _sc_patched_files)
  get_filename_component(_dir ${KELDRA_SC_CORRECTED}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  file(COPY_FILE ${_sc_staging}/${f} ${KELDRA_SC_CORRECTED}/${f} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${_sc_staging})

# Sets <out> to the patched copy of ${SC}/<path> when the series changes it, else to the
# original.
function(keldra_server_file path out)
  if(path IN_LIST _sc_patched_files)
    set(${out} ${KELDRA_SC_CORRECTED}/${path} PARENT_SCOPE)
  else()
    set(${out} ${SC}/${path} PARENT_SCOPE)
  endif()
endfunction()

# Compile settings shared by the server core, its groups and our code that includes
# server headers.
add_library(keldra_server_config INTERFACE)
target_include_directories(keldra_server_config SYSTEM INTERFACE
  ${KELDRA_SC_CORRECTED}/include/plugin_interface
  ${SC}/include/common ${SC}/include/plugin_interface ${SC}/include/server ${SC}/common
  ${SC}/server/scsynth ${SC}/external_libraries ${SC}/external_libraries/nova-tt
  ${SC}/external_libraries/nova-simd ${SC}/external_libraries/boost_sync/include
  ${SC}/external_libraries/TLSF-2.4.6/src ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(keldra_server_config INTERFACE
  SC_AUDIO_API_PLUGIN=100 SC_AUDIO_API=SC_AUDIO_API_PLUGIN SC_FFT_FFTW NOVA_SIMD
  SC_MEMORY_ALIGNMENT=32 STATIC_PLUGINS BOOST_CHRONO_HEADER_ONLY _REENTRANT)
target_compile_options(keldra_server_config INTERFACE
  -fno-math-errno -fno-signaling-nans -fsigned-zeros -fno-associative-math)
target_link_libraries(keldra_server_config INTERFACE
  Boost::filesystem PkgConfig::KELDRA_SNDFILE PkgConfig::KELDRA_FFTW Threads::Threads dl rt)

set(_sc_core
  server/scsynth/SC_BufGen.cpp server/scsynth/SC_ComPort.cpp server/scsynth/SC_CoreAudio.cpp
  server/scsynth/SC_GraphDef.cpp server/scsynth/SC_Group.cpp
  server/scsynth/SC_Lib.cpp server/scsynth/SC_MiscCmds.cpp
  server/scsynth/SC_Rate.cpp server/scsynth/SC_SequencedCommand.cpp server/scsynth/SC_Str4.cpp
  server/scsynth/SC_Unit.cpp server/scsynth/SC_UnitDef.cpp server/scsynth/SC_World.cpp
  common/SC_Filesystem_unix.cpp
  common/SC_Errors.cpp common/SC_Reply.cpp common/SC_StringParser.cpp common/Samp.cpp
  external_libraries/TLSF-2.4.6/src/tlsf.c)
set(_sc_core_files)
foreach(f IN LISTS _sc_core)
  keldra_server_file(${f} file)
  list(APPEND _sc_core_files ${file})
endforeach()
set(_sc_core ${_sc_core_files})
keldra_server_file(server/scsynth/SC_World.cpp _sc_world)
keldra_server_file(common/SC_AllocPool.cpp _sc_alloc_pool)
# Under AddressSanitizer (the asan and fuzz builds) the pool grants each request a heap
# block of its own, which the sanitizer watches (tests/sanitizer/GuardedAllocPool.cpp).
if(KELDRA_SANITIZE MATCHES "address")
  set(_sc_alloc_pool ${CMAKE_SOURCE_DIR}/tests/sanitizer/GuardedAllocPool.cpp)
endif()
keldra_server_file(common/SC_fftlib.cpp _sc_fftlib)
keldra_server_file(server/scsynth/SC_Graph.cpp _sc_graph)
keldra_server_file(server/scsynth/SC_Node.cpp _sc_node)
list(APPEND _sc_core ${_sc_alloc_pool} ${_sc_fftlib} ${_sc_graph} ${_sc_node})

# Standard unit-generator groups; DiskIO_UGens is compiled by our own translation unit
# that reaches its disk worker (processor/engine), so it is not listed here.
set(_sc_groups
  IOUGens OscUGens DelayUGens BinaryOpUGens FilterUGens GendynUGens LFUGens NoiseUGens
  MulAddUGens GrainUGens PanUGens ReverbUGens TriggerUGens UnaryOpUGens
  PhysicalModelingUGens TestUGens DemandUGens DynNoiseUGens ChaosUGens UnpackFFTUGens DemoUGens)
# Each group's file, or its corrected copy.
function(keldra_group_sources out)
  set(files)
  foreach(name IN LISTS ARGN)
    keldra_server_file(server/plugins/${name}.cpp file)
    list(APPEND files ${file})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
keldra_group_sources(_sc_group_sources ${_sc_groups})
keldra_group_sources(_sc_fft_sources FFTInterfaceTable FFT_UGens PV_UGens PartitionedConvolution)
keldra_group_sources(_sc_pv3_sources Convolution FFT2InterfaceTable FeatureDetection PV_ThirdParty)
keldra_group_sources(_sc_unpack_fft_source UnpackFFTUGens)
list(APPEND _sc_group_sources ${_sc_fft_sources} ${_sc_pv3_sources})

# Each FFT group file defines a global `ft`; give each group its own name for it.
set_source_files_properties(${_sc_fft_sources} PROPERTIES COMPILE_DEFINITIONS ft=ft_FFT_UGens)
set_source_files_properties(${_sc_pv3_sources} PROPERTIES COMPILE_DEFINITIONS ft=ft_PV_ThirdParty)
set_source_files_properties(${_sc_unpack_fft_source} PROPERTIES
  COMPILE_DEFINITIONS ft=ft_UnpackFFTUGens)
set_source_files_properties(${_sc_group_sources} PROPERTIES COMPILE_OPTIONS -fno-finite-math-only)

# The processor replaces the library's world clean-up; the library keeps its own as a weak
# fallback so that World_New's failure path calls the replacement.
set_source_files_properties(${_sc_world} PROPERTIES COMPILE_OPTIONS
  "-include;${CMAKE_SOURCE_DIR}/processor/engine/WorldCleanupOverride.h")

# The FFT source's static initialiser plans its transforms through hooks that hand the
# planning to a thread of its own (processor/engine/DeferredFftPlans.h).
set_source_files_properties(${_sc_fftlib} PROPERTIES COMPILE_OPTIONS
  "-include;${CMAKE_SOURCE_DIR}/processor/engine/DeferredFftPlansHooks.h")
add_library(keldra_fft_plans STATIC ${CMAKE_SOURCE_DIR}/processor/engine/DeferredFftPlans.cpp)
target_include_directories(keldra_fft_plans SYSTEM PRIVATE ${SC}/include/common)
target_link_libraries(keldra_fft_plans PUBLIC PkgConfig::KELDRA_FFTW Threads::Threads)
target_compile_options(keldra_fft_plans PRIVATE -Wall -Wextra)

add_library(keldra_server STATIC ${_sc_core} ${_sc_group_sources})
target_link_libraries(keldra_server PUBLIC keldra_fft_plans)
target_compile_definitions(keldra_server PRIVATE TLSF_STATISTIC=1)
target_link_libraries(keldra_server PUBLIC keldra_server_config)
# Corrected copies find the headers beside their originals.
target_include_directories(keldra_server PRIVATE ${SC}/server/plugins)
# Third-party code: its warnings are not ours to fix.
target_compile_options(keldra_server PRIVATE -w)
# Its known undefined-behaviour findings are suppressed at run time (tests/ubsan.supp),
# which needs recoverable checks in its objects; anything not suppressed still halts.
if(KELDRA_SANITIZE)
  target_compile_options(keldra_server PRIVATE -fsanitize-recover=undefined)
endif()
set_target_properties(keldra_server PROPERTIES C_STANDARD 11)
