# Compiler warnings for the project's own code. Each of its targets links the
# interface target `project_warnings`; libraries from outside (FFmpeg,
# GoogleTest, libpulse) come in as system headers and keep their own habits.
option(WARNINGS_AS_ERRORS "Make the project's compiler warnings errors" OFF)

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
    $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>)
