# Fails if the object code of any file in FILES uses a 512-bit register.
# On CPUs that lower their clock for them, one zmm instruction slows all the
# core runs for a while after it, so none may reach the module unless a
# whole-process benchmark shows it pays (bench/native_bench.cpp,
# after_kernel/<path>). Run as: cmake -DOBJDUMP=... -DFILES=a;b -P no_zmm.cmake
if(NOT OBJDUMP OR NOT FILES)
  message(FATAL_ERROR "no_zmm.cmake needs OBJDUMP and FILES")
endif()
set(found 0)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}: ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]*%zmm[^\n]*" uses "${listing}")
  list(LENGTH uses count)
  if(count GREATER 0)
    list(SUBLIST uses 0 5 first)
    string(JOIN "\n" shown ${first})
    message(SEND_ERROR "${file}: ${count} instructions use zmm registers, the first:\n${shown}")
    math(EXPR found "${found} + ${count}")
  else()
    message(STATUS "${file}: no zmm")
  endif()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} zmm uses in all")
endif()
