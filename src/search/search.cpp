// The search and translate commands: prompts, the scan with its progress display, replacing
// matches.
#include "search/search.h"

#include "core/mainfile.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"
#include "core/writing.h"
#include "search/hexseq.h"
#include "search/scan.h"
#include "term/term.h"

#include <cstring>
#include <string>

namespace {

// Reads a string answer into a sequence, bounded by the sequence's room less the ending zero.
int read_string(const char *prompt, unsigned char *seq) {
    std::string line;
    prompt_input(prompt, &line, SEQ_ROOM - 1);
    std::memset(seq, 0, SEQ_ROOM);
    std::memcpy(seq, line.data(), line.size());
    return static_cast<int>(line.size());
}

int read_hex(const char *prompt, unsigned char *seq) {
    std::string line;
    prompt_input(prompt, &line);
    if (line.empty()) return 0;
    return parse_hex_sequence(line, seq, SEQ_ROOM);
}

// Reads the sequence searched for (or translated) into searchSeq: as a string, stored upper-cased
// while case is ignored, or as hex bytes.
void read_source(bool hex, const char *stringPrompt, const char *hexPrompt) {
    EditorState &ed = editor();
    ed.searchIsHex = hex ? 1 : 0;
    if (hex) {
        ed.searchLength = read_hex(hexPrompt, ed.searchSeq);
        return;
    }
    ed.searchLength = read_string(stringPrompt, ed.searchSeq);
    if (!ed.searchCase) fold_search_string(ed.searchSeq, ed.searchLength);
}

// Scans the main file from start for the sequence held, compared as the case flag says now.
ScanResult run_scan(std::int64_t start, Progress &p) {
    const EditorState &ed = editor();
    const ScanPattern pat{ed.searchSeq, ed.searchLength, ed.searchIsHex != 0, ed.searchCase == 0};
    return scan_forward(main_file_fd(), start, pat, progress_tick, &p);
}

// The message of a scan that stopped because the main file could not be read, or an empty text.
std::string scan_failure(const ScanResult &r) {
    if (r.outcome != SCAN_READ_ERROR) return "";
    return "Read error in main file at " + hex_offset(r.offset);
}

void search_from(std::int64_t start) {
    EditorState &ed = editor();
    show_search_progress();
    draw_record(HL_NONE);
    Progress p = progress_start();
    ScanResult r = run_scan(start, p);
    if (r.outcome == SCAN_MATCH) {
        ed.matchOffset = r.offset;
        show_record(r.offset / ed.recordSize, HL_MATCH);
    } else if (!progress_finish(p, "Search aborted", scan_failure(r)) &&
               r.outcome == SCAN_END_OF_FILE) {
        show_message("Not found");
    }
}

// Where a translate goes on after the match at m: behind the destination written there, or,
// with an empty destination, behind the match, so that no match is offered twice.
std::int64_t resume_after(std::int64_t m) {
    const EditorState &ed = editor();
    return m + (ed.destLength > 0 ? ed.destLength : ed.searchLength);
}

struct Translate {
    bool askEachMatch = true;
    Progress progress = progress_start();
    bool pendingShow = false; // a replaced match has not been drawn yet (global replace)
    std::int64_t pendingMatch = 0;
    bool unreportedFailure = false; // a write failed under a global replace, not yet reported
};

// Shows the record of the match at m; under a global replace at most as often as the eye can
// follow, the last match being drawn when the translate ends.
void show_match(Translate &t, std::int64_t m) {
    EditorState &ed = editor();
    if (progress_draw_due(t.progress) || t.askEachMatch) {
        t.pendingShow = false;
        show_record(m / ed.recordSize, HL_MATCH);
    } else {
        t.pendingShow = true;
        t.pendingMatch = m;
    }
}

// Writes the destination over the match at m and shows the result. A failed write is shown at
// once while each match is asked about (the message stands beside the next question); under a
// global replace it is reported once, when the translate ends.
void replace_at(Translate &t, std::int64_t m) {
    EditorState &ed = editor();
    if (main_file_write(m, ed.destSeq, ed.destLength) != 0) {
        if (t.askEachMatch)
            show_message("Write failed");
        else
            t.unreportedFailure = true;
    }
    show_match(t, m);
}

// The action at a match: returns true when the translate stops.
bool ask_replace(Translate &t, std::int64_t m) {
    EditorState &ed = editor();
    ed.matchOffset = m;
    show_match(t, m);
    while (t.askEachMatch) {
        int key = upcase_key(
            prompt_input("(R) replace, (I) ignore, (G) global replace, (Q) quit:", nullptr));
        if (key == 'Q' || term_input_gone()) return true; // a keyboard that has gone ends it as Q

        if (key == 'I') {
            ed.matchOffset = resume_after(m);
            return false;
        }
        if (key == 'G') t.askEachMatch = false;
        if (key == 'R' || key == 'G') break;
    }
    replace_at(t, m);
    ed.matchOffset = resume_after(m);
    return false;
}

void translate_from(std::int64_t start) {
    EditorState &ed = editor();
    show_search_progress();
    draw_record(HL_NONE);
    Translate t;
    std::int64_t pos = start;
    std::string failure; // why the scan stopped, when the main file could not be read
    for (;;) {
        ScanResult r = run_scan(pos, t.progress);
        failure = scan_failure(r);
        if (r.outcome != SCAN_MATCH || ask_replace(t, r.offset)) break;
        pos = ed.matchOffset;
        // Matches close together never reach the scan's own progress calls.
        if (progress_tick(&t.progress, pos)) break;
    }
    if (t.pendingShow) show_record(t.pendingMatch / ed.recordSize, HL_MATCH);
    // A read error, which ended the translate, is told before a failed write.
    if (failure.empty() && t.unreportedFailure) failure = "Write failed";
    progress_finish(t.progress, "Search aborted", failure);
    draw_record(HL_NONE);
}

} // namespace

void show_search_progress() {
    const EditorState &ed = editor();
    std::string text;
    if (ed.searchIsHex) {
        text = "Searching (binary): ";
        for (int i = 0; i < ed.searchLength && text.size() < STATUS_ROOM; ++i)
            text += strprintf("%02X ", ed.searchSeq[i]);
    } else {
        text = "Searching (string): " + std::string(reinterpret_cast<const char *>(ed.searchSeq),
                                                    static_cast<std::size_t>(ed.searchLength));
    }
    set_status_text(text);
    update_status();
}

void search_file(int kind) {
    EditorState &ed = editor();
    if (kind == SEARCH_NEXT) {
        if (ed.lastWasTranslate) {
            translate_file(TRANSLATE_NEXT);
            return;
        }
        ed.matchOffset += ed.searchLength;
        if (ed.searchLength == 0) {
            show_message("No search string specified");
            return;
        }
        search_from(ed.matchOffset);
        return;
    }
    ed.matchOffset = ed.currentRecord * ed.recordSize;
    ed.searchLength = 0;
    ed.lastWasTranslate = 0;
    read_source(kind == SEARCH_HEX,
                "Enter search string: ", "Enter hex byte search sequence (XX XX XX ..):");
    if (ed.searchLength == 0) {
        show_message("No search string specified");
        return;
    }
    search_from(ed.matchOffset);
}

void translate_file(int kind) {
    EditorState &ed = editor();
    if (!ready_to_write()) return;
    if (kind == TRANSLATE_NEXT) {
        ed.matchOffset = resume_after(ed.matchOffset);
        if (ed.searchLength == 0) {
            show_message("No source string specified");
            return;
        }
        translate_from(ed.matchOffset);
        return;
    }
    ed.matchOffset = ed.currentRecord * ed.recordSize;
    ed.searchLength = 0;
    ed.destLength = 0;
    ed.lastWasTranslate = 1;
    bool hex = kind == TRANSLATE_HEX;
    read_source(hex, "Enter source string: ", "Hex byte source sequence (XX XX XX ..):");
    ed.destLength = hex ? read_hex("Hex byte destination sequence (XX XX XX ..):", ed.destSeq)
                        : read_string("Enter destination string: ", ed.destSeq);
    if (ed.searchLength == 0) {
        show_message("No source string specified");
        return;
    }
    translate_from(ed.matchOffset);
}
