# cmake -DBUILD=<build-windows> -DZIP=<zip> -DNAME=<folder> -DVERSION=<version>
#       -DOBJDUMP=<objdump> -DWINE_RUN=<wine-run> -DWORK=<dir> -P CheckWindowsDist.cmake
# Makes the Windows download, checks what it holds, unpacks it as a user would and runs
# `kestrova.exe version` from the unpacked folder under wine.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target windows-dist
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building windows-dist failed:\n${log}")
endif()

execute_process(COMMAND unzip -Z1 ${ZIP} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unzip -Z1 ${ZIP} failed")
endif()
set(want "${NAME}/LICENSES/OpenSSL.txt
${NAME}/LICENSES/RE2.txt
${NAME}/LICENSES/libcurl.txt
${NAME}/LICENSES/mingw-w64.txt
${NAME}/LICENSES/simdjson.txt
${NAME}/LICENSES/utf8proc.txt
${NAME}/README.txt
${NAME}/kestrova.exe
")
if(NOT listing STREQUAL want)
  message(FATAL_ERROR "the zip holds:\n${listing}\nwanted:\n${want}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND unzip -q ${ZIP} -d ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unzip ${ZIP} failed")
endif()
set(dir ${WORK}/${NAME})

# Stripped: no debugging sections are left.
execute_process(COMMAND ${OBJDUMP} -h ${dir}/kestrova.exe OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR sections MATCHES "\\.debug_")
  message(FATAL_ERROR "kestrova.exe is not stripped:\n${sections}")
endif()

# Each licence text names its library's licence.
foreach(pair "OpenSSL.txt;Apache License" "RE2.txt;Redistribution and use" "libcurl.txt;COPYRIGHT AND PERMISSION NOTICE"
             "simdjson.txt;Apache License" "utf8proc.txt;MIT" "mingw-w64.txt;winpthreads")
  list(GET pair 0 file)
  list(GET pair 1 text)
  file(READ ${dir}/LICENSES/${file} content)
  string(FIND "${content}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "LICENSES/${file} does not say \"${text}\"")
  endif()
endforeach()

execute_process(COMMAND ${WINE_RUN} ${dir}/kestrova.exe version WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL "kestrova ${VERSION}\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "kestrova.exe version gave status ${rc}, out \"${out}\", err \"${err}\"")
endif()
message(STATUS "${NAME}/kestrova.exe version: ${out}")
