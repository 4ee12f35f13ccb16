// The search and translate commands: S, T, R, J and K.
#pragma once

#include <cstdint>

enum SearchKind { SEARCH_STRING = 0, SEARCH_HEX = 1, SEARCH_NEXT = 2 };
enum TranslateKind { TRANSLATE_STRING = 0, TRANSLATE_HEX = 1, TRANSLATE_NEXT = 2 };

void search_file(int kind);
void translate_file(int kind);
void show_search_progress();
// True when a key is waiting; the key is read and discarded.
bool poll_abort_key();
