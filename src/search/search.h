// The search and translate commands: S, T, R, J and K.
#pragma once

enum class SearchKind { SEARCH_STRING, SEARCH_HEX, SEARCH_NEXT };
using enum SearchKind;
enum class TranslateKind { TRANSLATE_STRING, TRANSLATE_HEX, TRANSLATE_NEXT };
using enum TranslateKind;

// S, T, or R (which goes on with a translate when J or K was the last of the four).
void search_file(SearchKind kind);
// J, K, or the translate that R goes on with.
void translate_file(TranslateKind kind);
