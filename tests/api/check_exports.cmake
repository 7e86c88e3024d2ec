# Fails unless LIBRARY exports the twelve functions and nothing else.
set(expected AddOneInputInfo CorrectImage GetBaseFrameIndex GetBaseFrameIndexV3 GetVersion Init
             LoadBin PostProcess PreProcess Process SetInputMode Uninit)
list(TRANSFORM expected PREPEND QEN_ZEPHYL_)

# The POSIX format, "name type value size", is the one that both binutils and LLVM print.
execute_process(COMMAND ${NM} --dynamic --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE exported OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE " [^\n]*" "" exported "${exported}")
string(REPLACE "\n" ";" exported "${exported}")
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
