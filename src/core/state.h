// The editor's one record of shared state, alive for the whole run.
#pragma once

#include "screen/screen.h"

#include <cstdint>
#include <string>

constexpr int MAX_RECORD_SIZE = 256;    // largest record size
constexpr int SEQ_ROOM = 40;            // bytes in searchSeq and destSeq
constexpr std::size_t STATUS_ROOM = 81; // characters statusText holds

struct EditorState {
    // Main file as given on the command line or typed for F (its descriptor is core/mainfile's).
    std::string mainFileName;
    // Bytes per record, always 1..256.
    int recordSize = 256;
    // Record on the screen; changes only when a read succeeds (or the file is replaced).
    std::int64_t currentRecord = 0;
    // Bytes of the last record read; edit mode changes them in place.
    unsigned char recordBuffer[MAX_RECORD_SIZE] = {};
    // Bytes in recordBuffer: those of the record on the screen; 0 when no record holds bytes.
    int recordLength = 0;
    // The record's bytes were changed in edit mode and not written back since.
    int recordModified = 0;
    // File offset of the record in recordBuffer.
    std::int64_t recordOffset = 0;
    // File offset of the section's first byte.
    std::int64_t sectionStart = 0;
    // File offset of the section's last byte (inclusive).
    std::int64_t sectionEnd = 0;
    // Copy file name as typed; empty while none is open (its descriptor is core/copyfile's).
    std::string copyFileName;
    // 0: searches ignore letter case; nonzero: they respect it.
    int searchCase = 0;
    // Search or translate source sequence, and the bytes it holds (0: none specified).
    unsigned char searchSeq[SEQ_ROOM] = {};
    int searchLength = 0;
    // searchSeq was typed as hex bytes.
    int searchIsHex = 0;
    // Translate destination sequence and the bytes it holds.
    unsigned char destSeq[SEQ_ROOM] = {};
    int destLength = 0;
    // The last search command was a translate (decides what R repeats).
    int lastWasTranslate = 0;
    // Offset of the last match, or where a translate resumes.
    std::int64_t matchOffset = 0;
    // Set while edit mode runs.
    int inEditMode = 0;
    // Value of the "Status:" field, at most STATUS_ROOM characters.
    std::string statusText;
    // A message stands on the message line.
    int messageShown = 0;
    // Option M: force monochrome attributes.
    int monoOption = 0;
    // Option V: leave the terminal type to the environment.
    int envTermOption = 0;
};

// The one editor state of the program.
EditorState &editor();

// Sets statusText to the text as it may be shown (bytes that would control the terminal escaped),
// cut to the room it has.
void set_status_text(const std::string &text);
