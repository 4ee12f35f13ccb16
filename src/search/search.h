// The search and translate commands: S, T, R, J and K.
#pragma once

enum SearchKind { SEARCH_STRING = 0, SEARCH_HEX = 1, SEARCH_NEXT = 2 };
enum TranslateKind { TRANSLATE_STRING = 0, TRANSLATE_HEX = 1, TRANSLATE_NEXT = 2 };

// S, T, or R (which goes on with a translate when J or K was the last of the four).
void search_file(int kind);
// J, K, or the translate that R goes on with.
void translate_file(int kind);
// Puts "Searching (string): ..." or "Searching (binary): ..." into "Status:" and shows it.
void show_search_progress();
