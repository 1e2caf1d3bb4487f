# KELDRA_SANITIZE=address,undefined (the asan preset) instruments every target.
set(KELDRA_SANITIZE "" CACHE STRING "Comma-separated sanitizers, e.g. address,undefined")
if(KELDRA_SANITIZE)
  add_compile_options(-fsanitize=${KELDRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELDRA_SANITIZE})
endif()

# For a test fixture that is not itself under test (the instrument a host test loads, with a
# JUCE copy of its own): in the AddressSanitizer/UBSan build its directory is compiled as in
# the normal build, so its objects come from the compiler cache the normal build filled. The
# host that loads it stays instrumented, and the sanitizer's allocator serves the fixture too,
# so its heap use is still checked. ThreadSanitizer needs every thread's code instrumented.
macro(keldra_fixture_without_sanitizers)
  if(KELDRA_SANITIZE AND NOT KELDRA_SANITIZE MATCHES "thread")
    get_directory_property(_keldra_options COMPILE_OPTIONS)
    list(REMOVE_ITEM _keldra_options -fsanitize=${KELDRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_keldra_options}")
    get_directory_property(_keldra_options LINK_OPTIONS)
    list(REMOVE_ITEM _keldra_options -fsanitize=${KELDRA_SANITIZE})
    set_directory_properties(PROPERTIES LINK_OPTIONS "${_keldra_options}")
  endif()
endmacro()
