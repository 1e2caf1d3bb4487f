# KELDRA_SANITIZE=address,undefined (the asan preset) instruments every target.
set(KELDRA_SANITIZE "" CACHE STRING "Comma-separated sanitizers, e.g. address,undefined")
if(KELDRA_SANITIZE)
  add_compile_options(-fsanitize=${KELDRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELDRA_SANITIZE})
endif()
