# Warnings for every target of the project; errors too when NXML_WERROR is on.
function(nxml_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -Wconversion -Wsign-conversion -Wshadow
                         $<$<BOOL:${NXML_WERROR}>:-Werror>)
endfunction()
