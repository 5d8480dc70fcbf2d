# cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -P CheckImports.cmake
# Fails unless every DLL the program imports is one that Windows itself ships: the program is
# copied alone, with no runtime DLLs beside it.
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ole32.dll secur32.dll
  shell32.dll user32.dll ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${PROGRAM} imports no DLL at all: not a Windows program?")
endif()
set(foreign "")
foreach(line ${lines})
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not ship: ${foreign}")
endif()
