// The line that follows an error line on a terminal: the file and the
// cause in the words of the status table, "Ostrell: /nonexist/a.wav: no
// such file or folder". Without a terminal, error output stays as it is.
#pragma once

#include "AudioTypes.h"

// What the status table says of status; null for a status it lacks.
const char* PlainStatusMeaning(OSStatus status);

// Writes "program: path: meaning" to standard error when standard error is
// a terminal and the status is in the table.
void PrintPlainError(const char* program, const char* path, OSStatus status);
