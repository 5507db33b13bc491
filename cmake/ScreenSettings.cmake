# The two settings of the title screen become byte-exact C++ literals: every byte is written as
# a hex escape, so quotes, backslashes and non-ASCII bytes in a setting cannot break the source.
set(TOKOS_TEXT_LIMIT 32767)

function(tokos_text_literal name value out)
  string(LENGTH "${value}" length)
  if(length GREATER TOKOS_TEXT_LIMIT)
    message(FATAL_ERROR
      "${name} is ${length} bytes long; a text may hold at most ${TOKOS_TEXT_LIMIT} bytes.")
  endif()
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
  set(${out}_LENGTH ${length} PARENT_SCOPE)
endfunction()

tokos_text_literal(CreditLine "${CreditLine}" TOKOS_CREDIT_LINE)
tokos_text_literal(ContactLine "${ContactLine}" TOKOS_CONTACT_LINE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/intro/settings.hpp @ONLY)
