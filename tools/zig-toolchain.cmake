# Compiles with Zig's clang for one target, given in the environment by
# tools/build-wheels:
#   ZAVRIK_ZIG         the zig executable
#   ZAVRIK_ZIG_TARGET  e.g. x86_64-linux-gnu.2.17, aarch64-linux-gnu.2.17, x86_64-linux-musl
#   ZAVRIK_ZIG_BIN     where the scripts for CMake go (optional)
# Zig links its own C++ runtime (libc++, libc++abi, libunwind) statically, and
# the module's version script keeps all of it hidden, so the extension needs
# nothing at run time but the C library, at the version the target names.
set(zig $ENV{ZAVRIK_ZIG})
set(target $ENV{ZAVRIK_ZIG_TARGET})
if(NOT zig OR NOT target)
  message(FATAL_ERROR "set ZAVRIK_ZIG and ZAVRIK_ZIG_TARGET (tools/build-wheels does)")
endif()
string(REGEX MATCH "^[^-]+" arch "${target}")

# CMake takes a compiler as one program, so each zig tool gets a small script,
# in ZAVRIK_ZIG_BIN/<target> (build/zig-bin by default).
set(bin $ENV{ZAVRIK_ZIG_BIN})
if(NOT bin)
  set(bin "${CMAKE_CURRENT_LIST_DIR}/../build/zig-bin")
endif()
set(bin "${bin}/${target}")
foreach(tool IN ITEMS cc c++ ar ranlib)
  set(script "${bin}/${tool}")
  if(tool MATCHES "^(cc|c\\+\\+)$")
    set(line "exec \"${zig}\" ${tool} -target ${target} -mcpu=baseline \"$@\"")
  else()
    set(line "exec \"${zig}\" ${tool} \"$@\"")
  endif()
  file(WRITE "${script}.new" "#!/bin/sh\n${line}\n")
  file(CHMOD "${script}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${script}.new" "${script}")
endforeach()

if(NOT arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${arch})
  # FindPython will not ask a host interpreter about a cross build unless it
  # is run through an "emulator". For a module of the stable ABI on 64-bit
  # Linux the host's answers hold for the target too (the headers, the
  # `.abi3.so` suffix), so the host interpreter is run as it is.
  set(Python_CROSSCOMPILING_EMULATOR env)
endif()
set(CMAKE_C_COMPILER "${bin}/cc")
set(CMAKE_CXX_COMPILER "${bin}/c++")
set(CMAKE_AR "${bin}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${bin}/ranlib" CACHE FILEPATH "" FORCE)
