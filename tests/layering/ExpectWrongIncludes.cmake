# Runs the layering check over wrong/, a small tree whose files break the rules
# on purpose, and passes only when the check fails and names each of them.
#   cmake -DCHECK=<CheckLayers.cmake> -P ExpectWrongIncludes.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/wrong -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with wrong includes")
endif()
set(expected
  "app/storage/VlxWrong.h: #include \"protocol/VwsPivraClient.h\": app/storage may not use app/protocol"
  "app/storage/VlxWrong.h: #include \"imaging/WmImage.h\": app/storage may not use imaging"
  "service/index/SvcWrong.cpp: #include \"storage/VlxTrack.h\": service may not use app/storage"
  "toolkit/WrongWidget.h: #include \"logic/VlxAppLogic.h\": toolkit may not use app/logic"
  "cli/WrongHost.cpp: #include \"VlxCliHost.h\" names no library folder"
  "cli/WrongHost.cpp: #include \"service/server/SvcSettings.h\": cli may not use service"
  "misc/Stray.cpp: lies in no layer of the table"
  "7 problem(s) against the layers in 5 files")
foreach(line ${expected})
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check did not say: ${line}")
  endif()
endforeach()
list(LENGTH expected count)
# Every problem the check reports is one of those expected.
string(REGEX MATCHALL "\n[^\n]*(may not use|names no library folder|lies in no layer)" said "\n${out}")
list(LENGTH said saidCount)
math(EXPR expectedProblems "${count} - 1")
if(NOT saidCount EQUAL expectedProblems)
  message(FATAL_ERROR "the check reported ${saidCount} problems, not ${expectedProblems}")
endif()
