# Compiles with Zig's clang for one target, given in the environment by
# tools/build-wheels:
#   ZAVRIK_ZIG         the zig executable
#   ZAVRIK_ZIG_TARGET  e.g. x86_64-linux-gnu.2.17, aarch64-linux-gnu.2.17, x86_64-linux-musl
#   ZAVRIK_ZIG_BIN     where the scripts for CMake go (optional)
# Zig links its own C++ runtime (libc++, libc++abi) statically, and the
# module's version script keeps all of it hidden. On glibc the unwinder is the
# process's, libgcc_s.so.1 (below); so the extension needs nothing at run time
# but the C library, at the version the target names, and libgcc_s.so.1.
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

# The unwinder. glibc's pthread_exit, and so an interpreter that ends a
# thread asking for its lock back, unwinds the thread with libgcc_s.so.1's
# unwinder, which calls each frame's personality routine with a context of
# its own making. The personality routine of the C++ runtime linked in asks
# the unwinder it was linked with about that context: were it Zig's LLVM
# libunwind, linked in beside it, that one would read libgcc_s's context as
# its own cursor and call through garbage. So on glibc the `_Unwind_*`
# functions are taken from libgcc_s.so.1 (which every glibc system has, and
# the manylinux policies allow), and the one unwinder in the process serves
# both. The link is made against a stub of it with libgcc_s's symbol
# versions, built here for the target: the real library is looked up at run
# time. Zig puts every input the link is given before its own libunwind, so
# the stub defines the functions first and no member of libunwind is taken.
# With it, the rethrow of a forced unwind that libc++abi cannot make
# (zig-forced-unwind.c).
if(target MATCHES "-linux-gnu")
  set(unwind_gcc_3.0
    _Unwind_DeleteException _Unwind_Find_FDE _Unwind_ForcedUnwind _Unwind_GetDataRelBase
    _Unwind_GetGR _Unwind_GetIP _Unwind_GetLanguageSpecificData _Unwind_GetRegionStart
    _Unwind_GetTextRelBase _Unwind_RaiseException _Unwind_Resume _Unwind_SetGR _Unwind_SetIP)
  set(unwind_gcc_3.3
    _Unwind_Backtrace _Unwind_FindEnclosingFunction _Unwind_GetCFA _Unwind_Resume_or_Rethrow)
  set(unwind_gcc_4.2.0 _Unwind_GetIPInfo)
  set(stub_source "")
  set(stub_map "")
  set(previous "")
  foreach(version IN ITEMS 3.0 3.3 4.2.0)
    string(APPEND stub_map "GCC_${version} {\n")
    foreach(name IN LISTS unwind_gcc_${version})
      string(APPEND stub_source "void ${name}(void) {}\n")
      string(APPEND stub_map "  ${name};\n")
    endforeach()
    if(version STREQUAL "3.0")
      string(APPEND stub_map "  local: *;\n")
    endif()
    string(APPEND stub_map "} ${previous};\n")
    set(previous "GCC_${version}")
  endforeach()
  set(rethrow_source "${CMAKE_CURRENT_LIST_DIR}/zig-forced-unwind.c")
  file(READ "${rethrow_source}" rethrow_text)
  # Kept by what they are made of, so that a changed one is built anew.
  string(SHA1 key "${zig}\n${target}\n${stub_source}\n${stub_map}\n${rethrow_text}")
  string(SUBSTRING "${key}" 0 16 key)
  set(unwinder "${bin}/unwinder-${key}")
  if(NOT EXISTS "${unwinder}/libgcc_s.so.1")
    string(RANDOM LENGTH 8 scratch)
    set(scratch "${bin}/.unwinder-${scratch}")
    file(WRITE "${scratch}/stub.c" "${stub_source}")
    file(WRITE "${scratch}/stub.map" "${stub_map}")
    execute_process(
      COMMAND "${zig}" cc -target ${target} -shared -fPIC -nostdlib -o "${scratch}/libgcc_s.so.1"
        "${scratch}/stub.c" "-Wl,--version-script=${scratch}/stub.map" -Wl,-soname,libgcc_s.so.1
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(status EQUAL 0)
      execute_process(
        COMMAND "${zig}" cc -target ${target} -mcpu=baseline -O2 -fPIC -c
          -o "${scratch}/zig-forced-unwind.o" "${rethrow_source}"
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    endif()
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the unwinder's link inputs for ${target} did not build: ${errors}")
    endif()
    file(RENAME "${scratch}" "${unwinder}" RESULT rename_status)
    if(NOT rename_status EQUAL 0)  # another configure got there first
      file(REMOVE_RECURSE "${scratch}")
    endif()
  endif()
  # At the end of every C++ link line.
  set(wrapped "")
  foreach(function IN ITEMS __cxa_begin_catch __cxa_end_catch __cxa_rethrow)
    string(APPEND wrapped " -Wl,--wrap=${function}")
  endforeach()
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT
    "${unwinder}/libgcc_s.so.1 ${unwinder}/zig-forced-unwind.o${wrapped}")
endif()
