// The search and translate commands: prompts, the scan with its progress display, replacing
// matches.
#include "search/search.h"

#include "core/history.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"
#include "core/writing.h"
#include "engine/scan.h"
#include "screen/screen.h"
#include "search/hexseq.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void show_search_progress();

constexpr int SEQ_ROOM = 40; // bytes in a source or destination sequence
constexpr const char *SEARCH_ABORTED = "Search aborted";
constexpr const char *NO_SEARCH_STRING = "No search string specified";
constexpr const char *NO_SOURCE_STRING = "No source string specified";

// What only searching and translating remember between commands; the source's length is the
// shared searchLength, since the view highlights a match that long.
struct SearchState {
    // Search or translate source sequence.
    unsigned char source[SEQ_ROOM] = {};
    // The source was typed as hex bytes.
    bool sourceIsHex = false;
    // Translate destination sequence and the bytes it holds.
    unsigned char dest[SEQ_ROOM] = {};
    int destLength = 0;
    // The last search command was a translate (decides what R repeats).
    bool lastWasTranslate = false;
};

SearchState search;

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

// Reads the sequence searched for (or translated) into the source: as a string, stored upper-cased
// while case is ignored, or as hex bytes.
void read_source(bool hex, const char *stringPrompt, const char *hexPrompt) {
    EditorState &ed = editor();
    search.sourceIsHex = hex;
    if (hex) {
        ed.searchLength = read_hex(hexPrompt, search.source);
        return;
    }
    ed.searchLength = read_string(stringPrompt, search.source);
    if (!ed.searchCase) fold_search_string(search.source, ed.searchLength);
}

// A scan of the main file for the sequence held, compared as the case flag says now, reporting to
// the progress display p.
Scan held_sequence_scan(Progress &p) {
    const EditorState &ed = editor();
    const ScanPattern pat{search.source, ed.searchLength, search.sourceIsHex, !ed.searchCase};
    return Scan(main_file_fd(), pat, progress_callback(p));
}

// The scan of S, T, J, K and R: "Status:" names the sequence, the current record is drawn without
// highlight, and the scan runs from start, handing each match to atMatch, which returns the offset
// where the scan goes on, or -1 to end it there. Returns how the scan ended: SCAN_MATCH when
// atMatch ended it.
template <typename AtMatch>
ScanResult scan_matches(Scan &scan, std::int64_t start, AtMatch &&atMatch) {
    show_search_progress();
    draw_record(HL_NONE);
    ScanResult r = scan.next(start);
    while (r.outcome == SCAN_MATCH) {
        const std::int64_t resume = atMatch(r.offset);
        if (resume < 0) break;
        r = scan.next(resume);
    }
    return r;
}

// The message of a scan that stopped because the main file could not be read, or an empty text.
std::string scan_failure(const ScanResult &r) {
    if (r.outcome != SCAN_READ_ERROR) return "";
    return "Read error in main file at " + hex_offset(r.offset);
}

void search_from(std::int64_t start) {
    EditorState &ed = editor();
    Progress p = progress_start();
    Scan scan = held_sequence_scan(p);
    const ScanResult r = scan_matches(scan, start, [&](std::int64_t m) -> std::int64_t {
        ed.matchOffset = m;
        show_record(m / ed.recordSize, HL_MATCH);
        return -1;
    });
    if (r.outcome != SCAN_MATCH && !progress_finish(p, SEARCH_ABORTED, scan_failure(r)) &&
        r.outcome == SCAN_END_OF_FILE)
        show_message("Not found");
}

// The offset count bytes behind offset, or the largest offset when that lies beyond it: no byte,
// and so no match, lies there (a destination longer than its match at the end of a file of
// 2^63 - 1 bytes).
std::int64_t offset_after(std::int64_t offset, int count) {
    return offset > INT64_MAX - count ? INT64_MAX : offset + count;
}

// Where a translate goes on after the match at m: behind the destination written there, or,
// with an empty destination, behind the match, so that no match is offered twice.
std::int64_t resume_after(std::int64_t m) {
    const EditorState &ed = editor();
    return offset_after(m, search.destLength > 0 ? search.destLength : ed.searchLength);
}

struct Translate {
    bool askEachMatch = true;
    Progress progress = progress_start();
    Scan scan = held_sequence_scan(progress); // reports to progress, made before it
    bool pendingShow = false; // a replaced match has not been drawn yet (global replace)
    std::int64_t pendingMatch = 0;
    bool unreportedFailure = false; // a write failed under a global replace, not yet reported
    bool replaced = false;          // the main file's name leads to another file: the translate
                                    // stopped, writing nothing more
    bool writeFailed = false;       // a write of a replacement failed (reported or not)
    // The translate as one change in the undo history: whether its first record is made, and the
    // matches replaced but not yet recorded: their offsets and the bytes they replace, taken from
    // the scan's block before the destination is put there (oldAt: where in unrecordedOld, or
    // NOT_HELD for the journal to read the file).
    HistoryChange change;
    bool journalBegun = false;
    std::vector<std::int64_t> unrecorded;
    std::vector<unsigned char> unrecordedOld;
    std::vector<std::size_t> oldAt;
    std::vector<const unsigned char *> oldBytes; // the batch handed to the journal
};

constexpr std::size_t NOT_HELD = SIZE_MAX;

// Notes the match at m, about to be replaced, for the journal; the translate is entered there at
// its first replacement. The match reaches the journal with the batch before the write.
void journal_match(Translate &t, std::int64_t m) {
    // An empty destination writes nothing: there is no change to record.
    if (search.destLength <= 0) return;
    if (!t.journalBegun) {
        t.journalBegun = true;
        t.change.begin_translate(main_file_fd(), search.dest,
                                 static_cast<std::size_t>(search.destLength));
    }
    if (!t.change.recorded()) return;
    t.unrecorded.push_back(m);
    // The block holds the bytes the destination replaces unless they run past it (a destination
    // longer than the source, near the block's end or the file's).
    const std::size_t n = static_cast<std::size_t>(search.destLength);
    const unsigned char *old = t.scan.held(m, n);
    if (old == nullptr) {
        t.oldAt.push_back(NOT_HELD);
        return;
    }
    t.oldAt.push_back(t.unrecordedOld.size());
    t.unrecordedOld.insert(t.unrecordedOld.end(), old, old + n);
}

// Records the matches noted so far, in one batch; before each write the scan makes.
void journal_matches(Translate &t) {
    if (t.unrecorded.empty()) return;
    t.oldBytes.clear();
    for (std::size_t at : t.oldAt)
        t.oldBytes.push_back(at == NOT_HELD ? nullptr : t.unrecordedOld.data() + at);
    t.change.add_matches(main_file_fd(), t.unrecorded.data(), t.unrecorded.size(),
                         t.oldBytes.data());
    t.unrecorded.clear();
    t.unrecordedOld.clear();
    t.oldAt.clear();
}

// Under a global replace the replacements are gathered in the scan's block; before the file is
// read for the screen they are written.
void write_gathered(Translate &t) {
    if (t.scan.flush() != 0) t.unreportedFailure = t.writeFailed = true;
}

// Shows the record of the match at m; under a global replace at most as often as the eye can
// follow, the last match being drawn when the translate ends.
void show_match(Translate &t, std::int64_t m) {
    EditorState &ed = editor();
    if (t.askEachMatch || progress_draw_due(t.progress)) {
        t.pendingShow = false;
        write_gathered(t);
        show_record(m / ed.recordSize, HL_MATCH);
    } else {
        t.pendingShow = true;
        t.pendingMatch = m;
    }
}

// Writes the destination over the match at m and shows the result. While each match is asked
// about the bytes are written at once and a failed write is shown at once (the message stands
// beside the next question); under a global replace they are gathered with the later ones of the
// block, and a failure is reported once, when the translate ends.
// A main file replaced by another program is written no more; that is reported once, at the end.
// A destination that would run past the largest offset (a longer one at the end of a file of
// 2^63 - 1 bytes) cannot be written: it fails before the journal hears of it, which would take
// the match for a fault of its own and give up the file's history.
void replace_at(Translate &t, std::int64_t m) {
    const std::size_t n = static_cast<std::size_t>(search.destLength);
    const bool fits = m <= INT64_MAX - search.destLength;
    if (fits) journal_match(t, m);
    if (t.askEachMatch) {
        journal_matches(t);
        if (!fits || t.scan.write(m, search.dest, n) != 0) {
            t.writeFailed = true;
            if (!t.replaced) show_message(WRITE_FAILED);
        }
    } else if (!fits || t.scan.put(m, search.dest, n) != 0) {
        t.unreportedFailure = t.writeFailed = true;
    }
    if (!t.replaced) show_match(t, m);
}

// The action at a match: returns true when the translate stops.
bool ask_replace(Translate &t, std::int64_t m) {
    EditorState &ed = editor();
    ed.matchOffset = m;
    show_match(t, m);
    while (t.askEachMatch) {
        int key = upcase_key(
            prompt_input("(R) replace, (I) ignore, (G) global replace, (Q) quit:", nullptr));
        if (key == 'Q' || screen().input_gone())
            return true; // a keyboard that has gone ends it as Q

        if (key == 'I') {
            ed.matchOffset = resume_after(m);
            return false;
        }
        if (key == 'G') t.askEachMatch = false;
        if (key == 'R' || key == 'G') break;
    }
    replace_at(t, m);
    if (t.replaced) return true;
    ed.matchOffset = resume_after(m);
    return false;
}

void translate_from(std::int64_t start) {
    EditorState &ed = editor();
    Translate t;
    // Each write goes only to the file the name still leads to, and only once the journal holds
    // the matches it replaces.
    t.scan.set_write_check([&t] {
        if (main_file_replaced()) t.replaced = true;
        if (!t.replaced) journal_matches(t);
        return !t.replaced;
    });
    const ScanResult r = scan_matches(
        t.scan, start, [&](std::int64_t m) { return ask_replace(t, m) ? -1 : ed.matchOffset; });
    write_gathered(t);
    // A write that failed may have left a match half-written: the journal puts it back.
    if (t.writeFailed) t.change.fail(main_file_fd());
    if (t.pendingShow && !t.replaced) show_record(t.pendingMatch / ed.recordSize, HL_MATCH);
    // A read error, which ended the translate, is told before a failed write.
    std::string failure = scan_failure(r);
    if (failure.empty() && t.replaced) failure = MAIN_REPLACED;
    if (failure.empty() && t.unreportedFailure) failure = WRITE_FAILED;
    progress_finish(t.progress, SEARCH_ABORTED, failure);
    t.change.commit(main_file_fd()); // after the translate's own message
    draw_record(HL_NONE);
}

// Puts "Searching (string): ..." or "Searching (binary): ..." into "Status:" and shows it.
void show_search_progress() {
    const EditorState &ed = editor();
    std::string text;
    if (search.sourceIsHex) {
        text = "Searching (binary): ";
        for (int i = 0; i < ed.searchLength && text.size() < STATUS_ROOM; ++i)
            text += strprintf("%02X ", search.source[i]);
    } else {
        text = "Searching (string): " + std::string(reinterpret_cast<const char *>(search.source),
                                                    static_cast<std::size_t>(ed.searchLength));
    }
    set_status_text(text);
    update_status();
}

} // namespace

void search_file(SearchKind kind) {
    EditorState &ed = editor();
    if (kind == SEARCH_NEXT) {
        if (search.lastWasTranslate) {
            translate_file(TRANSLATE_NEXT);
            return;
        }
        ed.matchOffset = offset_after(ed.matchOffset, ed.searchLength);
        if (ed.searchLength == 0) {
            show_message(NO_SEARCH_STRING);
            return;
        }
        search_from(ed.matchOffset);
        return;
    }
    ed.matchOffset = ed.currentRecord * ed.recordSize;
    ed.searchLength = 0;
    search.lastWasTranslate = false;
    read_source(kind == SEARCH_HEX,
                "Enter search string: ", "Enter hex byte search sequence (XX XX XX ..):");
    if (ed.searchLength == 0) {
        show_message(NO_SEARCH_STRING);
        return;
    }
    search_from(ed.matchOffset);
}

void translate_file(TranslateKind kind) {
    EditorState &ed = editor();
    if (!ready_to_write()) return;
    if (kind == TRANSLATE_NEXT) {
        ed.matchOffset = resume_after(ed.matchOffset);
        if (ed.searchLength == 0) {
            show_message(NO_SOURCE_STRING);
            return;
        }
        translate_from(ed.matchOffset);
        return;
    }
    ed.matchOffset = ed.currentRecord * ed.recordSize;
    ed.searchLength = 0;
    search.destLength = 0;
    search.lastWasTranslate = true;
    bool hex = kind == TRANSLATE_HEX;
    read_source(hex, "Enter source string: ", "Hex byte source sequence (XX XX XX ..):");
    search.destLength = hex ? read_hex("Hex byte destination sequence (XX XX XX ..):", search.dest)
                            : read_string("Enter destination string: ", search.dest);
    if (ed.searchLength == 0) {
        show_message(NO_SOURCE_STRING);
        return;
    }
    translate_from(ed.matchOffset);
}
