// The check every writing command makes first: the main file opened for writing, or one refusal.
#include "core/writing.h"

#include "core/mainfile.h"
#include "core/message.h"

bool ready_to_write() {
    if (main_file_open_for_writing() == 0) return true;
    show_message(READ_ONLY);
    return false;
}
