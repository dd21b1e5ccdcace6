// The post-log "/flash/postlog": the messages of the install runs, kept on flash.
#pragma once

#include "console/console.h"

// Keeps the existing log's complete lines in console.messages and reserves the file.
void preloadPostLog(Console& console);
// Writes the collected messages: rewrites a reserved log, otherwise appends. Silent.
void writePostLog(const Console& console);
