// The editor's one record of the state that several rooms share, alive for the whole run. What one
// room alone uses lives in that room.
#pragma once

#include <cstdint>
#include <string>

constexpr int MAX_RECORD_SIZE = 256;    // largest record size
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
    bool recordModified = false;
    // File offset of the record in recordBuffer.
    std::int64_t recordOffset = 0;
    // File offset of the section's first byte.
    std::int64_t sectionStart = 0;
    // File offset of the section's last byte (inclusive).
    std::int64_t sectionEnd = 0;
    // Searches respect letter case (the "Search case:" field); false: they ignore it.
    bool searchCase = false;
    // Bytes of the sequence last searched for or translated (0: none specified); the match
    // highlighted at matchOffset is this long.
    int searchLength = 0;
    // Offset of the last match, or where a translate resumes.
    std::int64_t matchOffset = 0;
    // Value of the "Status:" field, at most STATUS_ROOM characters.
    std::string statusText;
};

// The one editor state of the program.
EditorState &editor();

// Sets statusText to the text as it may be shown (bytes that would control the terminal escaped),
// cut to the room it has.
void set_status_text(const std::string &text);
