// The record view: reading the current record and handing it, with its highlight, to the screen.
#include "core/view.h"

#include "core/mainfile.h"
#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "screen/screen.h"

#include <cstdint>

namespace {

// The offset behind the bytes a match highlight covers, or the largest offset when that lies
// beyond it: after the last match of a file of 2^63 - 1 bytes, R and a translate leave
// matchOffset where no byte lies.
std::int64_t match_end() {
    const EditorState &ed = editor();
    return ed.matchOffset > INT64_MAX - ed.searchLength ? INT64_MAX
                                                        : ed.matchOffset + ed.searchLength;
}

} // namespace

void show_new_record(std::int64_t record, HighlightMode mode) {
    EditorState &ed = editor();
    forget_record(record * ed.recordSize);
    ed.currentRecord = record;
    show_record(record, mode);
    if (ed.recordLength == 0) draw_record(mode); // blanks what the old file showed
}

void show_record(std::int64_t record, HighlightMode mode) {
    EditorState &ed = editor();
    std::int64_t offset = 0;
    const bool overflow =
        __builtin_mul_overflow(record, static_cast<std::int64_t>(ed.recordSize), &offset);
    if (overflow || offset < 0 || !main_file_is_open()) {
        if (overflow)
            offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(record) *
                                               static_cast<std::uint64_t>(ed.recordSize));
        show_message("No seek @" + hex_offset(offset));
        update_status();
        return;
    }
    if (read_record(offset) != 0) {
        show_message("No read @" + hex_offset(offset));
        update_status();
        return;
    }
    ed.currentRecord = record;
    draw_record(mode);
    update_status();
}

void show_change(std::int64_t at, std::int64_t litBegin, std::int64_t litEnd) {
    EditorState &ed = editor();
    const std::int64_t length = main_file_length();
    if (at >= length) at = length > 0 ? length - 1 : 0;
    const std::int64_t record = at / ed.recordSize;
    ed.currentRecord = record;
    if (read_record(record * ed.recordSize) != 0) {
        // An empty file (or one that cannot be read now): the view is blank, W writes nothing.
        forget_record(record * ed.recordSize);
        draw_record(HL_NONE);
        update_status();
        return;
    }
    RecordImage r;
    r.bytes = ed.recordBuffer;
    r.length = ed.recordLength;
    r.offset = record * ed.recordSize;
    r.litBegin = litBegin;
    r.litEnd = litEnd;
    screen().draw_record_image(r);
    update_status();
}

bool is_highlighted(HighlightMode mode, std::int64_t f) {
    const EditorState &ed = editor();
    if (mode == HL_SECTION)
        return ed.sectionStart != ed.sectionEnd && ed.sectionStart <= f && f <= ed.sectionEnd;
    if (mode == HL_MATCH) return ed.matchOffset <= f && f < match_end();
    return false;
}

void draw_record(HighlightMode mode) {
    const EditorState &ed = editor();
    RecordImage r;
    r.bytes = ed.recordBuffer;
    r.length = ed.recordLength;
    r.offset = ed.currentRecord * ed.recordSize;
    if (mode == HL_SECTION && ed.sectionStart != ed.sectionEnd &&
        ed.sectionStart <= ed.sectionEnd) {
        r.litBegin = ed.sectionStart;
        r.litEnd = ed.sectionEnd + 1;
    } else if (mode == HL_MATCH) {
        r.litBegin = ed.matchOffset;
        r.litEnd = match_end();
    }
    screen().draw_record_image(r);
}
