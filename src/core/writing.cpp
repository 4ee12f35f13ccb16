// The check every writing command makes first: the file it writes ready for writing, or one
// refusal.
#include "core/writing.h"

#include "core/copyfile.h"
#include "core/mainfile.h"
#include "core/message.h"

bool ready_to_write() {
    if (main_file_open_for_writing() == 0) return true;
    show_message(!main_file_view_only() && main_file_replaced() ? MAIN_REPLACED : READ_ONLY);
    return false;
}

bool copy_ready_to_write() {
    if (copy_file_replaced()) {
        show_message(COPY_REPLACED);
        return false;
    }
    if (main_file_view_only() && main_file_is(copy_file_fd())) {
        show_message(READ_ONLY);
        return false;
    }
    return true;
}
