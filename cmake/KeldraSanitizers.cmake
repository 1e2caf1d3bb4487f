# KELDRA_SANITIZE=address,undefined (the asan preset) instruments every target but the
# third-party code that no test is about (see keldra_without_sanitizers below).
set(KELDRA_SANITIZE "" CACHE STRING "Comma-separated sanitizers, e.g. address,undefined")
set(KELDRA_SANITIZE_COMPILE_OPTIONS "")
if(KELDRA_SANITIZE)
  # Line tables are all a sanitizer's report needs (function, file and line of each frame);
  # full debug info made every instrumented compile a third longer.
  set(KELDRA_SANITIZE_COMPILE_OPTIONS -fsanitize=${KELDRA_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=all -g1)
  add_compile_options(${KELDRA_SANITIZE_COMPILE_OPTIONS})
  add_link_options(-fsanitize=${KELDRA_SANITIZE})
endif()

# For third-party code that is not itself under test (the JUCE modules, and the test
# instrument a host test loads, with a JUCE copy of its own): in the AddressSanitizer/UBSan
# build it is compiled as in the normal build, so its objects come from the compiler cache
# the normal build filled. Our code that calls it stays instrumented, and the sanitizer's
# allocator serves its heap too (so leaks, double and wrong frees are still found, and the
# checked C library calls it makes); what is no longer checked is its own loads and stores
# and its own undefined behaviour. ThreadSanitizer needs every thread's code instrumented.
macro(keldra_fixture_without_sanitizers)
  if(KELDRA_SANITIZE AND NOT KELDRA_SANITIZE MATCHES "thread")
    get_directory_property(_keldra_options COMPILE_OPTIONS)
    list(REMOVE_ITEM _keldra_options ${KELDRA_SANITIZE_COMPILE_OPTIONS})
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_keldra_options}")
    get_directory_property(_keldra_options LINK_OPTIONS)
    list(REMOVE_ITEM _keldra_options -fsanitize=${KELDRA_SANITIZE})
    set_directory_properties(PROPERTIES LINK_OPTIONS "${_keldra_options}")
  endif()
endmacro()

# The same for one library target defined in an instrumented directory.
function(keldra_without_sanitizers target)
  if(KELDRA_SANITIZE AND NOT KELDRA_SANITIZE MATCHES "thread")
    get_target_property(_keldra_options ${target} COMPILE_OPTIONS)
    if(_keldra_options)
      list(REMOVE_ITEM _keldra_options ${KELDRA_SANITIZE_COMPILE_OPTIONS})
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${_keldra_options}")
    endif()
  endif()
endfunction()
