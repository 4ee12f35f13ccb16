// The record view: opening the main file, reading, drawing and writing records, status and messages.
#include "core/record.h"

#include "core/state.h"
#include "core/text.h"
#include "panels/panels.h"
#include "term/term.h"

#include <cerrno>

namespace {

// Keeps one record of the main file in the editor state's buffer and moves it between file and
// screen. show_record seeks, has read_record fill the buffer, then calls draw_record and
// update_status; write_record puts the same bytes back where they were read. The status fields are
// drawn from the strings below, which have to be refreshed before fields_draw runs. Failures end
// in show_message, whose flag tells clear_message whether there is anything to wipe.
std::string openValue;    // value of "Open:"
std::string copyValue;    // value of "Copy file:"
std::string recordValue;  // value of "@Record:"
std::string recordsValue; // value of "Records:"
std::string caseValue;    // value of "Search case:"
std::string startValue;   // value of "Sect. start:"
std::string endValue;     // value of "Sect. end:"
std::string sizeValue;    // value of "Record size:"

// The table is built on the first call and holds the addresses of the value strings, so assigning
// to a string is enough to change what the next fields_draw shows. The entry with null pointers
// ends the list.
const FieldSpec *status_fields() {
    static const FieldSpec fields[] = {
        {"Open:", "%18m", &openValue, 0, 0},
        {"Copy file:", "%18m", &copyValue, 1, 0},
        {"Status:", "%60m", &editor().statusText, 2, 0},
        {"Sect. start:", "%6m", &startValue, 0, 25},
        {"Sect. end:", "%6m", &endValue, 0, 40},
        {"Search case:", "%8m", &caseValue, 0, 58},
        {"@Record:", "%6m", &recordValue, 1, 25},
        {"Records:", "%6m", &recordsValue, 1, 40},
        {"Record size:", "%6m", &sizeValue, 1, 58},
        {nullptr, nullptr, nullptr, 0, 0},
    };
    return fields;
}

// The part of a name field's area that no later field covers; a longer name is cut and marked.
std::string fit_name(const std::string &path, std::size_t room) {
    std::string base;
    base_file_name(base, path);
    // The mark takes one of the places: with room 12, "longfilename.bin" becomes "longfilenam~".
    // room must be at least 1, as the subtraction is unsigned.
    if (base.size() > room) base = base.substr(0, room - 1) + "~";
    return base;
}

// Offsets of more than six digits (files beyond 16 MiB) do not fit the offset column. They are
// written through the frame, in the offset column's colours, over the three free columns between
// the offset and hex columns: nine digits reach 64 GiB; beyond that the lowest eight digits are
// shown behind a '+'.
constexpr int OFFSET_ROOM = 9;
bool wideOffsetsShown = false; // the frame holds digits of wide offsets

// Offsets that fit go into the offset panel itself; longer ones go to the frame window, and the
// flag set at the end makes the next draw_record wipe them.
void draw_line_offset(int line, std::int64_t offset) {
    std::string text = strprintf("%06llX", static_cast<unsigned long long>(offset));
    if (static_cast<int>(text.size()) <= panelTable[ADD].cols) {
        term_mvaddstr(panelTable[ADD].window, line, 0, text);
        return;
    }
    // Ten digits such as 1234567890 become "+34567890", which again fills exactly OFFSET_ROOM
    // cells.
    if (static_cast<int>(text.size()) > OFFSET_ROOM) text = "+" + text.substr(text.size() - (OFFSET_ROOM - 1));
    TermWindow *dis = panelTable[DIS].window;
    int word = panel_attr_word(ADD, PA_NORMAL);
    term_set_attr(dis, static_cast<std::uint16_t>(word), colour_mode(CM_QUERY) != 0);
    // The frame window has its own origin, so the distance between the two panels turns an offset
    // line into a frame position.
    term_mvaddstr(dis, panelTable[ADD].y - panelTable[DIS].y + line, panelTable[ADD].x - panelTable[DIS].x, text);
    wideOffsetsShown = true;
}

// Gives the frame's cells right of the offset column back to the frame.
void blank_offset_overflow() {
    const PanelSpec &add = panelTable[ADD];
    const PanelSpec &dis = panelTable[DIS];
    panel_set_attr(DIS, PA_NORMAL);
    std::string blanks(static_cast<std::size_t>(OFFSET_ROOM - add.cols), ' ');
    for (int line = 0; line < add.lines; ++line)
        term_mvaddstr(dis.window, add.y - dis.y + line, add.x - dis.x + add.cols, blanks);
}

constexpr const char *HEX_HEADER = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
constexpr const char *ASCII_HEADER = "0123456789ABCDEF";

} // namespace

// Only the stored text changes here; it appears with the next drawing of the status fields.
void set_open_field(const std::string &path) { openValue = fit_name(path, 12); }
void set_copy_field(const std::string &path) { copyValue = fit_name(path, 16); }

// The length is found by seeking to the end, and the old position is then restored, so
// update_status can call this between other file operations. No file or a failed seek counts as
// length 0.
std::int64_t file_length(std::FILE *f) {
    if (f == nullptr) return 0;
    off_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t length = ftello(f);
    if (here >= 0) fseeko(f, here, SEEK_SET);
    return length < 0 ? 0 : length;
}

int read_record_bytes(std::FILE *f, unsigned char *buffer, int size) {
    return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(size), f));
}

// The mode "r+b" needs an existing file that may be both read and written, and keeps its contents.
// A stream already held must be closed first with close_main_file, because the pointer is
// overwritten.
int open_main_file() {
    EditorState &ed = editor();
    ed.mainFile = std::fopen(ed.mainFileName.c_str(), "r+b");
    if (ed.mainFile) {
        set_open_field(ed.mainFileName);
        return 0;
    }
    // The message is built before the name is cleared, since it quotes that name.
    ed.scratchLine = "Cannot open: " + ed.mainFileName;
    ed.mainFileName.clear();
    openValue.clear();
    show_message(ed.scratchLine);
    return -1;
}

void close_main_file() {
    EditorState &ed = editor();
    if (ed.mainFile) std::fclose(ed.mainFile);
    // The null pointer makes a second close harmless and is what the other functions test for.
    ed.mainFile = nullptr;
}

void show_record(std::int64_t record, int mode) {
    EditorState &ed = editor();
    std::int64_t offset = 0;
    // Checked multiplication catches record numbers whose offset exceeds 63 bits. The unsigned
    // product below serves only the message and wraps: record 2^56 with size 256 would be reported
    // as offset 0.
    bool overflow = __builtin_mul_overflow(record, static_cast<std::int64_t>(ed.recordSize), &offset);
    if (overflow || offset < 0 || ed.mainFile == nullptr || fseeko(ed.mainFile, offset, SEEK_SET) != 0) {
        if (overflow) offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(record) *
                                                         static_cast<std::uint64_t>(ed.recordSize));
        ed.scratchLine = "No seek @" + hex_offset(offset);
        show_message(ed.scratchLine);
        update_status();
        return;
    }
    if (read_record() != 0) {
        ed.scratchLine = "No read @" + hex_offset(offset);
        show_message(ed.scratchLine);
        update_status();
        return;
    }
    // Set only once bytes have arrived, so a failed jump leaves "@Record:" at the former number,
    // and before draw_record, which computes its offsets from it.
    ed.currentRecord = record;
    draw_record(mode);
    update_status();
}

int read_record() {
    EditorState &ed = editor();
    // The position must be taken before the read moves it, because write_record seeks back to it.
    // A short last record is still a success: in a 1000-byte file with size 256, record 3 has
    // offset 768 and length 232.
    ed.recordOffset = ftello(ed.mainFile);
    ed.recordLength = read_record_bytes(ed.mainFile, ed.recordBuffer, ed.recordSize);
    return ed.recordLength == 0 ? -1 : 0;
}

// A section includes its end byte, and equal start and end mean no section: 16 to 31 lights 16
// bytes. A match excludes its end: offset 16 with length 4 lights 16 to 19.
bool is_highlighted(int mode, std::int64_t f) {
    const EditorState &ed = editor();
    if (mode == HL_SECTION)
        return ed.sectionStart != ed.sectionEnd && ed.sectionStart <= f && f <= ed.sectionEnd;
    if (mode == HL_MATCH) return ed.matchOffset <= f && f < ed.matchOffset + ed.searchLength;
    return false;
}

void draw_record(int mode) {
    const EditorState &ed = editor();
    TermWindow *hex = panelTable[HEX].window;
    TermWindow *asc = panelTable[ASC].window;
    TermWindow *add = panelTable[ADD].window;
    panel_set_attr(ASC, PA_NORMAL);
    panel_set_attr(HEX, PA_NORMAL);
    // Remembered before the flag is reset, so that the frame is refreshed even when wide digits
    // were only erased and none are drawn anew.
    bool frameChanged = wideOffsetsShown;
    if (wideOffsetsShown) {
        blank_offset_overflow();
        wideOffsetsShown = false;
    }
    // A shorter record does not overwrite every row, so without blanking, bytes of the previous
    // record would remain below it.
    if (ed.recordLength < MAX_RECORD_SIZE) {
        window_blank(add, panelTable[ADD].lines, panelTable[ADD].cols);
        window_blank(hex, panelTable[HEX].lines, panelTable[HEX].cols);
        window_blank(asc, panelTable[ASC].lines, panelTable[ASC].cols);
    }
    std::int64_t first = ed.currentRecord * ed.recordSize;
    // Neither 0 nor 1, so the first byte always sets the attributes; after that they change only
    // where highlighting starts or stops.
    int remembered = -1;
    for (int i = 0; i < ed.recordLength; ++i) {
        int lit = is_highlighted(mode, first + i) ? 1 : 0;
        if (lit != remembered) {
            panel_set_attr(ASC, lit ? PA_REVERSE : PA_NORMAL);
            panel_set_attr(HEX, lit ? PA_REVERSE : PA_NORMAL);
            remembered = lit;
        }
        unsigned char b = ed.recordBuffer[i];
        // Each byte takes three hex cells and one text cell: byte 35 lands on row 2, at hex column
        // 9 and text column 3.
        term_mvaddstr(hex, i / 16, (i % 16) * 3, strprintf("%02X", b));
        char c = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : SUBSTITUTE_CHAR;
        term_mvaddstr(asc, i / 16, i % 16, std::string(1, c));
        if (i % 16 == 0) draw_line_offset(i / 16, first + i);
    }
    if (frameChanged || wideOffsetsShown) term_refresh(panelTable[DIS].window);
    term_refresh(add);
    term_refresh(hex);
    term_refresh(asc);
}

void update_status() {
    const EditorState &ed = editor();
    recordValue = strprintf("%lld", static_cast<long long>(ed.currentRecord));
    // Whole records only: 1000 bytes at size 256 show 3, although a partial record numbered 3
    // follows. The record size must not be 0.
    recordsValue = strprintf("%lld", static_cast<long long>(file_length(ed.mainFile) / ed.recordSize));
    caseValue = ed.searchCase ? "YES" : "NO";
    startValue = hex_offset(ed.sectionStart);
    endValue = hex_offset(ed.sectionEnd);
    sizeValue = strprintf("%d", ed.recordSize);
    fields_draw(STA, status_fields());
}

// Changes the count alone and leaves currentRecord untouched, so the next update_status brings
// back the record on view.
void show_scan_record(std::int64_t record) {
    recordValue = strprintf("%lld", static_cast<long long>(record));
    fields_draw(STA, status_fields());
}

// The header of the column named by mode is drawn last in the bright attribute, the rest in the
// mark attribute; any other mode leaves both headers marked.
void draw_headers(int mode) {
    TermWindow *dis = panelTable[DIS].window;
    panel_set_attr(DIS, PA_MARK);
    term_mvaddstr(dis, 1, 1, "OFFSET");
    if (mode == HEAD_HEX) {
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
        panel_set_attr(DIS, PA_BRIGHT);
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
    } else if (mode == HEAD_ASCII) {
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
        panel_set_attr(DIS, PA_BRIGHT);
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
    } else {
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
    }
}

void write_record() {
    EditorState &ed = editor();
    // The seek returns to where the record began, and C also requires one between reading and
    // writing on the same update stream. Just recordLength bytes follow, so a short last record
    // does not grow the file.
    if (ed.mainFile == nullptr || fseeko(ed.mainFile, ed.recordOffset, SEEK_SET) != 0) {
        show_message("Seek failed");
        return;
    }
    std::size_t length = static_cast<std::size_t>(ed.recordLength);
    // Flushed at once: the user asked for the bytes to be in the file, not in a buffer.
    if (std::fwrite(ed.recordBuffer, 1, length, ed.mainFile) != length || std::fflush(ed.mainFile) != 0) {
        show_message("Write failed");
        return;
    }
    set_status_text(strprintf("%d bytes written", ed.recordLength));
    update_status();
}

void show_message(const std::string &text) {
    EditorState &ed = editor();
    TermWindow *err = panelTable[ERR].window;
    // Without a message window the text is dropped and messageShown stays as it was.
    if (err == nullptr) return;
    panel_set_attr(ERR, PA_BRIGHT);
    term_mvaddstr(err, 0, 0, text.substr(0, static_cast<std::size_t>(panelTable[ERR].cols - 1)));
    term_beep();
    ed.messageShown = 1;
    term_refresh(err);
}

void clear_message() {
    EditorState &ed = editor();
    // Without this test each prompt_input would redraw the message line even when it is empty.
    if (!ed.messageShown) return;
    TermWindow *err = panelTable[ERR].window;
    term_move(err, 0, 0);
    panel_set_attr(ERR, PA_NORMAL);
    term_clrtoeol(err);
    ed.messageShown = 0;
    term_refresh(err);
}

int message_is_shown() { return editor().messageShown; }
