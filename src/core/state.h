// The editor's one record of shared state, alive for the whole run.
#pragma once

#include <cstdint>
#include <string>

constexpr char SUBSTITUTE_CHAR = '.';   // shown for every byte outside 0x20..0x7E
constexpr int MAX_RECORD_SIZE = 256;    // largest record size
constexpr int SEQ_ROOM = 40;            // bytes in searchSeq and destSeq
constexpr std::size_t STATUS_ROOM = 81; // characters statusText holds

struct EditorState {
    std::string mainFileName;             // main file as given on the command line or typed for F
                                          // (its descriptor belongs to core/mainfile)
    int recordSize = 256;                 // bytes per record, always 1..256
    std::int64_t currentRecord = 0;       // record on the screen; changes only when a read succeeds
    unsigned char recordBuffer[MAX_RECORD_SIZE] = {}; // bytes of the last record read (edit mode changes them)
    int recordLength = 0;                 // bytes the last read delivered; 0 when it found nothing
    std::int64_t recordOffset = 0;        // file offset at which the last read began
    std::int64_t sectionStart = 0;        // file offset of the section's first byte
    std::int64_t sectionEnd = 0;          // file offset of the section's last byte (inclusive)
    std::string copyFileName;             // copy file name as typed; empty while none is open
                                          // (its descriptor belongs to core/copyfile)
    int searchCase = 0;                   // 0: searches ignore letter case; nonzero: they respect it
    unsigned char searchSeq[SEQ_ROOM] = {}; // search or translate source sequence
    int searchLength = 0;                 // bytes in searchSeq; 0 means none specified
    int searchIsHex = 0;                  // searchSeq was typed as hex bytes
    unsigned char destSeq[SEQ_ROOM] = {}; // translate destination sequence
    int destLength = 0;                   // bytes in destSeq
    int lastWasTranslate = 0;             // the last search command was a translate (decides R)
    std::int64_t matchOffset = 0;         // offset of the last match, or where a translate resumes
    int inEditMode = 0;                   // set while edit mode runs
    std::string statusText;               // value of the "Status:" field, at most STATUS_ROOM characters
    int messageShown = 0;                 // a message stands on the message line
    int monoOption = 0;                   // option M: force monochrome attributes
    int envTermOption = 0;                // option V: leave the terminal type to the environment
};

// The one editor state of the program.
EditorState &editor();

// Sets statusText, cut to the room it has.
void set_status_text(const std::string &text);
