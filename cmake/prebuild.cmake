# Link settings for the addon that ships in the npm package (prebuilds/), used with
# -DGIFSMITH_PREBUILD=ON by scripts/prebuild.js. The binary must load on any x86-64 Linux with
# glibc 2.28 or later and next to any other addon:
#   - baseline x86-64 code; the AVX2 paths are still chosen at run time by CPU detection;
#   - the C++ runtime and libgcc linked in, so it needs no particular libstdc++.so;
#   - only the two Node-API entry points exported (the runtime's symbols stay local);
#   - glibc symbols that a newer glibc versions anew are bound to their older versions
#     (cmake/glibc-compat.cpp), checked afterwards by scripts/check-prebuild.sh;
#   - stripped, and no build paths in it, so the same sources give the same bytes.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(GIFSMITH_PREBUILD_ARCH_FLAGS -march=x86-64 -mtune=generic)
endif()
target_compile_options(gifsmith_core PRIVATE ${GIFSMITH_PREBUILD_ARCH_FLAGS} -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
target_compile_options(gifsmith_addon PRIVATE ${GIFSMITH_PREBUILD_ARCH_FLAGS} -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
target_sources(gifsmith_addon PRIVATE ${CMAKE_SOURCE_DIR}/cmake/glibc-compat.cpp)
target_link_options(gifsmith_addon PRIVATE
  -static-libstdc++ -static-libgcc
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/addon-exports.map
  -Wl,--exclude-libs,ALL
  -Wl,--no-undefined-version
  -Wl,--build-id=sha1
  -s)
foreach(symbol pthread_once pthread_key_create __pthread_key_create pthread_key_delete pthread_getspecific
               pthread_setspecific pthread_create pthread_join pthread_detach __libc_single_threaded arc4random _dl_find_object)
  target_link_options(gifsmith_addon PRIVATE -Wl,--wrap=${symbol})
endforeach()
